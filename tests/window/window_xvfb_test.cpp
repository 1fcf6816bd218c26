#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "controller/self_update.hpp"
#include "environment.hpp"
#include "platform/process.hpp"
#include "platform/self_process.hpp"
#include "support/archive_builders.hpp"
#include "support/bundles.hpp"
#include "support/child.hpp"
#include "support/eventually.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "ui/theme.hpp"
#include "window.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::near;
using testing::pixel;
using testing::Xvfb;

constexpr const char* kTitle = "Ostrel Manager";
// How long the application may take to show its window: a sanitized build
// on a machine busy with the other suites is slow to start.
constexpr auto kAppStart = std::chrono::seconds(60);

// Screenshots are kept beside the test binary for a person to look at.
fs::path window_shot_path(const std::string& name) {
  const fs::path dir = fs::current_path() / "screenshots";
  fs::create_directories(dir);
  return dir / ("window-" + name + ".png");
}

// The keyring is out of reach: the window's own behaviour is what is looked at.
std::vector<std::string> app_env(const std::string& display, const fs::path& home) {
  return {"DISPLAY=" + display, "HOME=" + home.string(), "PATH=/usr/bin:/bin",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
}

// The application running on a display; killed when dropped.
struct Running {
  process::Child child;
  std::string output() {
    child.kill();
    auto out = child.read_stdout(1 << 20);
    (void)child.wait();
    return out ? *out : std::string();
  }
};

// The application's errors (a sanitizer's report among them) go to the
// test's own; a window that never opens leaves them as all there is to read.
Running launch(std::vector<std::string> env, std::vector<std::string> wrapper = {}) {
  process::Command command{OSTREL_APP_PATH, {}, std::move(env), true, true};
  if (!wrapper.empty()) {
    command.args = std::vector<std::string>(wrapper.begin() + 1, wrapper.end());
    command.args.push_back(OSTREL_APP_PATH);
    command.program = wrapper.front();
  }
  auto child = process::spawn(command);
  EXPECT_TRUE(child.has_value());
  return Running{std::move(*child)};
}

// Why a window that was looked for never opened: what the application
// printed before it was ended.
std::string no_window(Running& app) { return "no window; the application printed:\n" + app.output(); }

std::uint32_t hex(ImU32 packed) { return ((packed & 0xFF) << 16) | (packed & 0xFF00) | ((packed >> 16) & 0xFF); }

// A screenshot once the window's pixel at (px, py) shows `colour`: the first
// frames may take a while on a loaded machine.
window::Image shot_when(const std::string& display, const testing::WindowInfo& w, int px, int py, std::uint32_t colour,
                        int tolerance, const fs::path& keep_as) {
  window::Image shot;
  const auto until = std::chrono::steady_clock::now() + 20s;
  do {
    shot = testing::screenshot(display);
    if (near(pixel(shot, w.x + px, w.y + py), colour, tolerance)) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < until);
  // What is still drawn after the first frames settles within a moment.
  std::this_thread::sleep_for(300ms);
  return testing::screenshot(display, keep_as);
}

struct WindowTest : ::testing::Test {
  Xvfb x;
  testing::TempDir tmp;
  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb could not start";
  }
};

TEST_F(WindowTest, OpensItsWindowAndShowsTheSignInScreenOnTheFelt) {
  Running app = launch(app_env(x.display(), tmp.path()));
  const auto w = testing::find_window(x.display(), kTitle, kAppStart);
  ASSERT_TRUE(w.has_value()) << no_window(app);
  EXPECT_EQ(w->wm_class, R"(("ostrel-manager" "ostrel-manager"))");
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 800);
  const std::string hints = testing::run_on(x.display(), {"/usr/bin/xprop", "-id", w->id, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("minimum size: 960 by 600"), std::string::npos) << hints;
  // The icon is set just after the window appears; a loaded machine may show the window first.
  std::string icon;
  for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    icon = testing::run_on(
        x.display(), {"/usr/bin/xprop", "-id", w->id, "-f", "_NET_WM_ICON", "32c", " = $0, $1\n", "_NET_WM_ICON"});
    if (icon.find("not found") == std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(icon, "_NET_WM_ICON(CARDINAL) = 512, 512\n");

  const auto shot = shot_when(x.display(), *w, 0, 400, hex(ui::palette::border), 3, window_shot_path("sign-in"));
  ASSERT_GT(shot.width, 0);
  auto at = [&](int px, int py) { return pixel(shot, w->x + px, w->y + py); };
  // The window's outline, and the near-black fill with its faint felt.
  EXPECT_TRUE(near(at(0, 400), hex(ui::palette::border), 3));
  EXPECT_TRUE(near(at(1279, 400), hex(ui::palette::border), 3));
  int felt_texels = 0;
  for (int py = 600; py < 700; ++py) {
    for (int px = 100; px < 300; ++px) {
      const std::uint32_t c = at(px, py);
      ASSERT_TRUE(near(c, hex(ui::palette::ink), 14)) << std::hex << c;
      if (c != hex(ui::palette::ink)) ++felt_texels;
    }
  }
  EXPECT_GT(felt_texels, 2000);
  // The felt repeats every 256 points from the window's corner, with no seam
  // where one tile meets the next.
  // Below the sign-in form, where only the felt is drawn.
  for (int py = 600; py < 776; ++py) {
    for (int px = 1; px < 256; ++px) ASSERT_EQ(at(px, py), at(px + 256, py)) << px << "," << py;
  }
  for (int py = 60; py < 290; ++py) {
    for (int px = 1050; px < 1250; ++px) ASSERT_EQ(at(px, py), at(px, py + 256)) << px << "," << py;
  }
  // The sign-in form's primary button in the accent colour.
  bool accent = false;
  for (int py = 300; py < 600 && !accent; ++py) accent = at(400, py) == hex(ui::palette::accent);
  EXPECT_TRUE(accent);
  EXPECT_EQ(app.output(), "");  // no handshake asked for, no ready line
}

TEST_F(WindowTest, AUserWithoutAHomeFolderSeesTheLaunchBlockedScreenAndNoReadyLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home folder";
  auto env = app_env(x.display(), tmp.path());
  env.erase(env.begin() + 1);  // no HOME, and no password entry for the user
  env.push_back(std::string(environment::kUpdateReadyVariable) + "=token-1");
  Running app = launch(env, {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups"});
  const auto w = testing::find_window(x.display(), kTitle, kAppStart);
  ASSERT_TRUE(w.has_value()) << no_window(app);
  const auto shot =
      shot_when(x.display(), *w, 23, 150, hex(ui::palette::danger), 24, window_shot_path("launch-blocked"));
  auto at = [&](int px, int py) { return pixel(shot, w->x + px, w->y + py); };
  // The red outer frame 24 points in from the main area's corner, the card's
  // surface inside it, the plain window fill outside.
  EXPECT_TRUE(near(at(23, 150), hex(ui::palette::danger), 24)) << std::hex << at(23, 150);
  EXPECT_TRUE(near(at(1256, 150), hex(ui::palette::danger), 24)) << std::hex << at(1256, 150);
  // Whole pixels: two of red, then the card's own border; neither covers the other.
  for (const auto& [px, colour] : std::initializer_list<std::pair<int, ImU32>>{{22, ui::palette::danger},
                                                                               {23, ui::palette::danger},
                                                                               {24, ui::palette::border},
                                                                               {1255, ui::palette::border},
                                                                               {1256, ui::palette::danger},
                                                                               {1257, ui::palette::danger}}) {
    EXPECT_TRUE(near(at(px, 150), hex(colour), 3)) << px << ": " << std::hex << at(px, 150);
  }
  EXPECT_EQ(at(1200, 80), hex(ui::palette::surface));
  EXPECT_TRUE(near(at(640, 600), hex(ui::palette::ink), 14));
  EXPECT_EQ(app.output(), "");
}

TEST_F(WindowTest, TheReadyLineIsPrintedOnceByTheRunningWindow) {
  auto env = app_env(x.display(), tmp.path());
  env.push_back(std::string(environment::kUpdateReadyVariable) + "=token-2");
  Running app = launch(env);
  const auto w = testing::find_window(x.display(), kTitle, kAppStart);
  ASSERT_TRUE(w.has_value()) << no_window(app);
  auto first = std::async(std::launch::async, [&] { return app.child.read_stdout_line(256); });
  if (first.wait_for(30s) != std::future_status::ready) app.child.kill();
  const auto line = first.get();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "OSTREL_MANAGER_READY:token-2\n");
  // Frames for pointer moves, after the first.
  for (int i = 0; i < 5; ++i) {
    testing::run_on(x.display(),
                    {"/usr/bin/xdotool", "mousemove", std::to_string(w->x + 100 + i * 50), std::to_string(w->y + 300)});
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(app.output(), "");  // nothing more
}

TEST_F(WindowTest, TheTitleBarDragsTheWindowAndAnEdgeResizesItDownToTheMinimum) {
  Running app = launch(app_env(x.display(), tmp.path()));
  const auto w = testing::find_window(x.display(), kTitle, kAppStart);
  ASSERT_TRUE(w.has_value()) << no_window(app);
  shot_when(x.display(), *w, 0, 400, hex(ui::palette::border), 3, {});  // drawn, so it reacts
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    testing::run_on(x.display(), args);
    std::this_thread::sleep_for(100ms);
  };
  auto press_and_move = [&](int x0, int y0, int dx, int dy) {
    xdotool({"mousemove", std::to_string(x0), std::to_string(y0)});
    xdotool({"mousedown", "1"});
    for (int i = 1; i <= 5; ++i) {
      xdotool({"mousemove", std::to_string(x0 + dx * i / 5), std::to_string(y0 + dy * i / 5)});
    }
    xdotool({"mouseup", "1"});
  };
  // The window where the X server has it once it shows `placed`, or as it
  // is after 10 s.
  auto window_when = [&](const std::function<bool(const testing::WindowInfo&)>& placed) {
    auto now = testing::find_window(x.display(), kTitle, 1s);
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         !(now && placed(*now)) && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
      now = testing::find_window(x.display(), kTitle, 1s);
    }
    return now;
  };
  press_and_move(w->x + 400, w->y + 20, 100, 50);
  auto moved = window_when([&](const testing::WindowInfo& n) { return n.x == w->x + 100 && n.y == w->y + 50; });
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->x, w->x + 100);
  EXPECT_EQ(moved->y, w->y + 50);
  EXPECT_EQ(moved->width, 1280);
  // The right edge, pulled in further than the minimum allows.
  press_and_move(moved->x + moved->width - 2, moved->y + 400, -400, 0);
  auto resized = window_when([](const testing::WindowInfo& n) { return n.width == 960; });
  ASSERT_TRUE(resized.has_value());
  EXPECT_EQ(resized->x, moved->x);
  EXPECT_EQ(resized->width, 960);
  EXPECT_EQ(resized->height, 800);
  // The top-left corner moves its two edges and keeps the others.
  press_and_move(resized->x + 1, resized->y + 1, -40, -30);
  auto grown = window_when([](const testing::WindowInfo& n) { return n.width == 1000 && n.height == 830; });
  ASSERT_TRUE(grown.has_value());
  EXPECT_EQ(grown->x, resized->x - 40);
  EXPECT_EQ(grown->y, resized->y - 30);
  EXPECT_EQ(grown->width, 1000);
  EXPECT_EQ(grown->height, 830);
}

