#pragma once

#include "ui/widgets/kit.hpp"

namespace ostrel::ui::widgets::focus {

// The double ring of a widget with keyboard focus: light outside, dark
// inside, so it shows on light and dark fills alike. Nothing otherwise.
void outline(const kit::Response& response);

}  // namespace ostrel::ui::widgets::focus
