#pragma once

#include <imgui.h>

// A turning arc that shows work in progress; asks for the frames of its
// animation while it shows.
namespace ostrel::ui::widgets::spinner {

void spinner(float size, ImU32 colour);

}  // namespace ostrel::ui::widgets::spinner
