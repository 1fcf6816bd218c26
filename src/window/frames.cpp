#include "window/frames.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "window/cursors.hpp"
#include "window/input.hpp"
#include "window/keys.hpp"
#include "window/renderer.hpp"

namespace ostrel::window::frames {
namespace {

using shared::Clock;

// At most one frame per display refresh for what may come in streams
// (pointer motion, animations, wakes): without vsync (a virtual display) they
// would draw without pause.
constexpr auto kFrameStep = std::chrono::microseconds(16667);
// Frames drawn in a row while the layout keeps changing by itself.
constexpr int kMaxSettleFrames = 8;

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
  const std::optional<SDL_Rect>& told = shell.text_field;
  if (caret.has_value() == told.has_value() && (!caret || SDL_RectEquals(&*caret, &*told))) return;
  shell.text_field = caret;
  shared::post([caret] {
    if (input::Side* in = shared::state().input) input::set_text_field(*in, caret);
  });
}

// Hands one event to the toolkit, in the order it came.
void apply(Shell& shell, const SDL_Event& event, int& owed) {
  ImGuiIO& io = ImGui::GetIO();
  owed = std::max(owed, shared::frames_for(event));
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

// Uploads the font atlas when it is new; a texture of its own makes the
// screen stale.
void upload_fonts(Shell& shell, bool rebuilt) {
  if (renderer::upload_fonts(shell.swizzles, shell.atlas, rebuilt)) shell.stale = true;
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

// What the toolkit's own platform layer would do each frame, from what the
// input thread read: the window may be touched only there.
void new_platform_frame(Shell& shell) {
  ImGuiIO& io = ImGui::GetIO();
  const shared::Geometry& g = shell.geometry;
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
  shared::post([wanted] {
    if (const input::Side* in = shared::state().input) cursors::show(in->cursors, wanted);
  });
}

void draw_frame(Shell& shell, App& app) {
  shared::State& state = shared::state();
  shell.maximised = shell.geometry.maximised;
  // A frame that lacked a font size or characters is drawn again once they
  // are built; the second draw has what the first asked for.
  constexpr int kPasses = 2;
  for (int pass = 1;; ++pass) {
    const bool rebuilt = app.before_frame(pixel_scale(shell.geometry));
    upload_fonts(shell, rebuilt);
    if (rebuilt) shell.stale = true;
    begin_frame_requests();
    state.accessibility_tree.clear();
    renderer::new_frame();
    new_platform_frame(shell);
    ImGui::NewFrame();
    app.ui();
    if (pass == kPasses || shell.quit || !app.redraw_wanted()) break;
    ImGui::EndFrame();
  }
  ImGui::Render();
  show_cursor(shell);
  // A frame that changes nothing on the screen is not rasterised again.
  const bool changed = shell.on_screen.take(*ImGui::GetDrawData());
  if (shell.stale || changed) {
    renderer::draw(*ImGui::GetDrawData());
    shell.gl->swap();
    shell.on_screen.mark_shown();
    shell.stale = false;
  }
  state.frames.fetch_add(1);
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
    const shared::Geometry& g = shell.geometry;
    const bool active = (g.flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    shell.bridge->frame_done(state.accessibility_tree,
                             {g.x, g.y, static_cast<float>(g.width), static_cast<float>(g.height), 1.0f, active});
  }
}

void frame_loop(Shell& shell, App& app) {
  shared::Inbox& box = shared::inbox();
  shared::State& state = shared::state();
  int owed = shared::kFramesAfterInput;  // the first frames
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
        const bool paced = owed > 0 || state.repaint_now || box.woken || !box.events.empty();
        std::optional<Clock::time_point> due;
        if (urgent) {
          due = now;
        } else if (paced) {
          due = last_frame + kFrameStep;
        }
        if (state.repaint_at) {
          const auto at = std::max(*state.repaint_at, last_frame + kFrameStep);
          if (!due || at < *due) due = at;
        }
        if (box.bridge || (due && now >= *due)) break;
        if (due) {
          box.changed.wait_until(lock, *due);
        } else {
          if (const auto drawn = state.frames.load(); drawn != rested_after) {
            rested_after = drawn;
            state.rests.fetch_add(1);
          }
          state.resting = true;
          box.changed.wait(lock);
          state.resting = false;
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
    if (owed > 0 || state.repaint_now || (state.repaint_at && now >= *state.repaint_at)) {
      last_frame = now;
      draw_frame(shell, app);
      owed = std::max(0, owed - 1);
      if (shell.start_bridge) std::exchange(shell.start_bridge, nullptr)();
    }
  }
}

}  // namespace

float pixel_scale(const shared::Geometry& g) {
  return g.width > 0 && g.drawable_width > 0 ? static_cast<float>(g.drawable_width) / static_cast<float>(g.width)
                                             : 1.0f;
}

Result<void> run(const CreateApp& create, Shell& shell) {
  const gl_context::Context& gl = *shell.gl;
  if (!gl.make_current()) return std::unexpected(Error::local("Cannot use the OpenGL context"));
  gl.swap_interval(1);
  shell.swizzles = renderer::start();
  shared::State& state = shared::state();
  state.shell = &shell;
  struct Detach {
    Shell& shell;
    ~Detach() {
      shell.bridge.reset();
      shell.atlas.reset();
      shared::state().shell = nullptr;
      renderer::stop();
      shell.gl->release();
    }
  } detach{shell};
  std::unique_ptr<App> app = create();
  renderer::make_device_objects(shell.swizzles);
  upload_fonts(shell, false);
  shared::post([window = shell.window] { SDL_ShowWindow(window); });
  if (app) frame_loop(shell, *app);
  // The application goes while the context it drew with still exists.
  return {};
}

}  // namespace ostrel::window::frames
