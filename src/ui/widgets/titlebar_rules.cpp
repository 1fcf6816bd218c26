/*
 * Pure rules behind the title bar, with no window or toolkit state: the order and labels of the
 * caption buttons, which of three centre icons to show, which edge or corner a pointer near the
 * border resizes, and when a press on the bar becomes a window drag. Callers pass in fresh
 * distances and flags each frame.
 */
#include "ui/widgets/titlebar.hpp"

namespace ostrel::ui::widgets::titlebar {

std::array<CaptionButton, 3> caption_buttons(bool maximised) {
  // Listed from the right edge leftwards: Close outermost, then Maximise or Restore by the
  // window's state, then Minimise.
  return {CaptionButton::Close, maximised ? CaptionButton::Restore : CaptionButton::Maximise, CaptionButton::Minimise};
}

std::string_view caption_label(CaptionButton button) {
  switch (button) {
    case CaptionButton::Minimise:
      return "Minimise window";
    case CaptionButton::Maximise:
      return "Maximise window";
    case CaptionButton::Restore:
      return "Restore window";
    case CaptionButton::Close:
      return "Close window";
  }
  // Reached only for a value outside the enum's four members.
  return "Close window";
}

std::string_view icon_identifier(unsigned variant) {
  // Any variant works: 4 gives 4 % 3 = 1, the second image.
  switch (variant % 3) {
    case 0:
      return "bytes://../../../assets/logos/icon-square-brackets.svg";
    case 1:
      return "bytes://../../../assets/logos/icon-parentheses.svg";
    default:
      return "bytes://../../../assets/logos/icon-angle-brackets.svg";
  }
}

std::optional<EdgeResize> edge_resize(float left, float right, float top, float bottom) {
  // A distance that is not a number is never near.
  const bool l = left < kResizeMargin;
  const bool r = right < kResizeMargin;
  const bool t = top < kResizeMargin;
  const bool b = bottom < kResizeMargin;
  // Corners are tested before plain edges, and left before right. So left=3, top=5 gives
  // NorthWest. In a window under 16 points wide, where left and right are both near, the left side
  // wins.
  if (l && t) return EdgeResize{Direction::NorthWest, ResizeCursor::NwSe};
  if (l && b) return EdgeResize{Direction::SouthWest, ResizeCursor::NeSw};
  if (l) return EdgeResize{Direction::West, ResizeCursor::Horizontal};
  if (r && t) return EdgeResize{Direction::NorthEast, ResizeCursor::NeSw};
  if (r && b) return EdgeResize{Direction::SouthEast, ResizeCursor::NwSe};
  if (r) return EdgeResize{Direction::East, ResizeCursor::Horizontal};
  if (t) return EdgeResize{Direction::North, ResizeCursor::Vertical};
  if (b) return EdgeResize{Direction::South, ResizeCursor::Vertical};
  return std::nullopt;
}

DragStep drag_step(bool held, bool moved, bool started) {
  // One press held and moving: the first frame gives {true, true}, and later frames give {false,
  // true}. Letting go resets the flag to false. Holding without moving never starts a drag.
  return {held && moved && !started, held && (started || moved)};
}

}  // namespace ostrel::ui::widgets::titlebar
