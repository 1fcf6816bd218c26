/*
 * Draws the sign-in screen for one frame, edits the form texts in place and returns the actions
 * its clicks and Enter presses produced. show opens a padding-free child over the available area
 * and centres the logo. It then narrows the window to a centred column and draws either the
 * browser-wait view or the password fields, chosen by form() from state.busy. Which buttons are
 * enabled comes from the pure rules in login_rules.cpp. A flag in the window's state storage is
 * set when a sign-in is submitted and moves keyboard focus to the one-time-code field on a later
 * frame.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>

#include "ui/fonts.hpp"
#include "ui/panels/login.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/input.hpp"
#include "ui/widgets/kit.hpp"
#include "ui/widgets/logo.hpp"
#include "ui/widgets/spinner.hpp"
#include "ui/widgets/strokes.hpp"
#include "window.hpp"

namespace ostrel::ui::panels::login {
namespace {

using events::Action;
using widgets::buttons::button_sized;
using widgets::buttons::ButtonKind;
namespace kit = widgets::kit;

// Both the main and the keypad Enter count, and repeat is off, so holding the key reports only its
// first frame.
bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// Wrapped text with each of its lines centred in the column, as the column centres its items.
void wrapped(std::string_view text, ImFont* font, ImU32 colour) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  fonts::need(text);
  const float width = ImGui::GetContentRegionAvail().x;
  const float left = ImGui::GetCursorPosX();
  // The wrap call wants a scale relative to the font's own size, so it gets the current size over
  // FontSize; a 36-point size on an 18-point font gives 2.
  const float scale = ImGui::GetFontSize() / font->FontSize;
  // Both start inverted so the first drawn line sets them; with empty text nothing is drawn, min.x
  // stays above max.x and the check on the last line records nothing.
  ImVec2 min(FLT_MAX, FLT_MAX), max(-FLT_MAX, -FLT_MAX);  // where the lines landed
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view paragraph = rest.substr(0, newline);
    // Text ending in '\n' leaves rest empty, so no extra blank line follows, while "a\n\nb" still
    // draws an empty middle line through one pass of the inner loop.
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    const char* s = paragraph.data();
    const char* const end = s + paragraph.size();
    do {
      const char* stop = font->CalcWordWrapPositionA(scale, s, end, width);
      // Without this, stop == s would never advance s and the loop would not end; one whole UTF-8
      // character is taken instead.
      if (stop == s && s < end) {  // a word wider than the column: break inside it
        unsigned int c = 0;
        stop = s + ImTextCharFromUtf8(&c, s, end);
      }
      const char* line_end = stop;
      while (line_end > s && (line_end[-1] == ' ' || line_end[-1] == '\t')) --line_end;
      const float line_width = ImGui::CalcTextSize(s, line_end).x;
      // With width 400 and a 250-wide line the line starts at left + 75; floor keeps it on whole
      // pixels, and a line wider than the column stays at the left edge.
      ImGui::SetCursorPosX(left + std::max(0.0f, std::floor((width - line_width) / 2)));
      ImGui::TextUnformatted(s, line_end);
      min = ImMin(min, ImGui::GetItemRectMin());
      max = ImMax(max, ImGui::GetItemRectMax());
      s = stop;
      while (s < end && (*s == ' ' || *s == '\t')) ++s;
    } while (s < end);
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // One label is recorded for the whole text, spanning the union of its lines' rectangles.
  if (min.x <= max.x) kit::record(kit::Role::Label, text, min, max);
}

// A spinner in the middle of the column.
void centred_spinner() {
  const float width = ImGui::GetContentRegionAvail().x;
  // With 300 free the 16-wide spinner is shifted by 142.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - 16) / 2));
  widgets::spinner::spinner(16, palette::text);
}

// Shown while the browser sign-in runs; the code box appears only once state.device_prompt is set,
// while the spinner and Cancel are always drawn.
void browser_wait(const state::State& state, std::vector<Action>& actions) {
  if (state.device_prompt) {
    wrapped(kDeviceHint, theme::font(theme::TextStyle::Body), palette::subtext);
    // The code in a framed box, as wide as it needs.
    const std::string& code = state.device_prompt->user_code;
    ImFont* mono = theme::font(fonts::kMonospace, 18);
    const ImVec2 text = mono->CalcTextSizeA(18, FLT_MAX, 0, code.c_str(), code.c_str() + code.size());
    // The box pads 12 on each side and 6 above and below the 18-point text, so 100x20 of text
    // gives a 124x32 box.
    const ImVec2 size(text.x + 24, text.y + 12);
    const float column = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (column - size.x) / 2));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Dummy reserves the layout space, because the box and code are painted straight into the draw
    // list at `at` and would not move the cursor.
    ImGui::Dummy(size);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), palette::raised, 4);
    widgets::strokes::inside(painter, at, ImVec2(at.x + size.x, at.y + size.y), palette::accent, 4, 1.0f);
    fonts::need(code);
    painter->AddText(mono, 18, ImVec2(at.x + 12, at.y + 6), palette::text, code.c_str(), code.c_str() + code.size());
    kit::record(kit::Role::Label, code, at, ImVec2(at.x + size.x, at.y + size.y));
  }
  centred_spinner();
  if (button_sized(ButtonKind::Secondary, "Cancel", true, ImGui::GetContentRegionAvail().x, kControlHeight, kFontSize)
          .clicked) {
    actions.push_back(Action::CancelSignIn{});
  }
}

void fields(state::State& state, std::vector<Action>& actions) {
  // Read once per frame so the button's enabled state and the Enter check below agree.
  const bool is_locked = locked(state, std::chrono::steady_clock::now());
  const Form f = form(state.busy, is_locked);
  const bool idle = state.busy == state::kIdle;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID focus_key = ImGui::GetID("##login-code-focus");

  // Each field() call comes before `|| enter` so every field is still drawn when an earlier one
  // already reported Enter.
  bool enter = field("Username or email", state.username, false);
  enter = field("Password", state.password, true) || enter;
  if (state.code_required) {
    // The flag is set by a submitted sign-in and cleared once the field has focus, so focus is
    // forced only on the frames between; a repaint is requested while it is pending.
    const bool focus_wanted = storage->GetBool(focus_key);
    if (focus_wanted) {
      ImGui::SetKeyboardFocusHere(0);
      window::request_repaint();
    }
    const kit::Response r =
        widgets::input::text_field(state.one_time_code, "One-time code", false, kControlHeight, kFontSize);
    if (r.focused) storage->SetBool(focus_key, false);
    // Enter in the code field counts only on a frame it also lost focus.
    enter = (enter_pressed() && r.lost_focus) || enter;
  }
  if (state.login_error) wrapped(*state.login_error, theme::font(fonts::kProportional, 18), palette::danger);
  // While locked, a repaint a second later lets the button come back when locked_until passes
  // without any input.
  if (is_locked) window::request_repaint_after(std::chrono::seconds(1));

  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float width = button_width(ImGui::GetContentRegionAvail().x, spacing);
  const bool sign_in_clicked =
      button_sized(ButtonKind::Primary, "Sign in", f.sign_in, width, kControlHeight, kFontSize).clicked;
  // A click needs the button enabled by f.sign_in; Enter bypasses the button, so it checks idle
  // and the lock itself.
  if (sign_in_clicked || (idle && !is_locked && enter)) {
    storage->SetBool(focus_key, true);
    actions.push_back(Action::SignIn{});
  }
  ImGui::SameLine(0, spacing);
  if (button_sized(ButtonKind::Secondary, "Sign in with browser", f.browser, width, kControlHeight, kFontSize)
          .clicked) {
    actions.push_back(Action::SignInWithBrowser{});
  }
  if (f.spinner) centred_spinner();
}

}  // namespace

bool field(std::string_view hint, std::string& text, bool password) {
  const kit::Response r = widgets::input::text_field(text, hint, password, kControlHeight, kFontSize);
  // Since has_focus is false whenever lost_focus is true, this reports Enter only on the frame the
  // field lost its focus.
  return submitted(enter_pressed(), r.lost_focus, r.focused && !r.lost_focus);
}

std::vector<Action> show(state::State& state) {
  std::vector<Action> actions;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // The zero padding is read by BeginChild only and popped at once, so items inside keep the
  // normal style.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The toolkit reads a zero or negative child size as "fill the remaining space", so a collapsed
  // area is still given at least 1.
  ImGui::BeginChild("##login", ImVec2(std::max(available.x, 1.0f), std::max(available.y, 1.0f)), false,
                    ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  const ImVec2 inner = ImGui::GetContentRegionAvail();
  // ItemSpacing.y is subtracted because the dummy adds spacing after itself.
  ImGui::Dummy(ImVec2(0, top_space(inner.y, state.code_required) - ImGui::GetStyle().ItemSpacing.y));

  const float logo = logo_width(inner.x);
  const float left = ImGui::GetCursorPosX();
  ImGui::SetCursorPosX(left + std::max(0.0f, (inner.x - logo) / 2));
  widgets::logo::logo(state.logo_variant, std::max(logo, 1.0f));
  // A 48-point gap between logo and column, less the spacing added before and after the dummy.
  ImGui::Dummy(ImVec2(0, 48 - 2 * ImGui::GetStyle().ItemSpacing.y));

  const float column = column_width(inner.x);
  ImGui::SetCursorPosX(left + std::max(0.0f, (inner.x - column) / 2));
  ImGui::BeginGroup();
  // Keep the column's right edge for every item in it.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The group's items take their width from these two rectangles. Setting both to the cursor plus
  // the column makes the available width equal the column; both are restored before EndGroup so
  // the rest of the window is not narrowed.
  const float saved_right = window->ContentRegionRect.Max.x;
  const float saved_work = window->WorkRect.Max.x;
  window->ContentRegionRect.Max.x = window->WorkRect.Max.x = ImGui::GetCursorScreenPos().x + column;
  // Only browser_wait is read here, and it does not depend on the lock, so false is passed.
  if (form(state.busy, false).browser_wait) {
    browser_wait(state, actions);
  } else {
    fields(state, actions);
  }
  window->ContentRegionRect.Max.x = saved_right;
  window->WorkRect.Max.x = saved_work;
  ImGui::EndGroup();
  ImGui::EndChild();
  return actions;
}

}  // namespace ostrel::ui::panels::login
