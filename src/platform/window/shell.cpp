#include "platform/window/shell.hpp"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cfloat>
#include <cstdlib>
#include <thread>

#include "platform/window/accessibility.hpp"
#include "platform/window/screen.hpp"

namespace ostrel::platform::window {
namespace {

using Clock = std::chrono::steady_clock;

// Frames to draw after a key or a button: the toolkit reads it in one frame
// and lands keyboard navigation (and a view that changed) in the next.
constexpr int kFramesAfterInput = 2;

struct Follow {
  enum class Kind : std::uint8_t { Still, Drag, Resize } kind = Kind::Still;
  ResizeDirection direction = ResizeDirection::East;
  int pointer_x = 0, pointer_y = 0;  // where the pointer was pressed, screen coordinates
  int x = 0, y = 0, w = 0, h = 0;    // the window then
};

const ImVec2 kNoPointer(-FLT_MAX, -FLT_MAX);

struct Shell {
  SDL_Window* window = nullptr;
  ImVec2 pointer = kNoPointer;  // window coordinates, from the window's own events
  std::optional<std::pair<int, int>> press;  // where the primary button went down, screen coordinates
  // What the screen shows, as the draw data that made it; stale when the
  // window system may have lost it or a texture changed under the same name.
  std::vector<unsigned char> shown, drawn;
  bool stale = true;
  std::unique_ptr<accessibility::Bridge> bridge;
  SDL_GLContext gl = nullptr;
  bool quit = false;
  int min_width = 0, min_height = 0;
  Follow follow;
  bool maximised = false;  // as the window manager said at the start of this frame
};

Shell* g_shell = nullptr;  // UI thread only
bool g_repaint_now = false;
std::optional<Clock::time_point> g_repaint_at;
std::atomic<std::uint64_t> g_frames{0};
a11y_tree::Tree g_accessibility_tree;  // UI thread only
// The user event type the waker pushes; 0 until the window exists.
std::atomic<std::uint32_t> g_wake_event{0};

std::string sdl_error(std::string_view what) { return std::string(what) + ": " + SDL_GetError(); }

// Moves or resizes the window for the pointer at (px, py) on the screen.
void follow_pointer(Shell& shell, int px, int py) {
  Follow& f = shell.follow;
  const int dx = px - f.pointer_x, dy = py - f.pointer_y;
  if (f.kind == Follow::Kind::Drag) {
    SDL_SetWindowPosition(shell.window, f.x + dx, f.y + dy);
    return;
  }
  int x = f.x, y = f.y, w = f.w, h = f.h;
  const auto d = f.direction;
  const bool west = d == ResizeDirection::West || d == ResizeDirection::NorthWest || d == ResizeDirection::SouthWest;
  const bool east = d == ResizeDirection::East || d == ResizeDirection::NorthEast || d == ResizeDirection::SouthEast;
  const bool north = d == ResizeDirection::North || d == ResizeDirection::NorthWest || d == ResizeDirection::NorthEast;
  const bool south = d == ResizeDirection::South || d == ResizeDirection::SouthWest || d == ResizeDirection::SouthEast;
  if (east) w = std::max(shell.min_width, f.w + dx);
  if (south) h = std::max(shell.min_height, f.h + dy);
  // Moving the left or top edge keeps the opposite edge where it was.
  if (west) {
    w = std::max(shell.min_width, f.w - dx);
    x = f.x + f.w - w;
  }
  if (north) {
    h = std::max(shell.min_height, f.h - dy);
    y = f.y + f.h - h;
  }
  SDL_SetWindowPosition(shell.window, x, y);
  SDL_SetWindowSize(shell.window, w, h);
}

// Where the pointer is on the screen, asked of the X server itself: an
// event's window coordinates lag behind a window that is being moved.
bool pointer_on_screen(Shell& shell, int& x, int& y, bool* primary_down = nullptr) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(shell.window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  ::Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &x, &y, &wx, &wy, &mask)) {
    return false;
  }
  if (primary_down) *primary_down = (mask & Button1Mask) != 0;
  return true;
}

// While the primary button stays down the window follows the pointer. SDL
// drops pointer motion that leaves the window-relative position unchanged,
// which is all of it while the window keeps up, so the pointer is polled.
void follow_event(Shell& shell, const SDL_Event& event) {
  if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT) {
    shell.follow.kind = Follow::Kind::Still;
    SDL_CaptureMouse(SDL_FALSE);
  }
}

void follow_poll(Shell& shell) {
  int px = 0, py = 0;
  bool down = false;
  if (!pointer_on_screen(shell, px, py, &down)) {
    int wx = 0, wy = 0, mx = 0, my = 0;
    SDL_GetWindowPosition(shell.window, &wx, &wy);
    down = (SDL_GetMouseState(&mx, &my) & SDL_BUTTON_LMASK) != 0;
    px = wx + mx;
    py = wy + my;
  }
  if (!down) {
    shell.follow.kind = Follow::Kind::Still;
    SDL_CaptureMouse(SDL_FALSE);
    return;
  }
  follow_pointer(shell, px, py);
}

