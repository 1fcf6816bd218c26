/*
 * Asks the X server where the window's content origin lies on the root window, giving nothing
 * without a display or window, or when translation fails.
 */
#include "window/screen.hpp"

#include <X11/Xlib.h>

namespace ostrel::window::screen {

std::optional<std::pair<int, int>> content_origin(Display* display, unsigned long window) {
  if (!display || !window) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

}  // namespace ostrel::window::screen