// Where the X server puts the window now (also inside a window manager's frame).
std::pair<int, int> window_position(const std::string& display, const std::string& id) {
  const std::string out = testing::run_on(display, {"/usr/bin/xdotool", "getwindowgeometry", id});
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(Position: (-?\d+),(-?\d+))"))) return {-1, -1};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

void xdotool_settled(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  testing::run_on(display, args);
  std::this_thread::sleep_for(100ms);
}

// Whether the window's pixel at (px, py) comes to show `colour` (or, with
// `shown` false, comes to show anything else) within a few seconds.
bool shows_within(const std::string& display, const std::string& id, int px, int py, std::uint32_t colour,
                  const fs::path& keep_as, bool shown = true, std::chrono::seconds wait = 5s) {
  const auto until = std::chrono::steady_clock::now() + wait;
  // The last shot is the one kept.
  const auto kept = [&](const window::Image& shot, bool result) {
    if (!keep_as.empty()) testing::keep(shot, keep_as);
    return result;
  };
  for (;;) {
    const auto [wx, wy] = window_position(display, id);
    const auto shot = testing::screenshot(display);
    if (near(pixel(shot, wx + px, wy + py), colour, 3) == shown) return kept(shot, true);
    if (std::chrono::steady_clock::now() >= until) return kept(shot, false);
    std::this_thread::sleep_for(150ms);
  }
}

TEST_F(WindowTest, WithoutAWindowManagerADoubleClickLeavesTheWindowAndItsMaximiseButtonAsTheyWere) {
  Running app = launch(app_env(x.display(), tmp.path()));
  const auto w = testing::find_window(x.display(), kTitle, kAppStart);
  ASSERT_TRUE(w.has_value()) << no_window(app);
  shot_when(x.display(), *w, 0, 400, hex(ui::palette::border), 3, {});
  testing::run_on(x.display(),
                  {"/usr/bin/xdotool", "mousemove", std::to_string(w->x + 400), std::to_string(w->y + 20)});
  std::this_thread::sleep_for(200ms);
  testing::run_on(x.display(), {"/usr/bin/xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
  std::this_thread::sleep_for(700ms);
  const auto after = testing::find_window(x.display(), kTitle, 1s);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->width, 1280);
  EXPECT_EQ(after->height, 800);
  const auto shot = testing::screenshot(x.display(), window_shot_path("double-click-without-wm"));
  // The middle window button, centred 78 points from the right edge: the
  // Maximise square's top edge is lit, the Restore glyph's inner corner is not.
  auto light = [&](int px, int py) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      const std::uint32_t c = pixel(shot, after->x + px, after->y + py + dy);
      best = std::max(best, static_cast<int>(std::min({(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF})));
    }
    return best > 0x50;
  };
  const int bx = 1280 - 78;
  EXPECT_TRUE(light(bx - 4, 18));   // the top edge of the Maximise square
  EXPECT_FALSE(light(bx + 3, 26));  // the right edge of Restore's front square
}

// Hover follows the pointer as the window's own motion events place it,
// also when the input carries no raw events (XTEST, as xdotool sends it).
TEST_F(WindowTest, HoverFollowsThePointerMovedByXtest) {
  Running app = launch(app_env(x.display(), tmp.path()));
  const auto w = testing::find_window(x.display(), kTitle, kAppStart);
  ASSERT_TRUE(w.has_value()) << no_window(app);
  shot_when(x.display(), *w, 0, 400, hex(ui::palette::border), 3, {});
  const int close_x = 1280 - 10, close_y = 10;  // inside the Close button, off its glyph
  auto close_at = [&] {
    const auto shot = testing::screenshot(x.display());
    return pixel(shot, w->x + close_x, w->y + close_y);
  };
  // A fresh window: nothing hovered.
  EXPECT_FALSE(near(close_at(), hex(ui::palette::danger), 24)) << std::hex << close_at();
  xdotool_settled(x.display(), {"mousemove", std::to_string(w->x + 1280 - 26), std::to_string(w->y + 24)});
  EXPECT_TRUE(
      shows_within(x.display(), w->id, close_x, close_y, hex(ui::palette::danger), window_shot_path("hover-close")));
  // Away again, inside the window, then out of it.
  xdotool_settled(x.display(), {"mousemove", std::to_string(w->x + 640), std::to_string(w->y + 700)});
  EXPECT_TRUE(shows_within(x.display(), w->id, close_x, close_y, hex(ui::palette::danger), {}, false));
  xdotool_settled(x.display(), {"mousemove", std::to_string(w->x + 1280 - 26), std::to_string(w->y + 24)});
  EXPECT_TRUE(shows_within(x.display(), w->id, close_x, close_y, hex(ui::palette::danger), {}));
  xdotool_settled(x.display(), {"mousemove", std::to_string(w->x + 1280 + 100), std::to_string(w->y + 24)});
  EXPECT_TRUE(shows_within(x.display(), w->id, close_x, close_y, hex(ui::palette::danger), {}, false));
}

// A title-bar drag moves the window under a window manager too.
TEST_F(WindowTest, TheTitleBarDragsTheWindowUnderAWindowManager) {
  auto wm = process::spawn({"/usr/bin/openbox",
                            {},
                            {"DISPLAY=" + x.display(), "HOME=" + tmp.path().string(), "PATH=/usr/bin:/bin"},
                            false,
                            false});
  if (!wm) GTEST_FAIL() << "openbox could not start: " << wm.error().message;
  struct Stop {
    process::Child& c;
    ~Stop() {
      c.kill();
      (void)c.wait();
    }
  } stop{*wm};
  // Managed once openbox has claimed the screen.
  for (int i = 0; i < 100; ++i) {
    if (testing::run_on(x.display(), {"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
        std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  Running app = launch(app_env(x.display(), tmp.path()));
  const auto w = testing::find_window(x.display(), kTitle, kAppStart);
  ASSERT_TRUE(w.has_value()) << no_window(app);
  // Mapped, placed and drawn: its outline shows.
  ASSERT_TRUE(
      shows_within(x.display(), w->id, 0, 400, hex(ui::palette::border), window_shot_path("openbox"), true, 30s));
  std::this_thread::sleep_for(300ms);
  const auto [x0, y0] = window_position(x.display(), w->id);
  ASSERT_GE(x0, 0);
  const int px = x0 + 400, py = y0 + 20;
  xdotool_settled(x.display(), {"mousemove", std::to_string(px), std::to_string(py)});
  xdotool_settled(x.display(), {"mousedown", "1"});
  for (int i = 1; i <= 5; ++i) {
    xdotool_settled(x.display(), {"mousemove", std::to_string(px - 20 * i), std::to_string(py + 10 * i)});
  }
  xdotool_settled(x.display(), {"mouseup", "1"});
  std::pair<int, int> now = window_position(x.display(), w->id);
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       now != std::pair{x0 - 100, y0 + 50} && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    now = window_position(x.display(), w->id);
  }
  const auto [x1, y1] = now;
  EXPECT_EQ(x1, x0 - 100);
  EXPECT_EQ(y1, y0 + 50);
}

TEST(Window, WithoutADisplayItSaysSoAndFails) {
  testing::TempDir tmp;
  auto child = process::spawn(
      {"/usr/bin/timeout",
       {"20", "/bin/sh", "-c", "exec \"$0\" 2>&1", OSTREL_APP_PATH},
       {"HOME=" + tmp.path().string(), "PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"},
       true,
       false});
  ASSERT_TRUE(child);
  auto out = child->read_stdout(1 << 16);
  auto exit = child->wait();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  ASSERT_TRUE(out);
  // The display libraries may complain first; our line is the last.
  const auto last = out->rfind("Error: ");
  ASSERT_NE(last, std::string::npos) << *out;
  EXPECT_TRUE(last == 0 || (*out)[last - 1] == '\n') << *out;
  EXPECT_EQ(out->substr(last), "Error: Cannot open a window: no display was found\n") << *out;
}

// The window titled `title` once the X server shows it: what is sent to
// the screen before then reaches no window. Nothing after 20 s.
std::optional<testing::WindowInfo> shown_window(const std::string& display, const std::string& title) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const auto found = testing::find_window(display, title, 20s);
  if (!found) return std::nullopt;
  while (testing::run_on(display, {"/usr/bin/xwininfo", "-id", found->id}).find("IsViewable") == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  // Placed by then.
  return testing::find_window(display, title, 1s);
}

// Runs `made` in a small window on `display` while `drive` runs on a thread
// of its own, with `app` pointing at it; the window closes once `drive` is done.
template <class AppT>
Result<void> run_driven(const std::string& display, const std::string& name, std::unique_ptr<AppT> made, AppT*& app,
                        const std::function<void()>& drive) {
  ::setenv("DISPLAY", display.c_str(), 1);
  app = made.get();
  std::thread driver;
  window::Options options{name, name, name, {}, 400, 300, 200, 200, true};
  auto ran = window::run(options, [&]() -> std::unique_ptr<window::App> {
    driver = std::thread([&] {
      drive();
      app->quit = true;
      window::waker()();
    });
    return std::move(made);
  });
  if (driver.joinable()) driver.join();
  ::unsetenv("DISPLAY");
  return ran;
}

// An application that only counts its frames, driven from another thread.
struct Counting : window::App {
  std::atomic<bool> quit{false};
  std::atomic<bool> ask_timer{false};
  std::atomic<bool> animate{false};
  void ui() override {
    if (quit) window::close();
    if (animate) window::request_repaint();
    if (ask_timer.exchange(false)) window::request_repaint_after(300ms);
  }
};

// Waits up to `wait` for `done`: what a test waits on is what the window
// reports, never a time it is thought to take.
bool until_reported(const std::function<bool()>& done, std::chrono::milliseconds wait = 20s) {
  return testing::eventually(done, wait);
}

// Waits until the window's loop has drawn since it last fell asleep with
// nothing due (`rests` read before the input or the wake) and sleeps again:
// it is done with what it was given.
bool rested_since(std::uint64_t rests, std::chrono::milliseconds wait = 20s) {
  return until_reported([rests] { return window::rests() > rests && window::resting(); }, wait);
}

TEST_F(WindowTest, AnIdleWindowDrawsNothingUntilInputAWakeOrATimer) {
  Counting* app = nullptr;
  std::atomic<bool> driven{false};
  std::vector<std::pair<std::string, std::uint64_t>> counts;  // checkpoints, read after the loop ends
  std::vector<std::string> unsettled;
  auto drive = [&] {
    const auto count = [] { return window::frames_drawn(); };
    const auto w = shown_window(x.display(), "Frames");
    // Asleep with nothing due, it draws nothing by itself; a while of
    // nothing shows it.
    auto settle = [&](const std::string& after) {
      if (!until_reported(window::resting)) unsettled.push_back(after);
      const auto before = count();
      std::this_thread::sleep_for(300ms);
      counts.emplace_back("idle before", before);
      counts.emplace_back("idle after", count());
    };
    // The frames `act` brings, counted once the window sleeps again.
    auto frames_of = [&](const std::string& name, const std::function<void()>& act) {
      const auto rests = window::rests();
      const auto from = count();
      act();
      if (!rested_since(rests)) unsettled.push_back(name);
      counts.emplace_back(name, count() - from);
    };
    settle("the first frames");
    frames_of("wake", [] { window::waker()(); });
    settle("the wake");
    if (w) {
      frames_of("input", [&] {
        testing::run_on(x.display(),
                        {"/usr/bin/xdotool", "mousemove", std::to_string(w->x + 200), std::to_string(w->y + 200)});
      });
      settle("the input");
      // A move inside the window: one frame.
      frames_of("move", [&] {
        testing::run_on(x.display(),
                        {"/usr/bin/xdotool", "mousemove", std::to_string(w->x + 210), std::to_string(w->y + 200)});
      });
      settle("the move");
      // A second of continuous motion, 200 moves: at most one frame per
      // display refresh, however long the sweep and its last frame took.
      std::vector<std::string> sweep{"/usr/bin/xdotool"};
      for (int i = 0; i < 200; ++i) {
        sweep.insert(sweep.end(),
                     {"mousemove", std::to_string(w->x + 100 + i), std::to_string(w->y + 150), "sleep", "0.005"});
      }
      const auto sweep_start = std::chrono::steady_clock::now();
      frames_of("sweep", [&] { testing::run_on(x.display(), sweep); });
      counts.emplace_back("sweep ms", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     std::chrono::steady_clock::now() - sweep_start)
                                                                     .count()));
      settle("the sweep");
    }
    // The wake's frame, then the one it asked for 300 ms later.
    app->ask_timer = true;
    frames_of("timer", [] { window::waker()(); });
    // An animation asks for every next frame: they come, at most 60 a second.
    const auto animated_from = count();
    const auto animated_start = std::chrono::steady_clock::now();
    app->animate = true;
    window::waker()();
    if (!until_reported([&] { return count() >= animated_from + 10; })) unsettled.emplace_back("the animation");
    const auto animated = count() - animated_from;
    counts.emplace_back("animated", animated);
    counts.emplace_back("animated ms", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      std::chrono::steady_clock::now() - animated_start)
                                                                      .count()));
    app->animate = false;
    driven = true;
  };
  auto ran = run_driven(x.display(), "Frames", std::make_unique<Counting>(), app, drive);
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_TRUE(driven);
  EXPECT_TRUE(unsettled.empty()) << "still drawing 20 s after " << unsettled.front();
  std::map<std::string, std::uint64_t> at;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i].first == "idle before") {
      EXPECT_EQ(counts[i].second, counts[i + 1].second) << "idle " << i / 2;
    }
    at[counts[i].first] = counts[i].second;
  }
  EXPECT_EQ(at["wake"], 1u);
  EXPECT_GE(at["input"], 1u);
  EXPECT_LE(at["input"], 6u);
  EXPECT_EQ(at["move"], 1u);
  EXPECT_GE(at["sweep"], 10u);
  EXPECT_LE(at["sweep"], at["sweep ms"] * 60 / 1000 + 2) << at["sweep ms"] << " ms";
  EXPECT_EQ(at["timer"], 2u);
  EXPECT_LE(at["animated"], at["animated ms"] * 60 / 1000 + 2) << at["animated ms"] << " ms";
}

