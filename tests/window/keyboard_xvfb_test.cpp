#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

// The keyboard alone on the application's real window under Xvfb, against a
// website of its own: where the focus goes when the control that had it is
// disabled or goes away, sent at a person's pace and fast.
namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Kept for a person to look at: beside the test, or in OSTREL_SCREENSHOT_DIR.
fs::path focus_shot(const std::string& name) {
  const char* dir = std::getenv("OSTREL_SCREENSHOT_DIR");
  return fs::path(dir && *dir ? dir : fs::temp_directory_path().c_str()) / ("focus-" + name + ".png");
}

// What manager_window reports after each frame.
struct Reported {
  unsigned long long frames = 0;
  int ready = 0, fallbacks = -1, kept = 0;
  std::size_t log = 0, installed = 0;
  std::string user;
};

struct KeyboardOnScreen : ::testing::Test {
  testing::Xvfb x;
  testing::TempDir tmp;
  std::optional<process::Child> app;
  std::string id;

  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "Xvfb could not start";
    if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool missing";
  }
  void TearDown() override {
    if (app) {
      app->kill();
      (void)app->wait();
    }
  }

  Reported report() const {
    for (int attempt = 0; attempt < 3; ++attempt) {
      Reported r;
      std::ifstream in(tmp.path() / "report");
      if (in >> r.frames >> r.ready >> r.fallbacks >> r.kept >> r.log >> r.installed) {
        std::string rest;
        std::getline(in, rest);
        const auto open = rest.find('['), close = rest.rfind(']');
        if (open != std::string::npos && close != std::string::npos) {
          r.user = rest.substr(open + 1, close - open - 1);
          r.user.erase(r.user.find_last_not_of(' ') + 1);
        }
        return r;
      }
      std::this_thread::sleep_for(5ms);
    }
    return {};
  }
  bool running() {
    const auto ended = app->try_wait();
    return ended && !*ended;
  }
  // Starts the window and waits until its view has arrived.
  void start(std::vector<std::string> extra) {
    const fs::path data = tmp.path() / "data";
    fs::create_directories(data);
    fs::remove(tmp.path() / "report");  // an earlier run's
    std::vector<std::string> args = {(tmp.path() / "report").string(), data.string(), (tmp.path() / "clap").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = process::spawn({OSTREL_PROGRAM_MANAGER_WINDOW,
                                 args,
                                 {"DISPLAY=" + x.display(), "HOME=" + tmp.path().string(), "PATH=/usr/bin:/bin",
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"},
                                 false,
                                 true});
    ASSERT_TRUE(child) << child.error().message;
    app = std::move(*child);
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!report().ready && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(running()) << "manager_window ended before its view arrived";
      if (report().frames > 0) testing::signal_process(app->pid(), SIGUSR1);
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(report().ready) << "the view never arrived";
    const auto shown = testing::find_window(x.display(), "Ostrel Manager", 20s);
    ASSERT_TRUE(shown);
    id = shown->id;
    // The pointer away from every control.
    xdotool({"mousemove", "1590", "990"});
  }
  void xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/xdotool");
    (void)testing::run_on(x.display(), args);
  }
  // The keys, `delay` ms apart, to the window.
  void keys(int delay, const std::vector<std::string>& names) const {
    std::vector<std::string> args = {"windowfocus", "--sync", id, "key", "--delay", std::to_string(delay)};
    args.insert(args.end(), names.begin(), names.end());
    xdotool(args);
  }
  // Waits up to `wait` for the report to say so; no longer once the window
  // has ended.
  template <class Pred>
  bool until(Pred pred, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred(report())) return true;
      if (!running()) break;
      testing::signal_process(app->pid(), SIGUSR1);
      std::this_thread::sleep_for(50ms);
    }
    return pred(report());
  }
  // Nothing when the window has ended: a shot of a window that is gone waits.
  void shot(const std::string& name) {
    if (!running()) return;
    testing::signal_process(app->pid(), SIGUSR1);
    std::this_thread::sleep_for(300ms);
    (void)testing::screenshot_of(x.display(), id, focus_shot(name));
  }
};

