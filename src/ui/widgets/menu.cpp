/*
 * Draws one menu row as an invisible full-width button 32 points high, then paints its hover fill
 * and label by hand, records it for accessibility and outlines it when keyboard focus is shown.
 */
#include "ui/widgets/menu.hpp"

#include <imgui_internal.h>

#include <string>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/focus.hpp"

namespace ostrel::ui::widgets::menu {

kit::Response menu_item(std::string_view label, bool danger) {
  const std::string text(label);
  // The floor of 1 keeps the button's width positive when the region has no room left.
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const kit::Response r = kit::last_item(ImGui::InvisibleButton(text.c_str(), ImVec2(width, 32), kit::kNoHoverOnFocus));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (r.hovered) painter->AddRectFilled(r.min, r.max, palette::hover, theme::kWidgetRadius);
  ImFont* font = theme::font(fonts::kProportional, 14);
  const float size = font->FontSize * ImGui::GetIO().FontGlobalScale;
  fonts::need(text);
  // Text sits 12 points in from the left, centred down the row: (min.y + max.y - size) / 2.
  painter->AddText(font, size, ImVec2(r.min.x + 12, (r.min.y + r.max.y - size) * 0.5f),
                   danger ? palette::danger : palette::text, text.c_str(), text.c_str() + text.size());
  kit::record(kit::Role::Button, label, r);
  const focus::Guard guard(danger);
  focus::outline(r);
  return r;
}

}  // namespace ostrel::ui::widgets::menu