// An application with one button that counts its clicks and the taps of a key.
struct Clicks : window::App {
  std::atomic<int>& clicks;
  std::atomic<int>& taps;
  std::atomic<bool> quit{false};
  Clicks(std::atomic<int>& c, std::atomic<int>& t) : clicks(c), taps(t) {}
  void ui() override {
    if (quit) window::close();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##clicks", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImGui::SetCursorScreenPos(ImVec2(50, 50));
    // Nothing is drawn: the software renderer's shader compiler keeps memory
    // a leak check would blame on the test.
    if (ImGui::InvisibleButton("Count", ImVec2(200, 100))) ++clicks;
    if (ImGui::IsKeyPressed(SDL_SCANCODE_A, false)) ++taps;
    ImGui::End();
  }
};

// xdotool sends a press and its release at once, so they arrive in one
// batch of events: each still gets a frame of its own and none is lost.
TEST_F(WindowTest, QuickClicksAndKeyTapsAreEachSeen) {
  Clicks* app = nullptr;
  std::atomic<int> clicks{0}, taps{0};
  auto drive = [&] {
    const auto before = window::frames_drawn();
    const auto w = shown_window(x.display(), "Clicks");
    // Drawn and idle, with the pointer over the button.
    for (int i = 0; i < 200 && window::frames_drawn() < before + 2; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    if (w) {
      const auto rests = window::rests();
      testing::run_on(x.display(),
                      {"/usr/bin/xdotool", "mousemove", std::to_string(w->x + 150), std::to_string(w->y + 100)});
      (void)rested_since(rests);
      // Each click waits for the one before to be seen, and comes more than
      // a double-click's time after it.
      for (int i = 1; i <= 3; ++i) {
        testing::run_on(x.display(), {"/usr/bin/xdotool", "click", "1"});
        if (!until_reported([&] { return clicks >= i; })) break;
        std::this_thread::sleep_for(400ms);
      }
      for (int i = 1; i <= 3; ++i) {
        testing::run_on(x.display(), {"/usr/bin/xdotool", "key", "--delay", "0", "a"});
        if (!until_reported([&] { return taps >= i; })) break;
      }
      // Anything more the window had to read.
      (void)until_reported(window::resting);
    }
  };
  auto ran = run_driven(x.display(), "Clicks", std::make_unique<Clicks>(clicks, taps), app, drive);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(clicks.load(), 3);
  EXPECT_EQ(taps.load(), 3);
}

// Every colour clear, so a test application lays out and reads input but
// draws nothing: the software renderer's shader compiler keeps memory a
// leak check would blame on the test.
void unseen() {
  for (ImVec4& colour : ImGui::GetStyle().Colors) colour.w = 0;
}

// An application that writes down every key press and click the toolkit
// reads, with a text field, and takes long over each frame, as a software
// renderer does over a large window.
struct Recorder : window::App {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::array<char, 256> field{};
  std::atomic<int> generation{0};
  std::atomic<bool> focus_field{false};
  // The field's generation while it is being edited, else -1: keys
  // typed in the frame it became active are not its yet.
  std::atomic<int> active_generation{-1};
  std::atomic<bool> quit{false};
  std::atomic<int> frame_ms{20};
  // While set, the window's events wait unread from the next frame on.
  std::atomic<bool> hold_events{false};
  std::atomic<bool> holding{false};
  void ui() override {
    if (quit) window::close();
    if (hold_events) {
      holding = true;
      testing::hold_window_connection([this] { return hold_events.load(); }, 30s);
      holding = false;
    }
    unseen();
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##recorder", nullptr, ImGuiWindowFlags_NoDecoration);
    std::lock_guard lock(mutex);
    if (ImGui::IsKeyPressed(SDL_SCANCODE_A, false)) seen.emplace_back("a");
    if (ImGui::IsKeyPressed(SDL_SCANCODE_TAB, false)) seen.emplace_back(io.KeyShift ? "S-Tab" : "Tab");
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) seen.emplace_back("click");
    // A fresh field each time: an active field keeps its own copy of the text.
    if (focus_field.exchange(false)) {
      field.fill(0);
      ++generation;
      ImGui::SetKeyboardFocusHere();
      // It takes the focus in the next frame.
      window::request_repaint();
    }
    ImGui::PushID(generation.load());
    ImGui::InputText("##field", field.data(), field.size());
    active_generation = ImGui::IsItemActive() ? generation.load() : -1;
    ImGui::PopID();
    ImGui::End();
    std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms.load()));
  }
  // The presses and clicks seen since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(seen, {});
  }
  std::string text() {
    std::lock_guard lock(mutex);
    return field.data();
  }
};

