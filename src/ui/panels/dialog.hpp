#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/events.hpp"
#include "ui/widgets/kit.hpp"

// The frame every dialog of the window shares: a modal area centred over a
// darkened backdrop that takes every click, and the rule by which a dialog
// closes besides its own buttons.
namespace ostrel::ui::panels::dialog {

using events::Action;

enum class Kind : std::uint8_t { Confirm, InUse, Existing, Versions, Settings };

inline constexpr float kInnerMargin = 24;
inline constexpr float kCornerRadius = 12;
inline constexpr std::uint8_t kBackdropAlpha = 100;
inline constexpr float kButtonHeight = 32;
inline constexpr float kButtonFont = 14;
inline constexpr float kGap = 8;  // the few points of space between a dialog's parts

// The width of the dialog's content; the inner margin comes on top.
float content_width(Kind kind);

// What a backdrop click or Escape appends; nothing for the in-use dialog,
// which is left only through its own button.
std::vector<Action> close_actions(Kind kind);

// The button that changes nothing, which has the keyboard focus when the
// dialog opens: Enter at once never confirms a removal.
std::string_view safe_button(Kind kind);

// Escape counts only without modifiers and while no popup is open.
bool escape_closes(bool escape_pressed, ImGuiKeyModFlags modifiers, bool popup_open);

// Opens the dialog's modal area; its content is drawn until `close`.
widgets::kit::ModalResult open(Kind kind, std::string_view title);
// Ends the area, then runs the close check: a primary click on the backdrop
// or Escape appends the close actions after whatever the content appended.
void close(Kind kind, const widgets::kit::ModalResult& input, std::vector<Action>& actions);

// The dialog's title in the heading text, wrapping at the content width.
void heading(std::string_view text);
// A label that wraps at the content width, in the body style.
void label(std::string_view text, ImU32 colour);
// Vertical space.
void space(float points);

}  // namespace ostrel::ui::panels::dialog
