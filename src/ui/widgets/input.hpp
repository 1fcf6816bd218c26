#pragma once

#include <string>
#include <string_view>

#include "ui/widgets/kit.hpp"

namespace ostrel::ui::widgets::input {

// A one-line text field that fills the available width; the hint shows while
// the text is empty; a password field masks what is typed. `name` is what a
// screen reader calls it, the hint when empty. Escape ends the editing and
// keeps the text.
kit::Response text_field(std::string& text, std::string_view hint, bool password, float min_height, float font_size,
                         std::string_view id = {}, std::string_view name = {});

}  // namespace ostrel::ui::widgets::input
