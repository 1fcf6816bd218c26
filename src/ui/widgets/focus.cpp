#include "ui/widgets/focus.hpp"

#include "ui/theme.hpp"

namespace ostrel::ui::widgets::focus {

void outline(const kit::Response& response) {
  if (!response.focused) return;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // Each 2-point stroke lies inside its outline (inset 1, then 3). ImGui
  // centres a stroke half a point inside the corners it is given.
  auto ring = [&](float inset, float radius, ImU32 colour) {
    const float d = inset + 1.0f - 0.5f;
    painter->AddRect(ImVec2(response.min.x + d, response.min.y + d), ImVec2(response.max.x - d, response.max.y - d),
                     colour, radius, 0, 2.0f);
  };
  ring(1, 4, palette::text);
  ring(3, 3, palette::ink);
}

}  // namespace ostrel::ui::widgets::focus
