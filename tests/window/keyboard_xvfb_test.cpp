#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/unicode.hpp"
#include "support/fs_tree.hpp"
#include "support/manager_window.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "ui/state.hpp"

// The keyboard alone on the application's real window under Xvfb, against a
// website of its own: where the focus goes when the control that had it is
// disabled or goes away, sent at a person's pace and fast.
namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct KeyboardOnScreen : testing::ManagerWindowTest {
  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb could not start";
    if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool missing";
  }

  testing::WindowReport report() const { return app->report(); }
  bool running() { return app->running(); }
  // The keys, `delay` ms apart, to the window; waits until the toolkit has
  // been given each of them and the window has drawn what they did. False
  // when it never was.
  bool keys(int delay, const std::vector<std::string>& names) {
    const auto before = report().keys;
    std::vector<std::string> args = {"windowfocus", "--sync", id, "key", "--delay", std::to_string(delay)};
    args.insert(args.end(), names.begin(), names.end());
    xdotool(args);
    const bool given = until([&](const testing::WindowReport& r) { return r.keys >= before + names.size(); }, 20s);
    if (given) app->await_frames();
    return given;
  }
  // Nothing when the window has ended: a shot of a window that is gone waits.
  void shot(const std::string& name) {
    if (!running()) return;
    app->await_frames();
    (void)testing::screenshot_of(x.display(), id, testing::shot_path("focus-" + name));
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
    ASSERT_TRUE(keys(delay, tabs)) << report().keys;
    if (delay == 30) shot("install-during-job");
    EXPECT_TRUE(keys(delay, {"Return", "Return"})) << report().keys;
    EXPECT_TRUE(until([](const testing::WindowReport& r) { return r.installed == 1; }, 30s)) << "never installed";
    EXPECT_TRUE(keys(delay, {"Return"})) << "the window closed";  // on the card's arrow now: its menu opens
    EXPECT_TRUE(running()) << "the window closed";
    EXPECT_TRUE(testing::find_window(x.display(), "Ostrel Manager", 1s));
    if (delay == 30) shot("install-after-job");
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
    // F5 opens the settings, focused on "Close", with a line in the log;
    // Shift+Tab twice is "Log", which opens; then its lines, "Clear log" and
    // "Check for updates".
    const std::size_t before = report().log;
    keys(delay, {"F5"});
    ASSERT_TRUE(until([before](const testing::WindowReport& r) { return r.log > before; }, 10s))
        << "the settings never opened";
    ASSERT_TRUE(keys(delay, {"shift+Tab", "shift+Tab", "Return", "Tab", "Tab", "Tab"})) << report().keys;
    const std::size_t lines = report().log;
    ASSERT_GE(lines, 1u);
    ASSERT_TRUE(keys(delay, {"Return", "Return"})) << report().keys;
    if (delay == 30) shot("check-for-updates");
    ASSERT_TRUE(keys(delay, {"Return", "Return", "space"})) << report().keys;
    EXPECT_GE(report().log, lines);
    // Once the check is done, the log has its new line and all the old ones.
    EXPECT_TRUE(until([&](const testing::WindowReport& r) { return r.log > lines; }, 20s))
        << report().log << " of " << lines;
    EXPECT_TRUE(running());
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
    ASSERT_TRUE(keys(delay, tabs)) << report().keys;
    ASSERT_TRUE(until([](const testing::WindowReport& r) { return r.busy != ui::state::kIdle; }, 10s))
        << "the browser sign-in never began";
    if (delay == 30) shot("browser-wait");
    ASSERT_TRUE(keys(delay, {"Return"})) << report().keys;
    ASSERT_TRUE(until([](const testing::WindowReport& r) { return r.busy == ui::state::kIdle; }, 10s))
        << "the browser sign-in was never cancelled";
    xdotool({"type", "--delay", std::to_string(delay), "demo"});
    EXPECT_TRUE(until([](const testing::WindowReport& r) { return r.user == "demo"; }, 5s))
        << "[" << report().user << "]";
    if (delay == 30) shot("browser-cancelled");
    app.reset();
  }
}

// Clicks on a settings switch repeated as fast as a tool sends them (a
// press and a release each, 1 or 5 ms apart): each flips the switch once,
// on the CLAP switch and on the VST3 one, whose first flip also takes it
// off the DAWs' choice.
TEST_F(KeyboardOnScreen, EveryClickOfAQuickRepeatFlipsASettingsSwitch) {
  const fs::path flips = tmp.path() / "flips";
  ASSERT_NO_FATAL_FAILURE(start({"--signed-in", "--flips", flips.string()}));
  const std::size_t logged = report().log;
  keys(30, {"F5"});
  ASSERT_TRUE(until([logged](const testing::WindowReport& r) { return r.log > logged; }, 10s))
      << "the settings never opened";
  const auto flipped = [&] {
    const std::string text = testing::file_text(flips).value_or("0");
    return text.empty() ? 0 : std::stoi(text);
  };
  std::vector<std::string> short_of;
  int sent = 0;
  // Where the dialog places the two switches, in the window.
  for (const auto& [name, y] : {std::pair{"CLAP", "298"}, std::pair{"VST3", "396"}}) {
    xdotool({"mousemove", "--window", id, "340", y});
    for (const int delay : {1, 5}) {
      for (int round = 0; round < 5; ++round) {
        xdotool({"click", "--repeat", "5", "--delay", std::to_string(delay), "1"});
        sent += 5;
        // Each round once the one before has been counted.
        if (!until([&](const testing::WindowReport&) { return flipped() >= sent; }, 10s)) {
          short_of.push_back(std::string(name) + " at " + std::to_string(delay) + " ms: " + std::to_string(flipped()) +
                             " of " + std::to_string(sent));
          sent = flipped();
        }
      }
    }
  }
  EXPECT_TRUE(short_of.empty()) << short_of.front();
  EXPECT_EQ(flipped(), sent);
}

