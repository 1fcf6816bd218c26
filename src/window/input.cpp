#include "window/input.hpp"

#include <SDL_syswm.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <tuple>

#include <poll.h>
#include <unistd.h>

#include "window/ime.hpp"
#include "window/quit.hpp"

namespace ostrel::window::input {
namespace {

using shared::Clock;

// How long keyboard-mapping notices must pause before SDL hears of them.
constexpr auto kMappingQuiet = std::chrono::milliseconds(100);

// The server starts repeating a held key well after this.
constexpr std::uint32_t kRepeatAfterMs = 100;

// Asks for the window's content at (x, y) on the screen, and of the size
// given, and goes on at once: SDL's own calls wait up to 100 ms each for the
// window to get there, which a window manager never lets a maximised window
// do, and meanwhile swap the process's X error handler for one that ignores
// every error, which a swap on another thread (the graphics driver's) can
// leave in place. The window's own events tell SDL where it went.
void place_window(const Side& in, int x, int y, std::optional<std::pair<int, int>> size = std::nullopt) {
  if (!in.x.display) return;
  // The window manager places its frame where the window is asked to go.
  int top = 0, left = 0;
  (void)SDL_GetWindowBordersSize(in.window, &top, &left, nullptr, nullptr);
  x11::place(in.x, x - left, y - top, size);
}

// Moves or resizes the window for the pointer at (px, py) on the screen.
// The pointer is polled: a place already asked for is not asked again.
void follow_pointer(Side& in, int px, int py) {
  Follow& f = in.follow;
  const int dx = px - f.pointer_x, dy = py - f.pointer_y;
  if (f.kind == Follow::Kind::Drag) {
    const std::array<int, 4> wanted{f.x + dx, f.y + dy, 0, 0};
    if (f.asked != wanted) place_window(in, wanted[0], wanted[1]);
    f.asked = wanted;
    return;
  }
  int x = f.x, y = f.y, w = f.w, h = f.h;
  const auto d = f.direction;
  const bool west = d == ResizeDirection::West || d == ResizeDirection::NorthWest || d == ResizeDirection::SouthWest;
  const bool east = d == ResizeDirection::East || d == ResizeDirection::NorthEast || d == ResizeDirection::SouthEast;
  const bool north = d == ResizeDirection::North || d == ResizeDirection::NorthWest || d == ResizeDirection::NorthEast;
  const bool south = d == ResizeDirection::South || d == ResizeDirection::SouthWest || d == ResizeDirection::SouthEast;
  if (east) w = std::max(in.min_width, f.w + dx);
  if (south) h = std::max(in.min_height, f.h + dy);
  // Moving the left or top edge keeps the opposite edge where it was.
  if (west) {
    w = std::max(in.min_width, f.w - dx);
    x = f.x + f.w - w;
  }
  if (north) {
    h = std::max(in.min_height, f.h - dy);
    y = f.y + f.h - h;
  }
  const std::array<int, 4> wanted{x, y, w, h};
  if (f.asked != wanted) place_window(in, x, y, std::pair{w, h});
  f.asked = wanted;
}

void stop_following(Side& in) {
  in.follow.kind = Follow::Kind::Still;
  SDL_CaptureMouse(SDL_FALSE);
}

// While the primary button stays down the window follows the pointer. SDL
// drops pointer motion that leaves the window-relative position unchanged,
// which is all of it while the window keeps up, so the pointer is polled.
void follow_poll(Side& in) {
  int px = 0, py = 0;
  bool down = false;
  if (const auto pointer = x11::pointer(in.x)) {
    px = pointer->screen_x;
    py = pointer->screen_y;
    down = pointer->primary;
  } else {
    int wx = 0, wy = 0, mx = 0, my = 0;
    SDL_GetWindowPosition(in.window, &wx, &wy);
    down = (SDL_GetMouseState(&mx, &my) & SDL_BUTTON_LMASK) != 0;
    px = wx + mx;
    py = wy + my;
  }
  if (!down) {
    stop_following(in);
    return;
  }
  follow_pointer(in, px, py);
}

// Whether the frame thread has any use for the event.
bool forwarded(const SDL_Event& event) { return event.type == SDL_WINDOWEVENT || shared::frames_for(event) > 0; }

// What the X server's own events say that SDL's leave out, read from the
// copies SDL hands on beside its events, just before the events it makes of them.
void note_raw(Side& in, const SDL_Event& event) {
  const x11::Link& x = in.x;
  if (!x.display || !event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11) return;
  const XEvent& raw = event.syswm.msg->msg.x11.event;
  switch (raw.type) {
    case ButtonPress:
    case ButtonRelease:
      // Buttons 4 to 7 are the wheel's notches.
      if (raw.xbutton.window == x.window && (raw.xbutton.button < 4 || raw.xbutton.button > 7)) {
        in.raw_button.emplace(raw.xbutton.x, raw.xbutton.y);
      }
      break;
    case KeyRelease:
      in.released_key = raw.xkey.keycode;
      break;
    case DestroyNotify:
      // SDL passes over it: a window destroyed while unmapped, which no
      // request touches, would leave the program running without it.
      if (raw.xdestroywindow.window == x.window) quit::closed_from_outside();
      break;
    case KeyPress:
      in.split_press = in.released_key != 0 && in.released_key == raw.xkey.keycode;
      in.released_key = 0;
      in.key_time = static_cast<std::uint32_t>(raw.xkey.time);
      break;
    default:
      break;
  }
}

// Whether the window changed its place or size, which moves it under a
// pointer that stays where it is.
bool moves_window(const SDL_Event& event) {
  if (event.type != SDL_WINDOWEVENT) return false;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      return true;
    default:
      return false;
  }
}

// The pointer's place in the window as the X server has it now, as a motion
// event; nothing when it lies outside (the server then tells the window it
// left).
std::optional<SDL_Event> pointer_in_window(const Side& in) {
  const auto pointer = x11::pointer(in.x);
  if (!pointer) return std::nullopt;
  int width = 0, height = 0;
  SDL_GetWindowSize(in.window, &width, &height);
  const int wx = pointer->x, wy = pointer->y;
  if (wx < 0 || wy < 0 || wx >= width || wy >= height) return std::nullopt;
  SDL_Event motion{};
  motion.motion.type = SDL_MOUSEMOTION;
  motion.motion.timestamp = SDL_GetTicks();
  motion.motion.windowID = SDL_GetWindowID(in.window);
  motion.motion.state = (pointer->primary ? SDL_BUTTON_LMASK : 0) | (pointer->middle ? SDL_BUTTON_MMASK : 0) |
                        (pointer->secondary ? SDL_BUTTON_RMASK : 0);
  motion.motion.x = wx;
  motion.motion.y = wy;
  return motion;
}

// Sleeps until the X server sends something, the input method commits text
// to a field that takes it, or another thread wakes this one, or for
// `timeout_ms` at most (-1: no bound). Only this thread reads SDL's
// connections, so nothing waits in their queues unseen once they are empty.
void sleep_until_input(Side& in, int timeout_ms) {
  const x11::Link& x = in.x;
  const int wake = shared::inbox().wake_fd;
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
  // Flushes what the commands asked of the server, too.
  if (x.display && XEventsQueued(x.display, QueuedAfterFlush) > 0) return;
  std::vector<pollfd> fds;
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  if (x.display) fds.push_back({ConnectionNumber(x.display), POLLIN, 0});
  const std::size_t ime_from = fds.size();
  if (in.text_field) {
    for (const int fd : in.ime_fds) fds.push_back({fd, POLLIN, 0});
  }
  // Without either (no X11 window) a bounded sleep keeps events coming.
  if (wake < 0 || !x.display) timeout_ms = timeout_ms < 0 ? 20 : std::min(timeout_ms, 20);
  (void)::poll(fds.data(), fds.size(), timeout_ms);
  for (std::size_t i = ime_from; i < fds.size(); ++i) {
    if ((fds[i].revents & POLLIN) != 0) in.ime_woken.emplace_back(fds[i].fd, ime::unread_bytes(fds[i].fd));
  }
  if (wake >= 0) {
    std::uint64_t woken = 0;
    (void)!::read(wake, &woken, sizeof woken);
  }
}

// A connection that woke the thread and still has as much unread after SDL
// was asked for events is one SDL does not read: it wakes the thread no more.
void drop_unread_ime(Side& in) {
  for (const auto& [fd, woken_with] : in.ime_woken) {
    const int left = ime::unread_bytes(fd);
    if (left > 0 && left >= woken_with) std::erase(in.ime_fds, fd);
  }
  in.ime_woken.clear();
}

// Hands SDL the keyboard-mapping notices read off its queue once they have
// paused for kMappingQuiet, the last of each kind only; returns how long
// until then, or -1 when none waits. A sender that types a letter the
// keyboard lacks (an input method, an on-screen keyboard, xdotool) maps a
// spare key to it, presses it and maps the key anew soon after: several
// notices a letter, and SDL rereads the whole mapping for each, a few round
// trips to the server every time, before it looks up the press that
// followed. Looking the press up needs none of that: the X library fetches
// what changed itself when it next translates a key. SDL's own table (key
// names, not text) is reread once the sender is done.
int hold_mapping_notices(Side& in) {
  const x11::Link& x = in.x;
  if (!x.display) return -1;
  HeldMapping& held = in.mapping;
  (void)XEventsQueued(x.display, QueuedAfterReading);
  XEvent notice;
  while (XCheckTypedEvent(x.display, MappingNotify, &notice)) {
    const auto kind = static_cast<std::size_t>(notice.xmapping.request);
    if (kind < held.last.size()) held.last[kind] = notice;
    held.since = Clock::now();
  }
  if (std::none_of(held.last.begin(), held.last.end(), [](const auto& kept) { return kept.has_value(); })) return -1;
  const auto quiet = Clock::now() - held.since;
  if (quiet < kMappingQuiet) {
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(kMappingQuiet - quiet).count());
  }
  for (auto& kept : held.last) {
    if (kept) XPutBackEvent(x.display, &*kept);
    kept.reset();
  }
  return -1;
}

}  // namespace

