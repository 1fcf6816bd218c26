#pragma once

#include <optional>
#include <utility>

struct _XDisplay;

// What the X server says about a window's place, which SDL's own record
// misses: under a reparenting window manager a maximised window moves with
// its frame and SDL never hears of it.
namespace ostrel::window::screen {

// Where the window's content starts on the screen, in pixels, asked over
// `display` (the frame thread's own connection: SDL's is the input thread's);
// nothing when the server does not answer.
std::optional<std::pair<int, int>> content_origin(_XDisplay* display, unsigned long window);

}  // namespace ostrel::window::screen
