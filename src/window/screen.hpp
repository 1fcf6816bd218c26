#pragma once

#include <optional>
#include <utility>

struct SDL_Window;

// What the X server says about a window's place, which SDL's own record
// misses: under a reparenting window manager a maximised window moves with
// its frame and SDL never hears of it.
namespace ostrel::window::screen {

// Where the window's content starts on the screen, in pixels; nothing when
// the window is not an X11 window or the server does not answer.
std::optional<std::pair<int, int>> content_origin(SDL_Window* window);

}  // namespace ostrel::window::screen