void begin_follow(Follow::Kind kind, ResizeDirection direction) {
  if (!g_shell) return;
  Follow& f = g_shell->follow;
  f.kind = kind;
  f.direction = direction;
  SDL_GetWindowPosition(g_shell->window, &f.x, &f.y);
  // The window follows the pointer from where the press was: the motion that
  // made the drag start has already moved it.
  if (g_shell->press) {
    f.pointer_x = g_shell->press->first;
    f.pointer_y = g_shell->press->second;
  } else if (!pointer_on_screen(*g_shell, f.pointer_x, f.pointer_y)) {
    int mx = 0, my = 0;
    SDL_GetMouseState(&mx, &my);
    f.pointer_x = f.x + mx;
    f.pointer_y = f.y + my;
  }
  SDL_GetWindowSize(g_shell->window, &f.w, &f.h);
  SDL_CaptureMouse(SDL_TRUE);
}

// Whether the event asks for frames, and how many. The toolkit shows hover
// and a pressed look in the frame that reads the pointer, so motion needs one
// frame; keys and buttons need a second, in which keyboard navigation lands
// and a click's effect shows.
int frames_for(const SDL_Event& event) {
  if (event.type == g_wake_event.load()) return 1;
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
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
      return kFramesAfterInput;
    default:
      return 0;
  }
}

float pixel_scale(SDL_Window* window) {
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  return w > 0 && dw > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
}

// Uploads the font atlas when it is new and frees its pixels on our side:
// the graphics memory holds the only copy a frame needs.
void upload_fonts(bool rebuilt) {
  if (rebuilt) ImGui_ImplOpenGL3_DestroyFontsTexture();
  if (ImGui::GetIO().Fonts->TexID == nullptr) {
    ImGui_ImplOpenGL3_CreateFontsTexture();
    ImGui::GetIO().Fonts->ClearTexData();
  }
}

// What the window's own events say: where the pointer is, and whether the
// screen must be drawn again whatever the frame holds. The pointer is placed
// from the window's own events because the toolkit's backend
// asks SDL for the global pointer, which X11 refreshes only from raw input
// events: input without them (XTEST, remote desktops) would leave hover
// where the last click was.
void track_event(Shell& shell, const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      shell.pointer = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      shell.pointer = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
      if (event.button.button == SDL_BUTTON_LEFT) {
        shell.press.reset();
        if (event.type == SDL_MOUSEBUTTONDOWN) {
          int wx = 0, wy = 0;
          SDL_GetWindowPosition(shell.window, &wx, &wy);
          shell.press.emplace(wx + event.button.x, wy + event.button.y);
        }
      }
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_ENTER:
        case SDL_WINDOWEVENT_LEAVE:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
          break;
        default:  // shown, exposed, resized: what the screen showed may be gone
          shell.stale = true;
      }
      // A held button keeps the pointer: a drag goes on outside the window.
      if (event.window.event == SDL_WINDOWEVENT_LEAVE && (SDL_GetMouseState(nullptr, nullptr) == 0)) {
        shell.pointer = kNoPointer;
      }
      break;
    default:
      break;
  }
}

