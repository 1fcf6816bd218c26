/*
 * Draws a flat action at a fixed rectangle without moving the layout. flat clips the rectangle to
 * the window and registers only the visible part for pointer and clicks. It picks colours by look
 * and hot state, fills a shape with one radius per corner and centres the semibold label in it. It
 * then records the button for accessibility and hands it to focus::outline for the focus order and
 * rings.
 */
#include "ui/widgets/action.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/focus.hpp"

namespace ostrel::ui::widgets::action {

FlatColours flat_colours(std::uint8_t look, ImU32 base_fill, bool hot, bool enabled) {
  FlatColours c;
  switch (look) {
    case kAccentLook:
      c = {hot ? palette::text : palette::accent, palette::ink};
      break;
    case kFilledLook:
      c = {hot ? palette::pressed : base_fill, palette::text};
      break;
    default:
      // The quiet look has no fill until hot, and its muted label turns to the text colour then.
      c = {hot ? palette::hover : palette::kTransparent, hot ? palette::text : palette::muted};
      break;
  }
  if (!enabled) c.label = palette::muted;
  return c;
}

void fill_rounded(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 colour, std::array<std::uint8_t, 4> corners) {
  if ((colour & IM_COL32_A_MASK) == 0) return;
  // No radius is larger than half the shorter side: on a 40 by 20 rectangle a corner of 12 is
  // drawn as 10, so opposite arcs never cross.
  const float limit = std::min(max.x - min.x, max.y - min.y) * 0.5f;
  auto r = [&](int i) { return std::min(static_cast<float>(corners[static_cast<std::size_t>(i)]), limit); };
  painter->PathClear();
  // Clockwise from the left side: arc steps 6 to 9 run from left to top, and each later corner
  // carries on from there, giving one convex outline.
  painter->PathArcToFast(ImVec2(min.x + r(0), min.y + r(0)), r(0), 6, 9);
  painter->PathArcToFast(ImVec2(max.x - r(1), min.y + r(1)), r(1), 9, 12);
  painter->PathArcToFast(ImVec2(max.x - r(2), max.y - r(2)), r(2), 0, 3);
  painter->PathArcToFast(ImVec2(min.x + r(3), max.y - r(3)), r(3), 3, 6);
  painter->PathFillConvex(colour);
}

ImGuiID flat_id(std::string_view label) {
  // Hashed where it lies, without a string built for it: a card's action is
  // placed every frame, drawn or not.
  if (label.empty()) return ImGui::GetCurrentWindow()->GetID("##flat");
  return ImGui::GetCurrentWindow()->GetID(label.data(), label.data() + label.size());
}

kit::Response flat(ImVec2 min, ImVec2 max, std::string_view label, std::string_view accessible_label, float font_size,
                   std::uint8_t look, bool enabled, ImU32 base_fill, std::array<std::uint8_t, 4> corners) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect clip = window->ClipRect;
  const ImRect area(ImMax(min, clip.Min), ImMin(max, clip.Max));
  const ImGuiID id = flat_id(label);
  kit::Response r;
  r.id = id;
  r.min = min;
  r.max = max;
  const bool outer_disabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
  r.enabled = enabled && !outer_disabled;
  // An action wholly clipped away registers no item, so it can be neither hovered nor clicked, yet
  // its painting and its focus stop still happen.
  if (area.Min.x < area.Max.x && area.Min.y < area.Max.y) {
    ImGui::ItemAdd(area, id, nullptr, r.enabled ? 0 : ImGuiItemFlags_Disabled);
    if (r.enabled) {
      bool hovered = false, held = false;
      r.clicked = ImGui::ButtonBehavior(area, id, &hovered, &held, kit::kNoHoverOnFocus);
      r.hovered = hovered;
      r.held = held;
    } else {
      // Only the pointer's presence is sensed.
      r.hovered = ImGui::IsMouseHoveringRect(area.Min, area.Max);
    }
    r.focused = kit::item_has_visible_focus();
  }
  const bool hot = r.hovered && r.enabled;
  if (hot) kit::set_cursor(kit::Cursor::PointingHand);
  const FlatColours c = flat_colours(look, base_fill, hot, r.enabled);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  fill_rounded(painter, min, max, c.fill, corners);
  ImFont* font = theme::font(fonts::kSemibold, font_size);
  // The explicit-size text calls do not apply the global scale themselves, so it is folded in
  // here.
  const float size = font->FontSize * ImGui::GetIO().FontGlobalScale;
  const std::string text(label);
  const ImVec2 text_size = font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str(), text.c_str() + text.size());
  fonts::need(text);
  // Worked: in a rectangle from x 100 to 200, a 40-point label starts at (100 + 200 - 40) / 2 =
  // 130.
  painter->AddText(font, size, ImVec2((min.x + max.x - text_size.x) * 0.5f, (min.y + max.y - text_size.y) * 0.5f),
                   c.label, text.c_str(), text.c_str() + text.size());
  kit::record(kit::Role::Button, accessible_label, r);
  focus::outline(r);
  return r;
}

}  // namespace ostrel::ui::widgets::action
