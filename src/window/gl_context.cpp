/*
 * Opens a GLX context for a window SDL made, on a second X connection to the same display. open
 * finds the display SDL used and opens a new connection by its name. It picks the framebuffer
 * configuration matching the window's visual and creates a direct context on it. That context is
 * then made current, paced and swapped against this connection and window. A moved-from object
 * holds no display, so its destructor does nothing.
 */
#include "window/gl_context.hpp"

#include <GL/glx.h>
#include <SDL.h>
#include <X11/Xlib.h>

#include <cstring>
#include <optional>
#include <string>

#include "window/x11.hpp"

namespace ostrel::window::gl_context {

namespace {

Error cannot(const std::string& why) { return Error::local("Cannot create an OpenGL context: " + why); }

// The configuration whose visual SDL gave the window: a context of another
// would not draw into it.
std::optional<GLXFBConfig> config_of(Display* display, ::Window window) {
  XWindowAttributes attributes;
  // A window the server cannot describe, or one without a visual, gives no configuration.
  if (!XGetWindowAttributes(display, window, &attributes) || !attributes.visual) return std::nullopt;
  const VisualID visual = XVisualIDFromVisual(attributes.visual);
  int count = 0;
  GLXFBConfig* configs = glXGetFBConfigs(display, XScreenNumberOfScreen(attributes.screen), &count);
  std::optional<GLXFBConfig> found;
  for (int i = 0; i < count && !found; ++i) {
    int id = 0, doubled = 0, render = 0;
    glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id);
    glXGetFBConfigAttrib(display, configs[i], GLX_DOUBLEBUFFER, &doubled);
    glXGetFBConfigAttrib(display, configs[i], GLX_RENDER_TYPE, &render);
    // Only a double-buffered RGBA configuration with the window's own visual qualifies, and the
    // first such one in the server's list wins.
    if (static_cast<VisualID>(id) == visual && doubled && (render & GLX_RGBA_BIT)) found = configs[i];
  }
  // The list is freed here; found holds its own copy of the chosen element.
  if (configs) XFree(configs);
  return found;
}

bool has_extension(Display* display, int screen, const char* name) {
  const char* list = glXQueryExtensionsString(display, screen);
  const std::size_t length = std::strlen(name);
  // Only whole names match: a hit counts when it starts the list or follows a space, and ends at a
  // space or at the list's end. So GLX_EXT_swap_control inside GLX_EXT_swap_control_tear is
  // skipped and the search goes on past it.
  for (const char* at = list; at && (at = std::strstr(at, name)); at += length) {
    if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
  }
  return false;
}

}  // namespace

Result<Context> Context::open(SDL_Window* window) {
  const x11::Link x = x11::link(window);
  if (!x.display) return std::unexpected(cannot("the window is not an X11 window"));
  // The display SDL opened, by the name it was opened with.
  Display* display = XOpenDisplay(DisplayString(x.display));
  if (!display) return std::unexpected(cannot("no second connection to the display"));
  // Made before the checks below, so every early return closes the new connection through the
  // destructor.
  Context made(display, x.window);
  int error_base = 0, event_base = 0;
  if (!glXQueryExtension(display, &error_base, &event_base)) return std::unexpected(cannot("the display has no GLX"));
  const auto config = config_of(display, made.window_);
  if (!config) return std::unexpected(cannot("no configuration matches the window"));
  // No context is shared; True asks for direct rendering.
  made.context_ = glXCreateNewContext(display, *config, GLX_RGBA_TYPE, nullptr, True);
  if (!made.context_) return std::unexpected(cannot("the driver refused"));
  return made;
}

Context::Context(Context&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      window_(other.window_),
      context_(std::exchange(other.context_, nullptr)) {}

Context::~Context() {
  if (!display_) return;
  if (context_) glXDestroyContext(display_, context_);
  XCloseDisplay(display_);
}

// The window serves as both the draw and the read drawable.
bool Context::make_current() const { return glXMakeContextCurrent(display_, window_, window_, context_) == True; }

void Context::release() const { glXMakeContextCurrent(display_, None, None, nullptr); }

// The EXT call names this window. The MESA call takes no drawable and acts through the current
// context, so make_current must come first. When neither extension is offered, nothing changes.
void Context::swap_interval(int interval) const {
  const int screen = DefaultScreen(display_);
  if (has_extension(display_, screen, "GLX_EXT_swap_control")) {
    using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
    if (auto set = reinterpret_cast<SwapIntervalExt>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")))) {
      set(display_, window_, interval);
    }
  } else if (has_extension(display_, screen, "GLX_MESA_swap_control")) {
    using SwapIntervalMesa = int (*)(unsigned int);
    if (auto set = reinterpret_cast<SwapIntervalMesa>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")))) {
      set(static_cast<unsigned int>(interval));
    }
  }
}

void Context::swap() const { glXSwapBuffers(display_, window_); }

}  // namespace ostrel::window::gl_context
