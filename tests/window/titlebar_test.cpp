/*
 * Checks the title bar's pure rules first: the caption buttons' order and labels, the icon files,
 * which edge or corner a pointer's distances select, and when a drag starts. It then draws the bar
 * headless with its window commands replaced by recorders that log strings, and checks button
 * places, clicks, double clicks, drags, resize cursors and the actions the bar emits. Each drawn
 * test builds its own DrawnBar, and its destructor puts the previous commands back.
 */
#include <gtest/gtest.h>

#include <limits>

#include <imgui_internal.h>

#include <string>

#include "support/headless.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/kit.hpp"
#include "ui/widgets/titlebar.hpp"

namespace ostrel::ui::widgets::titlebar {
namespace {

TEST(TitleBarRules, CaptionButtons) {
  using enum CaptionButton;
  // Close comes first and Minimise last; the flag for a maximised window only swaps Maximise for
  // Restore in the middle slot.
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
  // The four distances are from the left, right, top and bottom edges; below 8 counts as near, so
  // 7.9 is an edge and 8 is not. A negative distance, with the pointer outside, still counts as
  // near, and NaN compares false everywhere, so it selects nothing.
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
  // Each case names its four distances in the trace so a failing row can be found.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.l << " " << c.r << " " << c.t << " " << c.b);
    EXPECT_EQ(edge_resize(c.l, c.r, c.t, c.b), c.expected);
  }
}

// drag_step(pressed, moving, started so far) gives {start a drag now, started}; the second field
// is fed back, so a drag starts only on the first moving step of a press and the flag clears on
// release.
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

// --- Drawn headless, with the window commands recorded instead of sent.

using events::Action;
using ostrel::testing::Headless;

// Holds a headless UI, the bar's inputs, and what the recorders saw; tests flip maximised,
// show_settings and checking between frames and read commands, actions and the nodes of the last
// frame.
struct DrawnBar {
  Headless ui;
  TitleBarInputs inputs{0, true, false};
  bool maximised = false;
  std::vector<std::string> commands;
  std::vector<Action> actions;
  std::vector<kit::Node> nodes;
  WindowCommands saved;

  // set_commands returns the commands in place before; they are saved so the destructor can
  // restore them and later tests do not call into a DrawnBar that is gone.
  DrawnBar() {
    saved = set_commands({
        [this] { return maximised; },
        [this] { commands.push_back("minimise"); },
        [this] { commands.push_back("maximise"); },
        [this] { commands.push_back("restore"); },
        [this] { commands.push_back("close"); },
        [this] { commands.push_back("drag"); },
        [this](Direction d) { commands.push_back("resize " + std::to_string(static_cast<int>(d))); },
    });
  }
  ~DrawnBar() { set_commands(std::move(saved)); }

