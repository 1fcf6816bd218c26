/*
 * Draws a progress row: an 8-point track centred in a 32-point row with a highlighted segment. A
 * known fraction adds its percentage after the track; an unknown one shows a segment that sweeps
 * with the toolkit clock. The row's size is reserved with ItemSize after the drawing, and the bar
 * is recorded as a progress bar.
 */
#include "ui/widgets/feedback.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/kit.hpp"

namespace ostrel::ui::widgets::feedback {

namespace {
// Track widths the indeterminate segment travels a second.
constexpr double kSweepRate = 0.8;
}  // namespace

std::pair<float, float> segment(std::optional<float> fraction, double time) {
  if (fraction) return {0.0f, std::clamp(*fraction, 0.0f, 1.0f)};
  const double t = time * kSweepRate;
  // Worked: at 2 s, t = 1.6 and p = 0.6, so the segment spans 0.6 to 0.9; from p = 0.7 it rests at
  // 0.7 to 1.0 until the cycle wraps.
  const auto p = static_cast<float>(t - std::trunc(t));
  return {std::min(p, 0.7f), std::min(p + 0.3f, 1.0f)};
}

std::string percent_text(float fraction) {
  const float percent = std::clamp(fraction, 0.0f, 1.0f) * 100.0f;
  // Round half to even, whatever rounding mode the process was left in.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const float whole = std::nearbyint(percent);
  std::fesetround(saved);
  return std::to_string(static_cast<int>(whole)) + "%";
}

// Worked: 300 points available give a 244-point track, and below 136 the track stays at 80.
float track_width(float available) { return std::max(available - 56.0f, 80.0f); }

void progress_bar(std::optional<float> fraction) {
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float row_height = theme::kInteractHeight;
  const float width = track_width(ImGui::GetContentRegionAvail().x);
  const ImVec2 track_min(row.x, row.y + (row_height - 8) * 0.5f);
  const ImVec2 track_max(track_min.x + width, track_min.y + 8);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(track_min, track_max, palette::hover, 255);
  const auto [from, to] = segment(fraction, ImGui::GetTime());
  if (to > from) {
    painter->AddRectFilled(ImVec2(track_min.x + width * from, track_min.y),
                           ImVec2(track_min.x + width * to, track_max.y), palette::accent, 255);
  }
  float row_width = width;
  std::string label;
  if (fraction) {
    label = percent_text(*fraction);
    ImFont* font = theme::font(theme::TextStyle::Small);
    const float size = font->FontSize * ImGui::GetIO().FontGlobalScale;
    const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0, label.c_str());
    const float x = track_max.x + theme::kItemSpacing.x;
    fonts::need(label);
    painter->AddText(font, size, ImVec2(x, row.y + (row_height - text.y) * 0.5f), palette::subtext, label.c_str());
    row_width = x + text.x - row.x;
  } else {
    // Only the sweep changes from frame to frame without a new fraction, so only it keeps the
    // window repainting.
    kit::animate(kSweepRate * width);
  }
  ImGui::ItemSize(ImVec2(row_width, row_height));
  kit::record(kit::Role::ProgressBar, fraction ? label : std::string("Working"), track_min, track_max);
}

}  // namespace ostrel::ui::widgets::feedback
