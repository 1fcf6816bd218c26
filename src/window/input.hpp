#pragma once

#include <SDL.h>
#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "window.hpp"
#include "window/cursors.hpp"
#include "window/shared.hpp"
#include "window/x11.hpp"

// The input thread: it reads the window system's events the moment they
// arrive, notes what SDL's own events leave out, follows the pointer for a
// drag, and hands the rest to the frame thread.
namespace ostrel::window::input {

struct Follow {
  enum class Kind : std::uint8_t { Still, Drag, Resize } kind = Kind::Still;
  ResizeDirection direction = ResizeDirection::East;
  int pointer_x = 0, pointer_y = 0;         // where the pointer was pressed, screen coordinates
  int x = 0, y = 0, w = 0, h = 0;           // the window then
  std::optional<std::array<int, 4>> asked;  // the place and size last asked for
};

// Keyboard-mapping notices kept from SDL while they keep coming.
struct HeldMapping {
  std::array<std::optional<XEvent>, 3> last;    // the latest MappingModifier, MappingKeyboard, MappingPointer
  std::chrono::steady_clock::time_point since;  // when the latest came
};

// Input thread only.
struct Side {
  SDL_Window* window = nullptr;
  x11::Link x;  // the window's X connection and id
  int min_width = 0, min_height = 0;
  std::optional<std::pair<int, int>> press;  // where the primary button last went down, screen coordinates
  Follow follow;
  cursors::Set cursors{};
  std::optional<std::pair<int, int>> raw_button;  // where the X server put the next button, window coordinates
  unsigned int released_key = 0;                  // the X key code of a release SDL has not handed on
  bool split_press = false;                       // the next press follows its own release at once
  // When each key last went down anew, by scan code, in the X server's time.
  std::array<std::uint32_t, SDL_NUM_SCANCODES> pressed_at{};
  std::optional<std::uint32_t> key_time;  // the X server's time of the press SDL hands on next
  HeldMapping mapping;
  // SDL's connections to an input method, on which it hands on what the
  // method commits only when asked for events: the thread wakes on them
  // while a text field takes text. One SDL is seen not to read (no input
  // method answered on it) is dropped, or its unread bytes would wake the
  // thread without end.
  std::vector<int> ime_fds;
  std::vector<std::pair<int, int>> ime_woken;  // a connection that woke the thread, and its unread bytes then
  bool text_field = false;                     // a text field takes text
};

shared::Geometry read_geometry(SDL_Window* window);

// What the window manager says, not what was asked of it.
bool read_maximised(const Side& in);

// Reads events until the frame thread has finished: each goes to the frame
// thread at once, whatever it is drawing.
void loop(Side& in);

// Where the caret of the field that takes text is, in the window, for the
// input method to put its candidates beside; none while no field takes text.
void set_text_field(Side& in, std::optional<SDL_Rect> caret);

// From now on, while the primary button stays down, the window follows the
// pointer: moved, or resized at the edge `direction`.
void begin_follow(Side& in, Follow::Kind kind, ResizeDirection direction);

}  // namespace ostrel::window::input