// Characters in a UTF-8 text.
std::size_t characters_in(const std::string& utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Input sent as fast as tools and fast hands send it: every press, click and
// character reaches the toolkit once and in order, Shift with the Tab it was
// held for, and a character typed through a key the sender remaps for it
// (as xdotool and on-screen keyboards do) is the character that was meant,
// however long the frames take.
TEST_F(WindowTest, FastInputArrivesWholeAndInOrder) {
  Recorder* app = nullptr;
  std::vector<std::string> failures;
  auto drive = [&] {
    const auto w = shown_window(x.display(), "Recorder");
    if (!w) {
      failures.emplace_back("no window");
    } else {
      testing::run_on(x.display(),
                      {"/usr/bin/xdotool", "mousemove", std::to_string(w->x + 150), std::to_string(w->y + 100)});
      (void)until_reported(window::resting);
      (void)app->take();
      // "Φως" has no accent, which the Greek layout types with a dead key.
      const std::string remapped = "Плагины/Καλημέρα", in_layout = "Плагины/Φως";
      // A character missing from the keyboard's layout is typed through a
      // spare key the sender remaps for it and maps back half the delay
      // later: the character is right only if read before then. Reading
      // waits for no frame, so slow frames lose nothing at a pace a tool
      // types; at the fastest rates it is a race with the scheduler that any
      // client can lose on a loaded machine, so there the scripts are in the
      // layout and nothing is remapped.
      const struct {
        std::string layout;
        std::vector<std::string> args;
        std::string expected;
        std::vector<int> delays = {1, 5, 10, 20, 30};  // ms
        int frame_ms = 20;
      } sequences[] = {
          {"us", {"key", "a", "a", "a", "a", "a"}, "a a a a a"},
          {"us", {"key", "Tab", "shift+Tab", "Tab", "shift+Tab", "Tab", "shift+Tab"}, "Tab S-Tab Tab S-Tab Tab S-Tab"},
          {"us", {"click", "--repeat", "5", "1"}, "click click click click click"},
          {"us,ru,gr", {"type", in_layout}, in_layout},
          {"us", {"type", remapped}, remapped, {300}, 120},
      };
      std::string layout = "us";
      for (const auto& sequence : sequences) {
        for (const int delay : sequence.delays) {
          app->frame_ms = sequence.frame_ms;
          if (sequence.layout != layout) {
            // A new layout is a new keyboard mapping for every client to
            // fetch; the keys after it come after its notice.
            layout = sequence.layout;
            testing::run_on(x.display(), {"/usr/bin/setxkbmap", "-layout", layout});
          }
          const bool typing = sequence.args.front() == "type";
          if (typing) {
            const int fresh = app->generation + 1;
            app->focus_field = true;
            window::waker()();
            if (!until_reported([&] { return app->active_generation == fresh; })) {
              failures.emplace_back("the field took no focus");
            }
          }
          std::vector<std::string> args = sequence.args;
          args.insert(args.begin() + 1, {"--delay", std::to_string(delay)});
          args.insert(args.begin(), "/usr/bin/xdotool");
          testing::run_on(x.display(), args);
          // Until all that was sent has come, or long past it; then what
          // the window still had to read.
          std::vector<std::string> seen;
          const std::size_t expected =
              typing
                  ? characters_in(sequence.expected)
                  : static_cast<std::size_t>(std::count(sequence.expected.begin(), sequence.expected.end(), ' ') + 1);
          (void)until_reported([&] {
            auto more = app->take();
            seen.insert(seen.end(), more.begin(), more.end());
            return (typing ? characters_in(app->text()) : seen.size()) >= expected;
          });
          (void)until_reported(window::resting);
          auto more = app->take();
          seen.insert(seen.end(), more.begin(), more.end());
          if (typing) seen = {app->text()};
          args.erase(args.begin());
          if (joined(seen) != sequence.expected) {
            failures.push_back(sequence.layout + ": " + joined(args) + " gave \"" + joined(seen) + "\"");
          }
        }
      }
    }
  };
  auto ran = run_driven(x.display(), "Recorder", std::make_unique<Recorder>(), app, drive);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(failures.empty()) << joined(failures);
}

// An application whose content grows when another thread says so: a window
// that fits its content, and a log that keeps its newest line in view.
struct Growing : window::App {
  std::atomic<int> lines{3};
  std::atomic<bool> quit{false};
  std::atomic<float> height{0}, scroll{0}, scroll_max{-1};
  void ui() override {
    if (quit) window::close();
    unseen();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("##fits", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoDecoration);
    for (int i = 0; i < lines; ++i) ImGui::Dummy(ImVec2(60, 13));
    height = ImGui::GetWindowSize().y;
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(200, 10));
    ImGui::SetNextWindowSize(ImVec2(150, 80));
    ImGui::Begin("##log", nullptr, ImGuiWindowFlags_NoDecoration);
    for (int i = 0; i < lines; ++i) ImGui::Dummy(ImVec2(60, 13));
    ImGui::SetScrollHereY(1.0f);
    scroll = ImGui::GetScrollY();
    scroll_max = ImGui::GetScrollMaxY();
    ImGui::End();
  }
};

