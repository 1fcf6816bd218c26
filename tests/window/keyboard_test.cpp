#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/dialog_driver.hpp"
#include "support/headless.hpp"
#include "ui/app.hpp"
#include "ui/panels/card.hpp"
#include "ui/panels/list.hpp"
#include "ui/panels/log.hpp"
#include "ui/panels/login.hpp"
#include "ui/panels/settings.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/focus.hpp"
#include "ui/widgets/kit.hpp"
#include "ui/widgets/titlebar.hpp"
#include "ui/widgets/toggle.hpp"

// The keyboard alone: Tab and Shift+Tab through every widget of the view on
// top, Space and Enter to press, Escape in a field.
namespace ostrel::ui {
namespace {

using events::Action;
using ostrel::testing::Headless;
namespace kit = widgets::kit;

// A window of our own at the origin, `body` drawn in it.
void in_window(const std::function<void()>& body) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1280, 800));
  ImGui::Begin("##keys", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  ImGui::SetCursorScreenPos(ImVec2(100, 100));
  body();
  ImGui::End();
}

// Frames of `draw`, keys pressed and released between them; the widgets each
// frame recorded.
struct Keyboard {
  Headless ui;
  std::function<void()> draw;
  std::vector<kit::Node> nodes;

  void frame() {
    ui.bare_frame([&] {
      draw();
      nodes = kit::nodes();
    });
  }
  // Draws with `d` from now on, two frames so that it settles.
  void start(std::function<void()> d) {
    draw = std::move(d);
    frame();
    frame();
  }
  // `body` in a window of our own that appears empty first, so that nothing
  // is focused from the start.
  void start_in_window(std::function<void()> body) {
    start([body = std::move(body), drawn = false]() mutable {
      kit::begin_frame();
      in_window([&] {
        if (std::exchange(drawn, true)) body();
      });
    });
  }
  void key(ImGuiKey_ key, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    io.KeysDown[Headless::kKeyBase + key] = true;
    frame();
    io.KeysDown[Headless::kKeyBase + key] = false;
    frame();
    io.KeyShift = false;
  }
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame();
    frame();
  }
  // The first widget labelled `label` that the last frame recorded.
  std::optional<kit::Node> node(std::string_view label) const {
    const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const kit::Node& n) { return n.label == label; });
    return found == nodes.end() ? std::nullopt : std::optional(*found);
  }
  // The label of the widget with keyboard focus; empty for none.
  std::string focused() const {
    std::string label;
    for (const auto& n : nodes) {
      if (n.focused) label = n.label;
    }
    return label;
  }
  // The labels Tab (or Shift+Tab) meets, `count` presses.
  std::vector<std::string> tabs(int count, bool shift = false) {
    std::vector<std::string> met;
    for (int i = 0; i < count; ++i) {
      key(ImGuiKey_Tab, shift);
      met.push_back(focused());
    }
    return met;
  }
};

// The window as the frame loop draws it, without a job runner.
std::unique_ptr<app::ManagerApp> window_app() {
  auto app = app::ManagerApp::create(std::unexpected(Error::local("no runner")));
  app->state().startup_error.reset();
  return app;
}

using Labels = std::vector<std::string>;

TEST(Keyboard, TabGoesThroughTheTitleBarAndTheLoginViewInReadingOrderAndBack) {
  Keyboard k;
  auto app = window_app();
  k.start([&] { app->draw(); });
  EXPECT_EQ(k.focused(), "");
  EXPECT_EQ(k.tabs(9),
            (Labels{"Ostrel Software website", "Minimise window", "Maximise window", "Close window",
                    "Username or email", "Password", "Sign in", "Sign in with browser", "Ostrel Software website"}));
  EXPECT_EQ(k.tabs(2, true), (Labels{"Sign in with browser", "Sign in"}));

  // A field reached by Tab takes what is typed; Escape keeps it.
  EXPECT_EQ(k.tabs(2, true).back(), "Username or email");
  k.type("demo");
  k.key(ImGuiKey_Tab);
  k.type("secret");
  k.key(ImGuiKey_Escape);
  EXPECT_EQ(app->state().username, "demo");
  EXPECT_EQ(app->state().password, "secret");
  EXPECT_EQ(ImGui::GetActiveID(), 0u);
  EXPECT_EQ(k.focused(), "Password");
  EXPECT_EQ(k.tabs(1), Labels{"Sign in"});
}

