#include "window.hpp"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/threads.hpp"
#include "window/accessibility.hpp"
#include "window/batch.hpp"
#include "window/frame_bytes.hpp"
#include "window/gl_context.hpp"
#include "window/images.hpp"
#include "window/keys.hpp"
#include "window/screen.hpp"

// Two threads share the window. The one that made it (the input thread) only
// reads the window system's events and carries out window commands, so input
// is read the moment it arrives: a key is translated while the keyboard
// mapping it was typed with still holds, which tools that remap a spare key
// for each character (on-screen keyboards, xdotool) depend on. The frame
// thread owns the toolkit and the graphics context and paces its drawing.
namespace ostrel::window {
namespace {

using Clock = std::chrono::steady_clock;

// Frames to draw after a key or a button: the toolkit reads it in one frame
// and lands keyboard navigation (and a view that changed) in the next.
constexpr int kFramesAfterInput = 2;
// At most one frame per display refresh for what may come in streams
// (pointer motion, animations, wakes): without vsync (a virtual display) they
// would draw without pause.
constexpr auto kFrameStep = std::chrono::microseconds(16667);
// How long keyboard-mapping notices must pause before SDL hears of them.
constexpr auto kMappingQuiet = std::chrono::milliseconds(100);
// Frames drawn in a row while the layout keeps changing by itself.
constexpr int kMaxSettleFrames = 8;

// The window as the input thread last read it.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  int drawable_width = 0, drawable_height = 0;
  std::uint32_t flags = 0;
  bool maximised = false;  // as the window manager says
  bool operator==(const Geometry&) const = default;
};

// What the input thread hands the frame thread, and the way back. It lives
// for the process: a waker may be called after the window is gone.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SDL_Event> events;
  bool woken = false;   // another thread asked for a frame
  bool bridge = false;  // accessibility requests wait
  Geometry geometry;
  std::vector<std::function<void()>> commands;  // for the input thread
  bool open = false;                            // a frame thread is running
  bool frames_done = false;                     // the frame thread has finished
  // Wakes the input thread: a posted command, the frame thread done with
  // its X calls, or the frames ending. Never closed: wakers outlive the window.
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

Inbox& inbox() {
  static auto* box = new Inbox;  // never destroyed: wakers outlive the window
  return *box;
}

struct Follow {
  enum class Kind : std::uint8_t { Still, Drag, Resize } kind = Kind::Still;
  ResizeDirection direction = ResizeDirection::East;
  int pointer_x = 0, pointer_y = 0;         // where the pointer was pressed, screen coordinates
  int x = 0, y = 0, w = 0, h = 0;           // the window then
  std::optional<std::array<int, 4>> asked;  // the place and size last asked for
};

// Input thread only.
// Keyboard-mapping notices kept from SDL while they keep coming.
struct HeldMapping {
  std::array<std::optional<XEvent>, 3> last;    // the latest MappingModifier, MappingKeyboard, MappingPointer
  std::chrono::steady_clock::time_point since;  // when the latest came
};

struct InputSide {
  SDL_Window* window = nullptr;
  int min_width = 0, min_height = 0;
  std::optional<std::pair<int, int>> press;  // where the primary button last went down, screen coordinates
  Follow follow;
  std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors{};
  std::optional<std::pair<int, int>> raw_button;  // where the X server put the next button, window coordinates
  unsigned int released_key = 0;                  // the X key code of a release SDL has not handed on
  bool split_press = false;                       // the next press follows its own release at once
  // When each key last went down anew, by scan code, in the X server's time.
  std::array<std::uint32_t, SDL_NUM_SCANCODES> pressed_at{};
  std::optional<std::uint32_t> key_time;  // the X server's time of the press SDL hands on next
  HeldMapping mapping;
  // SDL's connections to an input method (fcitx over the session bus, IBus
  // over its own), on which it hands on what the method commits only when
  // asked for events: the thread wakes on them while a text field takes
  // text. One SDL is seen not to read (no input method answered on it) is
  // dropped, or its unread bytes would wake the thread without end.
  std::vector<int> ime_fds;
  std::vector<std::pair<int, int>> ime_woken;  // a connection that woke the thread, and its unread bytes then
  bool text_field = false;                     // a text field takes text
};

// Frame thread only.
struct Shell {
  SDL_Window* window = nullptr;
  batch::Pointer pointer;  // from the window's own events
  // What the screen shows, as the draw data that made it; stale when the
  // window system may have lost it or a texture changed under the same name.
  frame_bytes::Screen on_screen;
  bool stale = true;
  // Where every window of the toolkit was and how far it was scrolled, this
  // frame and the one before: a frame that moved something is followed by
  // another until two agree.
  std::vector<float> layout, last_layout;
  int settle_frames = 0;
  std::unique_ptr<accessibility::Bridge> bridge;
  // Starts the bridge, once, after the first frame was shown.
  std::function<void()> start_bridge;
  const gl_context::Context* gl = nullptr;  // drawn with over a connection of its own
  bool swizzles = false;                    // the graphics context reads textures through a swizzle (OpenGL 3.3)
  Texture atlas;                            // the font atlas, when uploaded by upload_fonts
  bool quit = false;
  bool maximised = false;  // as the window manager said at the start of this frame
  Geometry geometry;
  ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
  Clock::time_point last_new_frame{};
  std::string clipboard;
  // The toolkit's slot each key went down in, by scan code: it is let go
  // there though the layout changed meanwhile.
  std::array<int, SDL_NUM_SCANCODES> key_slots = [] {
    std::array<int, SDL_NUM_SCANCODES> none{};
    none.fill(-1);
    return none;
  }();
  std::optional<SDL_Rect> text_field;  // the caret of the field that takes text, as the input thread was told
};

Shell* g_shell = nullptr;                  // frame thread only
std::atomic<unsigned long> g_x_window{0};  // the window's X id, for the error handler
InputSide* g_input = nullptr;              // input thread only
bool g_repaint_now = false;
std::optional<Clock::time_point> g_repaint_at;
std::atomic<std::uint64_t> g_frames{0};
std::atomic<std::uint64_t> g_rests{0};
std::atomic<bool> g_resting{false};
a11y_tree::Tree g_accessibility_tree;  // frame thread only

constexpr std::string_view kClosedFromOutside = "Error: The window was closed by another program\n";

// Ends the process at once with `message`: the exit handlers that would run
// otherwise wait on the other thread, which may wait on the display. Of two
// threads that end it together, the first one's message is the one printed.
[[noreturn]] void end_at_once(std::string_view message) {
  static std::atomic<bool> ending{false};
  if (!ending.exchange(true)) (void)!::write(STDERR_FILENO, message.data(), message.size());
  ::_exit(1);
}

std::string sdl_error(std::string_view what) { return std::string(what) + ": " + SDL_GetError(); }

void wake_input_thread() {
  const int fd = inbox().wake_fd;
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

// SIGINT or SIGTERM came: the window closes as if the user closed it. SDL's
// own handlers would leave the quit for the next event, which never comes to
// an idle window, so the handler wakes the input thread itself.
std::atomic<bool> g_quit_asked{false};
std::atomic<int> g_signal_wake_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void on_quit_signal(int) {
  const int saved = errno;
  g_quit_asked.store(true);
  const int fd = g_signal_wake_fd.load();
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
  errno = saved;
}

// Answers SIGINT and SIGTERM while the window is open, where nothing else
// took them: a signal ignored by whoever started the program stays ignored.
// The handlers that were there before come back afterwards.
class QuitSignals {
 public:
  QuitSignals() {
    g_quit_asked.store(false);
    g_signal_wake_fd.store(inbox().wake_fd);
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction now {};
      if (::sigaction(kSignals[i], nullptr, &now) != 0) continue;
      if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) continue;
      installed_[i] = ::sigaction(kSignals[i], &action, &before_[i]) == 0;
    }
  }
  ~QuitSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (installed_[i]) ::sigaction(kSignals[i], &before_[i], nullptr);
    }
    g_signal_wake_fd.store(-1);
  }
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  static constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};
  std::array<struct sigaction, 2> before_{};
  std::array<bool, 2> installed_{};
};