// What changes without input (a job's event waking the window) shows in full
// by itself: a window that fits its content takes its new size, and a scroll
// asked for lands, though both show only a frame after the change.
TEST_F(WindowTest, AChangeWithoutInputSettlesOnTheScreenByItself) {
  Growing* app = nullptr;
  float before = 0, after = 0, scroll = 0, scroll_max = 0;
  bool settled = false;
  auto drive = [&] {
    (void)shown_window(x.display(), "Growing");
    settled = until_reported(window::resting);
    before = app->height;
    const auto rests = window::rests();
    app->lines = 12;
    window::waker()();
    settled = settled && rested_since(rests);
    after = app->height;
    scroll = app->scroll;
    scroll_max = app->scroll_max;
  };
  auto ran = run_driven(x.display(), "Growing", std::make_unique<Growing>(), app, drive);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(settled) << "still drawing after 20 s";
  EXPECT_GT(after, before + 8 * 13.0f) << before << " -> " << after;
  EXPECT_GT(scroll_max, 0.0f);
  EXPECT_EQ(scroll, scroll_max);
}

// An application with two buttons side by side that writes down which of
// them the toolkit saw clicked, and where, and each wheel step; its frames
// take as long as a test says.
struct Targets : window::App {
  inline static const ImVec2 kA{20, 40}, kB{220, 40}, kSize{150, 120};
  std::mutex mutex;
  std::vector<std::string> seen;
  std::optional<ImVec2> clicked_at;
  std::atomic<bool> quit{false};
  std::atomic<int> frame_ms{0};
  // Right clicks, which a test makes after what it looks at: once one is
  // counted, everything sent before it has been read and drawn. A key
  // would do as well where the window has the keyboard's focus, which
  // without a window manager it has by chance.
  std::atomic<int> marks{0};
  void ui() override {
    if (quit) window::close();
    unseen();
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##targets", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoScrollWithMouse);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ++marks;
    std::lock_guard lock(mutex);
    ImGui::SetCursorScreenPos(kA);
    if (ImGui::InvisibleButton("A", kSize)) seen.emplace_back("A");
    ImGui::SetCursorScreenPos(kB);
    if (ImGui::InvisibleButton("B", kSize)) seen.emplace_back("B");
    if (io.MouseWheel != 0) seen.emplace_back("wheel");
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) clicked_at = io.MousePos;
    // A key the test presses asks for what the title bar's Maximise does.
    if (ImGui::IsKeyPressed(SDL_SCANCODE_M, false)) window::toggle_maximised();
    ImGui::End();
    std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms.load()));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(seen, {});
  }
  std::optional<ImVec2> take_click() {
    std::lock_guard lock(mutex);
    return std::exchange(clicked_at, std::nullopt);
  }
};

