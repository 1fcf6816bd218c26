#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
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

// The window signed out (`start` with no arguments): the sign-in form,
// whose user name the report shows.
struct TextOnScreen : testing::ManagerWindowTest {
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb could not start";
    ASSERT_TRUE(fs::exists("/usr/bin/xdotool")) << "xdotool missing";
    ASSERT_TRUE(fs::exists("/usr/bin/setxkbmap")) << "setxkbmap missing";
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
  // The window's input thread's wake-ups and processor time so far.
  long input_wakeups() { return testing::thread_wakeups(app->child().pid(), "input"); }
  long input_ticks() { return testing::thread_ticks(app->child().pid(), "input"); }
  // Waits up to `wait` for the user name to read `text`; `wake` asks the
  // window for frames meanwhile, which an idle window draws only for input.
  bool user_reads(const std::string& text, std::chrono::milliseconds wait, bool wake = true) {
    return until([&](const testing::WindowReport& r) { return r.user == text; }, wait, wake);
  }
};

// The shortcut keys of one layout, by the name xdotool presses, and a word
// of three letters the layout has keys for: no key is remapped to type it.
struct KeyboardLayout {
  std::vector<std::string> setxkbmap;
  std::string select_all, copy, paste, undo;
  std::string word, undone;  // and without its last letter
};

const std::vector<KeyboardLayout>& layouts() {
  static const std::vector<KeyboardLayout> all = {
      {{"de"}, "ctrl+a", "ctrl+c", "ctrl+v", "ctrl+z", "abc", "ab"},
      {{"fr"}, "ctrl+a", "ctrl+c", "ctrl+v", "ctrl+z", "abc", "ab"},
      {{"us", "-variant", "dvorak"}, "ctrl+a", "ctrl+c", "ctrl+v", "ctrl+z", "abc", "ab"},
      // No Latin letters: the keys where A, C, V and Z are.
      {{"ru"}, "ctrl+Cyrillic_ef", "ctrl+Cyrillic_es", "ctrl+Cyrillic_em", "ctrl+Cyrillic_ya", "фыв", "фы"},
  };
  return all;
}

std::string name_of(const KeyboardLayout& l) {
  std::string name;
  for (const auto& part : l.setxkbmap) name += part + " ";
  return name;
}

// Select all and type over, undo, copy and paste in the focused user name.
void edit_with_shortcuts(TextOnScreen& t, const KeyboardLayout& l) {
  t.keys({l.select_all});
  t.type(l.word);
  ASSERT_TRUE(t.user_reads(l.word, 5s)) << "select all, then typing: [" << t.app->report().user << "]";
  t.keys({l.undo});
  EXPECT_TRUE(t.user_reads(l.undone, 5s)) << "undo: [" << t.app->report().user << "]";
  t.keys({l.select_all, l.copy, "End", l.paste});
  EXPECT_TRUE(t.user_reads(l.undone + l.undone, 5s)) << "copy and paste: [" << t.app->report().user << "]";
}

