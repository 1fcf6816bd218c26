#include <gtest/gtest.h>

#include <limits>

#include "ui/widgets/titlebar.hpp"

namespace ostrel::ui::widgets::titlebar {
namespace {

TEST(TitleBarRules, CaptionButtons) {
  using enum CaptionButton;
  EXPECT_EQ(caption_buttons(false), (std::array{Close, Maximise, Minimise}));
  EXPECT_EQ(caption_buttons(true), (std::array{Close, Restore, Minimise}));
  EXPECT_EQ(caption_label(Minimise), "Minimise window");
  EXPECT_EQ(caption_label(Maximise), "Maximise window");
  EXPECT_EQ(caption_label(Restore), "Restore window");
  EXPECT_EQ(caption_label(Close), "Close window");
  EXPECT_EQ(icon_identifier(0), "bytes://../../../assets/logos/icon-square-brackets.svg");
  EXPECT_EQ(icon_identifier(4), "bytes://../../../assets/logos/icon-parentheses.svg");
  EXPECT_EQ(icon_identifier(2), "bytes://../../../assets/logos/icon-angle-brackets.svg");
}

TEST(TitleBarRules, ResizeEdges) {
  using enum Direction;
  using enum ResizeCursor;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float l, r, t, b;
    std::optional<EdgeResize> expected;
  } cases[] = {
      {8, 500, 300, 300, std::nullopt},  // 8 itself is not near
      {7.9f, 500, 300, 300, EdgeResize{West, Horizontal}},
      {2, 500, 2, 300, EdgeResize{NorthWest, NwSe}},
      {2, 500, 300, 2, EdgeResize{SouthWest, NeSw}},
      {500, 3, 4, 300, EdgeResize{NorthEast, NeSw}},  // over the Close button too
      {500, 3, 300, 4, EdgeResize{SouthEast, NwSe}},
      {500, 0, 300, 300, EdgeResize{East, Horizontal}},
      {300, 300, 0, 500, EdgeResize{North, Vertical}},
      {300, 300, 500, 7, EdgeResize{South, Vertical}},
      {2, 2, 2, 2, EdgeResize{NorthWest, NwSe}},  // a tiny window: the first rule wins
      {-3, 500, 300, 300, EdgeResize{West, Horizontal}},
      {nan, nan, nan, nan, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.l << " " << c.r << " " << c.t << " " << c.b);
    EXPECT_EQ(edge_resize(c.l, c.r, c.t, c.b), c.expected);
  }
}

TEST(TitleBarRules, DragStartsOncePerPress) {
  // A press, still, then moving twice, then released.
  DragStep step = drag_step(true, false, false);
  EXPECT_EQ(step, (DragStep{false, false}));
  step = drag_step(true, true, step.started);
  EXPECT_EQ(step, (DragStep{true, true}));
  step = drag_step(true, true, step.started);
  EXPECT_EQ(step, (DragStep{false, true}));
  step = drag_step(true, false, step.started);
  EXPECT_EQ(step, (DragStep{false, true}));
  step = drag_step(false, true, step.started);
  EXPECT_EQ(step, (DragStep{false, false}));
  EXPECT_EQ(drag_step(true, true, step.started), (DragStep{true, true}));  // the next press drags again
}

}  // namespace
}  // namespace ostrel::ui::widgets::titlebar
