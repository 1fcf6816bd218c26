#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/child.hpp"
#include "support/fs_tree.hpp"
#include "support/manager_window.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

// Text on the application's real window under Xvfb as people type it: in
// other keyboard layouts, and through an input method that commits text
// without a key.
namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path shot_path(const std::string& name) {
  const char* dir = std::getenv("OSTREL_SCREENSHOT_DIR");
  return fs::path(dir && *dir ? dir : fs::temp_directory_path().c_str()) / ("text-" + name + ".png");
}

// The window's input thread's voluntary sleeps so far: each is a wake-up.
long input_wakeups(pid_t pid) {
  long total = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string thread;
    std::getline(comm, thread);
    if (thread != "input") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

struct TextOnScreen : ::testing::Test {
  testing::Xvfb x;
  testing::TempDir tmp;
  std::optional<testing::ManagerWindow> app;  // killed and reaped when dropped
  std::string id;

  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb could not start";
    ASSERT_TRUE(fs::exists("/usr/bin/xdotool")) << "xdotool missing";
    ASSERT_TRUE(fs::exists("/usr/bin/setxkbmap")) << "setxkbmap missing";
  }

  // The window, signed out: the sign-in form, whose user name the report shows.
  void start(const std::vector<std::string>& env = {}) {
    const fs::path data = tmp.path() / "data";
    fs::create_directories(data);
    std::string why;
    app = testing::ManagerWindow::start(OSTREL_PROGRAM_MANAGER_WINDOW, x.display(), tmp.path(),
                                        {data.string(), (tmp.path() / "clap").string()}, why, env);
    ASSERT_TRUE(app) << why;
    const auto shown = testing::find_window(x.display(), "Ostrel Manager", 20s);
    ASSERT_TRUE(shown);
    id = shown->id;
    xdotool({"mousemove", "1590", "990"});  // away from every control
  }
  void xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/xdotool");
    (void)testing::run_on(x.display(), args);
  }
  void keys(const std::vector<std::string>& names, int delay = 30) const {
    std::vector<std::string> args = {"windowfocus", "--sync", id, "key", "--delay", std::to_string(delay)};
    args.insert(args.end(), names.begin(), names.end());
    xdotool(args);
  }
  void type(const std::string& text) const { xdotool({"type", "--delay", "30", text}); }
  void layout(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/setxkbmap"};
    argv.insert(argv.end(), args.begin(), args.end());
    (void)testing::run_on(x.display(), argv);
  }
  // The title bar's four, then the user name.
  void focus_user_name() const { keys({"Tab", "Tab", "Tab", "Tab", "Tab"}); }
  // Waits up to `wait` for the user name to read `text`; `wake` asks the
  // window for frames meanwhile, which an idle window draws only for input.
  bool user_reads(const std::string& text, std::chrono::milliseconds wait, bool wake = true) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (app->report().user == text) return true;
      if (!app->running()) return false;
      if (wake) app->wake();
      std::this_thread::sleep_for(50ms);
    }
    return app->report().user == text;
  }
};

// The shortcut keys of one layout, by the name xdotool presses.
struct Layout {
  std::vector<std::string> setxkbmap;
  std::string select_all, copy, paste, undo;
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {{"de"}, "ctrl+a", "ctrl+c", "ctrl+v", "ctrl+z"},
      {{"fr"}, "ctrl+a", "ctrl+c", "ctrl+v", "ctrl+z"},
      {{"us", "-variant", "dvorak"}, "ctrl+a", "ctrl+c", "ctrl+v", "ctrl+z"},
      // No Latin letters: the keys where A, C, V and Z are.
      {{"ru"}, "ctrl+Cyrillic_ef", "ctrl+Cyrillic_es", "ctrl+Cyrillic_em", "ctrl+Cyrillic_ya"},
  };
  return all;
}

std::string name_of(const Layout& l) {
  std::string name;
  for (const auto& part : l.setxkbmap) name += part + " ";
  return name;
}

// Select all and type over, undo, copy and paste in the focused user name.
void edit_with_shortcuts(TextOnScreen& t, const Layout& l) {
  t.keys({l.select_all});
  t.type("abc");
  ASSERT_TRUE(t.user_reads("abc", 5s)) << "select all, then typing: [" << t.app->report().user << "]";
  t.keys({l.undo});
  EXPECT_TRUE(t.user_reads("ab", 5s)) << "undo: [" << t.app->report().user << "]";
  t.keys({l.select_all, l.copy, "End", l.paste});
  EXPECT_TRUE(t.user_reads("abab", 5s)) << "copy and paste: [" << t.app->report().user << "]";
}

