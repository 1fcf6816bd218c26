#include "window/screen.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace ostrel::window::screen {

std::optional<std::pair<int, int>> content_origin(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  ::Display* display = info.info.x11.display;
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(display, info.info.x11.window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

}  // namespace ostrel::window::screen
