#pragma once

#include <cstdint>
#include <string_view>

#include "ui/widgets/kit.hpp"

namespace ostrel::ui::widgets::buttons {

enum class ButtonKind : std::uint8_t { Primary = 0, Secondary = 1, Quiet = 2, Danger = 3 };

struct ButtonColours {
  ImU32 idle, hover, pressed, border, label;
};
ButtonColours colours(ButtonKind kind);

// A framed button in the kind's colours, its label in the semibold family.
// A disabled button ignores the pointer and the keyboard and is drawn faded.
// A screen reader says `spoken` where the label alone would not tell two
// buttons apart, else the label.
kit::Response button_sized(ButtonKind kind, std::string_view label, bool enabled, float min_width, float min_height,
                           float font_size, std::string_view spoken = {});

}  // namespace ostrel::ui::widgets::buttons