std::vector<std::string> repeated(const std::string& key, int times) { return std::vector<std::string>(times, key); }

// Settings, the website, the three window commands, then the first card's
// Install: the Manager's own card has only a disabled one.
constexpr int kTabsToInstall = 6;

// Enter on Install, then Enter again while the job runs: the focus stays on
// the card, never on "Close window"; the product is installed and the window
// still open.
TEST_F(KeyboardOnScreen, EnterOnInstallThenEnterAgainInstallsAndKeepsTheWindowOpen) {
  for (const int delay : {30, 1}) {
    SCOPED_TRACE(delay);
    start({"--signed-in", "--release", "brume", "Brume", "2.0", "stable", "--slow-download", "1500"});
    auto tabs = repeated("Tab", kTabsToInstall);
    tabs.push_back("Return");
    keys(delay, tabs);
    std::this_thread::sleep_for(300ms);
    if (delay == 30) shot("install-during-job");
    keys(delay, {"Return", "Return"});
    EXPECT_TRUE(until([](const Reported& r) { return r.installed == 1; }, 30s)) << "never installed";
    keys(delay, {"Return"});  // on the card's arrow now: its menu opens
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(running()) << "the window closed";
    EXPECT_TRUE(testing::find_window(x.display(), "Ostrel Manager", 1s));
    if (delay == 30) shot("install-after-job");
    app->kill();
    (void)app->wait();
    app.reset();
    fs::remove_all(tmp.path() / "data");
    fs::remove_all(tmp.path() / "clap");
  }
}

// Enter on "Check for updates", and Enter again while the slow website has
// not answered: the button keeps the focus and the log keeps its lines.
TEST_F(KeyboardOnScreen, EnterEnterOnCheckForUpdatesKeepsTheLog) {
  for (const int delay : {30, 1}) {
    SCOPED_TRACE(delay);
    start({"--signed-in", "--release", "brume", "Brume", "2.0", "stable", "--log", "Earlier line", "--slow-manifest",
           "1500"});
    // F5 opens the settings, focused on "Close"; Shift+Tab twice is "Log", which
    // opens; then "Clear log" and "Check for updates".
    keys(delay, {"F5"});
    std::this_thread::sleep_for(500ms);
    keys(delay, {"shift+Tab", "shift+Tab", "Return", "Tab", "Tab"});
    std::this_thread::sleep_for(300ms);
    const std::size_t lines = report().log;
    ASSERT_GE(lines, 1u);
    keys(delay, {"Return", "Return"});
    std::this_thread::sleep_for(300ms);
    if (delay == 30) shot("check-for-updates");
    keys(delay, {"Return", "Return", "space"});
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(report().log, lines);
    // Once the check is done, the log has its new line and all the old ones.
    EXPECT_TRUE(until([&](const Reported& r) { return r.log > lines; }, 20s)) << report().log << " of " << lines;
    EXPECT_TRUE(running());
    app->kill();
    (void)app->wait();
    app.reset();
  }
}

// The browser sign-in waits with its Cancel; Cancel by the keyboard brings
// the form back with the user-name field focused, and typing goes into it.
TEST_F(KeyboardOnScreen, AfterCancellingTheBrowserSignInTypingGoesIntoTheUserName) {
  for (const int delay : {30, 1}) {
    SCOPED_TRACE(delay);
    start({});
    // The title bar's four, the two fields and "Sign in": "Sign in with browser".
    auto tabs = repeated("Tab", 8);
    tabs.push_back("Return");
    keys(delay, tabs);
    std::this_thread::sleep_for(1s);
    if (delay == 30) shot("browser-wait");
    keys(delay, {"Return"});
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", std::to_string(delay), "demo"});
    EXPECT_TRUE(until([](const Reported& r) { return r.user == "demo"; }, 5s)) << "[" << report().user << "]";
    if (delay == 30) shot("browser-cancelled");
    app->kill();
    (void)app->wait();
    app.reset();
  }
}

}  // namespace
}  // namespace ostrel