// The window hears of a new mapping once its notices have paused: select
// all and the word, again until the toolkit has been given those keys at a
// moment the field then read the word alone.
bool hears_layout(TextOnScreen& t, const KeyboardLayout& l) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // A press for the shortcut and one for each letter.
  const auto presses = static_cast<unsigned long long>(
      1 + std::count_if(l.word.begin(), l.word.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  while (std::chrono::steady_clock::now() < deadline) {
    const auto before = t.app->report().keys;
    t.keys({l.select_all});
    t.type(l.word);
    (void)t.until([&](const testing::WindowReport& r) { return r.keys >= before + presses; },
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                  false);
    if (t.app->report().user == l.word) return true;
  }
  return false;
}

// Ctrl+A, C, V and Z by the letter the layout gives the key, as other
// desktop programs take them; by the key's place where the layout has no
// Latin letters. A layout set before the start, and one switched to while
// the window runs.
TEST_F(TextOnScreen, ShortcutsFollowTheLetterOfTheLayout) {
  for (const KeyboardLayout& l : layouts()) {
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
  for (const KeyboardLayout& l : layouts()) {
    SCOPED_TRACE("switched to while running: " + name_of(l));
    layout(l.setxkbmap);
    ASSERT_TRUE(hears_layout(*this, l)) << "select all, then typing: [" << app->report().user << "]";
    edit_with_shortcuts(*this, l);
  }
  layout({"us"});
}

// The address of a private session bus whose socket is dir/"bus".
std::string bus_address(const fs::path& dir) { return "unix:path=" + (dir / "bus").string(); }

// A private session bus at `bus_address(dir)`, once its socket is there.
Result<process::Child> session_bus(const fs::path& dir) {
  auto daemon = process::spawn({"/usr/bin/dbus-daemon",
                                {"--session", "--nofork", "--nopidfile", "--address=" + bus_address(dir)},
                                {"PATH=/usr/bin:/bin"},
                                false,
                                false});
  for (int i = 0; daemon && i < 200 && !fs::exists(dir / "bus"); ++i) std::this_thread::sleep_for(25ms);
  return daemon;
}

// A private session bus with the stand-in input method on it.
struct InputMethod {
  std::optional<process::Child> bus, method;
  fs::path log;
  std::string address;

  bool start(const fs::path& dir, const std::string& display, std::string& why) {
    address = bus_address(dir);
    auto daemon = session_bus(dir);
    if (!daemon) {
      why = daemon.error().message;
      return false;
    }
    bus = std::move(*daemon);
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
  start({}, {"DBUS_SESSION_BUS_ADDRESS=" + method.address, "SDL_IM_MODULE=fcitx"});
  ASSERT_TRUE(method.said("CreateInputContext", 0ms)) << "the window never asked the input method for a context";
  const auto window = testing::find_window(x.display(), "Ostrel Manager", 5s);
  ASSERT_TRUE(window);

  // No field takes text: the window sleeps.
  std::this_thread::sleep_for(500ms);
  long before = input_wakeups();
  std::this_thread::sleep_for(2s);
  EXPECT_LE(input_wakeups() - before, 15) << "woken with no field taking text";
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
  before = input_wakeups();
  const long ticks = input_ticks();
  std::this_thread::sleep_for(2s);
  EXPECT_LE(input_wakeups() - before, 15) << "woken with nothing to read";
  EXPECT_LE(input_ticks() - ticks, 20) << "polling with nothing to read";

  method.commit();
  // No wake, no key, no pointer motion: the commit alone shows.
  EXPECT_TRUE(user_reads("/probe", 3s, false)) << "[" << app->report().user << "]";
  (void)testing::screenshot(x.display(), testing::shot_path("text-input-method-candidates"));
}

// Output of dbus-send on the bus at `address`.
std::string dbus_send(const std::string& address, std::vector<std::string> args) {
  args.insert(args.begin(), "--bus=" + address);
  auto child = process::spawn({"/usr/bin/dbus-send", args, {"PATH=/usr/bin:/bin"}, true, false});
  if (!child) return {};
  auto out = child->read_stdout_until(1 << 16, std::chrono::steady_clock::now() + 10s);
  (void)child->wait_until(std::chrono::steady_clock::now() + 10s);
  return out.value_or("");
}

// On a session bus where no input method answers, SDL still keeps a
// connection, which it never reads: a message sent to it does not wake the
// window without end while a field is focused.
TEST_F(TextOnScreen, AFieldOnABusWithoutAnInputMethodSleeps) {
  const std::string address = bus_address(tmp.path());
  auto bus = session_bus(tmp.path());
  ASSERT_TRUE(bus) << bus.error().message;
  start({}, {"DBUS_SESSION_BUS_ADDRESS=" + address});
  focus_user_name();
  type("demo");
  ASSERT_TRUE(user_reads("demo", 5s)) << "[" << app->report().user << "]";
  // A signal to each connection on the bus but the bus's own: the window's.
  const std::string names = dbus_send(address, {"--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.ListNames"});
  int sent = 0;
  for (std::size_t at = names.find("\":1."); at != std::string::npos; at = names.find("\":1.", at + 1)) {
    const std::string name = names.substr(at + 1, names.find('"', at + 1) - at - 1);
    (void)dbus_send(address, {"--type=signal", "--dest=" + name, "/probe", "org.example.Probe.Poke"});
    ++sent;
  }
  EXPECT_GT(sent, 0) << names;
  std::this_thread::sleep_for(500ms);
  const long before = input_wakeups();
  const long ticks = input_ticks();
  std::this_thread::sleep_for(2s);
  EXPECT_LE(input_wakeups() - before, 15);
  // Polling without end took all of the 2 s (200 ticks).
  EXPECT_LE(input_ticks() - ticks, 20);
}

}  // namespace
}  // namespace ostrel
