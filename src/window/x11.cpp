/*
 * Wraps the few X requests the input thread makes over the connection SDL opened: finding that
 * connection, querying the pointer, reading the maximised state, and moving or resizing. Each
 * helper taking a Link does nothing, or returns nothing, when its display is null.
 */
#include "window/x11.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ostrel::window::x11 {

Link link(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // A failed query or a non-X11 window system gives an empty Link, which the helpers below treat
  // as absent.
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, info.info.x11.window};
}

std::optional<Pointer> pointer(const Link& x) {
  if (!x.display) return std::nullopt;
  ::Window root = 0, child = 0;
  Pointer p;
  unsigned int mask = 0;
  if (!XQueryPointer(x.display, x.window, &root, &child, &p.screen_x, &p.screen_y, &p.x, &p.y, &mask)) {
    return std::nullopt;
  }
  // The held buttons come from the button mask the query fills in.
  p.primary = (mask & Button1Mask) != 0;
  p.middle = (mask & Button2Mask) != 0;
  p.secondary = (mask & Button3Mask) != 0;
  return p;
}

std::optional<bool> maximised(const Link& x) {
  if (!x.display) return std::nullopt;
  ::Display* display = x.display;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom vertical = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads at most 64 atoms of the state list; true needs both maximised atoms among them.
  if (XGetWindowProperty(display, x.window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) !=
      Success) {
    return false;
  }
  bool v = false, h = false;
  // A reply of another type or format, or with no data, counts as not maximised.
  if (data && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      v = v || atoms[i] == vertical;
      h = h || atoms[i] == horizontal;
    }
  }
  if (data) XFree(data);
  return v && h;
}

void place(const Link& x, int left, int top, std::optional<std::pair<int, int>> size) {
  if (!x.display) return;
  // Without a size only the position is requested; sizes are cast to the unsigned widths Xlib
  // takes.
  if (size) {
    XMoveResizeWindow(x.display, x.window, left, top, static_cast<unsigned int>(size->first),
                      static_cast<unsigned int>(size->second));
  } else {
    XMoveWindow(x.display, x.window, left, top);
  }
}

}  // namespace ostrel::window::x11