// Ctrl+A, C, V and Z by the letter the layout gives the key, as other
// desktop programs take them; by the key's place where the layout has no
// Latin letters. A layout set before the start, and one switched to while
// the window runs.
TEST_F(TextOnScreen, ShortcutsFollowTheLetterOfTheLayout) {
  for (const Layout& l : layouts()) {
    SCOPED_TRACE("set before the start: " + name_of(l));
    layout(l.setxkbmap);
    start();
    focus_user_name();
    edit_with_shortcuts(*this, l);
    app.reset();
  }
  layout({"us"});
  start();
  focus_user_name();
  for (const Layout& l : layouts()) {
    SCOPED_TRACE("switched to while running: " + name_of(l));
    layout(l.setxkbmap);
    // The window hears of a new mapping once its notices have paused (100 ms).
    std::this_thread::sleep_for(400ms);
    edit_with_shortcuts(*this, l);
  }
  layout({"us"});
}

// A private session bus with the stand-in input method on it.
struct InputMethod {
  std::optional<process::Child> bus, method;
  fs::path log;
  std::string address;

  bool start(const fs::path& dir, const std::string& display, std::string& why) {
    address = "unix:path=" + (dir / "bus").string();
    auto daemon = process::spawn({"/usr/bin/dbus-daemon",
                                  {"--session", "--nofork", "--nopidfile", "--address=" + address},
                                  {"PATH=/usr/bin:/bin"},
                                  false,
                                  false});
    if (!daemon) {
      why = daemon.error().message;
      return false;
    }
    bus = std::move(*daemon);
    for (int i = 0; i < 200 && !fs::exists(dir / "bus"); ++i) std::this_thread::sleep_for(25ms);
    log = dir / "ime.log";
    auto stand_in = process::spawn({OSTREL_PROGRAM_IME_STAND_IN,
                                    {log.string(), "/probe"},
                                    {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + address},
                                    false,
                                    false});
    if (!stand_in) {
      why = stand_in.error().message;
      return false;
    }
    method = std::move(*stand_in);
    if (!said("ready", 10s)) {
      why = "the stand-in input method never owned its name: " + testing::file_text(log).value_or("");
      return false;
    }
    return true;
  }
  // The last line of the log that starts with `what`, waiting up to `wait`.
  std::optional<std::string> said(const std::string& what, std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
      std::istringstream lines(testing::file_text(log).value_or(""));
      std::optional<std::string> last;
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(what)) last = line;
      }
      if (last) return last;
      std::this_thread::sleep_for(25ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }
  void commit() const { testing::signal_process(method->pid(), SIGUSR1); }
};

// Text the input method commits without a key (a candidate picked with the
// mouse, an on-screen keyboard) shows in the focused field at once, with no
// further input; the method is told where the field is, so its candidates
// stand beside it. An idle window sleeps, with a field focused or not.
TEST_F(TextOnScreen, AnInputMethodsCommitShowsWithoutFurtherInput) {
  InputMethod method;
  std::string why;
  ASSERT_TRUE(method.start(tmp.path(), x.display(), why)) << why;
  start({"DBUS_SESSION_BUS_ADDRESS=" + method.address, "SDL_IM_MODULE=fcitx"});
  ASSERT_TRUE(method.said("CreateInputContext", 0ms)) << "the window never asked the input method for a context";
  const auto window = testing::find_window(x.display(), "Ostrel Manager", 5s);
  ASSERT_TRUE(window);

  // No field takes text: the window sleeps.
  std::this_thread::sleep_for(500ms);
  long before = input_wakeups(app->child().pid());
  std::this_thread::sleep_for(2s);
  EXPECT_LE(input_wakeups(app->child().pid()) - before, 15) << "woken with no field taking text";
  EXPECT_EQ(app->report().user, "");

  focus_user_name();
  const auto caret = method.said("cursor", 5s);
  EXPECT_TRUE(caret) << "the input method was never told where the field is";
  if (caret) {
    int cx = 0, cy = 0, cw = 0, ch = 0;
    std::istringstream(caret->substr(7)) >> cx >> cy >> cw >> ch;
    // In the window, below the title bar, and a line of text high.
    EXPECT_GT(cx, window->x);
    EXPECT_LT(cx, window->x + window->width);
    EXPECT_GT(cy, window->y + 40);
    EXPECT_LT(cy, window->y + window->height);
    EXPECT_GE(ch, 10);
  }

  // The field focused and the method quiet: still asleep.
  std::this_thread::sleep_for(500ms);
  before = input_wakeups(app->child().pid());
  std::this_thread::sleep_for(2s);
  EXPECT_LE(input_wakeups(app->child().pid()) - before, 15) << "woken with nothing to read";

  method.commit();
  // No wake, no key, no pointer motion: the commit alone shows.
  EXPECT_TRUE(user_reads("/probe", 3s, false)) << "[" << app->report().user << "]";
  (void)testing::screenshot(x.display(), shot_path("input-method-candidates"));
}

}  // namespace
}  // namespace ostrel
