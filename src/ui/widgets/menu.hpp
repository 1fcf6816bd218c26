#pragma once

#include <string_view>

#include "ui/widgets/kit.hpp"

namespace ostrel::ui::widgets::menu {

// A full-width row of a menu; a danger row's label is red.
kit::Response menu_item(std::string_view label, bool danger);

}  // namespace ostrel::ui::widgets::menu
