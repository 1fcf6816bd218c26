#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/events.hpp"
#include "ui/state.hpp"

// The sign-in form: user name and password, or the browser.
namespace ostrel::ui::panels::login {

inline constexpr float kControlHeight = 72;
inline constexpr float kFontSize = 24;
inline constexpr std::string_view kDeviceHint = "Check that the browser shows this code.";

// The height the block is planned for, and the space above it.
float block_height(bool code_required);
float top_space(float available_height, bool code_required);
// The logo's and the form column's widths in an area this wide.
float logo_width(float available_width);
float column_width(float available_width);
// Each of the two buttons of a row this wide.
float button_width(float available_width, float spacing);

// Password sign-in is refused until `locked_until`.
bool locked(const state::State& state, state::MonotonicInstant now);

// What the form offers in this state.
struct Form {
  bool browser_wait = false;  // the browser sign-in runs: its code, a spinner and "Cancel"
  bool sign_in = false;       // "Sign in" enabled
  bool browser = false;       // "Sign in with browser" enabled
  bool spinner = false;       // the password sign-in runs
  bool operator==(const Form&) const = default;
};
Form form(std::uint8_t busy, bool locked);

// Enter in a one-line field: an Enter press this frame and the field just
// lost the keyboard focus it had.
bool submitted(bool enter_pressed, bool had_focus, bool has_focus);

// --- Views (UI thread, inside a frame).

// The view for this frame; edits the form texts of `state` in place.
std::vector<events::Action> show(state::State& state);
// One form field bound to `text`; whether Enter was pressed in it.
bool field(std::string_view hint, std::string& text, bool password);

}  // namespace ostrel::ui::panels::login
