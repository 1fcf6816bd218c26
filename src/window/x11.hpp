#pragma once

#include <optional>
#include <utility>

struct SDL_Window;
struct _XDisplay;

// What the input thread asks of the X server directly, over the connection
// SDL opened for the window: each question has one helper here.
namespace ostrel::window::x11 {

// The X connection SDL opened for the window, which the input thread sleeps
// on; empty where the window is not an X11 one.
struct Link {
  _XDisplay* display = nullptr;
  unsigned long window = 0;
};

Link link(SDL_Window* window);

// Where the pointer is, asked of the X server itself: an event's window
// coordinates lag behind a window that is being moved.
struct Pointer {
  int screen_x = 0, screen_y = 0;                           // on the screen
  int x = 0, y = 0;                                         // in the window
  bool primary = false, middle = false, secondary = false;  // the buttons held
};

std::optional<Pointer> pointer(const Link& x);

// Whether the window manager has the window maximised both ways; nothing
// without a display, and false when the server refuses to say.
std::optional<bool> maximised(const Link& x);

// Asks for the window at (x, y) on the screen, and of the size given, and
// goes on at once.
void place(const Link& x, int left, int top, std::optional<std::pair<int, int>> size);

}  // namespace ostrel::window::x11
