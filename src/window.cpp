#include "window.hpp"

#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/threads.hpp"
#include "window/accessibility.hpp"
#include "window/clipboard.hpp"
#include "window/cursors.hpp"
#include "window/frames.hpp"
#include "window/images.hpp"
#include "window/ime.hpp"
#include "window/input.hpp"
#include "window/keys.hpp"
#include "window/quit.hpp"
#include "window/renderer.hpp"
#include "window/screen.hpp"
#include "window/shared.hpp"
#include "window/x11.hpp"

// Two threads share the window: the input thread (window/input) opens it and
// reads its events, the caller's thread draws its frames (window/frames);
// what they share is window/shared. Here they are started and joined.
namespace ostrel::window {
namespace {

using shared::Clock;

std::string sdl_error(std::string_view what) { return std::string(what) + ": " + SDL_GetError(); }

struct SdlSession {
  ~SdlSession() { SDL_Quit(); }
};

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
  const auto sockets_before = ime::unix_connections();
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
  input::Side in;
  in.window = window;
  in.x = x11::link(window);
  in.min_width = options.min_width;
  in.min_height = options.min_height;
  in.cursors = cursors::make();
  in.ime_fds = ime::connections(sockets_before, in.x.display);
  struct CursorOwner {
    input::Side& in;
    ~CursorOwner() { cursors::free(in.cursors); }
  } cursor_owner{in};
  // The X server's own events come beside SDL's: they say where a button
  // went down and whether a key was let go.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  quit::watch_window(in.x.window);
  shared::State& state = shared::state();
  state.input = &in;
  struct Detach {
    ~Detach() { shared::state().input = nullptr; }
  } detach;
  shared::Inbox& box = shared::inbox();
  {
    std::lock_guard lock(box.mutex);
    box.events.clear();
    box.commands.clear();
    box.woken = box.bridge = box.frames_done = false;
    box.geometry = input::read_geometry(window);
    box.geometry.maximised = input::read_maximised(in);
    box.open = true;
  }
  launch.opened(window, &*gl);
  input::loop(in);
  return {};
}

// The toolkit's context as this shell drives it.
void configure_toolkit() {
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window is remembered between runs
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.BackendPlatformName = "ostrel_sdl2";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  io.GetClipboardTextFn = clipboard::get;
  io.SetClipboardTextFn = clipboard::set;
  keys::map(io);
}

// The bridge starts once the first frame is shown: its start waits on the
// accessibility bus, which the first frame does not need, and its libraries
// open their own display connection and read the environment, which must not
// race SDL's opening of the window (it then found no display at times). No
// client can ask for the window's content before it is shown.
// Without an accessibility bus (no session bus) the window works as ever;
// nobody could read what the bridge would publish. Its requests wake the
// loop on their own, which asks for no frame: answering them draws nothing.
// It asks where the window is only between frames, once the window exists.
std::function<void()> bridge_starter(frames::Shell& shell, const Options& options) {
  return [&shell, &options] {
    const auto wake_bridge = [] {
      shared::Inbox& box = shared::inbox();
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
}

// Sets the window's icon, before the window is shown, as the first of the
// input thread's commands.
void post_icon(Image icon) {
  shared::post([icon = std::move(icon)] {
    input::Side* in = shared::state().input;
    if (!in) return;
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()), icon.width, icon.height, 32,
                                           icon.width * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface) {
      SDL_SetWindowIcon(in->window, surface);
      SDL_FreeSurface(surface);
    }
  });
}

}  // namespace