  // The nodes are copied straight after show, so node() finds the labels of this frame even after
  // other code starts a new node list.
  std::function<void()> body() {
    return [this] {
      kit::begin_frame();
      show(inputs, actions);
      nodes = kit::nodes();
      frame();
    };
  }
  void draw() { ui.frame(body()); }
  void click(ImVec2 at) { ui.click(at, body()); }
  const kit::Node* node(std::string_view label) const {
    for (const auto& n : nodes)
      if (n.label == label) return &n;
    return nullptr;
  }
  // Returns the commands logged so far and clears them, so each check sees only what happened
  // since the previous take.
  std::vector<std::string> take() { return std::exchange(commands, {}); }
};

using Log = std::vector<std::string>;

TEST(TitleBarDrawn, DoubleClickMaximisesAndRestores) {
  DrawnBar bar;
  bar.click(ImVec2(400, 120));
  // Two clicks on the same spot in quick succession count as a double click on the empty bar.
  bar.click(ImVec2(400, 120));
  EXPECT_EQ(bar.take(), Log{"maximise"});
  // The recorder now reports a maximised window, so the next double click must restore.
  bar.maximised = true;
  for (int i = 0; i < 30; ++i) bar.draw();  // half a second: the next click starts a new pair
  bar.click(ImVec2(400, 120));
  bar.click(ImVec2(400, 120));
  EXPECT_EQ(bar.take(), Log{"restore"});
  // A double click only sends window commands; it never emits an Action.
  EXPECT_TRUE(bar.actions.empty());
}

TEST(TitleBarDrawn, DragStartsOnceAfterTheFirstMovementOfAPress) {
  DrawnBar bar;
  // The pointer moves and a frame is drawn before the press, so the press itself comes with no
  // movement.
  bar.ui.move(ImVec2(400, 120));
  bar.draw();
  bar.ui.press();
  bar.draw();
  bar.draw();
  EXPECT_EQ(bar.take(), Log{});  // pressed without moving: no drag
  bar.ui.move(ImVec2(410, 125));
  bar.draw();
  EXPECT_EQ(bar.take(), Log{"drag"});
  bar.ui.move(ImVec2(420, 130));
  bar.draw();
  EXPECT_EQ(bar.take(), Log{});  // at most once per press
  bar.ui.release();
  bar.draw();
  bar.ui.move(ImVec2(500, 130));
  bar.draw();
  EXPECT_EQ(bar.take(), Log{});  // moving without a press
  bar.ui.press();
  bar.draw();
  bar.ui.move(ImVec2(505, 131));
  bar.draw();
  EXPECT_EQ(bar.take(), Log{"drag"});
  bar.ui.release();
  bar.draw();
  EXPECT_TRUE(bar.actions.empty());
}

// The window is 1280 wide: Close spans 1228 to 1280, Maximise 1176 to 1228 and Minimise 1124 to
// 1176, and clicks at x 1254, 1200 and 1150 land in each in turn.
TEST(TitleBarDrawn, ButtonsSettingsAndAccount) {
  DrawnBar bar;
  bar.draw();
  // The window buttons from the right edge: close, maximise, minimise, each 52 wide.
  ASSERT_TRUE(bar.node("Close window"));
  EXPECT_EQ(bar.node("Close window")->max.x, 1280);
  EXPECT_EQ(bar.node("Close window")->min.x, 1228);
  EXPECT_EQ(bar.node("Close window")->max.y - bar.node("Close window")->min.y, 47);
  EXPECT_EQ(bar.node("Maximise window")->min.x, 1176);
  EXPECT_EQ(bar.node("Minimise window")->min.x, 1124);
  EXPECT_FALSE(bar.node("Restore window"));
  bar.click(ImVec2(1254, 124));
  bar.click(ImVec2(1200, 124));
  bar.click(ImVec2(1150, 124));
  EXPECT_EQ(bar.take(), (Log{"close", "maximise", "minimise"}));
  bar.maximised = true;
  bar.draw();
  ASSERT_TRUE(bar.node("Restore window"));
  // The same spot that maximised now holds the Restore button.
  bar.click(ImVec2(1200, 124));
  EXPECT_EQ(bar.take(), Log{"restore"});
  EXPECT_TRUE(bar.actions.empty());

  // Settings, then the icon in the middle.
  ASSERT_TRUE(bar.node("Settings"));
  EXPECT_EQ(bar.node("Settings")->min.x, 116);
  const ImVec2 settings((bar.node("Settings")->min.x + bar.node("Settings")->max.x) / 2, 124);
  bar.click(settings);
  // Settings emits an Action rather than a window command.
  EXPECT_EQ(bar.actions, std::vector<Action>{Action::OpenSettings{}});
  bar.actions.clear();
  ASSERT_TRUE(bar.node("Ostrel Software website"));
  EXPECT_EQ(bar.node("Ostrel Software website")->min.x, 690 - 24);
  // The icon's node starts 24 points left of x 690, so this click lands on it; it opens the
  // account view.
  bar.click(ImVec2(690, 124));
  EXPECT_EQ(bar.actions, std::vector<Action>{Action::OpenAccount{}});
  // Neither click above reached a window command.
  EXPECT_EQ(bar.take(), Log{});
}

TEST(TitleBarDrawn, SettingsAndSpinnerFollowTheInputs) {
  DrawnBar bar;
  bar.draw();
  EXPECT_TRUE(bar.node("Settings"));
  EXPECT_FALSE(bar.node("Working"));
  // checking adds a spinner node labelled Working.
  bar.inputs.checking = true;
  bar.draw();
  EXPECT_TRUE(bar.node("Working"));
  // Signed out or blocked: no Settings and no spinner, even during the start-up job.
  bar.inputs.show_settings = false;
  bar.draw();
  EXPECT_FALSE(bar.node("Settings"));
  EXPECT_FALSE(bar.node("Working"));
  // The account icon still answers when Settings is hidden.
  bar.click(ImVec2(690, 124));
  EXPECT_EQ(bar.actions, std::vector<Action>{Action::OpenAccount{}});
}

// The window is 1280 by 800, so each case picks one edge or corner: x 7.9 is West (Direction 6), x
// 8 is nothing, (1275, 3) is NorthEast (1), (3, 3) is NorthWest (7), y 796 is South (4) and (1279,
// 799) is SouthEast (3).
TEST(TitleBarDrawn, ResizeEdgesShowCursorsAndStartResizes) {
  DrawnBar bar;
  const struct {
    ImVec2 at;
    ImGuiMouseCursor cursor;
    Log commands;
  } cases[] = {
      {ImVec2(7.9f, 400), ImGuiMouseCursor_ResizeEW, {"resize 6"}},
      {ImVec2(8, 400), ImGuiMouseCursor_Arrow, {}},
      {ImVec2(1275, 3), ImGuiMouseCursor_ResizeNESW, {"resize 1"}},
      {ImVec2(3, 3), ImGuiMouseCursor_ResizeNWSE, {"resize 7"}},
      {ImVec2(640, 796), ImGuiMouseCursor_ResizeNS, {"resize 4"}},
      {ImVec2(1279, 799), ImGuiMouseCursor_ResizeNWSE, {"resize 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at.x << "," << c.at.y);
    bar.ui.move(c.at);
    // The cursor is set while drawing the frame after the move, before any press.
    bar.draw();
    EXPECT_EQ(ImGui::GetMouseCursor(), c.cursor);
    bar.ui.press();
    bar.draw();
    bar.ui.release();
    bar.draw();
    EXPECT_EQ(bar.take(), c.commands);
  }
  // A maximised window has no resize edges.
  bar.maximised = true;
  bar.ui.move(ImVec2(3, 400));
  bar.draw();
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);
  bar.ui.press();
  bar.draw();
  bar.ui.release();
  bar.draw();
  EXPECT_EQ(bar.take(), Log{});
}

}  // namespace
}  // namespace ostrel::ui::widgets::titlebar