// SDL counts the window as maximised as soon as it asks, though without a
// window manager nothing ever happens. One round trip to the X server, made
// by the input thread when the window changed: a round trip on the frame
// thread could take events off the connection while the input thread sleeps.
bool read_maximised(const Side& in) {
  return x11::maximised(in.x).value_or((SDL_GetWindowFlags(in.window) & SDL_WINDOW_MAXIMIZED) != 0);
}

shared::Geometry read_geometry(SDL_Window* window) {
  shared::Geometry g;
  SDL_GetWindowPosition(window, &g.x, &g.y);
  SDL_GetWindowSize(window, &g.width, &g.height);
  SDL_GL_GetDrawableSize(window, &g.drawable_width, &g.drawable_height);
  g.flags = SDL_GetWindowFlags(window);
  return g;
}

void begin_follow(Side& in, Follow::Kind kind, ResizeDirection direction) {
  Follow& f = in.follow;
  f.kind = kind;
  f.direction = direction;
  f.asked.reset();
  SDL_GetWindowPosition(in.window, &f.x, &f.y);
  // The window follows the pointer from where the press was: the motion that
  // made the drag start has already moved it.
  if (in.press) {
    f.pointer_x = in.press->first;
    f.pointer_y = in.press->second;
  } else if (const auto pointer = x11::pointer(in.x)) {
    f.pointer_x = pointer->screen_x;
    f.pointer_y = pointer->screen_y;
  } else {
    int mx = 0, my = 0;
    SDL_GetMouseState(&mx, &my);
    f.pointer_x = f.x + mx;
    f.pointer_y = f.y + my;
  }
  SDL_GetWindowSize(in.window, &f.w, &f.h);
  SDL_CaptureMouse(SDL_TRUE);
}