// What has been typed into the file at `path` so far.
std::string typed_text(const fs::path& path) { return testing::file_text(path).value_or(""); }

// Waits until `path` holds `wanted`, or, where a letter was lost, has
// stopped changing for a moment (a bound past the last character's delay),
// and returns what it holds.
std::string settled_text(const fs::path& path, const std::string& wanted) {
  std::string last = typed_text(path);
  auto still_since = std::chrono::steady_clock::now();
  const auto deadline = still_since + 10s;
  while (last != wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    std::string now = typed_text(path);
    if (now != last) {
      last = std::move(now);
      still_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still_since > 800ms) {
      break;
    }
  }
  return last;
}

// A text read while it is being written may end in part of a character,
// which counts as one that is not there.
std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) out.push_back(unicode::next_scalar(utf8, i));
  return out;
}

// How many characters of `sent` are missing from `got`, in order: a letter
// dropped and one read as another both count.
std::size_t lost(const std::string& sent, const std::string& got) {
  const std::u32string a = code_points(sent), b = code_points(got);
  std::vector<std::size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
  for (char32_t ca : a) {
    for (std::size_t j = 0; j < b.size(); ++j) next[j + 1] = ca == b[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
    row.swap(next);
  }
  return a.size() - row[b.size()];
}

// Keeps this thread, whatever it starts from now on and the threads of the
// process `server` on the first two processors this one may use; the
// calling thread gets its own back when dropped.
class OnTwoProcessors {
 public:
  explicit OnTwoProcessors(int server) {
    CPU_ZERO(&before_);
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    pinned_ = ::sched_setaffinity(0, sizeof two, &two) == 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(server) + "/task", ec)) {
      (void)::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof two, &two);
    }
  }
  ~OnTwoProcessors() {
    if (pinned_) (void)::sched_setaffinity(0, sizeof before_, &before_);
  }
  OnTwoProcessors(const OnTwoProcessors&) = delete;
  OnTwoProcessors& operator=(const OnTwoProcessors&) = delete;
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t before_;
  bool pinned_ = false;
};