// Runs xdotool with `args`, then clicks the right button, and returns what
// the application saw before it saw that click: all that `args` sent.
// Nothing when the click never came.
std::optional<std::vector<std::string>> seen_after(const std::string& display, Targets& app,
                                                   std::vector<std::string> args) {
  const int marks = app.marks;
  args.insert(args.begin(), "/usr/bin/xdotool");
  args.insert(args.end(), {"click", "3"});
  testing::run_on(display, args);
  if (!until_reported([&] { return app.marks > marks; })) return std::nullopt;
  return app.take();
}

// A press and a release count where they were made, however fast the
// pointer moves or the wheel turns after them and however long the frames
// take: xdotool sends each sequence at once, so it arrives in one read.
TEST_F(WindowTest, APressAndAReleaseCountWhereTheyWereMade) {
  Targets* app = nullptr;
  std::vector<std::string> failures;
  auto drive = [&] {
    const auto w = shown_window(x.display(), "Targets");
    if (!w) {
      failures.emplace_back("no window");
      return;
    }
    // The middle of a button, on the screen.
    const auto mid = [](int origin, float corner, float size) {
      return std::to_string(origin + static_cast<int>(corner + size / 2));
    };
    const std::string ax = mid(w->x, Targets::kA.x, Targets::kSize.x), ay = mid(w->y, Targets::kA.y, Targets::kSize.y);
    const std::string bx = mid(w->x, Targets::kB.x, Targets::kSize.x), by = mid(w->y, Targets::kB.y, Targets::kSize.y);
    const std::string away_x = std::to_string(w->x + 200), away_y = std::to_string(w->y + 250);
    const struct {
      const char* what;
      std::vector<std::string> args;
      std::string expected;
    } sequences[] = {
        {"press on A, move onto B, release",
         {"mousemove", ax, ay, "mousedown", "1", "mousemove", bx, by, "mouseup", "1"},
         ""},
        {"click on A and move off", {"mousemove", ax, ay, "click", "1", "mousemove", away_x, away_y}, "A"},
        {"click on A and turn the wheel", {"mousemove", ax, ay, "click", "1", "click", "5"}, "A wheel"},
    };
    for (const int frame_ms : {0, 20, 60}) {
      app->frame_ms = frame_ms;
      for (const auto& sequence : sequences) {
        for (int round = 0; round < 3; ++round) {
          if (!seen_after(x.display(), *app, {"mousemove", away_x, away_y})) {
            failures.emplace_back("the right click never came");
            return;
          }
          const auto after = seen_after(x.display(), *app, sequence.args);
          const std::string seen = after ? joined(*after) : "(the right click never came)";
          if (seen != sequence.expected) {
            failures.push_back(std::string(sequence.what) + " at " + std::to_string(frame_ms) + " ms frames gave \"" +
                               seen + "\"");
          }
        }
      }
    }
  };
  auto ran = run_driven(x.display(), "Targets", std::make_unique<Targets>(), app, drive);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(failures.empty()) << joined(failures);
}

// A key held for a while, then let go and pressed again within the 2 ms
// that SDL takes for the window system's key repeat: two presses, as the X
// server sent them, whenever they come. The release and the press wait
// unread until both have come, as they do behind a busy moment; in the last
// case the whole hold does too, with the server's repeats of the key, all
// read at once a second late.
TEST_F(WindowTest, AKeyLetGoAndPressedAgainAtOnceAfterAHoldIsPressedTwice) {
  Recorder* app = nullptr;
  std::vector<std::string> gave;
  auto drive = [&] {
    const auto w = testing::find_window(x.display(), "Recorder", 20s);
    if (!w) return;
    app->frame_ms = 0;
    const auto xdotool = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "/usr/bin/xdotool");
      testing::run_on(x.display(), args);
    };
    xdotool({"mousemove", std::to_string(w->x + 150), std::to_string(w->y + 100)});
    // The window's events wait unread from the next frame on.
    const auto hold = [&] {
      app->hold_events = true;
      window::waker()();
      (void)until_reported([&] { return app->holding.load(); }, 30s);
    };
    // What the toolkit saw pressed up to a marker key typed after it: keys
    // reach it in order, so nothing sent before is still on its way.
    const auto seen = [&](std::chrono::milliseconds wait) {
      xdotool({"key", "--delay", "0", "a"});
      std::vector<std::string> all;
      (void)until_reported(
          [&] {
            auto more = app->take();
            all.insert(all.end(), more.begin(), more.end());
            return std::find(all.begin(), all.end(), "a") != all.end();
          },
          wait);
      const bool marked = std::erase(all, std::string("a")) > 0;
      return std::pair{marked, joined(all)};
    };
    // Keys sent before the window was shown under the pointer go nowhere.
    const auto until_ready = std::chrono::steady_clock::now() + 30s;
    while (!seen(500ms).first && std::chrono::steady_clock::now() < until_ready) {
    }
    const struct {
      std::string name;
      std::chrono::milliseconds held;
      bool unread;  // the press and the server's repeats wait unread too
    } cases[] = {{"held 50 ms", 50ms, false}, {"held 300 ms", 300ms, false}, {"held 1 s unread", 1000ms, true}};
    for (const auto& c : cases) {
      (void)seen(30s);
      if (c.unread) hold();
      xdotool({"keydown", "--delay", "0", "Tab"});
      std::this_thread::sleep_for(c.held);
      if (!c.unread) hold();
      xdotool({"keyup", "--delay", "0", "Tab", "keydown", "--delay", "0", "Tab"});
      app->hold_events = false;
      xdotool({"keyup", "--delay", "0", "Tab"});
      gave.push_back(c.name + ": " + seen(30s).second);
    }
  };
  auto ran = run_driven(x.display(), "Recorder", std::make_unique<Recorder>(), app, drive);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(gave,
            (std::vector<std::string>{"held 50 ms: Tab Tab", "held 300 ms: Tab Tab", "held 1 s unread: Tab Tab"}));
}

