#include "ui/widgets/spinner.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/widgets/kit.hpp"

namespace ostrel::ui::widgets::spinner {

void spinner(float size, ImU32 colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 centre(at.x + size * 0.5f, at.y + size * 0.5f);
  const float radius = std::max(1.0f, size * 0.5f - 2);
  // The arc turns once a second and breathes between a sliver and two thirds.
  const double time = ImGui::GetTime();
  const auto start = static_cast<float>(std::fmod(time, 1.0) * 2 * IM_PI);
  const float sweep = IM_PI * (0.15f + 1.2f * static_cast<float>(0.5 + 0.5 * std::sin(time * 2)));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->PathArcTo(centre, radius, start, start + sweep, 20);
  painter->PathStroke(colour, 0, std::max(1.5f, size / 8));
  kit::record(kit::Role::ProgressBar, "Working", at, ImVec2(at.x + size, at.y + size));
  // The arc's leading end is its fastest point: a turn and the breath together.
  kit::animate((2 + 1.2) * IM_PI * radius);
}

}  // namespace ostrel::ui::widgets::spinner
