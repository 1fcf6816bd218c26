#include "ui/widgets/buttons.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/focus.hpp"

namespace ostrel::ui::widgets::buttons {

ButtonColours colours(ButtonKind kind) {
  switch (kind) {
    case ButtonKind::Primary:
      return {palette::accent, palette::text, palette::accent_pressed, palette::accent, palette::ink};
    case ButtonKind::Secondary:
      return {palette::raised, palette::hover, palette::pressed, palette::border, palette::text};
    case ButtonKind::Quiet:
      return {palette::kTransparent, palette::raised, palette::hover, palette::kTransparent, palette::text};
    case ButtonKind::Danger:
      return {palette::danger_fill, palette::danger_hover, palette::danger_pressed, palette::danger, palette::text};
  }
  return colours(ButtonKind::Secondary);
}

kit::Response button_sized(ButtonKind kind, std::string_view label, bool enabled, float min_width, float min_height,
                           float font_size, std::string_view spoken) {
  const ButtonColours c = colours(kind);
  ImFont* font = theme::font(fonts::kSemibold, font_size);
  ImGui::PushFont(font);
  const std::string text(label);
  const ImVec2 label_size = ImGui::CalcTextSize(text.c_str(), nullptr, true);
  const ImVec2 size(std::max(min_width, label_size.x + 2 * theme::kButtonPadding.x),
                    std::max({min_height, theme::kInteractHeight, label_size.y + 2 * theme::kButtonPadding.y}));
  // A disabled button shows the non-interactive look: a raised fill and a divider border.
  ImGui::PushStyleColor(ImGuiCol_Button, enabled ? c.idle : palette::raised);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, enabled ? c.hover : palette::raised);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, enabled ? c.pressed : palette::raised);
  ImGui::PushStyleColor(ImGuiCol_Border, enabled ? c.border : palette::divider);
  ImGui::PushStyleColor(ImGuiCol_Text, enabled ? c.label : palette::muted);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, theme::kWidgetRadius);
  // The label's own padding: a taller neighbour's text baseline (a text
  // field's) would otherwise push the line below the button further down.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(theme::kButtonPadding.x, std::floor(std::max(0.0f, (size.y - label_size.y) / 2))));
  kit::begin_disabled(!enabled);
  fonts::need(text);
  // Keyboard focus shows as the rings, not as the hovered look.
  kit::Response r = kit::last_item(ImGui::ButtonEx(text.c_str(), size, ImGuiButtonFlags_NoHoveredOnFocus));
  r.enabled = enabled && r.enabled;
  kit::end_disabled();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(5);
  ImGui::PopFont();
  // A disabled button that has the focus keeps it, and shows it.
  if (!r.enabled) r.clicked = false;
  kit::record(kit::Role::Button, spoken.empty() ? label.substr(0, label.find("##")) : spoken, r);
  const focus::Guard guard(kind == ButtonKind::Danger);
  focus::outline(r);
  return r;
}

}  // namespace ostrel::ui::widgets::buttons