// Runs `command` on the input thread, which owns the window.
void post(std::function<void()> command) {
  Inbox& box = inbox();
  {
    std::lock_guard lock(box.mutex);
    if (!box.open) return;
    box.commands.push_back(std::move(command));
  }
  wake_input_thread();
}

// --- Input thread.

// Asks for the window's content at (x, y) on the screen, and of the size
// given, and goes on at once: SDL's own calls wait up to 100 ms each for the
// window to get there, which a window manager never lets a maximised window
// do, and meanwhile swap the process's X error handler for one that ignores
// every error, which a swap on another thread (the graphics driver's) can
// leave in place. The window's own events tell SDL where it went.
void place_window(SDL_Window* window, int x, int y, std::optional<std::pair<int, int>> size = std::nullopt) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // The window manager places its frame where the window is asked to go.
  int top = 0, left = 0;
  (void)SDL_GetWindowBordersSize(window, &top, &left, nullptr, nullptr);
  if (size) {
    XMoveResizeWindow(info.info.x11.display, info.info.x11.window, x - left, y - top,
                      static_cast<unsigned int>(size->first), static_cast<unsigned int>(size->second));
  } else {
    XMoveWindow(info.info.x11.display, info.info.x11.window, x - left, y - top);
  }
}

// Moves or resizes the window for the pointer at (px, py) on the screen.
// The pointer is polled: a place already asked for is not asked again.
void follow_pointer(InputSide& in, int px, int py) {
  Follow& f = in.follow;
  const int dx = px - f.pointer_x, dy = py - f.pointer_y;
  if (f.kind == Follow::Kind::Drag) {
    const std::array<int, 4> wanted{f.x + dx, f.y + dy, 0, 0};
    if (f.asked != wanted) place_window(in.window, wanted[0], wanted[1]);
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
  if (f.asked != wanted) place_window(in.window, x, y, std::pair{w, h});
  f.asked = wanted;
}

// Where the pointer is on the screen, asked of the X server itself: an
// event's window coordinates lag behind a window that is being moved.
bool pointer_on_screen(SDL_Window* window, int& x, int& y, bool* primary_down = nullptr) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  ::Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &x, &y, &wx, &wy, &mask)) {
    return false;
  }
  if (primary_down) *primary_down = (mask & Button1Mask) != 0;
  return true;
}

void stop_following(InputSide& in) {
  in.follow.kind = Follow::Kind::Still;
  SDL_CaptureMouse(SDL_FALSE);
}

// While the primary button stays down the window follows the pointer. SDL
// drops pointer motion that leaves the window-relative position unchanged,
// which is all of it while the window keeps up, so the pointer is polled.
void follow_poll(InputSide& in) {
  int px = 0, py = 0;
  bool down = false;
  if (!pointer_on_screen(in.window, px, py, &down)) {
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

void begin_follow(InputSide& in, Follow::Kind kind, ResizeDirection direction) {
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
  } else if (!pointer_on_screen(in.window, f.pointer_x, f.pointer_y)) {
    int mx = 0, my = 0;
    SDL_GetMouseState(&mx, &my);
    f.pointer_x = f.x + mx;
    f.pointer_y = f.y + my;
  }
  SDL_GetWindowSize(in.window, &f.w, &f.h);
  SDL_CaptureMouse(SDL_TRUE);
}

// What the window manager says, not what was asked of it: SDL counts the
// window as maximised as soon as it asks, though without a window manager
// nothing ever happens. One round trip to the X server, made by the input
// thread when the window changed: a round trip on the frame thread could take
// events off the connection while the input thread sleeps.
bool read_maximised(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
  }
  ::Display* display = info.info.x11.display;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom vertical = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, info.info.x11.window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) != Success) {
    return false;
  }
  bool v = false, h = false;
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

