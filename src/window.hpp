#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "error.hpp"
#include "window/a11y_tree.hpp"

// The one native window: SDL2 with an OpenGL 3 context, drawn by Dear ImGui.
// It draws a frame only when input arrives, when another thread wakes it, or
// when a frame asked for a repaint at a later time; otherwise it sleeps.
namespace ostrel::window {

// 8-bit RGBA pixels, row-major, straight (not premultiplied) alpha unless said.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Options {
  std::string app_name;
  std::string title;
  std::string app_id;                      // the X11 window class
  std::span<const std::uint8_t> icon_png;  // PNG bytes that live as long as the program
  int width = 0;                           // inner size, points
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool decorated = true;
  // The application's own work that needs no window, done on the frame
  // thread while the window opens, with the toolkit's context current.
  std::function<void()> prepare;
};

// The application the shell drives, on the UI thread: `ui` is called once per
// frame between the toolkit's NewFrame and Render.
class App {
 public:
  virtual ~App() = default;
  virtual void ui() = 0;
  // Before each frame, outside the toolkit's frame, with the screen's pixels
  // per point: the application rebuilds what frames draw with (the font
  // atlas). True when it rebuilt the atlas, whose texture is then uploaded
  // again and its pixels freed.
  virtual bool before_frame(float /*pixel_scale*/) { return false; }
  // After `ui`: whether the frame lacked something `before_frame` now builds
  // (a font size, characters). The frame is then drawn again instead of
  // being shown.
  virtual bool redraw_wanted() { return false; }
};

// Called once after the window, the graphics context and the toolkit context exist.
using CreateApp = std::function<std::unique_ptr<App>()>;

// Opens the window and runs its loop until the window closes. Fails, before
// any frame, when there is no display or no OpenGL context can be made.
Result<void> run(const Options& options, const CreateApp& create);

// --- Services for the frame that is being drawn (UI thread). Without an open
// window they only record, so views can be exercised headless.

// Another frame as soon as this one is done.
void request_repaint();
// One frame after `delay` at the latest; the earliest request of a frame wins.
void request_repaint_after(std::chrono::duration<double> delay);
// When the loop will draw next without input: now for an immediate request,
// none when it will sleep until input. Cleared as each frame begins.
std::optional<std::chrono::steady_clock::time_point> repaint_due();
// Forgets the recorded requests; the loop does this as each frame begins.
void begin_frame_requests();

// Safe from any thread, also after the window closed: wakes the loop for a frame.
std::function<void()> waker();

// Frames drawn since the process started.
std::uint64_t frames_drawn();
// How often the loop has fallen asleep with no frame due after drawing: each
// run of frames that input, a wake or a timer brought ends with one. What
// waits on the window to be done with what it was given waits on this.
std::uint64_t rests();
// Whether the loop sleeps now with no frame due, until input or a wake.
bool resting();

// Accessibility. Whether this frame should record its widgets' roles and
// labels: without an open window always, so views can be checked headless;
// with one, only once an accessibility client asked for the window's content.
bool accessibility_wanted();
// The tree this frame publishes: emptied as each frame begins, filled by the
// application, handed to the accessibility bridge when the frame is done.
a11y_tree::Tree& accessibility_tree();

// Window commands; each does nothing without an open window.
enum class ResizeDirection : std::uint8_t { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };
void close();
// The window follows the pointer until the primary button is released.
void start_drag();
void begin_resize(ResizeDirection direction);
void toggle_maximised();
void minimise();
bool maximised();

// Textures. Without a graphics context the handle is empty.
struct TextureOptions {
  bool repeat = false;  // wrap both ways instead of clamping
  bool linear = true;   // linear filtering instead of nearest
  bool premultiplied = false;
};

class Texture {
 public:
  Texture() = default;
  explicit Texture(std::uint32_t name) : name_(name) {}
  Texture(Texture&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
  Texture& operator=(Texture&& other) noexcept {
    if (this != &other) {
      reset();
      name_ = std::exchange(other.name_, 0);
    }
    return *this;
  }
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  ~Texture() { reset(); }

  explicit operator bool() const { return name_ != 0; }
  // What ImGui draws with (ImTextureID).
  void* id() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name_)); }
  void reset();

 private:
  std::uint32_t name_ = 0;
};

Texture create_texture(const Image& image, TextureOptions options);

// Whether textures can be made now (a graphics context is current).
bool has_graphics();
// Screen pixels per point of the open window; 1 without one.
float pixel_scale();

// A draw-list callback after which textured draws blend premultiplied
// colours; ImDrawCallback_ResetRenderState returns to the toolkit's blending.
ImDrawCallback premultiplied_blend();

}  // namespace ostrel::window
