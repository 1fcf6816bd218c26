#pragma once

#include <imgui.h>

// A turning arc that shows work in progress; keeps the window repainting
// while it shows.
namespace ostrel::ui::widgets::spinner {

void spinner(float size, ImU32 colour);

}  // namespace ostrel::ui::widgets::spinner
