/*
 * Pure layout and state rules for the sign-in screen, with no toolkit calls, so they can be
 * evaluated outside a frame.
 */
#include <cmath>

#include "ui/panels/login.hpp"
#include "ui/widgets/geometry.hpp"

namespace ostrel::ui::panels::login {

float block_height(bool code_required) { return code_required ? 640.0f : 480.0f; }

float top_space(float available_height, bool code_required) {
  // On an 800-high area without the code field the space is (800 - 480) / 2 = 160; on 500 it would
  // be 10, so the 16 minimum applies.
  return widgets::geometry::snap(std::fmax((available_height - block_height(code_required)) / 2, 16.0f));
}

// Goes below zero on areas narrower than 64; show clamps it to 1 when drawing.
float logo_width(float available_width) { return std::fmin(available_width - 64, 880.0f); }

// 1000 gives 720, 300 gives 268, and the result is never below 1.
float column_width(float available_width) { return std::fmin(std::fmax(available_width - 32, 1.0f), 720.0f); }

// Width 500 with spacing 8 gives 246 for each button.
float button_width(float available_width, float spacing) { return std::floor((available_width - spacing) / 2); }

bool locked(const state::State& state, state::MonotonicInstant now) {
  // An unset locked_until never locks.
  return state.locked_until && now < *state.locked_until;
}

Form form(std::uint8_t busy, bool locked) {
  using events::TaskKind;
  const bool idle = busy == state::kIdle;
  // While the browser sign-in runs, neither button is offered.
  if (busy == state::busy_code(TaskKind::BrowserSignIn)) return {true, false, false, false};
  // Idle but locked gives {false, false, true, false}: only the browser remains.
  return {false, idle && !locked, idle, busy == state::busy_code(TaskKind::PasswordSignIn)};
}

bool submitted(bool enter_pressed, bool had_focus, bool has_focus) { return enter_pressed && had_focus && !has_focus; }

}  // namespace ostrel::ui::panels::login
