#pragma once

#include <SDL.h>
#include <imgui.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "window.hpp"
#include "window/accessibility.hpp"
#include "window/batch.hpp"
#include "window/frame_bytes.hpp"
#include "window/gl_context.hpp"
#include "window/shared.hpp"

// The frame thread: it hands the input thread's events to the toolkit in the
// order they came, draws a frame when something asks for one (at most one a
// display refresh for what comes in streams) and rasterises it only when the
// screen would change.
namespace ostrel::window::frames {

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
  Texture atlas;                            // the font atlas, when uploaded by renderer::upload_fonts
  bool quit = false;
  bool maximised = false;  // as the window manager said at the start of this frame
  shared::Geometry geometry;
  ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
  shared::Clock::time_point last_new_frame{};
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

// The frame thread's life once the window is open: the graphics context,
// the toolkit's renderer and the application are made, used and dropped
// here, and the accessibility bridge made after the first frame is dropped.
Result<void> run(const CreateApp& create, Shell& shell);

// Drawable pixels per point.
float pixel_scale(const shared::Geometry& g);

}  // namespace ostrel::window::frames