TEST(Keyboard, AnOpenDialogKeepsTabInsideAndItsSwitchesFlipBySpaceAndEnter) {
  Keyboard k;
  auto app = window_app();
  app->state().signed_in = true;
  app->state().settings_open = true;
  k.start([&] { app->draw(); });
  // It opens on "Close"; the disabled "Default" and the dimmed VST3 row take no focus.
  EXPECT_EQ(k.focused(), "Close");
  const Labels round{"Sign out", "CLAP", "CLAP install folder", "Browse for the CLAP install folder",
                     "VST3",     "Log",  "Check for updates",   "Close"};
  Labels twice = round;
  twice.insert(twice.end(), round.begin(), round.end());
  EXPECT_EQ(k.tabs(16), twice);

  EXPECT_EQ(k.tabs(5).back(), "VST3");
  const bool vst3 = app->state().settings.vst3.enabled;
  k.key(ImGuiKey_Space);
  EXPECT_NE(app->state().settings.vst3.enabled, vst3);
  EXPECT_FALSE(app->state().settings.vst3_auto);
  k.key(ImGuiKey_Enter);
  EXPECT_EQ(app->state().settings.vst3.enabled, vst3);
  EXPECT_EQ(k.focused(), "VST3");
}

// The settings dialog of a signed-in window with a line in its log, the
// Log section opened by the keyboard.
void open_the_log(Keyboard& k, app::ManagerApp& app) {
  app.state().signed_in = true;
  app.state().settings_open = true;
  app.state().push_log(events::LogLevel::Info, "Checked for updates");
  k.start([&app] { app.draw(); });
  for (int i = 0; i < 10 && k.focused() != "Log"; ++i) k.key(ImGuiKey_Tab);
  k.key(ImGuiKey_Enter);
}

// A control that goes away leaves the focus on its neighbour, and a dialog
// that closes gives it back to where it was before: the next Tab goes on from
// there, not from the top.
TEST(Keyboard, TheFocusStaysNearAControlThatGoesAway) {
  {
    SCOPED_TRACE("Clear log");
    Keyboard k;
    auto app = window_app();
    open_the_log(k, *app);
    ASSERT_EQ(k.tabs(2), (Labels{"Log lines", "Clear log"}));
    k.key(ImGuiKey_Enter);
    app->state().log.clear();  // as the dispatcher does on "Clear log"
    k.frame();
    k.frame();
    EXPECT_EQ(k.focused(), "Log");
    EXPECT_EQ(k.tabs(1), Labels{"Check for updates"});
  }
  {
    SCOPED_TRACE("the in-use dialog's Cancel");
    Keyboard k;
    auto app = window_app();
    k.start([&] { app->draw(); });
    ASSERT_EQ(k.tabs(8).back(), "Sign in with browser");
    // The job it started runs: the form gives way to its wait, and a host holds the files.
    app->state().busy = 1;
    app->state().in_use = events::HostHold{"Tape", "process 42 has it open"};
    k.frame();
    k.frame();
    EXPECT_EQ(k.focused(), "Cancel");
    k.key(ImGuiKey_Enter);
    app->state().in_use.reset();  // as the waiting job does once it sees the cancel
    k.frame();
    k.frame();
    // The wait's own "Cancel", where the form's button was.
    EXPECT_EQ(k.focused(), "Cancel");
    EXPECT_EQ(k.tabs(1, true), Labels{"Close window"});
  }
}

