#pragma once

#include "error.hpp"

struct SDL_Window;
struct _XDisplay;
struct __GLXcontextRec;

// The frame thread's OpenGL context, on a connection to the X server of its
// own. SDL's connection is read by the input thread alone: a graphics driver
// that waits for the server on it (a buffer swap, a size query) would take the
// events that arrived meanwhile into its queue, where the input thread does
// not see them until it next wakes, and a character typed through a key the
// sender remapped for it would be looked up after the key was mapped back.
namespace ostrel::window::gl_context {

class Context {
 public:
  // A double-buffered context that draws into `window`, on a new connection
  // to the window's display; made on any thread, used by one at a time.
  static Result<Context> open(SDL_Window* window);
  Context(Context&& other) noexcept;
  Context& operator=(Context&&) = delete;
  Context(const Context&) = delete;
  // Drops the context and closes the connection; release() first on the
  // thread that drew.
  ~Context();

  // Makes the context current on the calling thread for the window.
  bool make_current() const;
  // Leaves the calling thread without a context.
  void release() const;
  // Waits for `interval` display refreshes between swaps, where the driver
  // can.
  void swap_interval(int interval) const;
  void swap() const;
  // The connection and the window, for what the frame thread asks the server.
  _XDisplay* display() const { return display_; }
  unsigned long window() const { return window_; }

 private:
  Context(_XDisplay* display, unsigned long window) : display_(display), window_(window) {}
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  __GLXcontextRec* context_ = nullptr;
};

}  // namespace ostrel::window::gl_context
