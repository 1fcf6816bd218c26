/*
 * Draws an on/off switch as one invisible button sized to the track plus its label. An enabled
 * click flips `value`. Then it paints the track, outline, knob and label inside the button's
 * rectangle, records a CheckBox node and draws the focus outline. The button must come first,
 * since every later step reads its rectangle and state through kit::last_item.
 */
#include "ui/widgets/toggle.hpp"

#include <imgui_internal.h>

#include <string>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/focus.hpp"
#include "ui/widgets/strokes.hpp"

namespace ostrel::ui::widgets::toggle {

bool toggle(bool& value, std::string_view label) {
  ImFont* font = theme::font(fonts::kProportional, 14);
  const std::string text(label);
  // Measured at the same scaled size the text is drawn with below, so the hit area matches the
  // label.
  const ImVec2 label_size = font->CalcTextSizeA(font->FontSize * ImGui::GetIO().FontGlobalScale, FLT_MAX, 0,
                                                text.c_str(), text.c_str() + text.size());
  // 40-point track, 8-point gap, then the label.
  const ImVec2 size(label_size.x + 48, 22);
  ImGui::PushID(text.c_str());
  const bool clicked = ImGui::InvisibleButton("##switch", size, kit::kNoHoverOnFocus);
  ImGui::PopID();
  kit::Response r = kit::last_item(clicked);
  bool changed = false;
  // A click on a disabled switch leaves `value` untouched.
  if (r.clicked && r.enabled) {
    value = !value;
    changed = true;
  }
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 track_min = r.min, track_max(r.min.x + 40, r.min.y + 22);
  painter->AddRectFilled(track_min, track_max, value ? palette::accent : palette::hover, 255);
  strokes::inside(painter, strokes::snap(track_min), strokes::snap(track_max),
                  value ? palette::accent : palette::border, 255, 1.0f);
  // Knob centre is 11 points in from the track's end; with radius 8 it leaves a 3-point margin
  // inside the 22-point track.
  const float knob_x = value ? track_max.x - 11 : track_min.x + 11;
  painter->AddCircleFilled(ImVec2(knob_x, track_min.y + 11), 8, value ? palette::ink : palette::text, 24);
  const ImVec2 label_at(track_max.x + 8, (r.min.y + r.max.y) * 0.5f - label_size.y * 0.5f);
  fonts::need(text);
  painter->AddText(font, font->FontSize * ImGui::GetIO().FontGlobalScale, label_at, palette::text, text.c_str(),
                   text.c_str() + text.size());
  // Recorded after the flip, so the checked state reported matches what this frame draws.
  kit::record(kit::Role::CheckBox, label, r, value);
  focus::outline_around(r);
  return changed;
}

}  // namespace ostrel::ui::widgets::toggle