// The draw data as bytes: two frames that give the same bytes give the same pixels.
void serialise(const ImDrawData& data, std::vector<unsigned char>& out) {
  out.clear();
  const auto put = [&out](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(&data.DisplayPos, sizeof data.DisplayPos);
  put(&data.DisplaySize, sizeof data.DisplaySize);
  put(&data.FramebufferScale, sizeof data.FramebufferScale);
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    const int sizes[3] = {list.CmdBuffer.Size, list.VtxBuffer.Size, list.IdxBuffer.Size};
    put(sizes, sizeof sizes);
    for (const ImDrawCmd& c : list.CmdBuffer) {
      put(&c.ClipRect, sizeof c.ClipRect);
      put(&c.TextureId, sizeof c.TextureId);
      put(&c.VtxOffset, sizeof c.VtxOffset);
      put(&c.IdxOffset, sizeof c.IdxOffset);
      put(&c.ElemCount, sizeof c.ElemCount);
      put(&c.UserCallback, sizeof c.UserCallback);
      put(&c.UserCallbackData, sizeof c.UserCallbackData);
    }
    put(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    put(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
  }
}

// Whether a window of the toolkit is still finding its size or place: it
// is drawn hidden, or where it was half laid out, until it settles.
bool settling() {
  const ImGuiContext& g = *GImGui;
  for (const ImGuiWindow* w : g.Windows) {
    if (!w->Active) continue;
    if (w->Appearing || w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesCanSkipItems > 0 ||
        w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0) {
      return true;
    }
  }
  return false;
}

// What the window manager says, not what was asked of it: SDL counts the
// window as maximised as soon as it asks, though without a window manager
// nothing ever happens. One round trip to the X server, so once a frame.
bool read_maximised(Shell& shell) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(shell.window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return (SDL_GetWindowFlags(shell.window) & SDL_WINDOW_MAXIMIZED) != 0;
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

void draw_frame(Shell& shell, App& app) {
  shell.maximised = read_maximised(shell);
  ImGuiIO& io = ImGui::GetIO();
  ImGuiMouseCursor shown_cursor = ImGui::GetMouseCursor();
  // A frame that lacked a font size or characters is drawn again once they
  // are built; the second draw has what the first asked for.
  constexpr int kPasses = 2;
  for (int pass = 1;; ++pass) {
    const bool rebuilt = app.before_frame(pixel_scale(shell.window));
    upload_fonts(rebuilt);
    if (rebuilt) shell.stale = true;
    begin_frame_requests();
    g_accessibility_tree.clear();
    ImGui_ImplOpenGL3_NewFrame();
    // The backend shows the cursor shape the previous frame chose.
    shown_cursor = ImGui::GetMouseCursor();
    ImGui_ImplSDL2_NewFrame();
    io.MousePos = shell.pointer;
    ImGui::NewFrame();
    app.ui();
    if (pass == kPasses || shell.quit || !app.redraw_wanted()) break;
    ImGui::EndFrame();
  }
  // A cursor that changed shows in the next frame: draw it.
  if (ImGui::GetMouseCursor() != shown_cursor) request_repaint();
  ImGui::Render();
  // Most pointer motion changes nothing on the screen: such a frame is not
  // rasterised again, which is where a software renderer spends its time.
  serialise(*ImGui::GetDrawData(), shell.drawn);
  if (shell.stale || shell.drawn != shell.shown) {
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(shell.window);
    shell.shown.swap(shell.drawn);
    shell.stale = false;
  }
  g_frames.fetch_add(1);
  if (settling()) request_repaint();
  if (shell.bridge) {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(shell.window, &x, &y);
    SDL_GetWindowSize(shell.window, &w, &h);
    const bool active = (SDL_GetWindowFlags(shell.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    shell.bridge->frame_done(g_accessibility_tree,
                             {x, y, static_cast<float>(w), static_cast<float>(h), 1.0f, active});
  }
}

void loop(Shell& shell, App& app) {
  // At most one frame per display refresh: without vsync (a virtual display)
  // an animation or a stream of pointer motion would draw without pause.
  constexpr auto kFrameStep = std::chrono::microseconds(16667);
  int owed = kFramesAfterInput;  // the first frames
  Clock::time_point last_frame{};
  while (!shell.quit) {
    auto now = Clock::now();
    const bool wanted = owed > 0 || g_repaint_now || (g_repaint_at && now >= *g_repaint_at);
    if (wanted && now - last_frame >= kFrameStep) {
      last_frame = now;
      draw_frame(shell, app);
      owed = std::max(0, owed - 1);
      if (shell.quit) break;
    }
    std::optional<Clock::time_point> wake_at;
    if (owed > 0 || g_repaint_now) wake_at = last_frame + kFrameStep;
    if (g_repaint_at) {
      const auto at = std::max(*g_repaint_at, last_frame + kFrameStep);
      if (!wake_at || at < *wake_at) wake_at = at;
    }
    SDL_Event event;
    bool got = false;
    if (shell.follow.kind != Follow::Kind::Still) {
      got = SDL_WaitEventTimeout(&event, 8) != 0;
    } else if (wake_at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - Clock::now()).count();
      got = left <= 0 ? SDL_PollEvent(&event) != 0
                      : SDL_WaitEventTimeout(&event, static_cast<int>(std::min<long long>(left, 1 << 30))) != 0;
    } else {
      got = SDL_WaitEvent(&event) != 0;
    }
    // Everything pending goes into the next frame, up to a press.
    bool pressed = false;
    while (got) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      track_event(shell, event);
      if (event.type == SDL_QUIT ||
          (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
        shell.quit = true;
      }
      owed = std::max(owed, frames_for(event));
      if (shell.follow.kind != Follow::Kind::Still) follow_event(shell, event);
      // The toolkit sees a key or a button as held or not once per frame: a
      // press and its release in one batch (a quick tap, input sent by a
      // screen reader or a macro tool) would be lost or half seen. The rest
      // waits until the press has had its frame.
      if (event.type == SDL_KEYDOWN || event.type == SDL_MOUSEBUTTONDOWN) {
        pressed = true;
        break;
      }
      got = SDL_PollEvent(&event) != 0;
    }
    // Between frames: the requests of accessibility clients.
    if (shell.bridge) shell.bridge->pump();
    if (shell.follow.kind != Follow::Kind::Still) follow_poll(shell);
    if (pressed) {
      now = Clock::now();
      if (now - last_frame < kFrameStep) {
        std::this_thread::sleep_for(last_frame + kFrameStep - now);
      }
    }
  }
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
    const std::uint32_t type = g_wake_event.load();
    if (type == 0) return;
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);
  };
}

std::uint64_t frames_drawn() { return g_frames.load(); }

bool accessibility_wanted() { return !g_shell || (g_shell->bridge && g_shell->bridge->listening()); }

a11y_tree::Tree& accessibility_tree() { return g_accessibility_tree; }

void close() {
  if (g_shell) g_shell->quit = true;
}

void start_drag() { begin_follow(Follow::Kind::Drag, ResizeDirection::East); }

void begin_resize(ResizeDirection direction) { begin_follow(Follow::Kind::Resize, direction); }

void toggle_maximised() {
  if (!g_shell) return;
  if (maximised()) {
    SDL_RestoreWindow(g_shell->window);
  } else {
    SDL_MaximizeWindow(g_shell->window);
  }
}

void minimise() {
  if (g_shell) SDL_MinimizeWindow(g_shell->window);
}

bool maximised() { return g_shell && g_shell->maximised; }

bool has_graphics() { return g_shell != nullptr; }

float pixel_scale() { return g_shell ? pixel_scale(g_shell->window) : 1.0f; }

void Texture::reset() {
  if (name_ != 0 && g_shell) {
    const GLuint name = name_;
    glDeleteTextures(1, &name);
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
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.rgba.data());
  return Texture{name};
}

ImDrawCallback premultiplied_blend() {
  return [](const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); };
}

Result<void> run(const Options& options, const CreateApp& create) {
  SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
  // SDL names the X11 window class after this variable; set before SDL reads it.
  ::setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 1);
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The first click on an unfocused window is a real click (the title bar's drag).
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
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
  if (options.icon.width > 0 && options.icon.rgba.size() == static_cast<std::size_t>(options.icon.width) *
                                                              static_cast<std::size_t>(options.icon.height) * 4) {
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(options.icon.rgba.data()),
                                                           options.icon.width, options.icon.height, 32,
                                                           options.icon.width * 4, SDL_PIXELFORMAT_ABGR8888);
    if (icon) {
      SDL_SetWindowIcon(window, icon);
      SDL_FreeSurface(icon);
    }
  }
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) return std::unexpected(Error::local(sdl_error("Cannot create an OpenGL context")));
  struct GlOwner {
    SDL_GLContext c;
    ~GlOwner() { SDL_GL_DeleteContext(c); }
  } gl_owner{gl};
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  struct ContextOwner {
    ~ContextOwner() { ImGui::DestroyContext(); }
  } context_owner;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window is remembered between runs
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;

  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");
  struct BackendOwner {
    ~BackendOwner() {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL2_Shutdown();
    }
  } backend_owner;

  Shell shell;
  shell.window = window;
  shell.gl = gl;
  shell.min_width = options.min_width;
  shell.min_height = options.min_height;
  g_shell = &shell;
  const std::uint32_t wake_type = SDL_RegisterEvents(1);
  g_wake_event.store(wake_type == static_cast<std::uint32_t>(-1) ? 0 : wake_type);
  struct Detach {
    ~Detach() {
      g_wake_event.store(0);
      g_shell = nullptr;
    }
  } detach;

  // Without an accessibility bus (no session bus) the window works as ever;
  // nobody could read what the bridge would publish.
  // Its requests wake the loop with an event of their own, which asks for no
  // frame: answering them draws nothing.
  const std::uint32_t bridge_type = SDL_RegisterEvents(1);
  const auto wake_bridge = [bridge_type] {
    SDL_Event event{};
    event.type = bridge_type;
    SDL_PushEvent(&event);
  };
  if (bridge_type != static_cast<std::uint32_t>(-1)) {
    const auto origin = [window] { return screen::content_origin(window); };
    if (auto bridge =
            accessibility::Bridge::start({options.app_name, options.title, wake_bridge, request_repaint, origin})) {
      shell.bridge = std::move(*bridge);
    }
  }
  {
    std::unique_ptr<App> app = create();
    // The atlas the application built goes to the graphics memory now, not
    // in the first frame, which would build the toolkit's own font first.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    io.Fonts->ClearTexData();
    SDL_ShowWindow(window);
    if (app) loop(shell, *app);
    // The application goes while the context it drew with still exists.
  }
  return {};
}

}  // namespace ostrel::platform::window