Result<void> run(const Options& options, const CreateApp& create) {
  // The graphics context's connection is opened on the input thread and
  // drawn over on the frame thread; libraries keep connections of their own.
  XInitThreads();
  quit::handle_x_errors();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  const quit::Signals quit_signals(shared::inbox().wake_fd);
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
        shared::Inbox& box = shared::inbox();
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
  configure_toolkit();
  // Preparations only save time later: what one could not do is done when needed.
  try {
    if (options.prepare) options.prepare();
  } catch (const std::exception&) {
  }

  frames::Shell shell;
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
  shell.start_bridge = bridge_starter(shell, options);
  if (icon) post_icon(std::move(*icon));

  shared::Inbox& box = shared::inbox();
  shell.window = launch.window;
  shell.gl = launch.gl;
  {
    std::lock_guard lock(box.mutex);
    shell.geometry = box.geometry;
  }
  Result<void> outcome;
  try {
    outcome = frames::run(create, shell);
  } catch (const std::exception& e) {
    outcome = std::unexpected(Error::local(std::string("The window stopped: ") + e.what()));
  }
  {
    std::lock_guard lock(box.mutex);
    box.open = false;
    box.frames_done = true;
    box.commands.clear();
  }
  shared::wake_input_thread();
  SDL_WaitThread(input, nullptr);
  return outcome;
}

void request_repaint() { shared::state().repaint_now = true; }

void request_repaint_after(std::chrono::duration<double> delay) {
  auto& repaint_at = shared::state().repaint_at;
  const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::max(delay, decltype(delay){0}));
  if (!repaint_at || at < *repaint_at) repaint_at = at;
}

std::optional<Clock::time_point> repaint_due() {
  const shared::State& state = shared::state();
  if (state.repaint_now) return Clock::now();
  return state.repaint_at;
}

void begin_frame_requests() {
  shared::State& state = shared::state();
  state.repaint_now = false;
  state.repaint_at.reset();
}

std::function<void()> waker() {
  return [] {
    shared::Inbox& box = shared::inbox();
    {
      std::lock_guard lock(box.mutex);
      if (!box.open) return;
      box.woken = true;
    }
    box.changed.notify_one();
  };
}

std::uint64_t frames_drawn() { return shared::state().frames.load(); }

std::uint64_t rests() { return shared::state().rests.load(); }

bool resting() { return shared::state().resting.load(); }

bool accessibility_wanted() {
  const frames::Shell* shell = shared::state().shell;
  return !shell || (shell->bridge && shell->bridge->listening());
}

a11y_tree::Tree& accessibility_tree() { return shared::state().accessibility_tree; }

void close() {
  if (frames::Shell* shell = shared::state().shell) shell->quit = true;
}

void start_drag() {
  shared::post([] {
    if (input::Side* in = shared::state().input)
      input::begin_follow(*in, input::Follow::Kind::Drag, ResizeDirection::East);
  });
}

void begin_resize(ResizeDirection direction) {
  shared::post([direction] {
    if (input::Side* in = shared::state().input) input::begin_follow(*in, input::Follow::Kind::Resize, direction);
  });
}

void toggle_maximised() {
  const frames::Shell* shell = shared::state().shell;
  if (!shell) return;
  const bool restore = maximised();
  SDL_Window* window = shell->window;
  shared::post([window, restore] {
    if (restore) {
      SDL_RestoreWindow(window);
    } else {
      SDL_MaximizeWindow(window);
    }
  });
}

void minimise() {
  const frames::Shell* shell = shared::state().shell;
  if (!shell) return;
  SDL_Window* window = shell->window;
  shared::post([window] { SDL_MinimizeWindow(window); });
}

bool maximised() {
  const frames::Shell* shell = shared::state().shell;
  return shell && shell->maximised;
}

bool has_graphics() { return shared::state().shell != nullptr; }

float pixel_scale() {
  const frames::Shell* shell = shared::state().shell;
  return shell ? frames::pixel_scale(shell->geometry) : 1.0f;
}

void Texture::reset() {
  frames::Shell* shell = shared::state().shell;
  if (name_ != 0 && shell) {
    renderer::delete_texture(name_);
    // GL hands a freed name out again: a new texture under it must not pass
    // for what the screen shows.
    shell->stale = true;
  }
  name_ = 0;
}

Texture create_texture(const Image& image, TextureOptions options) {
  frames::Shell* shell = shared::state().shell;
  if (!shell || image.width <= 0 || image.height <= 0) return Texture{};
  Texture made{renderer::make_texture(image, options)};
  shell->stale = true;
  return made;
}

ImDrawCallback premultiplied_blend() {
  return [](const ImDrawList*, const ImDrawCmd*) { renderer::blend_premultiplied(); };
}

}  // namespace ostrel::window
