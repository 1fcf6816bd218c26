#pragma once

#include <SDL.h>
#include <imgui.h>

#include <array>

// The pointer's shapes the toolkit asks for, as the window system's own
// cursors; made, shown and freed on the input thread, which owns the window.
namespace ostrel::window::cursors {

using Set = std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT>;

Set make();
void free(Set& cursors);

// Shows `wanted`, or hides the pointer for ImGuiMouseCursor_None.
void show(const Set& cursors, ImGuiMouseCursor wanted);

}  // namespace ostrel::window::cursors