void loop(Side& in) {
  shared::Inbox& box = shared::inbox();
  shared::Geometry known = read_geometry(in.window);
  known.maximised = read_maximised(in);
  for (;;) {
    std::vector<SDL_Event> read;
    SDL_Event event;
    const int mapping_wait = hold_mapping_notices(in);
    while (SDL_PollEvent(&event) != 0) {
      if (event.type == SDL_SYSWMEVENT) {
        note_raw(in, event);
        continue;
      }
      // SDL places a button where the pointer last moved, which is not
      // where it is once the window moved under a still pointer.
      if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
        if (in.raw_button) std::tie(event.button.x, event.button.y) = *in.raw_button;
        in.raw_button.reset();
      }
      if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(in.window, &wx, &wy);
        in.press.emplace(wx + event.button.x, wy + event.button.y);
      }
      if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT &&
          in.follow.kind != Follow::Kind::Still) {
        stop_following(in);
      }
      if (event.type == SDL_KEYUP) in.released_key = 0;
      // A key let go and pressed again within 2 ms SDL takes for the window
      // system's key repeat and hands on as a repeated press. The server
      // sends no release for a held key's repeats (SDL asks it so), so a
      // release it did send makes the pair two presses again.
      // A repeat soon after the key's own press is one too: the server's
      // repeat starts later than that, and the release that came between
      // may have reached SDL in another read than the press. Soon by the
      // times the server stamped: SDL stamps an event when it reads it, and
      // a held key's repeats read late all come at once.
      if (event.type == SDL_KEYDOWN) {
        std::uint32_t& at = in.pressed_at[static_cast<std::size_t>(event.key.keysym.scancode) % in.pressed_at.size()];
        const bool released = std::exchange(in.split_press, false);
        const auto time = std::exchange(in.key_time, std::nullopt);
        const bool soon = time && *time - at < kRepeatAfterMs;
        if (event.key.repeat != 0 && (released || soon)) {
          SDL_Event release = event;
          release.type = SDL_KEYUP;
          release.key.state = SDL_RELEASED;
          release.key.repeat = 0;
          read.push_back(release);
          event.key.repeat = 0;
        }
        if (event.key.repeat == 0 && time) at = *time;
      }
      if (forwarded(event)) read.push_back(event);
    }
    drop_unread_ime(in);
    if (quit::asked()) {
      SDL_Event quit{};
      quit.quit.type = SDL_QUIT;
      quit.quit.timestamp = SDL_GetTicks();
      read.push_back(quit);
    }
    // The toolkit sees the pointer where the window now has it.
    const auto moved = std::find_if(read.rbegin(), read.rend(), moves_window);
    if (moved != read.rend()) {
      if (auto motion = pointer_in_window(in)) read.insert(moved.base(), *motion);
    }
    std::vector<std::function<void()>> commands;
    shared::Geometry now = read_geometry(in.window);
    const bool window_changed =
        std::any_of(read.begin(), read.end(), [](const SDL_Event& e) { return e.type == SDL_WINDOWEVENT; });
    now.maximised = window_changed ? read_maximised(in) : known.maximised;
    bool done = false;
    {
      std::lock_guard lock(box.mutex);
      box.events.insert(box.events.end(), read.begin(), read.end());
      commands.swap(box.commands);
      box.geometry = now;
      done = box.frames_done;
    }
    if (!read.empty() || now != known) box.changed.notify_one();
    known = now;
    for (auto& command : commands) command();
    const bool following = in.follow.kind != Follow::Kind::Still;
    if (following) follow_poll(in);
    if (done) return;
    // While the window follows the pointer, the pointer is polled.
    int wait = following ? 8 : -1;
    if (mapping_wait >= 0) wait = wait < 0 ? mapping_wait : std::min(wait, mapping_wait);
    sleep_until_input(in, wait);
  }
}

void set_text_field(Side& in, std::optional<SDL_Rect> caret) {
  in.text_field = caret.has_value();
  if (caret) SDL_SetTextInputRect(&*caret);
}

}  // namespace ostrel::window::input
