#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window/a11y_tree.hpp"

// What Dear ImGui lacks and every view needs: interaction responses, an
// accessibility record per widget, modal dialogs over a backdrop, drop
// shadows, cursors and keyboard-focus requests.
namespace ostrel::ui::widgets::kit {

// What a widget reports back to the view that placed it.
struct Response {
  ImGuiID id = 0;
  ImVec2 min{};
  ImVec2 max{};
  bool clicked = false;  // by the primary button, or by the keyboard while focused
  bool hovered = false;
  bool held = false;
  bool focused = false;     // has keyboard focus (and the focus is shown)
  bool lost_focus = false;  // an edited field was left this frame
  bool changed = false;     // a field's text changed this frame
  bool enabled = true;
};

// Accessibility: every widget records its role and label each frame, so the
// window can expose an accessibility tree.
enum class Role : std::uint8_t { Button, CheckBox, TextField, Image, Heading, Label, Dialog, ProgressBar };

struct Node {
  Role role = Role::Label;
  std::string label;
  bool enabled = true;
  std::optional<bool> checked;
  ImVec2 min{};
  ImVec2 max{};
  bool focused = false;   // has keyboard focus that is shown
  bool password = false;  // a text field whose input is masked
  int parent = -1;        // index of the dialog it lies in; -1 for none
  // A text field's text and where its caret is (characters from the start);
  // always empty for a masked field.
  std::string text;
  int caret = 0;
  bool showing = true;  // false for one scrolled out of its area's view
};

// Starts a frame's record and lets the keyboard move the focus; the frame
// loop calls it first thing. Without `record` (nobody reads the tree) the
// widgets record nothing this frame.
void begin_frame(bool record = true);
// Whether this frame records: texts only a screen reader hears need not be
// built otherwise.
bool recording();
void record(Role role, std::string_view label, const Response& response, std::optional<bool> checked = std::nullopt);
void record(Role role, std::string_view label, ImVec2 min, ImVec2 max);
// The same for a text scrolled out of view: its place is where it would lie,
// and it is published as not showing.
void record_hidden(Role role, std::string_view label, ImVec2 min, ImVec2 max);
// A field's text is recorded only when it is not masked.
void record_text_field(std::string_view hint, const Response& response, bool password, std::string_view text,
                       int caret);
// The nodes recorded in this frame so far, in drawing order.
const std::vector<Node>& nodes();
// Appends this frame's nodes to the window's accessibility tree.
void publish(window::a11y_tree::Tree& tree);

// Whether the item just added has keyboard focus that is being shown (not
// merely the last thing clicked with the mouse).
bool item_has_visible_focus();
// The response of the item just added: its place, hover, hold, shown focus
// and whether it is live; `clicked` is what the widget's own call answered.
Response last_item(bool clicked);
// Button behaviour for widgets that show keyboard focus as rings: the
// focused one does not also take the hovered look.
inline constexpr int kNoHoverOnFocus = 1 << 19;  // ImGuiButtonFlags_NoHoveredOnFocus
// Gives the item with this id keyboard focus and shows it.
void request_focus(ImGuiID id);

// Animations: the next frame comes when the animation's fastest point has
// moved a pixel, but never more often than kAnimationRate frames a second,
// where motion still reads as continuous: every frame redraws the whole
// window, which without a graphics card costs a core at the display's rate.
inline constexpr double kAnimationRate = 24;
double animation_step(double pixels_per_second);
// Asks for that next frame; `points_per_second` at the screen's density.
void animate(double points_per_second);

// Cursors.
enum class Cursor : std::uint8_t {
  Arrow,
  PointingHand,
  Text,
  ResizeHorizontal,
  ResizeVertical,
  ResizeNeSw,
  ResizeNwSe
};
void set_cursor(Cursor cursor);

// A soft shadow under a rounded rectangle: offset, blur and a black of `alpha`.
void shadow(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, ImVec2 offset, float blur, std::uint8_t alpha);

// Everything between begin_disabled and end_disabled neither reacts to the
// pointer nor takes focus, and is drawn at half opacity. Nested scopes keep
// the outer state.
void begin_disabled(bool disabled);
void end_disabled();

// A dialog over a dimmed backdrop that takes every click outside the
// dialog. Between begin_modal and end_modal the dialog's content is drawn;
// `width` is the whole dialog's, its 24-point inner margin included.
struct ModalResult {
  bool backdrop_clicked = false;  // a primary click on the backdrop
  bool escape = false;            // Escape while no popup is open
  bool opened = false;            // the first frame of this opening
};
// Where a dialog of `size` sits, its top-left corner: centred across the
// viewport and, down, where it was centred when it opened at `opened_height`,
// so that a change of its height never moves what lies under the pointer;
// moved up only as far as it must to stay inside the viewport.
ImVec2 modal_position(ImVec2 viewport_min, ImVec2 viewport_size, ImVec2 size, float opened_height);
// Room a dialog leaves below the title bar and above the window's bottom
// edge; a dialog taller than the rest scrolls.
inline constexpr float kDialogMargin = 16;
ModalResult begin_modal(std::string_view id, std::string_view title, float width);
void end_modal();
// Whether a dialog is being drawn.
bool in_dialog();

// The current window's id for a label, as the widgets use it.
ImGuiID id_of(std::string_view label);

// Colours with an alpha.
ImU32 with_alpha(ImU32 colour, std::uint8_t alpha);

}  // namespace ostrel::ui::widgets::kit
