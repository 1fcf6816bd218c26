/*
 * Maps the eight text styles to a font family and size, and fills the toolkit's style with the
 * window's spacing, rounding, borders and palette colours. apply installs the fonts and then
 * writes the global style. font and heading look fonts up through fonts::get, so a change to a
 * style's size reaches every widget that asks for that style.
 */
#include "ui/theme.hpp"

#include "ui/fonts.hpp"

namespace ostrel::ui::theme {

FontSpec text_style(TextStyle style) {
  switch (style) {
    case TextStyle::Small:
      return {fonts::kProportional, 12};
    case TextStyle::Body:
      return {fonts::kProportional, 14};
    case TextStyle::Monospace:
      return {fonts::kMonospace, 13};
    case TextStyle::Button:
      return {fonts::kProportional, 14};
    case TextStyle::Heading:
      return {fonts::kProportional, 24};
    case TextStyle::H3:
      return {fonts::kProportional, 18};
    case TextStyle::Caption:
      return {fonts::kProportional, 11};
    case TextStyle::Overline:
      return {fonts::kMonospace, 10};
  }
  // Reached only for a value outside the enum, and it answers as Body does.
  return {fonts::kProportional, 14};
}

ImFont* font(TextStyle style) {
  const FontSpec spec = text_style(style);
  return fonts::get(spec.family, spec.size);
}

ImFont* font(std::string_view family, float size) { return fonts::get(family, size); }

void apply() {
  fonts::install();
  // One style serves every system appearance, so the window looks the same in all.
  apply_style(ImGui::GetStyle());
}

void apply_style(ImGuiStyle& style) {
  // The dark defaults fill every colour slot not set below, so the colours start from a known
  // base.
  ImGui::StyleColorsDark(&style);
  style.ItemSpacing = kItemSpacing;
  // The frame padding makes a one-line frame exactly the interaction height.
  style.FramePadding = ImVec2(kButtonPadding.x, (kInteractHeight - 14) / 2);
  style.ScrollbarSize = kScrollBarWidth;
  // Half the 8-point width, 4, rounds each end of the grab fully.
  style.ScrollbarRounding = kScrollBarWidth / 2;
  style.WindowRounding = kWindowRadius;
  style.ChildRounding = kWidgetRadius;
  style.FrameRounding = kWidgetRadius;
  style.GrabRounding = kWidgetRadius;
  style.PopupRounding = 6;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  // Widgets the toolkit draws itself (a checkbox) have the 1-point border of
  // the inactive look; our own widgets set their strokes themselves.
  style.FrameBorderSize = 1;
  style.DisabledAlpha = kDisabledAlpha;
  style.WindowPadding = ImVec2(8, 8);

  // Colors holds float colours, so each packed palette colour is converted on the way in.
  auto set = [&style](ImGuiCol slot, ImU32 colour) { style.Colors[slot] = ImGui::ColorConvertU32ToFloat4(colour); };
  set(ImGuiCol_Text, palette::text);
  set(ImGuiCol_TextDisabled, palette::muted);
  set(ImGuiCol_WindowBg, palette::surface);
  set(ImGuiCol_ChildBg, palette::kTransparent);
  set(ImGuiCol_PopupBg, palette::surface);
  set(ImGuiCol_Border, palette::border);
  set(ImGuiCol_BorderShadow, palette::kTransparent);
  set(ImGuiCol_FrameBg, palette::raised);
  set(ImGuiCol_FrameBgHovered, palette::hover);
  set(ImGuiCol_FrameBgActive, palette::pressed);
  set(ImGuiCol_TitleBg, palette::ink);
  set(ImGuiCol_TitleBgActive, palette::ink);
  set(ImGuiCol_TitleBgCollapsed, palette::ink);
  set(ImGuiCol_MenuBarBg, palette::ink);
  set(ImGuiCol_ScrollbarBg, palette::kTransparent);
  set(ImGuiCol_ScrollbarGrab, palette::border);
  set(ImGuiCol_ScrollbarGrabHovered, palette::muted);
  set(ImGuiCol_ScrollbarGrabActive, palette::accent);
  set(ImGuiCol_CheckMark, palette::text);
  set(ImGuiCol_SliderGrab, palette::accent);
  set(ImGuiCol_SliderGrabActive, palette::accent_pressed);
  set(ImGuiCol_Button, palette::raised);
  set(ImGuiCol_ButtonHovered, palette::hover);
  set(ImGuiCol_ButtonActive, palette::pressed);
  set(ImGuiCol_Header, palette::raised);
  set(ImGuiCol_HeaderHovered, palette::hover);
  set(ImGuiCol_HeaderActive, palette::pressed);
  set(ImGuiCol_Separator, palette::divider);
  set(ImGuiCol_SeparatorHovered, palette::muted);
  set(ImGuiCol_SeparatorActive, palette::accent);
  set(ImGuiCol_ResizeGrip, palette::kTransparent);
  set(ImGuiCol_ResizeGripHovered, palette::kTransparent);
  set(ImGuiCol_ResizeGripActive, palette::kTransparent);
  set(ImGuiCol_TextSelectedBg, palette::selection);
  // Keyboard focus shows as the widgets' own two rings, never as a third.
  set(ImGuiCol_NavHighlight, palette::kTransparent);
  set(ImGuiCol_ModalWindowDimBg, palette::modal_dim);
}

void heading(std::string_view text) {
  // The family is the heading one, not the Heading style's proportional family; only the 24-point
  // size is taken from the style.
  ImGui::PushFont(font(fonts::kHeading, text_style(TextStyle::Heading).size));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::text);
  fonts::need(text);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  // Pops in the reverse order of the pushes, colour then font, keeping the toolkit's stacks
  // balanced.
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace ostrel::ui::theme
