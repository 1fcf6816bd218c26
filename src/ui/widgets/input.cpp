#include "ui/widgets/input.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"

namespace ostrel::ui::widgets::input {

kit::Response text_field(std::string& text, std::string_view hint, bool password, float min_height, float font_size,
                         std::string_view id) {
  ImGui::PushFont(theme::font(fonts::kProportional, font_size));
  const float line = ImGui::GetFontSize();
  // The inner margin is 16 left and right, 12 top and bottom, more when the field is taller.
  const float vertical = std::max(12.0f, (min_height - line) / 2);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(16, vertical));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, theme::kWidgetRadius);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, palette::muted);
  ImGui::SetNextItemWidth(-FLT_MIN);
  const std::string label = "##" + std::string(id.empty() ? hint : id);
  const std::string hint_text(hint);
  fonts::need(hint);
  const bool changed = ImGui::InputTextWithHint(label.c_str(), hint_text.c_str(), &text,
                                                password ? ImGuiInputTextFlags_Password : ImGuiInputTextFlags_None);
  fonts::need(text);  // what was typed or pasted this frame
  kit::Response r = kit::last_item(false);
  r.changed = changed;
  // A field being typed in counts as focused whether or not the focus is shown.
  r.focused = ImGui::IsItemActive() || ImGui::IsItemFocused();
  r.lost_focus = ImGui::IsItemDeactivated();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  // The outline follows the state: a 2-point light stroke while typing.
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (r.held) {
    painter->AddRect(ImVec2(r.min.x + 1, r.min.y + 1), ImVec2(r.max.x - 1, r.max.y - 1), palette::text,
                     theme::kWidgetRadius, 0, 2.0f);
  } else {
    painter->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f),
                     r.hovered && r.enabled ? palette::muted : palette::border, theme::kWidgetRadius, 0, 1.0f);
  }
  kit::record_text_field(hint, r, password);
  return r;
}

}  // namespace ostrel::ui::widgets::input