// Letters the keyboard's layout lacks, typed as input methods and on-screen
// keyboards type them: the sender maps each to a spare key, presses it and
// maps the key back at once. Into the CLAP folder field and into a bare SDL
// window on the same display, in turn, at three paces (the fastest twice),
// with the catalogue the real program shows behind the dialog, under a
// window manager, with the server, the sender and both windows sharing two
// processors: over all the rounds the application's window loses no more
// than the bare one.
// Before, a frame's buffer swap held the one connection both threads read,
// and SDL reread the whole mapping for every notice before it looked the
// press up: a letter was looked up after its key had been mapped to the
// next.
TEST_F(KeyboardOnScreen, LettersTypedThroughRemappedKeysArriveAsInABareWindow) {
  const OnTwoProcessors two(x.pid());
  ASSERT_TRUE(two.pinned());
  testing::Openbox wm(x.display(), tmp.path());
  if (!wm.ok()) GTEST_FAIL() << "openbox could not start";
  const fs::path ours_typed = tmp.path() / "typed", bare_typed = tmp.path() / "bare-typed";
  // The catalogue behind the dialog as the local website's: each frame
  // draws its cards as the real program draws them.
  ASSERT_NO_FATAL_FAILURE(start({"--signed-in", "--typed", ours_typed.string(), "--release", "tamsel", "Ostrel Tamsel",
                                 "1.1.0", "stable", "--release", "brume", "Ostrel Brume", "2.0.0", "stable",
                                 "--release", "farrow", "Ostrel Farrow", "3.0.0", "stable"}));
  const std::size_t logged = report().log;
  keys(30, {"F5"});
  ASSERT_TRUE(until([logged](const testing::WindowReport& r) { return r.log > logged; }, 10s))
      << "the settings never opened";
  const fs::path bare_focuses = tmp.path() / "bare-focuses";
  auto bare = process::spawn({OSTREL_PROGRAM_BARE_TEXT_WINDOW,
                              {"Bare", bare_typed.string(), bare_focuses.string()},
                              {"DISPLAY=" + x.display(), "HOME=" + tmp.path().string(), "PATH=/usr/bin:/bin"},
                              false,
                              true});
  ASSERT_TRUE(bare) << bare.error().message;  // dropped, it is killed and reaped
  const auto bare_window = testing::find_window(x.display(), "Bare", 20s);
  ASSERT_TRUE(bare_window);
  // Clear of the CLAP folder field.
  xdotool({"windowmove", "--sync", bare_window->id, "0", "0"});

  const std::string text = "/tmp/Плагины/Καλημέρα/שלום/مرحبا/插件夹";
  std::vector<std::string> results;
  std::size_t ours_total = 0, bare_total = 0;
  // Twice at the fastest pace, where a letter is at times looked up late by
  // either window on a loaded machine.
  for (const int delay : {50, 50, 150, 300}) {
    xdotool({"windowactivate", "--sync", id});
    xdotool({"mousemove", "--window", id, "530", "343", "click", "1"});
    ASSERT_TRUE(keys(30, {"ctrl+a", "BackSpace"})) << report().keys;
    ASSERT_EQ(typed_text(ours_typed), "") << "the CLAP folder field did not take the keys";
    // A press for each letter: what the window made of them is in the field
    // once it has been given them all.
    const auto pressed = report().keys;
    xdotool({"type", "--delay", std::to_string(delay), text});
    const std::size_t letters = code_points(text).size();
    (void)until([&](const testing::WindowReport& r) { return r.keys >= pressed + letters; }, 20s);
    app->await_frames();
    const std::string ours = typed_text(ours_typed);
    if (delay == 50) shot("typed-through-remapped-keys");

    const std::size_t focused = typed_text(bare_focuses).size();
    xdotool({"windowactivate", "--sync", bare_window->id});
    ASSERT_TRUE(until([&](const testing::WindowReport&) { return typed_text(bare_focuses).size() > focused; }, 10s))
        << "the bare window never had the focus";
    const std::string before = typed_text(bare_typed);
    xdotool({"type", "--delay", std::to_string(delay), text});
    const std::string theirs = settled_text(bare_typed, before + text).substr(before.size());

    const std::size_t ours_lost = lost(text, ours), bare_lost = lost(text, theirs);
    results.push_back(std::to_string(delay) + " ms: lost " + std::to_string(ours_lost) + " (\"" + ours +
                      "\"), bare window " + std::to_string(bare_lost) + " (\"" + theirs + "\")");
    ours_total += ours_lost;
    bare_total += bare_lost;
  }
  // Summed over the rounds: one round alone says little where the
  // scheduler makes either lose a letter now and then, while a window that
  // looks letters up later than the bare one loses more in every round.
  // One letter of the whole is allowed for that chance.
  std::string all;
  for (const std::string& line : results) all += line + "\n";
  std::cout << all;
  EXPECT_LE(ours_total, bare_total + 1) << all;
}

// Enter in the password field signs in; Enter again 0.6 or 1 s later, meant
// for the form, finds the catalogue: the focus lands on the first product's
// arrow and nothing is installed.
TEST_F(KeyboardOnScreen, EnterAgainAfterAKeyboardSignInInstallsNothing) {
  for (const int later : {600, 1000}) {
    SCOPED_TRACE(later);
    start({"--release", "brume", "Brume", "2.0", "stable"});
    const std::size_t logged = report().log;
    // The title bar's four, then the user name.
    keys(30, repeated("Tab", 5));
    xdotool({"type", "--delay", "30", "demo"});
    keys(30, {"Tab"});
    xdotool({"type", "--delay", "30", "pw"});
    keys(later, {"Return", "Return"});
    // Signed in, with the catalogue shown.
    ASSERT_TRUE(until([logged](const testing::WindowReport& r) { return r.log >= logged + 2; }, 20s)) << report().log;
    EXPECT_FALSE(until([](const testing::WindowReport& r) { return r.installed > 0; }, 3s)) << "installed";
    if (later == 600) shot("signed-in-by-keyboard");
    EXPECT_TRUE(running());
    app.reset();
    fs::remove_all(tmp.path() / "data");
    fs::remove_all(tmp.path() / "clap");
  }
}

// Signed out by the mouse, the user-name field has the focus without a ring
// and takes what is typed next.
TEST_F(KeyboardOnScreen, TypingAfterASignOutByMouseGoesIntoTheUserName) {
  start({"--signed-in", "--release", "brume", "Brume", "2.0", "stable"});
  const std::size_t logged = report().log;
  // "Settings" in the title bar, then the dialog's "Sign out".
  xdotool({"mousemove", "--window", id, "52", "24", "click", "1"});
  app->await_frames();
  xdotool({"mousemove", "--window", id, "555", "537", "click", "1"});
  ASSERT_TRUE(until([logged](const testing::WindowReport& r) { return r.log > logged; }, 10s)) << "not signed out";
  app->await_frames();
  xdotool({"type", "--delay", "30", "abc"});
  EXPECT_TRUE(until([](const testing::WindowReport& r) { return r.user == "abc"; }, 5s)) << "[" << report().user << "]";
  shot("typed-after-sign-out");
}

}  // namespace
}  // namespace ostrel