Geometry read_geometry(SDL_Window* window) {
  Geometry g;
  SDL_GetWindowPosition(window, &g.x, &g.y);
  SDL_GetWindowSize(window, &g.width, &g.height);
  SDL_GL_GetDrawableSize(window, &g.drawable_width, &g.drawable_height);
  g.flags = SDL_GetWindowFlags(window);
  return g;
}

// Whether the event asks for frames, and how many. The toolkit shows hover
// and a pressed look in the frame that reads the pointer, so motion needs one
// frame; keys and buttons need a second, in which keyboard navigation lands
// and a click's effect shows.
int frames_for(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_HIDDEN:
          return 0;
        case SDL_WINDOWEVENT_ENTER:
        case SDL_WINDOWEVENT_LEAVE:
          return 1;
        default:
          return kFramesAfterInput;
      }
    case SDL_MOUSEMOTION:
      return 1;
    case SDL_QUIT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
      return kFramesAfterInput;
    default:
      return 0;
  }
}

// Whether the frame thread has any use for the event.
bool forwarded(const SDL_Event& event) { return event.type == SDL_WINDOWEVENT || frames_for(event) > 0; }

// The X connection SDL opened for the window, which the input thread sleeps on.
struct XLink {
  ::Display* display = nullptr;
  ::Window window = 0;
};

XLink x_link(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, info.info.x11.window};
}

// What the X server's own events say that SDL's leave out, read from the
// copies SDL hands on beside its events, just before the events it makes of them.
void note_raw(InputSide& in, const XLink& x, const SDL_Event& event) {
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
      if (raw.xdestroywindow.window == x.window) end_at_once(kClosedFromOutside);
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
std::optional<SDL_Event> pointer_in_window(SDL_Window* window, const XLink& x) {
  if (!x.display) return std::nullopt;
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(x.display, x.window, &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  if (wx < 0 || wy < 0 || wx >= width || wy >= height) return std::nullopt;
  SDL_Event motion{};
  motion.motion.type = SDL_MOUSEMOTION;
  motion.motion.timestamp = SDL_GetTicks();
  motion.motion.windowID = SDL_GetWindowID(window);
  motion.motion.state = ((mask & Button1Mask) ? SDL_BUTTON_LMASK : 0) | ((mask & Button2Mask) ? SDL_BUTTON_MMASK : 0) |
                        ((mask & Button3Mask) ? SDL_BUTTON_RMASK : 0);
  motion.motion.x = wx;
  motion.motion.y = wy;
  return motion;
}

int unread_bytes(int fd) {
  int bytes = 0;
  return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
}

// Sleeps until the X server sends something, the input method commits text
// to a field that takes it, or another thread wakes this one, or for
// `timeout_ms` at most (-1: no bound). Only this thread reads SDL's
// connections, so nothing waits in their queues unseen once they are empty.
void sleep_until_input(InputSide& in, const XLink& x, int timeout_ms) {
  const int wake = inbox().wake_fd;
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
    if ((fds[i].revents & POLLIN) != 0) in.ime_woken.emplace_back(fds[i].fd, unread_bytes(fds[i].fd));
  }
  if (wake >= 0) {
    std::uint64_t woken = 0;
    (void)!::read(wake, &woken, sizeof woken);
  }
}

// A connection that woke the thread and still has as much unread after SDL
// was asked for events is one SDL does not read: it wakes the thread no more.
void drop_unread_ime(InputSide& in) {
  for (const auto& [fd, woken_with] : in.ime_woken) {
    const int left = unread_bytes(fd);
    if (left > 0 && left >= woken_with) std::erase(in.ime_fds, fd);
  }
  in.ime_woken.clear();
}

// The address a Unix socket is connected to; empty for any other descriptor.
std::string socket_peer(int fd) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX) {
    return {};
  }
  const auto path_length = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
  return std::string(address.sun_path, path_length);
}

// This process's connected Unix sockets: each descriptor with the socket's
// own name ("socket:[inode]"), which a descriptor number reused does not keep.
std::vector<std::pair<int, std::string>> unix_connections() {
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    if (socket_peer(fd).empty()) continue;
    std::error_code unreadable;
    found.emplace_back(fd, std::filesystem::read_symlink(entry.path(), unreadable).string());
  }
  return found;
}