// Where the window's content starts on the screen, also inside a window
// manager's frame.
std::pair<int, int> content_place(const std::string& display, const std::string& id) {
  const std::string out = testing::run_on(display, {"/usr/bin/xwininfo", "-id", id});
  std::smatch x, y;
  if (!std::regex_search(out, x, std::regex(R"(Absolute upper-left X:\s+(-?\d+))")) ||
      !std::regex_search(out, y, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) {
    return {-1, -1};
  }
  return {std::stoi(x[1]), std::stoi(y[1])};
}

// The window moves under a pointer that stays where it is: a click made
// without moving counts where the pointer now lies over the window.
TEST_F(WindowTest, AClickAfterAKeyboardMaximiseCountsWhereThePointerLies) {
  testing::Openbox wm(x.display(), tmp.path());
  if (!wm.ok()) GTEST_FAIL() << "openbox could not start";
  Targets* app = nullptr;
  std::string failure;
  std::optional<ImVec2> clicked;
  std::pair<int, int> expected{-1, -1};
  auto drive = [&] {
    const auto w = shown_window(x.display(), "Targets");
    if (!w) {
      failure = "no window";
      return;
    }
    (void)until_reported(window::resting);
    const auto [x0, y0] = content_place(x.display(), w->id);
    const int px = x0 + 300, py = y0 + 250;
    if (!seen_after(x.display(), *app, {"mousemove", std::to_string(px), std::to_string(py)})) {
      failure = "the right click never came";
      return;
    }
    testing::run_on(x.display(), {"/usr/bin/xdotool", "key", "m"});
    // Maximised once the window manager has moved it.
    std::pair<int, int> now{x0, y0};
    for (int i = 0; i < 50 && now == std::pair{x0, y0}; ++i) {
      std::this_thread::sleep_for(100ms);
      now = content_place(x.display(), w->id);
    }
    if (now == std::pair{x0, y0}) {
      failure = "the window was not maximised";
      return;
    }
    // What the move brought the window has read once a click made after it came.
    (void)seen_after(x.display(), *app, {});
    (void)app->take_click();
    (void)seen_after(x.display(), *app, {"click", "1"});
    clicked = app->take_click();
    expected = {px - now.first, py - now.second};
  };
  auto ran = run_driven(x.display(), "Targets", std::make_unique<Targets>(), app, drive);
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(clicked.has_value());
  EXPECT_EQ(static_cast<int>(clicked->x), expected.first);
  EXPECT_EQ(static_cast<int>(clicked->y), expected.second);
}

// What the program draws under the pointer follows the window that moved
// away under it: the Close button it hovered is drawn plain again.
TEST(WindowOnALargeScreen, AWindowMovedUnderAStillPointerLeavesNothingHovered) {
  // Room for the window to move right with its Close button still on the screen.
  Xvfb x("2400x1400");
  if (!x.ok()) GTEST_FAIL() << "Xvfb could not start";
  testing::TempDir tmp;
  Running app = launch(app_env(x.display(), tmp.path()));
  const auto w = testing::find_window(x.display(), kTitle, kAppStart);
  ASSERT_TRUE(w.has_value()) << no_window(app);
  shot_when(x.display(), *w, 0, 400, hex(ui::palette::border), 3, {});
  const int close_x = 1280 - 10, close_y = 10;
  xdotool_settled(x.display(), {"mousemove", std::to_string(w->x + 1280 - 26), std::to_string(w->y + 24)});
  ASSERT_TRUE(shows_within(x.display(), w->id, close_x, close_y, hex(ui::palette::danger),
                           window_shot_path("still-pointer-before-move")));
  // 300 pixels right: the pointer now lies over the empty title bar.
  xdotool_settled(x.display(), {"windowmove", w->id, std::to_string(w->x + 300), std::to_string(w->y)});
  EXPECT_TRUE(shows_within(x.display(), w->id, close_x, close_y, hex(ui::palette::danger),
                           window_shot_path("still-pointer-after-move"), false));
}

// With nothing to do the window's input thread sleeps until the window
// system or another thread has something for it.
TEST_F(WindowTest, AnIdleWindowsInputThreadSleeps) {
  Running app = launch(app_env(x.display(), tmp.path()));
  const auto w = testing::find_window(x.display(), kTitle, kAppStart);
  ASSERT_TRUE(w.has_value()) << no_window(app);
  shot_when(x.display(), *w, 0, 400, hex(ui::palette::border), 3, {});
  std::this_thread::sleep_for(1s);
  const long before = testing::thread_wakeups(app.child.pid(), "input");
  ASSERT_GT(before, 0);
  std::this_thread::sleep_for(3s);
  const long woken = testing::thread_wakeups(app.child.pid(), "input") - before;
  // A bounded sleep woke it 150 times or more in as long.
  EXPECT_LE(woken, 15);
  // And it still wakes for input: the pointer over Close lights it.
  xdotool_settled(x.display(), {"mousemove", std::to_string(w->x + 1280 - 26), std::to_string(w->y + 24)});
  EXPECT_TRUE(shows_within(x.display(), w->id, 1280 - 10, 10, hex(ui::palette::danger), {}));
}

// SIGTERM or SIGINT to a window that sleeps with nothing to do closes it as
// the user would, without waiting for an input event that may never come.
TEST_F(WindowTest, AnIdleWindowClosesOnSigtermAndSigint) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    Running app = launch(app_env(x.display(), tmp.path()));
    const auto w = testing::find_window(x.display(), kTitle, kAppStart);
    ASSERT_TRUE(w.has_value()) << no_window(app);
    shot_when(x.display(), *w, 0, 400, hex(ui::palette::border), 3, {});
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(testing::signal_process(app.child.pid(), signal));
    // Far more than the closing takes, on a loaded machine.
    auto ended = app.child.wait_until(std::chrono::steady_clock::now() + 20s);
    ASSERT_TRUE(ended) << ended.error().message;
    ASSERT_TRUE(ended->has_value()) << "still running 20 s after the signal";
    EXPECT_EQ((*ended)->code, 0);
    EXPECT_FALSE((*ended)->signal.has_value());
    // Gone from the display before the next one opens.
    for (int i = 0; i < 50 && testing::find_window(x.display(), kTitle, 100ms); ++i) {
    }
  }
}

// The application with its errors on its standard output; the child is the
// application itself (the shell execs it), killed when dropped.
process::Child launch_reporting(const std::vector<std::string>& env) {
  auto child = process::spawn({"/bin/sh", {"-c", "exec \"$0\" 2>&1", OSTREL_APP_PATH}, env, true, false});
  EXPECT_TRUE(child.has_value());
  return std::move(*child);
}

// The last error a program printed once its window was closed from outside,
// or why there is none: it should end on its own at once, with status 1.
std::string error_after_close(process::Child& child) {
  // Far more than the ending takes, on a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto out = child.read_stdout_until(1 << 16, deadline);
  if (!out) return "still running 20 s after its window was closed (" + out.error().message + ")";
  auto ended = child.wait_until(deadline + 5s);
  if (!ended) return ended.error().message;
  if (!ended->has_value()) return "its output ended, but not the program";
  if ((*ended)->code != 1 || out->find("X Error") != std::string::npos) {
    return "status " + std::to_string((*ended)->code.value_or(-1)) + ": " + *out;
  }
  const auto last = out->rfind("Error: ");
  return last == std::string::npos ? "no error: " + *out : out->substr(last);
}

constexpr const char* kClosedFromOutside = "Error: The window was closed by another program\n";

// A window destroyed by another program ends the process as a lost display
// does: with the reason and at once, whatever its other threads are doing.
TEST_F(WindowTest, AWindowClosedFromOutsideEndsTheProgramWithAnError) {
  process::Child child = launch_reporting(app_env(x.display(), tmp.path()));
  const auto w = testing::find_window(x.display(), kTitle, kAppStart);
  ASSERT_TRUE(w.has_value());
  shot_when(x.display(), *w, 0, 400, hex(ui::palette::border), 3, {});
  testing::run_on(x.display(), {"/usr/bin/xdotool", "windowclose", w->id});
  EXPECT_EQ(error_after_close(child), kClosedFromOutside);
}

// Also after the window was resized by its edge, which moves and resizes
// it while the graphics driver makes new buffers for each size, and also
// while it is hidden, when nothing the program does touches it.
TEST_F(WindowTest, AWindowResizedOrHiddenThenClosedFromOutsideEndsTheProgram) {
  for (const bool hidden : {false, true}) {
    for (int round = 0; round < (hidden ? 1 : 3); ++round) {
      SCOPED_TRACE(hidden ? "hidden" : "resized, round " + std::to_string(round));
      process::Child child = launch_reporting(app_env(x.display(), tmp.path()));
      const auto w = testing::find_window(x.display(), kTitle, kAppStart);
      ASSERT_TRUE(w.has_value());
      shot_when(x.display(), *w, 0, 400, hex(ui::palette::border), 3, {});
      if (hidden) {
        testing::run_on(x.display(), {"/usr/bin/xdotool", "windowunmap", "--sync", w->id});
      } else {
        // Two drags of the east edge, out and back.
        for (const int step : {12, -12}) {
          const auto [x0, y0] = window_position(x.display(), w->id);
          int px = x0 + w->width - 3;
          const int py = y0 + 400;
          xdotool_settled(x.display(), {"mousemove", std::to_string(px), std::to_string(py)});
          xdotool_settled(x.display(), {"mousedown", "1"});
          for (int i = 0; i < 10; ++i) {
            px += step;
            testing::run_on(x.display(), {"/usr/bin/xdotool", "mousemove", std::to_string(px), std::to_string(py)});
            std::this_thread::sleep_for(20ms);
          }
          xdotool_settled(x.display(), {"mouseup", "1"});
        }
      }
      testing::run_on(x.display(), {"/usr/bin/xdotool", "windowclose", w->id});
      EXPECT_EQ(error_after_close(child), kClosedFromOutside);
    }
  }
}

