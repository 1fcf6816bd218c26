#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ui/widgets/action_rules.hpp"
#include "ui/widgets/kit.hpp"

namespace ostrel::ui::widgets::action {

struct FlatColours {
  ImU32 fill, label;
};
// Fill and label of a flat action by look, hot (hovered and enabled) and enabled.
FlatColours flat_colours(std::uint8_t look, ImU32 base_fill, bool hot, bool enabled);

// A flat clickable rectangle placed at `min`-`max` without moving the layout;
// corners are top-left, top-right, bottom-right, bottom-left radii. Its
// identity is its label's in the current ID scope; `accessible_label` is
// only recorded (and may be left empty while nothing records).
kit::Response flat(ImVec2 min, ImVec2 max, std::string_view label, std::string_view accessible_label, float font_size,
                   std::uint8_t look, bool enabled, ImU32 base_fill, std::array<std::uint8_t, 4> corners);

// The identity a flat action with this label takes in the current ID scope.
ImGuiID flat_id(std::string_view label);

// A filled rectangle with a radius per corner (top-left, top-right, bottom-right, bottom-left).
void fill_rounded(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 colour, std::array<std::uint8_t, 4> corners);

}  // namespace ostrel::ui::widgets::action