// The connections SDL made as it started, other than those to the X
// server: the only others it reads when asked for events are the input
// method's.
std::vector<int> ime_connections(const std::vector<std::pair<int, std::string>>& before, const XLink& x) {
  const std::string display = x.display ? socket_peer(ConnectionNumber(x.display)) : std::string();
  std::vector<int> found;
  for (const auto& connection : unix_connections()) {
    const bool old = std::find(before.begin(), before.end(), connection) != before.end();
    if (!old && socket_peer(connection.first) != display) found.push_back(connection.first);
  }
  return found;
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
int hold_mapping_notices(InputSide& in, const XLink& x) {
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

// The server starts repeating a held key well after this.
constexpr std::uint32_t kRepeatAfterMs = 100;

// Reads events until the frame thread has finished: each goes to the frame
// thread at once, whatever it is drawing.
void input_loop(InputSide& in) {
  Inbox& box = inbox();
  const XLink x = x_link(in.window);
  Geometry known = read_geometry(in.window);
  known.maximised = read_maximised(in.window);
  for (;;) {
    std::vector<SDL_Event> read;
    SDL_Event event;
    const int mapping_wait = hold_mapping_notices(in, x);
    while (SDL_PollEvent(&event) != 0) {
      if (event.type == SDL_SYSWMEVENT) {
        note_raw(in, x, event);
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
    if (g_quit_asked.exchange(false)) {
      SDL_Event quit{};
      quit.quit.type = SDL_QUIT;
      quit.quit.timestamp = SDL_GetTicks();
      read.push_back(quit);
    }
    // The toolkit sees the pointer where the window now has it.
    const auto moved = std::find_if(read.rbegin(), read.rend(), moves_window);
    if (moved != read.rend()) {
      if (auto motion = pointer_in_window(in.window, x)) read.insert(moved.base(), *motion);
    }
    std::vector<std::function<void()>> commands;
    Geometry now = read_geometry(in.window);
    const bool window_changed =
        std::any_of(read.begin(), read.end(), [](const SDL_Event& e) { return e.type == SDL_WINDOWEVENT; });
    now.maximised = window_changed ? read_maximised(in.window) : known.maximised;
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
    sleep_until_input(in, x, wait);
  }
}

// Where the caret of the field that takes text is, in the window, for the
// input method to put its candidates beside; none while no field takes text.
void set_text_field(InputSide& in, std::optional<SDL_Rect> caret) {
  in.text_field = caret.has_value();
  if (caret) SDL_SetTextInputRect(&*caret);
}

// --- Frame thread.

// Tells the input thread when a field starts or stops taking text, or its
// caret moved.
void tell_text_field(Shell& shell) {
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiContext& g = *GImGui;
  std::optional<SDL_Rect> caret;
  if (io.WantTextInput && g.PlatformImePos.x != FLT_MAX) {
    caret = SDL_Rect{static_cast<int>(g.PlatformImePos.x), static_cast<int>(g.PlatformImePos.y), 1,
                     static_cast<int>(std::ceil(g.FontSize))};
  }
  const auto same = [](const std::optional<SDL_Rect>& a, const std::optional<SDL_Rect>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->x == b->x && a->y == b->y && a->w == b->w && a->h == b->h;
  };
  if (same(caret, shell.text_field)) return;
  shell.text_field = caret;
  post([caret] {
    if (g_input) set_text_field(*g_input, caret);
  });
}

// Hands one event to the toolkit, in the order it came.
void apply(Shell& shell, const SDL_Event& event, int& owed) {
  ImGuiIO& io = ImGui::GetIO();
  owed = std::max(owed, frames_for(event));
  batch::fold(shell.pointer, event);
  switch (event.type) {
    case SDL_QUIT:
      shell.quit = true;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int code = event.key.keysym.scancode;
      if (code >= 0 && code < SDL_NUM_SCANCODES) {
        int& slot = shell.key_slots[static_cast<std::size_t>(code)];
        const bool down = event.type == SDL_KEYDOWN;
        if (down || slot < 0) slot = keys::slot(code, event.key.keysym.sym);
        if (slot >= 0 && slot < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[slot] = down;
        if (!down) slot = -1;
      }
      // The modifiers as they were when this key moved, not as they are now.
      const std::uint16_t mod = event.key.keysym.mod;
      io.KeyShift = (mod & KMOD_SHIFT) != 0;
      io.KeyCtrl = (mod & KMOD_CTRL) != 0;
      io.KeyAlt = (mod & KMOD_ALT) != 0;
      io.KeySuper = (mod & KMOD_GUI) != 0;
      break;
    }
    case SDL_TEXTINPUT:
      io.AddInputCharactersUTF8(event.text.text);
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          shell.quit = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          io.AddFocusEvent(true);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          io.AddFocusEvent(false);
          break;
        case SDL_WINDOWEVENT_LEAVE:
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_ENTER:
          break;
        default:  // shown, exposed, resized: what the screen showed may be gone
          shell.stale = true;
      }
      break;
    default:
      break;
  }
}

// Uploads the font atlas when it is new and frees its pixels on our side:
// the graphics memory holds the only copy a frame needs. Where the context
// can swizzle, the atlas goes up as it is built, one byte a texel, and the
// toolkit's shader reads it as white with that alpha, as it reads the
// toolkit's own upload, which first widens it to four bytes a texel: fresh
// memory on both sides of the upload before the first frame.
void upload_fonts(Shell& shell, bool rebuilt) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (rebuilt) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    shell.atlas.reset();
    atlas.SetTexID(nullptr);
  }
  if (atlas.TexID != nullptr) return;
  if (shell.swizzles) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint white_with_alpha[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_alpha);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    shell.atlas = Texture{name};
    shell.stale = true;
    atlas.SetTexID(shell.atlas.id());
  } else {
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  atlas.ClearTexData();
}

// Where each window of the toolkit is, how large, how far its content
// reached, how far scrolled and where a scroll was asked to go; and whether
// one is still finding its size or place (drawn hidden, or half laid out).
void record_layout(std::vector<float>& out) {
  out.clear();
  const ImGuiContext& g = *GImGui;
  for (const ImGuiWindow* w : g.Windows) {
    if (!w->Active) continue;
    const bool settling = w->Appearing || w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesCanSkipItems > 0 ||
                          w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0;
    // The content this frame laid out takes its place (a size, a scroll
    // range) only in the next.
    out.insert(out.end(), {static_cast<float>(w->ID), w->Pos.x, w->Pos.y, w->Size.x, w->Size.y, w->DC.CursorMaxPos.x,
                           w->DC.CursorMaxPos.y, w->Scroll.x, w->Scroll.y, w->ScrollTarget.x, w->ScrollTarget.y,
                           settling ? NAN : 0.0f});
  }
}

// Whether the frame just drawn left the layout where the one before had it.
// NaN marks a window still on its way, which never agrees.
bool layout_moved(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return true;
  }
  return false;
}