// An application that starts a window drag as its title bar does, maximises
// on a key, draws a frame each display refresh while told to, and writes
// down how many frames had been drawn before the one that read each press
// of A.
struct Dragged : window::App {
  std::atomic<bool> quit{false};
  std::atomic<bool> animate{false};
  std::atomic<int> drags{0};
  std::mutex mutex;
  std::vector<std::uint64_t> key_frames;
  bool dragging = false;
  void ui() override {
    if (quit) window::close();
    if (animate) window::request_repaint();
    unseen();
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##dragged", nullptr, ImGuiWindowFlags_NoDecoration);
    // One drag a press, once the pointer moves away while it is held.
    if (!io.MouseDown[0]) {
      dragging = false;
    } else if (!dragging && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
      dragging = true;
      ++drags;
      window::start_drag();
    }
    if (ImGui::IsKeyPressed(SDL_SCANCODE_M, false)) window::toggle_maximised();
    if (ImGui::IsKeyPressed(SDL_SCANCODE_A, false)) {
      std::lock_guard lock(mutex);
      key_frames.push_back(window::frames_drawn());
    }
    ImGui::End();
  }
  std::size_t keys() {
    std::lock_guard lock(mutex);
    return key_frames.size();
  }
};

// A maximised window's title bar dragged under a window manager that keeps
// it where it is holds no input back: while the drag goes on, frames are
// drawn a display refresh apart and each key reaches the toolkit within two
// of them after it was sent, as when nothing is dragged.
TEST_F(WindowTest, AMaximisedWindowDraggedByItsTitleBarHoldsNoKeyBack) {
  testing::Openbox wm(x.display(), tmp.path());
  if (!wm.ok()) GTEST_FAIL() << "openbox could not start";
  Dragged* app = nullptr;
  std::string failure;
  std::vector<std::int64_t> late;
  auto drive = [&] {
    const auto w = testing::find_window(x.display(), "Dragged", 20s);
    if (!w) {
      failure = "no window";
      return;
    }
    const auto xdotool = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "/usr/bin/xdotool");
      testing::run_on(x.display(), args);
    };
    const auto until = [](const std::function<bool()>& done, std::chrono::milliseconds wait = 20s) {
      const auto deadline = std::chrono::steady_clock::now() + wait;
      while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      return done();
    };
    // Keys go to it once the window manager has given it the focus.
    const auto focused = [&] {
      const std::string id = testing::run_on(x.display(), {"/usr/bin/xdotool", "getwindowfocus"});
      return !id.empty() && std::stoul(id) == std::stoul(w->id, nullptr, 16);
    };
    // A click gives it the focus once the window manager has taken it on
    // and placed it.
    const auto clicked = [&] {
      const auto [left, top] = content_place(x.display(), w->id);
      xdotool({"mousemove", std::to_string(left + 100), std::to_string(top + 100), "click", "1"});
      return until(focused, 1s);
    };
    if (!until(clicked)) {
      failure = "the window never had the focus";
      return;
    }
    xdotool({"key", "m"});
    // As the window manager has it: the window hears of it by its next event.
    const auto maximised = [&] {
      const std::string state = testing::run_on(x.display(), {"/usr/bin/xprop", "-id", w->id, "_NET_WM_STATE"});
      return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
             state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
    };
    if (!until(maximised)) {
      failure = "the window was not maximised";
      return;
    }
    const auto [cx, cy] = content_place(x.display(), w->id);
    xdotool({"mousemove", std::to_string(cx + 300), std::to_string(cy + 20)});
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", std::to_string(cx + 340), std::to_string(cy + 40)});
    if (!until([&] { return app->drags.load() == 1; })) {
      failure = "no drag started";
    } else {
      app->animate = true;
      for (int i = 0; i < 12 && failure.empty(); ++i) {
        const std::size_t seen = app->keys();
        xdotool({"key", "--delay", "0", "a"});
        const auto sent = static_cast<std::int64_t>(window::frames_drawn());
        if (!until([&] { return app->keys() > seen; })) {
          failure = "a key never arrived";
          break;
        }
        std::lock_guard lock(app->mutex);
        late.push_back(std::max<std::int64_t>(0, static_cast<std::int64_t>(app->key_frames.back()) - sent));
      }
      app->animate = false;
    }
    xdotool({"mouseup", "1"});
  };
  auto ran = run_driven(x.display(), "Dragged", std::make_unique<Dragged>(), app, drive);
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_EQ(failure, "");
  std::string frames;
  for (const auto f : late) frames += std::to_string(f) + " ";
  EXPECT_TRUE(std::all_of(late.begin(), late.end(), [](std::int64_t f) { return f <= 2; }))
      << "frames drawn between each key's sending and its frame: " << frames;
}

TEST_F(WindowTest, ASelfUpdateToTheBuiltProgramCompletesItsHandshake) {
  namespace su = controller::self_update;
  const fs::path apps = tmp.path() / "Applications";
  const fs::path bundle = apps / "Ostrel Manager.app";
  const fs::path executable = bundle / "Contents" / "MacOS" / "ostrel-updater";
  const fs::path data = tmp.path() / "data";
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  testing::make_bundle(bundle, "old");
  self_process::set_executable_path_for_tests(executable);
  std::ifstream in(OSTREL_APP_PATH, std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), {});
  const std::string app = "Ostrel Application Manager.app/Contents/";
  // Compressed, as published packages are: the program's own bytes hold the
  // zip signatures its reader looks for, which a stored copy would expose.
  // The bundle's launcher gives the built program this display; the handshake
  // variable reaches it through the exec.
  const std::string launcher =
      "#!/bin/sh\nexec env DISPLAY=" + x.display() + " HOME='" + home.string() +
      "' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \"$(dirname \"$0\")/ostrel-manager\"\n";
  testing::write_bytes(tmp.path() / "download.bin",
                       testing::make_zip({{app + "Info.plist", "new"},
                                          {app + "MacOS/ostrel-updater", launcher, false, 0100755},
                                          {app + "MacOS/ostrel-manager", program, true, 0100755}}));
  auto r = su::install_manager_package(tmp.path() / "download.bin", "ostrel-manager-1.2.0.zip", data / "staging", 30s);
  self_process::set_executable_path_for_tests(std::nullopt);
  EXPECT_TRUE(r) << r.error().message;
  EXPECT_EQ(testing::bundle_version(bundle), "new");
  // The new copy's window is open; end it by its own process id.
  const auto w = testing::find_window(x.display(), kTitle, 10s);
  ASSERT_TRUE(w.has_value());
  const std::string pid_text = testing::run_on(x.display(), {"/usr/bin/xprop", "-id", w->id, "_NET_WM_PID"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(pid_text, m, std::regex(R"(= (\d+))")));
  const pid_t pid = std::stoi(m[1]);
  testing::signal_process(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace ostrel
