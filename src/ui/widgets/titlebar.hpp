#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/events.hpp"

// The window's own decorations: a 48-point title bar and a 1-point outline
// with invisible resize edges.
namespace ostrel::ui::widgets::titlebar {

// What the title bar reads, built by the frame loop each frame.
struct TitleBarInputs {
  unsigned logo_variant = 0;   // taken modulo 3
  bool show_settings = false;  // signed in and no start-up error
  bool checking = false;       // the start-up job or a check runs
};

enum class CaptionButton : std::uint8_t { Minimise = 0, Maximise = 1, Restore = 2, Close = 3 };

inline constexpr float kHeight = 48;
inline constexpr float kCaptionWidth = 52;
inline constexpr float kResizeMargin = 8;

// The window buttons from the right edge leftwards.
std::array<CaptionButton, 3> caption_buttons(bool maximised);
std::string_view caption_label(CaptionButton button);

// The centre icon's image, by logo variant.
std::string_view icon_identifier(unsigned variant);

// Resizing from the window's edges.
enum class Direction : std::uint8_t { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };
enum class ResizeCursor : std::uint8_t { Horizontal, Vertical, NwSe, NeSw };
struct EdgeResize {
  Direction direction = Direction::North;
  ResizeCursor cursor = ResizeCursor::Horizontal;
  bool operator==(const EdgeResize&) const = default;
};
// From the pointer's distances to the left, right, top and bottom edges; none
// when no edge is within 8 points.
std::optional<EdgeResize> edge_resize(float left, float right, float top, float bottom);

// One frame of the bar's drag: `held` a button that went down on the bar is
// still down, `moved` the pointer moved in this frame, `started` a drag was
// already started during this press.
struct DragStep {
  bool start_drag = false;  // send the window's start-drag command now
  bool started = false;     // the flag kept for the next frame
  bool operator==(const DragStep&) const = default;
};
DragStep drag_step(bool held, bool moved, bool started);

// How the bar reaches the window system: the shell's own window commands
// unless replaced, which lets the bar be driven without a window.
struct WindowCommands {
  std::function<bool()> maximised;
  std::function<void()> minimise;
  std::function<void()> maximise;
  std::function<void()> restore;
  std::function<void()> close;
  std::function<void()> start_drag;
  std::function<void(Direction)> begin_resize;
};
WindowCommands shell_commands();
// Replaces the commands the bar and the frame use; returns the ones replaced.
WindowCommands set_commands(WindowCommands commands);

// --- Views (UI thread, inside a frame).

// The bar across the current window's top; window commands go out directly,
// the settings and account wishes are appended.
void show(const TitleBarInputs& inputs, std::vector<events::Action>& actions);
// The outline over the whole window and the resize edges; drawn last.
void frame();

}  // namespace ostrel::ui::widgets::titlebar