float pixel_scale(const Geometry& g) {
  return g.width > 0 && g.drawable_width > 0 ? static_cast<float>(g.drawable_width) / static_cast<float>(g.width)
                                             : 1.0f;
}

// What the toolkit's own platform layer would do each frame, from what the
// input thread read: the window may be touched only there.
void new_platform_frame(Shell& shell) {
  ImGuiIO& io = ImGui::GetIO();
  const Geometry& g = shell.geometry;
  const bool minimised = (g.flags & SDL_WINDOW_MINIMIZED) != 0;
  io.DisplaySize = minimised ? ImVec2(0, 0) : ImVec2(static_cast<float>(g.width), static_cast<float>(g.height));
  if (g.width > 0 && g.height > 0) {
    io.DisplayFramebufferScale = ImVec2(static_cast<float>(g.drawable_width) / static_cast<float>(g.width),
                                        static_cast<float>(g.drawable_height) / static_cast<float>(g.height));
  }
  const auto now = Clock::now();
  const float dt = shell.last_new_frame == Clock::time_point{}
                       ? 1.0f / 60.0f
                       : std::chrono::duration<float>(now - shell.last_new_frame).count();
  io.DeltaTime = std::max(dt, 1e-4f);
  shell.last_new_frame = now;
  batch::Pointer& pointer = shell.pointer;
  io.MousePos = pointer.position;
  for (std::size_t i = 0; i < pointer.buttons.size(); ++i) io.MouseDown[i] = pointer.buttons[i];
  io.MouseWheel += pointer.wheel_y;
  io.MouseWheelH += pointer.wheel_x;
  pointer.wheel_x = pointer.wheel_y = 0;
}

void show_cursor(Shell& shell) {
  const ImGuiMouseCursor wanted = ImGui::GetMouseCursor();
  if (wanted == shell.cursor) return;
  shell.cursor = wanted;
  post([wanted] {
    if (wanted == ImGuiMouseCursor_None) {
      SDL_ShowCursor(SDL_FALSE);
      return;
    }
    if (!g_input) return;
    if (SDL_Cursor* cursor = g_input->cursors[static_cast<std::size_t>(wanted)]) SDL_SetCursor(cursor);
    SDL_ShowCursor(SDL_TRUE);
  });
}

