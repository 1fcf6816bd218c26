#pragma once

#include <string_view>

#include "ui/widgets/kit.hpp"

namespace ostrel::ui::widgets::toggle {

// A switch: a 40 x 22 track with a knob, its label to the right. True when a
// click (or the keyboard) flipped `value` in this frame.
bool toggle(bool& value, std::string_view label);

}  // namespace ostrel::ui::widgets::toggle