TEST(FocusRules, FocusGivenUpLandsInItsGroupElseHomeElseFirstNeverOnAGuardedOne) {
  using widgets::focus::Facts;
  constexpr ImGuiID kCard = 7, kOther = 8;
  // Stops in Tab order: id, enabled, guarded, group, starts a job.
  const std::vector<Facts> bar{{1, true, true, 0}, {2, true, true, 0}};  // the title bar's window commands
  auto with = [&](std::vector<Facts> more) {
    std::vector<Facts> all = bar;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const struct {
    const char* what;
    std::vector<Facts> stops;
    ImGuiID group;
    ImGuiID home;
    std::optional<ImGuiID> lands;
  } cases[] = {
      {"a running card's progress holds it, disabled", with({{10, false, false, kOther}, {20, false, false, kCard}}),
       kCard, 0, 20},
      {"the card's arrow, not its Uninstall", with({{30, true, true, kCard}, {31, true, false, kCard}}), kCard, 0, 31},
      {"the card's arrow while still disabled", with({{30, false, true, kCard}, {31, false, false, kCard}}), kCard, 0,
       31},
      {"a group with nothing left: the view's first", with({{40, true, false, 0}, {41, true, false, 0}}), kCard, 0, 40},
      {"a dialog's home before its first stop", with({{50, true, true, 0}, {51, true, false, 0}, {52, true, false, 0}}),
       0, 52, 52},
      {"the first enabled before a disabled first", with({{60, false, false, 0}, {61, true, false, 0}}), 0, 0, 61},
      {"a disabled one when none is enabled", with({{70, false, false, 0}}), 0, 0, 70},
      {"never the window commands, a sign-out or Clear log: it waits", with({{80, true, true, 0}}), 0, 0, std::nullopt},
      {"from elsewhere, not an Install: the card's arrow",
       with({{90, true, false, kCard, true}, {91, true, false, kCard}}), 0, 0, 91},
      {"within its own card, its Install", with({{92, true, false, kCard, true}, {93, true, false, kCard}}), kCard, 0,
       92},
      {"nothing but Installs: it waits", with({{94, true, false, kCard, true}}), 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto at = widgets::focus::landing(c.stops, c.group, c.home);
    ASSERT_EQ(at.has_value(), c.lands.has_value());
    if (at) {
      EXPECT_EQ(c.stops[*at].id, *c.lands);
    }
  }
  // Tab and Shift+Tab pass disabled stops by, from a disabled one too.
  const std::vector<Facts> row{{1, true}, {2, false}, {3, false}, {4, true}};
  EXPECT_EQ(widgets::focus::tab_from(row, 0, true), 3u);
  EXPECT_EQ(widgets::focus::tab_from(row, 1, true), 3u);
  EXPECT_EQ(widgets::focus::tab_from(row, 2, false), 0u);
  EXPECT_EQ(widgets::focus::tab_from(row, 3, true), 0u);
  EXPECT_EQ(widgets::focus::tab_from(row, std::nullopt, false), 3u);
  const std::vector<Facts> none{{1, false}};
  EXPECT_EQ(widgets::focus::tab_from(none, 0, true), std::nullopt);
}

// Focus given up never lands on a guarded control (the rules above): of
// the settings dialog's controls, the ones that sign out and clear the log.
TEST(FocusRules, OfTheSettingsDialogOnlySignOutAndClearLogAreGuarded) {
  Keyboard k;
  auto app = window_app();
  open_the_log(k, *app);
  const struct {
    const char* label;
    bool guarded;
  } cases[] = {
      {"Sign out", true},
      {"Clear log", true},
      {"Close", false},
      {"Check for updates", false},
      {"Log", false},
      {"CLAP", false},
      {"VST3", false},
      {"CLAP install folder", false},
      {"Browse for the CLAP install folder", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto node = std::find_if(k.nodes.begin(), k.nodes.end(), [&](const kit::Node& n) {
      return n.label == c.label && n.role != kit::Role::Label && n.role != kit::Role::Heading;
    });
    ASSERT_NE(node, k.nodes.end());
    const auto stop = widgets::focus::stop_at(ImVec2((node->min.x + node->max.x) / 2, (node->min.y + node->max.y) / 2));
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->guarded, c.guarded);
  }
}

// Focus given up where nothing else can take it waits: it never falls on
// "Clear log", where the next Enter would empty the log.
TEST(Keyboard, FocusGivenUpBesideTheLogNeverFallsOnClearLog) {
  state::State state;
  state.push_log(events::LogLevel::Info, "Checked for updates");
  std::vector<Action> actions;
  bool shown = true;
  Keyboard k;
  k.start_in_window([&] {
    if (shown) {
      (void)widgets::buttons::button_sized(widgets::buttons::ButtonKind::Quiet, "Gone", true, 0, 32, 14);
    }
    panels::log::show(state, actions);
  });
  ASSERT_EQ(k.tabs(1), Labels{"Gone"});
  shown = false;
  k.frame();
  k.frame();
  EXPECT_NE(k.focused(), "Clear log");
  k.key(ImGuiKey_Enter);
  k.key(ImGuiKey_Space);
  EXPECT_TRUE(actions.empty());
  EXPECT_EQ(state.log.size(), 1u);
}

// The window's commands, each counted.
struct Commands {
  int closed = 0, minimised = 0, maximised = 0;
  widgets::titlebar::WindowCommands saved;
  Commands()
      : saved(widgets::titlebar::set_commands({
            [] { return false; },
            [this] { ++minimised; },
            [this] { ++maximised; },
            [] {},
            [this] { ++closed; },
            [] {},
            [](widgets::titlebar::Direction) {},
        })) {}
  ~Commands() { widgets::titlebar::set_commands(std::move(saved)); }
  int total() const { return closed + minimised + maximised; }
};

catalog::Entry product(std::string key, std::string title) {
  catalog::Entry e;
  e.key = std::move(key);
  e.title = std::move(title);
  e.state = catalog::EntryState::Installable;
  e.current.version = "1.0";
  e.current.channel = "stable";
  e.current.url = "https://x/a.zip";
  e.releases = {e.current};
  return e;
}

// The card keeps the focus while its job runs, whatever the job asks on the
// way, and takes it back when the job ends: never the window's commands.
TEST(Keyboard, TheCardKeepsTheFocusWhileItsJobRunsAndGetsItBackWhenItEnds) {
  Commands commands;
  Keyboard k;
  auto app = window_app();
  state::State& state = app->state();
  state.signed_in = true;
  state.entries = {product("tamsel", "Tamsel"), product("brume", "Brume")};
  k.start([&] { app->draw(); });
  for (int i = 0; i < 12 && k.focused() != "Install Brume"; ++i) k.key(ImGuiKey_Tab);
  ASSERT_EQ(k.focused(), "Install Brume");
  k.key(ImGuiKey_Enter);
  // The job starts: the card shows its progress, every other card control is disabled.
  state.busy = state::busy_code(events::TaskKind::Work);
  state.busy_key = "brume";
  state.busy_kind = events::JobKind::Install;
  k.frame();
  k.frame();
  for (int i = 0; i < 3; ++i) k.key(ImGuiKey_Enter);
  k.key(ImGuiKey_Space);
  EXPECT_EQ(k.focused(), "");
  // A host holds the files; its dialog's Cancel gives the focus back to the card.
  state.in_use = events::HostHold{"Tape", "process 42 has it open"};
  k.frame();
  k.frame();
  EXPECT_EQ(k.focused(), "Cancel");
  k.key(ImGuiKey_Enter);
  state.in_use.reset();
  k.frame();
  k.frame();
  EXPECT_EQ(k.focused(), "");
  k.key(ImGuiKey_Enter);
  EXPECT_EQ(commands.total(), 0);
  // Done: its main action is now Uninstall, so the focus comes to its arrow.
  state.busy = state::kIdle;
  state.busy_key.reset();
  state.entries[1].state = catalog::EntryState::NothingToDo;
  state.entries[1].installed = installed_app::InstalledApp{};
  k.frame();
  k.frame();
  EXPECT_EQ(k.focused(), "More actions for Brume");
  k.key(ImGuiKey_Enter);
  k.frame();
  EXPECT_EQ(k.focused(), "All versions");
  EXPECT_EQ(commands.total(), 0);
}

// A control disabled while it has the focus keeps it, does nothing, and
// acts again once enabled; Tab goes on from its place.
TEST(Keyboard, CheckForUpdatesKeepsTheFocusWhileItRunsAndTheLogKeepsItsLines) {
  state::State state;
  state.signed_in = true;
  state.settings_open = true;
  state.push_log(events::LogLevel::Info, "Checked for updates");
  std::vector<Action> actions;
  Keyboard k;
  k.start([&] {
    kit::begin_frame();
    auto more = panels::settings::show(state);
    actions.insert(actions.end(), more.begin(), more.end());
  });
  for (int i = 0; i < 10 && k.focused() != "Log"; ++i) k.key(ImGuiKey_Tab);
  k.key(ImGuiKey_Enter);
  for (int i = 0; i < 10 && k.focused() != "Check for updates"; ++i) k.key(ImGuiKey_Tab);
  ASSERT_EQ(k.focused(), "Check for updates");
  actions.clear();
  k.key(ImGuiKey_Enter);
  EXPECT_EQ(actions, std::vector<Action>{Action::CheckForUpdates{}});
  state.busy = state::busy_code(events::TaskKind::Check);
  k.frame();
  k.frame();
  EXPECT_EQ(k.focused(), "Check for updates");
  k.key(ImGuiKey_Enter);
  k.key(ImGuiKey_Space);
  k.key(ImGuiKey_Enter);
  EXPECT_EQ(actions, std::vector<Action>{Action::CheckForUpdates{}});
  EXPECT_EQ(k.focused(), "Check for updates");
  EXPECT_EQ(k.tabs(2), (Labels{"Close", "CLAP"}));  // the disabled "Sign out" is passed by
  EXPECT_EQ(k.tabs(2, true), (Labels{"Close", "Clear log"}));
  k.key(ImGuiKey_Tab);
  state.busy = state::kIdle;
  k.frame();
  actions.clear();
  k.key(ImGuiKey_Enter);
  EXPECT_EQ(actions, (std::vector<Action>{Action::SaveSettings{}, Action::CloseSettings{}}));
}

// Focus given up by a view that goes away lands on the next view's first
// stop, and a field that shows it takes typing.
TEST(Keyboard, FocusGivenUpByTheLoginViewLandsOnItsFirstFieldOrTheFirstCard) {
  {
    SCOPED_TRACE("Cancel of the browser sign-in");
    Keyboard k;
    auto app = window_app();
    k.start([&] { app->draw(); });
    ASSERT_EQ(k.tabs(8).back(), "Sign in with browser");
    k.key(ImGuiKey_Enter);
    app->state().busy = state::busy_code(events::TaskKind::BrowserSignIn);
    k.frame();
    k.frame();
    EXPECT_EQ(k.focused(), "Cancel");
    k.key(ImGuiKey_Enter);
    app->state().busy = state::kIdle;
    k.frame();
    k.frame();
    EXPECT_EQ(k.focused(), "Username or email");
    k.type("demo");
    EXPECT_EQ(app->state().username, "demo");
    // Enter ends the editing and signs in; the field keeps the focus, and takes typing.
    k.key(ImGuiKey_Enter);
    EXPECT_EQ(k.focused(), "Username or email");
    k.type("@x");
    EXPECT_EQ(app->state().username, "demo@x");
  }
  {
    SCOPED_TRACE("Enter in the one-time-code field");
    Commands commands;
    Keyboard k;
    auto app = window_app();
    app->state().code_required = true;
    k.start([&] { app->draw(); });
    ASSERT_EQ(k.tabs(7).back(), "One-time code");
    k.type("123456");
    k.key(ImGuiKey_Enter);
    app->state().busy = state::busy_code(events::TaskKind::PasswordSignIn);
    k.frame();
    k.frame();
    app->state().busy = state::kIdle;
    app->state().signed_in = true;
    k.frame();
    k.frame();
    // The catalogue comes a moment later: the focus waits for it.
    app->state().entries = {product("tamsel", "Tamsel")};
    k.frame();
    k.frame();
    EXPECT_EQ(k.focused(), "More actions for Tamsel");
    EXPECT_EQ(commands.total(), 0);
  }
}

catalog::Entry manager_entry() {
  catalog::Entry e = product("ostrel-manager", "Ostrel Manager");
  e.is_manager = true;
  e.state = catalog::EntryState::UpdateAvailable;
  return e;
}

bool starts_a_job(const std::vector<Action>& actions) {
  return std::any_of(actions.begin(), actions.end(),
                     [](const Action& a) { return std::holds_alternative<Action::Start>(a.value); });
}

// Enter in the one-time-code field signs in; Enter again a moment later,
// meant for the form, finds the catalogue: it lands where a user starts and
// starts nothing, neither the program's own update nor an install.
TEST(Keyboard, EnterAgainAfterAKeyboardSignInStartsNothing) {
  const struct {
    const char* what;
    std::vector<catalog::Entry> entries;
    const char* lands;
  } cases[] = {
      {"the program's update first", {manager_entry(), product("tamsel", "Tamsel")}, "More actions for Tamsel"},
      {"only the program's update", {manager_entry()}, ""},
      {"an install first", {product("tamsel", "Tamsel"), product("brume", "Brume")}, "More actions for Tamsel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state::State state;
    state.code_required = true;
    std::vector<Action> actions;
    Keyboard k;
    k.start_in_window([&] {
      auto more = state.signed_in ? panels::list::show(state) : panels::login::show(state);
      actions.insert(actions.end(), more.begin(), more.end());
    });
    for (int i = 0; i < 6 && k.focused() != "One-time code"; ++i) k.key(ImGuiKey_Tab);
    ASSERT_EQ(k.focused(), "One-time code");
    k.type("123456");
    k.key(ImGuiKey_Enter);
    ASSERT_EQ(actions, std::vector<Action>{Action::SignIn{}});
    state.busy = state::busy_code(events::TaskKind::PasswordSignIn);
    k.frame();
    state.busy = state::kIdle;
    state.signed_in = true;
    state.code_required = false;
    state.entries = c.entries;
    k.frame();
    k.frame();
    EXPECT_EQ(k.focused(), c.lands);
    k.key(ImGuiKey_Enter);
    EXPECT_FALSE(starts_a_job(actions));
  }
}

// Signed out by the mouse: the user-name field that the focus lands on
// takes what is typed next, though no ring shows.
TEST(Keyboard, TypingAfterASignOutByMouseReachesTheUserName) {
  Keyboard k;
  auto app = window_app();
  state::State& state = app->state();
  state.signed_in = true;
  k.start([&] { app->draw(); });
  const auto click = [&](std::string_view label) {
    const auto found = k.node(label);
    ASSERT_TRUE(found) << label;
    k.ui.move(ImVec2((found->min.x + found->max.x) / 2, (found->min.y + found->max.y) / 2));
    k.frame();
    k.ui.press();
    k.frame();
    k.ui.release();
    k.frame();
  };
  click("Settings");
  state.settings_open = true;  // as the dispatcher does
  k.frame();
  k.frame();
  click("Sign out");
  state.settings_open = false;
  state.signed_in = false;
  k.frame();
  k.frame();
  k.type("abc");
  EXPECT_EQ(state.username, "abc");
  EXPECT_EQ(state.password, "");
}

// The log is shown nowhere else: its area is a stop whose keys scroll it.
TEST(Keyboard, TheLogScrollsByItsKeysAndKeepsTheFocus) {
  state::State state;
  state.signed_in = true;
  state.settings_open = true;
  constexpr int kLines = 36;
  for (int i = 0; i < kLines; ++i) state.push_log(events::LogLevel::Info, "Line " + std::to_string(i));
  Keyboard k;
  k.start([&] {
    kit::begin_frame();
    (void)panels::settings::show(state);
  });
  for (int i = 0; i < 10 && k.focused() != "Log"; ++i) k.key(ImGuiKey_Tab);
  k.key(ImGuiKey_Enter);
  ASSERT_EQ(k.tabs(1), Labels{"Log lines"});
  // The lines in view, first and last.
  const auto shown = [&] {
    std::vector<int> in_view;
    for (int i = 0; i < kLines; ++i) {
      const std::string text = "Line " + std::to_string(i);
      for (const auto& n : k.nodes) {
        if (n.label == text && n.showing) in_view.push_back(i);
      }
    }
    return in_view.empty() ? std::pair(-1, -1) : std::pair(in_view.front(), in_view.back());
  };
  const auto [first_at_end, last_at_end] = shown();
  ASSERT_EQ(last_at_end, kLines - 1);
  const int page = last_at_end - first_at_end;
  ASSERT_GT(page, 2);
  const struct {
    ImGuiKey_ key;
    int first;  // the first line in view after it
  } steps[] = {
      {ImGuiKey_Home, 0},           {ImGuiKey_UpArrow, 0},         {ImGuiKey_DownArrow, 1},
      {ImGuiKey_DownArrow, 2},      {ImGuiKey_PageDown, 2 + page}, {ImGuiKey_PageUp, 2},
      {ImGuiKey_End, first_at_end},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << "key " << step.key);
    k.key(step.key);
    k.frame();
    EXPECT_EQ(shown().first, step.first);
    EXPECT_EQ(k.focused(), "Log lines");
  }
  // Scrolled to the end, it follows new lines again.
  state.push_log(events::LogLevel::Info, "Line 36");
  k.frame();
  k.frame();
  const bool newest =
      std::any_of(k.nodes.begin(), k.nodes.end(), [](const kit::Node& n) { return n.label == "Line 36" && n.showing; });
  EXPECT_TRUE(newest);
}

// Focus a card's job gives back when it ends lands on the card's arrow, and
// the catalogue scrolls to it if the user scrolled the card out of view.
TEST(Keyboard, FocusLandingOnACardScrolledOutOfViewBringsItIntoView) {
  state::State state;
  state.signed_in = true;
  for (int i = 0; i < 40; ++i)
    state.entries.push_back(product("p" + std::to_string(i), "Product " + std::to_string(i)));
  std::vector<Action> actions;
  Keyboard k;
  k.start_in_window([&] {
    auto more = panels::list::show(state);
    actions.insert(actions.end(), more.begin(), more.end());
  });
  ASSERT_EQ(k.tabs(2, true).back(), "Install Product 39");
  k.key(ImGuiKey_Enter);
  ASSERT_EQ(actions, (std::vector<Action>{Action::Start{"p39", events::JobKind::Install}}));
  state.busy = state::busy_code(events::TaskKind::Work);
  state.busy_key = "p39";
  state.busy_kind = events::JobKind::Install;
  k.frame();
  k.frame();
  // The user scrolls back to the top with the wheel while it runs.
  k.ui.move(ImVec2(640, 400));
  for (int i = 0; i < 20 && !k.node("Install Product 0"); ++i) {
    ImGui::GetIO().MouseWheel = 10;
    k.frame();
  }
  k.frame();
  ASSERT_TRUE(k.node("Install Product 0"));
  ASSERT_FALSE(k.node("Product 39"));
  // Done: its main action is now Uninstall, so the focus comes to its arrow, in view.
  state.busy = state::kIdle;
  state.busy_key.reset();
  state.entries[39].state = catalog::EntryState::NothingToDo;
  state.entries[39].installed = installed_app::InstalledApp{};
  k.frame();
  k.frame();
  k.frame();
  EXPECT_EQ(k.focused(), "More actions for Product 39");
  const auto arrow = k.node("More actions for Product 39");
  ASSERT_TRUE(arrow);
  EXPECT_LE(arrow->max.y, 800);
}

// The notice lies over every view: its Close is a Tab stop of the view on
// top, after that view's own.
TEST(Keyboard, TheNoticesCloseIsATabStopOverTheCatalogueAndOverADialog) {
  Keyboard k;
  auto app = window_app();
  state::State& state = app->state();
  state.signed_in = true;
  state.entries = {product("tamsel", "Tamsel")};
  state.toast = state::Toast{"Installed Tamsel 1.0.", std::chrono::steady_clock::now(), events::LogLevel::Success};
  k.start([&] { app->draw(); });
  EXPECT_EQ(k.tabs(2, true), (Labels{"Close", "More actions for Tamsel"}));
  state.settings_open = true;
  k.frame();
  k.frame();
  EXPECT_EQ(k.focused(), "Close");
  // The dialog's own "Close", then the notice's, after "Sign out".
  const Labels stops = k.tabs(10);
  const auto sign_out = std::find(stops.begin(), stops.end(), "Sign out");
  ASSERT_NE(sign_out, stops.end()) << ::testing::PrintToString(stops);
  ASSERT_NE(sign_out + 1, stops.end());
  EXPECT_EQ(*(sign_out + 1), "Close");
  for (int i = 0; i < 12 && k.focused() != "Sign out"; ++i) k.key(ImGuiKey_Tab);
  k.key(ImGuiKey_Tab);
  k.key(ImGuiKey_Enter);
  EXPECT_FALSE(state.toast);
  EXPECT_TRUE(state.settings_open);
}

TEST(Keyboard, SpaceAndEnterPressTheFocusedControlOnlyAndItShowsTheRings) {
  Keyboard k;
  int first = 0, second = 0;
  bool on = false;
  const ImDrawList* list = nullptr;
  kit::Response a, b;
  k.start_in_window([&] {
    a = widgets::buttons::button_sized(widgets::buttons::ButtonKind::Secondary, "First", true, 120, 32, 14);
    b = widgets::buttons::button_sized(widgets::buttons::ButtonKind::Secondary, "Second", true, 120, 32, 14);
    widgets::toggle::toggle(on, "Switch");
    first += a.clicked;
    second += b.clicked;
    list = ImGui::GetWindowDrawList();
  });
  EXPECT_FALSE(ostrel::testing::has_colour(list, palette::ink));
  EXPECT_EQ(k.tabs(2), (Labels{"First", "Second"}));
  EXPECT_FALSE(a.focused);
  EXPECT_TRUE(b.focused);
  // The dark inner ring lies inside the focused button only.
  EXPECT_TRUE(ostrel::testing::has_colour_in(list, palette::ink, b.min, b.max));
  EXPECT_FALSE(ostrel::testing::has_colour_in(list, palette::ink, a.min, a.max));
  k.key(ImGuiKey_Space);
  k.key(ImGuiKey_Enter);
  k.key(ImGuiKey_KeyPadEnter);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 3);
  EXPECT_EQ(k.tabs(1), Labels{"Switch"});
  k.key(ImGuiKey_Space);
  EXPECT_TRUE(on);
  k.key(ImGuiKey_Enter);
  EXPECT_FALSE(on);
  EXPECT_EQ(second, 3);
}

TEST(Keyboard, TheCardArrowOpensItsMenuWhoseItemsTabReachesAndEnterChooses) {
  catalog::Entry entry;
  entry.key = "reverb";
  entry.title = "Reverb";
  entry.state = catalog::EntryState::Installable;
  entry.current.version = "1.2";
  entry.current.channel = "stable";
  entry.current.url = "https://x/a.zip";
  entry.releases = {entry.current};
  state::State state;
  std::vector<Action> actions;
  Keyboard k;
  k.start_in_window([&] { panels::card::show(entry, state, actions, 278, 157); });
  EXPECT_EQ(k.tabs(3), (Labels{"Install Reverb", "More actions for Reverb", "Install Reverb"}));
  k.key(ImGuiKey_Space);
  EXPECT_EQ(actions, (std::vector<Action>{Action::Start{"reverb", events::JobKind::Install}}));
  actions.clear();

  EXPECT_EQ(k.tabs(1), Labels{"More actions for Reverb"});
  k.key(ImGuiKey_Enter);
  k.frame();
  // The menu opens with its first item focused, and is on top: Tab stays in it.
  EXPECT_EQ(k.focused(), "Find existing installation");
  EXPECT_EQ(k.tabs(3), (Labels{"All versions", "Find existing installation", "All versions"}));
  k.key(ImGuiKey_Enter);
  EXPECT_EQ(actions, (std::vector<Action>{Action::ShowVersions{"reverb"}}));
}

TEST(Keyboard, TabReachesCardsScrolledOutOfViewAndBringsThemIntoView) {
  state::State state;
  state.signed_in = true;
  for (int i = 0; i < 40; ++i) {
    catalog::Entry e;
    e.key = "p" + std::to_string(i);
    e.title = "Product " + std::to_string(i);
    e.state = catalog::EntryState::Installable;
    e.current.version = "1.0";
    e.current.url = "https://x/a.zip";
    e.releases = {e.current};
    state.entries.push_back(std::move(e));
  }
  Keyboard k;
  k.start_in_window([&] { (void)panels::list::show(state); });
  // The last card lies below the window's bottom edge: it is not drawn.
  ASSERT_FALSE(k.node("More actions for Product 39"));
  EXPECT_EQ(k.tabs(1, true), Labels{"More actions for Product 39"});
  ASSERT_TRUE(k.node("More actions for Product 39"));
  EXPECT_LE(k.node("More actions for Product 39")->max.y, 800);
  EXPECT_EQ(k.tabs(1, true), Labels{"Install Product 39"});
  EXPECT_EQ(k.tabs(2), (Labels{"More actions for Product 39", "Install Product 0"}));
  ASSERT_TRUE(k.node("Install Product 0"));
  EXPECT_GE(k.node("Install Product 0")->min.y, 100);
}

TEST(Keyboard, TheWindowButtonKeepsTheFocusWhenMaximiseTurnsIntoRestore) {
  bool maximised = false;
  auto saved = widgets::titlebar::set_commands({
      [&] { return maximised; },
      [] {},
      [&] { maximised = true; },
      [&] { maximised = false; },
      [] {},
      [] {},
      [](widgets::titlebar::Direction) {},
  });
  std::vector<Action> actions;
  Keyboard k;
  k.start_in_window([&] { widgets::titlebar::show({}, actions); });
  EXPECT_EQ(k.tabs(3).back(), "Maximise window");
  k.key(ImGuiKey_Space);
  k.frame();
  EXPECT_TRUE(maximised);
  EXPECT_EQ(k.focused(), "Restore window");
  k.key(ImGuiKey_Enter);
  k.frame();
  EXPECT_FALSE(maximised);
  EXPECT_EQ(k.focused(), "Maximise window");
  widgets::titlebar::set_commands(std::move(saved));
}

TEST(Keyboard, EscapeInASettingsFieldKeepsTheTypedFolderAndClosesTheDialog) {
  state::State state;
  state.signed_in = true;
  state.settings_open = true;
  ostrel::testing::DialogDriver d([&] { return panels::settings::show(state); });
  d.settle();
  d.click(kit::Role::TextField, "CLAP install folder");
  d.type("/srv/clap");
  const auto actions = d.key(ImGuiKey_Escape);
  EXPECT_EQ(state.clap_text, "/srv/clap");
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions.back(), Action{Action::CloseSettings{}});
  EXPECT_EQ(actions[actions.size() - 2], Action{Action::SaveSettings{}});
}

}  // namespace
}  // namespace ostrel::ui