void draw_frame(Shell& shell, App& app) {
  shell.maximised = shell.geometry.maximised;
  // A frame that lacked a font size or characters is drawn again once they
  // are built; the second draw has what the first asked for.
  constexpr int kPasses = 2;
  for (int pass = 1;; ++pass) {
    const bool rebuilt = app.before_frame(pixel_scale(shell.geometry));
    upload_fonts(shell, rebuilt);
    if (rebuilt) shell.stale = true;
    begin_frame_requests();
    g_accessibility_tree.clear();
    ImGui_ImplOpenGL3_NewFrame();
    new_platform_frame(shell);
    ImGui::NewFrame();
    app.ui();
    if (pass == kPasses || shell.quit || !app.redraw_wanted()) break;
    ImGui::EndFrame();
  }
  ImGui::Render();
  show_cursor(shell);
  // A frame that changes nothing on the screen is not rasterised again.
  ImGuiIO& io = ImGui::GetIO();
  const bool changed = shell.on_screen.take(*ImGui::GetDrawData());
  if (shell.stale || changed) {
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    shell.gl->swap();
    shell.on_screen.mark_shown();
    shell.stale = false;
  }
  g_frames.fetch_add(1);
  tell_text_field(shell);
  // A window that grew, shrank or scrolled because of what this frame drew
  // shows its place only in the next: draw until two frames agree.
  record_layout(shell.layout);
  if (layout_moved(shell.layout, shell.last_layout)) {
    if (shell.settle_frames < kMaxSettleFrames) {
      ++shell.settle_frames;
      request_repaint();
    }
  } else {
    shell.settle_frames = 0;
  }
  shell.layout.swap(shell.last_layout);
  if (shell.bridge) {
    const Geometry& g = shell.geometry;
    const bool active = (g.flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    shell.bridge->frame_done(g_accessibility_tree,
                             {g.x, g.y, static_cast<float>(g.width), static_cast<float>(g.height), 1.0f, active});
  }
}

void frame_loop(Shell& shell, App& app) {
  Inbox& box = inbox();
  int owed = kFramesAfterInput;  // the first frames
  Clock::time_point last_frame{};
  std::uint64_t rested_after = 0;  // the frames drawn when the loop last fell asleep
  std::vector<SDL_Event> frame;
  while (!shell.quit) {
    bool woken = false;
    {
      std::unique_lock lock(box.mutex);
      for (;;) {
        const auto now = Clock::now();
        const bool urgent =
            std::any_of(box.events.begin(), box.events.end(), [](const SDL_Event& e) { return !batch::mergeable(e); });
        const bool paced = owed > 0 || g_repaint_now || box.woken || !box.events.empty();
        std::optional<Clock::time_point> due;
        if (urgent) {
          due = now;
        } else if (paced) {
          due = last_frame + kFrameStep;
        }
        if (g_repaint_at) {
          const auto at = std::max(*g_repaint_at, last_frame + kFrameStep);
          if (!due || at < *due) due = at;
        }
        if (box.bridge || (due && now >= *due)) break;
        if (due) {
          box.changed.wait_until(lock, *due);
        } else {
          if (const auto drawn = g_frames.load(); drawn != rested_after) {
            rested_after = drawn;
            g_rests.fetch_add(1);
          }
          g_resting = true;
          box.changed.wait(lock);
          g_resting = false;
        }
      }
      box.bridge = false;
      woken = std::exchange(box.woken, false);
      shell.geometry = box.geometry;
      frame = batch::take_frame(box.events);
    }
    for (const SDL_Event& event : frame) apply(shell, event, owed);
    // Input or a wake may change the layout again: it gets frames to settle.
    if (!frame.empty() || woken) shell.settle_frames = 0;
    if (woken) owed = std::max(owed, 1);
    // Between frames: the requests of accessibility clients (one atomic
    // read when none came; the first call arms the bridge's watch).
    if (shell.bridge) shell.bridge->pump();
    const auto now = Clock::now();
    if (shell.quit) break;
    if (owed > 0 || g_repaint_now || (g_repaint_at && now >= *g_repaint_at)) {
      last_frame = now;
      draw_frame(shell, app);
      owed = std::max(0, owed - 1);
      if (shell.start_bridge) std::exchange(shell.start_bridge, nullptr)();
    }
  }
}

void map_keys(ImGuiIO& io) {
  const std::pair<ImGuiKey_, SDL_Scancode> keys[] = {
      {ImGuiKey_Tab, SDL_SCANCODE_TAB},
      {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
      {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
      {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
      {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
      {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
      {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN},
      {ImGuiKey_Home, SDL_SCANCODE_HOME},
      {ImGuiKey_End, SDL_SCANCODE_END},
      {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
      {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
      {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
      {ImGuiKey_Space, SDL_SCANCODE_SPACE},
      {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
      {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
      {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
      {ImGuiKey_A, SDL_SCANCODE_A},
      {ImGuiKey_C, SDL_SCANCODE_C},
      {ImGuiKey_V, SDL_SCANCODE_V},
      {ImGuiKey_X, SDL_SCANCODE_X},
      {ImGuiKey_Y, SDL_SCANCODE_Y},
      {ImGuiKey_Z, SDL_SCANCODE_Z},
  };
  for (const auto& [key, code] : keys) io.KeyMap[key] = code;
}

struct SdlSession {
  ~SdlSession() { SDL_Quit(); }
};

}  // namespace

void request_repaint() { g_repaint_now = true; }

void request_repaint_after(std::chrono::duration<double> delay) {
  const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::max(delay, decltype(delay){0}));
  if (!g_repaint_at || at < *g_repaint_at) g_repaint_at = at;
}

std::optional<Clock::time_point> repaint_due() {
  if (g_repaint_now) return Clock::now();
  return g_repaint_at;
}

void begin_frame_requests() {
  g_repaint_now = false;
  g_repaint_at.reset();
}

std::function<void()> waker() {
  return [] {
    Inbox& box = inbox();
    {
      std::lock_guard lock(box.mutex);
      if (!box.open) return;
      box.woken = true;
    }
    box.changed.notify_one();
  };
}

std::uint64_t frames_drawn() { return g_frames.load(); }

std::uint64_t rests() { return g_rests.load(); }

bool resting() { return g_resting.load(); }

bool accessibility_wanted() { return !g_shell || (g_shell->bridge && g_shell->bridge->listening()); }

a11y_tree::Tree& accessibility_tree() { return g_accessibility_tree; }

void close() {
  if (g_shell) g_shell->quit = true;
}

void start_drag() {
  post([] {
    if (g_input) begin_follow(*g_input, Follow::Kind::Drag, ResizeDirection::East);
  });
}

void begin_resize(ResizeDirection direction) {
  post([direction] {
    if (g_input) begin_follow(*g_input, Follow::Kind::Resize, direction);
  });
}

void toggle_maximised() {
  if (!g_shell) return;
  const bool restore = maximised();
  SDL_Window* window = g_shell->window;
  post([window, restore] {
    if (restore) {
      SDL_RestoreWindow(window);
    } else {
      SDL_MaximizeWindow(window);
    }
  });
}

void minimise() {
  if (!g_shell) return;
  SDL_Window* window = g_shell->window;
  post([window] { SDL_MinimizeWindow(window); });
}

bool maximised() { return g_shell && g_shell->maximised; }

bool has_graphics() { return g_shell != nullptr; }

float pixel_scale() { return g_shell ? pixel_scale(g_shell->geometry) : 1.0f; }

void Texture::reset() {
  if (name_ != 0 && g_shell) {
    const GLuint name = name_;
    glDeleteTextures(1, &name);
    // GL hands a freed name out again: a new texture under it must not pass
    // for what the screen shows.
    g_shell->stale = true;
  }
  name_ = 0;
}

Texture create_texture(const Image& image, TextureOptions options) {
  if (!g_shell || image.width <= 0 || image.height <= 0) return Texture{};
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  const GLint filter = options.linear ? GL_LINEAR : GL_NEAREST;
  const GLint wrap = options.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  g_shell->stale = true;
  return Texture{name};
}

ImDrawCallback premultiplied_blend() {
  return [](const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); };
}

namespace {

// The clipboard belongs to the window: the input thread reads it while the
// frame thread waits, for a bounded time.
const char* get_clipboard(void*) {
  Shell* shell = g_shell;
  if (!shell) return "";
  auto answer = std::make_shared<std::promise<std::string>>();
  auto text = answer->get_future();
  post([answer] {
    char* got = SDL_GetClipboardText();
    answer->set_value(got ? got : "");
    SDL_free(got);
  });
  if (text.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return "";
  try {
    shell->clipboard = text.get();
  } catch (const std::future_error&) {  // the window closed first
    shell->clipboard.clear();
  }
  return shell->clipboard.c_str();
}

void set_clipboard(void*, const char* text) {
  post([copy = std::string(text ? text : "")] { SDL_SetClipboardText(copy.c_str()); });
}

std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> make_cursors() {
  std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors{};
  const std::pair<ImGuiMouseCursor, SDL_SystemCursor> shapes[] = {
      {ImGuiMouseCursor_Arrow, SDL_SYSTEM_CURSOR_ARROW},
      {ImGuiMouseCursor_TextInput, SDL_SYSTEM_CURSOR_IBEAM},
      {ImGuiMouseCursor_ResizeAll, SDL_SYSTEM_CURSOR_SIZEALL},
      {ImGuiMouseCursor_ResizeNS, SDL_SYSTEM_CURSOR_SIZENS},
      {ImGuiMouseCursor_ResizeEW, SDL_SYSTEM_CURSOR_SIZEWE},
      {ImGuiMouseCursor_ResizeNESW, SDL_SYSTEM_CURSOR_SIZENESW},
      {ImGuiMouseCursor_ResizeNWSE, SDL_SYSTEM_CURSOR_SIZENWSE},
      {ImGuiMouseCursor_Hand, SDL_SYSTEM_CURSOR_HAND},
      {ImGuiMouseCursor_NotAllowed, SDL_SYSTEM_CURSOR_NO},
  };
  for (const auto& [shape, system] : shapes) cursors[static_cast<std::size_t>(shape)] = SDL_CreateSystemCursor(system);
  return cursors;
}

// The frame thread's life once the window is open: the graphics context,
// the toolkit's renderer and the application are made, used and dropped
// here, and the accessibility bridge made after the first frame is dropped.
Result<void> run_frames(const CreateApp& create, Shell& shell) {
  const gl_context::Context& gl = *shell.gl;
  if (!gl.make_current()) return std::unexpected(Error::local("Cannot use the OpenGL context"));
  gl.swap_interval(1);
  ImGui_ImplOpenGL3_Init("#version 130");
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  shell.swizzles = major > 3 || (major == 3 && minor >= 3);
  g_shell = &shell;
  struct Detach {
    Shell& shell;
    ~Detach() {
      shell.bridge.reset();
      shell.atlas.reset();
      g_shell = nullptr;
      ImGui_ImplOpenGL3_Shutdown();
      shell.gl->release();
    }
  } detach{shell};
  std::unique_ptr<App> app = create();
  // The atlas the application built goes to the graphics memory now, not
  // in the first frame, which would build the toolkit's own font first. The
  // toolkit's renderer uploads an atlas as it makes its shaders: it is
  // handed a one-texel stand-in when upload_fonts uploads the real one.
  ImGuiIO& io = ImGui::GetIO();
  if (shell.swizzles) {
    ImFontAtlas* const built = io.Fonts;
    ImFontAtlas stand_in;
    static unsigned int white = 0xFFFFFFFFu;
    stand_in.TexPixelsRGBA32 = &white;
    stand_in.TexWidth = stand_in.TexHeight = 1;
    io.Fonts = &stand_in;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    stand_in.TexPixelsRGBA32 = nullptr;  // not the stand-in's to free
    io.Fonts = built;
  } else {
    ImGui_ImplOpenGL3_CreateDeviceObjects();
  }
  upload_fonts(shell, false);
  post([window = shell.window] { SDL_ShowWindow(window); });
  if (app) frame_loop(shell, *app);
  // The application goes while the context it drew with still exists.
  return {};
}

// Made on the input thread, which owns the window; handed to the caller's
// thread, which draws.
struct Launch {
  explicit Launch(const Options& o) : options(o) {}
  const Options& options;
  std::mutex mutex;
  std::condition_variable changed;
  bool settled = false;  // opened or failed
  std::optional<Error> failure;
  SDL_Window* window = nullptr;
  const gl_context::Context* gl = nullptr;

  void opened(SDL_Window* w, const gl_context::Context* c) {
    std::lock_guard lock(mutex);
    window = w;
    gl = c;
    settled = true;
    changed.notify_one();
  }
  void failed(Error error) {
    std::lock_guard lock(mutex);
    failure = std::move(error);
    settled = true;
    changed.notify_one();
  }
};

// The input thread's whole life: it opens the window and its graphics
// context, reads events until the frames are done, and closes them again.
Result<void> serve_window(Launch& launch) {
  const Options& options = launch.options;
  const auto sockets_before = unix_connections();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    return std::unexpected(Error::local(sdl_error("Cannot open a window")));
  }
  SdlSession sdl;
  // Without a display SDL falls back to drivers that draw where nobody sees.
  const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver.empty() || driver == "offscreen" || driver == "dummy" || driver == "evdev") {
    return std::unexpected(Error::local("Cannot open a window: no display was found"));
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  std::uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  if (!options.decorated) flags |= SDL_WINDOW_BORDERLESS;
  SDL_Window* window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        options.width, options.height, flags);
  if (!window) return std::unexpected(Error::local(sdl_error("Cannot open a window")));
  struct WindowOwner {
    SDL_Window* w;
    ~WindowOwner() { SDL_DestroyWindow(w); }
  } window_owner{window};
  SDL_SetWindowMinimumSize(window, options.min_width, options.min_height);
  // The frame thread draws with it; it is closed once the frames are done.
  auto gl = gl_context::Context::open(window);
  if (!gl) return std::unexpected(gl.error());
  InputSide in;
  in.window = window;
  in.min_width = options.min_width;
  in.min_height = options.min_height;
  in.cursors = make_cursors();
  in.ime_fds = ime_connections(sockets_before, x_link(window));
  struct CursorOwner {
    InputSide& in;
    ~CursorOwner() {
      for (SDL_Cursor* c : in.cursors) {
        if (c) SDL_FreeCursor(c);
      }
    }
  } cursor_owner{in};
  // The X server's own events come beside SDL's: they say where a button
  // went down and whether a key was let go.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  g_x_window.store(x_link(window).window);
  g_input = &in;
  struct Detach {
    ~Detach() { g_input = nullptr; }
  } detach;
  Inbox& box = inbox();
  {
    std::lock_guard lock(box.mutex);
    box.events.clear();
    box.commands.clear();
    box.woken = box.bridge = box.frames_done = false;
    box.geometry = read_geometry(window);
    box.geometry.maximised = read_maximised(window);
    box.open = true;
  }
  launch.opened(window, &*gl);
  input_loop(in);
  return {};
}

}  // namespace

Result<void> run(const Options& options, const CreateApp& create) {
  // The graphics context's connection is opened on the input thread and
  // drawn over on the frame thread; libraries keep connections of their own.
  XInitThreads();
  // A lost display ends the process at once: the exit handlers that would
  // run otherwise wait on the other thread, which waits on the display.
  XSetIOErrorHandler([](::Display*) -> int { end_at_once("Error: The connection to the display was lost\n"); });
  // So does a request the server refuses, which Xlib would otherwise end
  // the process for through the exit handlers: most often one that draws
  // into or asks about the window, destroyed by another program.
  XSetErrorHandler([](::Display* display, XErrorEvent* error) -> int {
    if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
        error->resourceid == g_x_window.load()) {
      end_at_once(kClosedFromOutside);
    }
    std::array<char, 160> text{};
    XGetErrorText(display, error->error_code, text.data(), static_cast<int>(text.size()));
    end_at_once(std::string("Error: The display refused a request: ") + text.data() + "\n");
  });
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  const QuitSignals quit_signals;
  SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
  // SDL names the X11 window class after this variable; set before SDL reads it.
  ::setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 1);
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The first click on an unfocused window is a real click (the title bar's drag).
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");

  // The input thread is an SDL thread, so SDL frees what it keeps for the
  // thread when it ends; the caller's thread draws, as it did before.
  Launch launch(options);
  SDL_Thread* input = SDL_CreateThreadWithStackSize(
      [](void* raw) -> int {
        auto& launch = *static_cast<Launch*>(raw);
        auto served = serve_window(launch);
        if (!served) launch.failed(served.error());
        // A failure after the window opened still ends the frames.
        Inbox& box = inbox();
        std::lock_guard lock(box.mutex);
        box.open = false;
        box.events.clear();
        return 0;
      },
      "input", threads::kStackBytes, &launch);
  if (!input) return std::unexpected(Error::local(sdl_error("Cannot open a window")));

  // While the input thread opens the window, this thread does all that needs
  // none: the toolkit's context, the application's own preparations and the
  // icon.
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  struct ContextOwner {
    ~ContextOwner() { ImGui::DestroyContext(); }
  } context_owner;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window is remembered between runs
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.BackendPlatformName = "ostrel_sdl2";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  io.GetClipboardTextFn = get_clipboard;
  io.SetClipboardTextFn = set_clipboard;
  map_keys(io);
  // Preparations only save time later: what one could not do is done when needed.
  try {
    if (options.prepare) options.prepare();
  } catch (const std::exception&) {
  }

  Shell shell;
  // Set before the window is shown, as the first of the input thread's commands.
  std::optional<Image> icon;
  if (!options.icon_png.empty()) {
    if (auto decoded = images::decode_png(options.icon_png)) icon = std::move(*decoded);
  }

  {
    std::unique_lock lock(launch.mutex);
    launch.changed.wait(lock, [&] { return launch.settled; });
  }
  if (launch.failure) {
    SDL_WaitThread(input, nullptr);
    return std::unexpected(*launch.failure);
  }
  // The bridge starts once the first frame is shown: its start waits on
  // the accessibility bus, which the first frame does not need, and its
  // libraries open their own display connection and read the environment,
  // which must not race SDL's opening of the window (it then found no
  // display at times). No client can ask for the window's content before it
  // is shown.
  // Without an accessibility bus (no session bus) the window works as ever;
  // nobody could read what the bridge would publish. Its requests wake the
  // loop on their own, which asks for no frame: answering them draws nothing.
  // It asks where the window is only between frames, once the window exists.
  shell.start_bridge = [&shell, &options] {
    const auto wake_bridge = [] {
      Inbox& box = inbox();
      {
        std::lock_guard lock(box.mutex);
        box.bridge = true;
      }
      box.changed.notify_one();
    };
    const auto origin = [&shell] { return screen::content_origin(shell.gl->display(), shell.gl->window()); };
    if (auto bridge =
            accessibility::Bridge::start({options.app_name, options.title, wake_bridge, request_repaint, origin})) {
      shell.bridge = std::move(*bridge);
    }
  };
  if (icon) {
    post([icon = std::move(*icon)] {
      if (!g_input) return;
      SDL_Surface* surface =
          SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()), icon.width, icon.height, 32,
                                             icon.width * 4, SDL_PIXELFORMAT_ABGR8888);
      if (surface) {
        SDL_SetWindowIcon(g_input->window, surface);
        SDL_FreeSurface(surface);
      }
    });
  }

  Inbox& box = inbox();
  shell.window = launch.window;
  shell.gl = launch.gl;
  {
    std::lock_guard lock(box.mutex);
    shell.geometry = box.geometry;
  }
  Result<void> outcome;
  try {
    outcome = run_frames(create, shell);
  } catch (const std::exception& e) {
    outcome = std::unexpected(Error::local(std::string("The window stopped: ") + e.what()));
  }
  {
    std::lock_guard lock(box.mutex);
    box.open = false;
    box.frames_done = true;
    box.commands.clear();
  }
  wake_input_thread();
  SDL_WaitThread(input, nullptr);
  return outcome;
}

}  // namespace ostrel::window
