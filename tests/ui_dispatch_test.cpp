/*
 * Drives dispatch with UI actions against a State and a runner bench whose jobs are recorded in
 * started and run only by run_jobs. It then checks what changed in the state, which jobs started
 * and what those jobs asked of the controller. The fixture's Alpha and Beta entries give known
 * keys to aim at, alongside unknown ones. A fresh Window's busy is 255 and stays there when an
 * action starts nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/unicode.hpp"
#include "settings.hpp"
#include "support/fake_controller.hpp"
#include "support/runner_bench.hpp"
#include "support/task_events.hpp"
#include "support/temp_dir.hpp"
#include "ui/tasks/dispatch.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::entry_of;
using testing::record;
using testing::release;
using ui::events::Action;
using ui::events::JobKind;
using ui::events::LogLevel;
using ui::events::TaskEvent;
using ui::state::State;
using ui::tasks::dispatch::dispatch;
using ui::tasks::runner::Runner;
using Lines = std::vector<std::string>;

// A signed-in window with two products, whose jobs wait until the test runs them.
struct Window : testing::RunnerBench {
  State state;

  // Alpha is installed at 1.0, lists three releases and keeps a 0.9 copy flagged side, which
  // StartVersion for 0.9 must pick; the log is cleared so tests count only their own lines.
  Window() : RunnerBench(Jobs::Parked) {
    state.apply(TaskEvent::Session{true});
    catalog::Entry alpha = entry_of("Alpha", record("Alpha", "1.0", {}));
    alpha.releases = {release("Alpha", "1.1"), release("Alpha", "1.0"), release("Alpha", "0.9")};
    alpha.side_copies = {record("Alpha", "0.9", {})};
    alpha.side_copies[0].side = true;
    state.entries = {alpha, entry_of("Beta")};
    state.log.clear();
  }

  void act(Action action) { dispatch(runner, state, std::move(action)); }
};

// Candidate paths are numbered from zero, so n = 2 gives Beta0.clap and Beta1.clap under /plugins;
// n = 0 is the nothing-found case.
ui::events::ExistingInstallation found_copies(std::size_t n) {
  ui::events::ExistingInstallation found;
  found.entry = entry_of("Beta");
  found.release = release("Beta", "1.1");
  found.candidates.resize(n);
  for (std::size_t i = 0; i < n; ++i) found.candidates[i].path = "/plugins/Beta" + std::to_string(i) + ".clap";
  return found;
}

// Each row is one Action alternative in variant order, checked by index. It records whether the
// action is idle-only and, for those still allowed during a job, a check that it took effect.
TEST(Dispatcher, ActionsThatStartWorkAreDroppedWhileAJobRuns) {
  const struct {
    Action action;
    bool idle_only;
    std::function<bool(const Window&)> applied;  // for the others: what they did
  } cases[] = {
      {Action::SignInWithBrowser{}, true, {}},
      {Action::CancelSignIn{}, false, [](const Window& w) { return w.state.cancel->load(); }},
      {Action::CancelJob{}, false, [](const Window& w) { return w.state.cancel->load(); }},
      {Action::SignIn{}, true, {}},
      {Action::SignOut{}, true, {}},
      {Action::CheckForUpdates{}, true, {}},
      {Action::PollCatalogue{}, true, {}},
      {Action::Start{"Alpha", JobKind::Update}, true, {}},
      {Action::StartVersion{"Alpha", "1.0", false, JobKind::Uninstall}, true, {}},
      {Action::ShowVersions{"Alpha"}, false, [](const Window& w) { return w.state.versions_key == "Alpha"; }},
      {Action::FindExisting{"Alpha"}, true, {}},
      {Action::ManageExisting{}, true, {}},
      {Action::CloseVersions{}, false, [](const Window& w) { return !w.state.versions_key; }},
      {Action::Confirm{}, true, {}},
      {Action::Dismiss{}, false, [](const Window& w) { return !w.state.existing && !w.state.pending; }},
      {Action::OpenSettings{}, false, [](const Window& w) { return w.state.settings_open; }},
      {Action::CloseSettings{}, false, [](const Window& w) { return !w.state.settings_open; }},
      {Action::SaveSettings{}, false,
       [](const Window& w) {
         return w.state.toast && w.state.toast->text == "An install location must be an absolute folder path.";
       }},
      {Action::ClearLog{}, false, [](const Window& w) { return w.state.log.empty(); }},
      {Action::OpenAccount{}, false,
       [](const Window& w) { return w.controller->calls() == Lines{"open https://ostrel.example"}; }},
  };
  // Adding an Action alternative fails to compile here until the table gets a row for it.
  static_assert(std::variant_size_v<Action::Variant> == 20);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE("action " + std::to_string(i));
    ASSERT_EQ(c.action.value.index(), i);
    EXPECT_EQ(c.action.idle_only(), c.idle_only);

    Window w;
    // The state looks like a job is running, with every field an action could touch already set,
    // so a dropped action shows as no change.
    w.state.busy = 4;
    w.state.username = "ada";
    w.state.password = "pw";
    w.state.existing = found_copies(1);
    w.state.pending = ui::events::Job::main(JobKind::Uninstall, w.state.entries[1]);
    // Index 9 is ShowVersions and 15 is OpenSettings: their fields start the other way so the
    // check sees them flip.
    w.state.versions_key = i == 9 ? std::nullopt : std::optional<std::string>("Beta");
    w.state.settings_open = i != 15;
    // A relative CLAP path makes SaveSettings fail validation with a toast, which shows it ran
    // during the job.
    w.state.clap_text = "relative";
    w.state.push_log(LogLevel::Info, "earlier");
    w.act(c.action);

    EXPECT_TRUE(w.started.empty());
    EXPECT_EQ(w.state.busy, 4);
    if (c.idle_only) {
      // A dropped action leaves the found copies and the parked uninstall in place, starts no
      // poll, sets no login error and logs nothing beyond the earlier line.
      EXPECT_TRUE(w.state.existing);
      EXPECT_TRUE(w.state.pending);
      EXPECT_FALSE(w.state.poll_in_flight);
      EXPECT_FALSE(w.state.login_error);
      EXPECT_EQ(w.state.log.size(), 1u);
    } else {
      EXPECT_TRUE(c.applied(w));
    }
  }
}

TEST(Dispatcher, AnExpiredSignInWhoseSignOutCannotStartIsTriedOnce) {
  Window w;
  int attempts = 0;
  Runner starved{w.channel.first, w.controller, [&](std::function<void()>) -> std::expected<void, std::string> {
                   ++attempts;
                   return std::unexpected(std::string("Resource temporarily unavailable"));
                 }};
  // An unauthorized poll failure for the current generation marks the sign-in expired; its log
  // line is cleared so only the start failure is counted.
  w.state.apply(TaskEvent::Polled{fail(ErrorKind::Manifest, "Your sign-in expired. Sign in again.", "unauthorized"),
                                  w.state.generation});
  ASSERT_TRUE(w.state.session_expired);
  w.state.log.clear();
  // What each frame does: fold the events, then sign out an expired sign-in once no job runs.
  for (int frame = 0; frame < 100; ++frame) {
    while (auto event = w.channel.second.try_receive()) w.state.apply(std::move(*event));
    // The sign-out never starts, so busy stays idle and this condition could hold every frame; the
    // test still expects one attempt and one log line over 100 frames.
    if (w.state.session_expired && w.state.busy == ui::state::kIdle) dispatch(starved, w.state, Action::SignOut{});
  }
  EXPECT_EQ(attempts, 1);
  ASSERT_EQ(w.state.log.size(), 1u);
  EXPECT_EQ(w.state.log[0].text, "A background task could not start: Resource temporarily unavailable");
  EXPECT_EQ(w.state.busy, ui::state::kIdle);
}

TEST(Dispatcher, UninstallIsParkedUntilConfirmed) {
  Window w;
  w.state.versions_key = "Alpha";
  // Uninstall is not started but parked as pending for the installed record, awaiting Confirm.
  w.act(Action::Start{"Alpha", JobKind::Uninstall});
  EXPECT_EQ(w.state.busy, 255);
  EXPECT_TRUE(w.started.empty());
  ASSERT_TRUE(w.state.pending);
  EXPECT_EQ(w.state.pending->record, w.state.entries[0].installed);

  // A second one replaces it; the side-by-side copy's version picks that copy.
  w.act(Action::StartVersion{"Alpha", "0.9", false, JobKind::Uninstall});
  ASSERT_TRUE(w.state.pending);
  EXPECT_EQ(w.state.pending->record, w.state.entries[0].side_copies[0]);

  // Confirm starts the parked job: busy 5 with the card's key and kind, no progress, and the
  // versions panel closed.
  w.act(Action::Confirm{});
  EXPECT_FALSE(w.state.pending);
  EXPECT_EQ(w.state.busy, 5);
  EXPECT_FALSE(w.state.progress);
  EXPECT_EQ(w.state.busy_key, "Alpha");
  EXPECT_EQ(w.state.busy_kind, JobKind::Uninstall);
  EXPECT_FALSE(w.state.versions_key);
  w.run_jobs();
  EXPECT_EQ(w.controller->calls(), (Lines{"uninstall_app Alpha closed", "installed_checked"}));

  // Dismissed instead: nothing starts.
  Window d;
  d.act(Action::Start{"Alpha", JobKind::Uninstall});
  d.act(Action::Dismiss{});
  d.act(Action::Confirm{});
  EXPECT_EQ(d.state.busy, 255);
  EXPECT_TRUE(d.started.empty());
}

TEST(Dispatcher, StartingWorkMarksTheCardBusy) {
  Window w;
  // An unknown key and a version Alpha does not list both start nothing.
  w.act(Action::Start{"Gone", JobKind::Install});
  w.act(Action::StartVersion{"Alpha", "7.0", false, JobKind::Install});
  EXPECT_TRUE(w.started.empty());
  EXPECT_EQ(w.state.busy, 255);

  w.state.versions_key = "Alpha";
  w.state.keep_old = true;
  // These check that starting closes the versions panel, passes keep_old through as keep and
  // clears cancel before the job runs.
  w.state.cancel->store(true);
  w.act(Action::StartVersion{"Alpha", "1.0", true, JobKind::Install});
  EXPECT_EQ(w.state.busy, 5);
  EXPECT_EQ(w.state.progress, (ui::events::Progress{0, 10}));
  EXPECT_EQ(w.state.busy_key, "Alpha");
  EXPECT_EQ(w.state.busy_kind, JobKind::Install);
  EXPECT_FALSE(w.state.versions_key);
  ASSERT_EQ(w.started.size(), 1u);
  EXPECT_FALSE(w.state.cancel->load());  // cleared for the new job before it started
  w.run_jobs();
  EXPECT_EQ(w.controller->calls().front(), "format_plan");
  EXPECT_EQ(w.controller->calls()[1], "install_release Alpha 1.0 keep closed");

  Window u;
  // Without a size on the current release, the progress total is unknown rather than zero.
  u.state.entries[0].current.size.reset();
  u.act(Action::Start{"Alpha", JobKind::Update});
  EXPECT_EQ(u.state.progress, (ui::events::Progress{0, std::nullopt}));
  EXPECT_EQ(u.state.busy_kind, JobKind::Update);
}

TEST(Dispatcher, SignInChecksTheFormAndTheLock) {
  const struct {
    const char* username;
    const char* password;
    std::optional<std::chrono::seconds> locked_for;  // negative: the lock has run out
    std::optional<std::string> error;
    bool starts;
  } cases[] = {
      {"ada", "pw", std::nullopt, std::nullopt, true},
      {"  \t ", "pw", std::nullopt, "Enter your username and password.", false},
      {"\u2003ada\u3000", "pw", std::nullopt, std::nullopt, true},
      {"ada", "", std::nullopt, "Enter your username and password.", false},
      {"ada", "   ", std::nullopt, std::nullopt, true},
      {"ada", "pw", 120s, "earlier message", false},
      {"", "", 120s, "earlier message", false},
      {"ada", "pw", -1s, std::nullopt, true},
  };
  // Usernames are trimmed, Unicode spaces included, and must not be empty; passwords only need to
  // be non-empty, so three spaces pass. A running lock drops the action and keeps the earlier
  // message; an expired one lets it start with busy 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.username) + "/" + c.password);
    Window w;
    w.state.username = c.username;
    w.state.password = c.password;
    w.state.login_error = "earlier message";
    if (c.locked_for) w.state.locked_until = std::chrono::steady_clock::now() + *c.locked_for;
    w.act(Action::SignIn{});
    EXPECT_EQ(w.state.login_error, c.error);
    EXPECT_EQ(w.started.size(), c.starts ? 1u : 0u);
    EXPECT_EQ(w.state.busy, c.starts ? 2 : 255);
    EXPECT_TRUE(w.state.log.empty());
  }
}

TEST(Dispatcher, PollStartsOnlyWhenSignedInAndNoneIsInFlight) {
  Window w;
  w.state.generation = 6;
  // The poll records its generation in poll_in_flight without marking a card busy; the second call
  // finds one in flight and starts nothing.
  w.act(Action::PollCatalogue{});
  EXPECT_EQ(w.state.poll_in_flight, 6u);
  EXPECT_EQ(w.state.busy, 255);
  w.act(Action::PollCatalogue{});
  ASSERT_EQ(w.started.size(), 1u);
  EXPECT_EQ(w.run_jobs(), (Lines{"Polled(1 releases, 6)"}));

  Window out;
  out.state.apply(TaskEvent::Session{false});
  out.act(Action::PollCatalogue{});
  EXPECT_FALSE(out.state.poll_in_flight);
  EXPECT_TRUE(out.started.empty());
}

TEST(Dispatcher, FindingAndManagingExistingCopies) {
  Window w;
  // An unknown key starts nothing; Beta starts a search with busy 4 that reports two copies for
  // release 1.1 and then finishes.
  w.act(Action::FindExisting{"Gone"});
  EXPECT_TRUE(w.started.empty());
  w.act(Action::FindExisting{"Beta"});
  EXPECT_EQ(w.state.busy, 4);
  EXPECT_EQ(w.run_jobs(), (Lines{"Existing(Beta 1.1, 2 found, 1)", "Finished(4)"}));

  Window none;
  none.state.existing = found_copies(0);
  // With zero candidates ManageExisting just closes the dialog; with two it starts one job on Beta
  // with busy 5.
  none.act(Action::ManageExisting{});
  EXPECT_FALSE(none.state.existing);
  EXPECT_TRUE(none.started.empty());
  EXPECT_EQ(none.state.busy, 255);

  Window two;
  two.state.existing = found_copies(2);
  two.act(Action::ManageExisting{});
  EXPECT_FALSE(two.state.existing);
  EXPECT_EQ(two.state.busy, 5);
  EXPECT_EQ(two.state.busy_key, "Beta");
  ASSERT_EQ(two.started.size(), 1u);
}

TEST(Dispatcher, SavingSettingsValidatesThenWritesOnlyAChange) {
  testing::TempDir places;
  const fs::path file = places.path() / "file";
  std::ofstream(file) << "x";
  const fs::path folder = places.path() / "folder";
  fs::create_directory(folder);
  fs::create_directory_symlink(folder, places.path() / "link");
  const std::string absolute_folder = folder.string();

  const struct {
    const char* name;
    std::string clap;
    std::string vst3;
    std::optional<std::string> error;
    bool written;
  } cases[] = {
      {"relative CLAP beats a file for VST3", "plugins/clap", file.string(),
       "An install location must be an absolute folder path.", false},
      {"relative VST3", "", "~/vst3", "An install location must be an absolute folder path.", false},
      {"a file for CLAP", file.string(), "", "An install location must be a folder.", false},
      {"a file for VST3", absolute_folder, file.string(), "An install location must be a folder.", false},
      {"a link to a folder", (places.path() / "link").string(), "", std::nullopt, true},
      {"a folder still to be made", "  " + (places.path() / "new").string() + "\t", "", std::nullopt, true},
      {"the same folders again", "", "  " + absolute_folder + "//  ", std::nullopt, false},
  };
  // Rows cover validation order (a relative path in either field is reported before a file),
  // trimming, a symlink to a folder, a folder not yet made, and text equal to the stored folder
  // once trailing slashes and spaces go, which is not written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    settings::Settings stored;
    stored.vst3.dir = folder;
    // Controller and state start from the same stored settings, so only the text fields can make a
    // change.
    w.controller->replace_settings(stored);
    w.state.settings = stored;
    w.state.clap_text = c.clap;
    w.state.vst3_text = c.vst3;
    w.act(Action::SaveSettings{});
    if (c.error) {
      ASSERT_EQ(w.state.log.size(), 1u);
      EXPECT_EQ(w.state.log[0].text, *c.error);
      EXPECT_EQ(w.state.log[0].level, LogLevel::Error);
      EXPECT_EQ(w.state.settings, stored);
    } else {
      EXPECT_TRUE(w.state.log.empty());
    }
    // settings.json appears only for a valid change; then the controller, the file on disk and
    // state agree.
    EXPECT_EQ(fs::exists(w.data.path() / "settings.json"), c.written);
    if (c.written) {
      EXPECT_EQ(w.controller->settings(), w.state.settings);
      EXPECT_EQ(settings::load(w.data.path()), w.state.settings);
      EXPECT_EQ(w.state.settings.clap.dir->string(), std::string(unicode::trim(c.clap)));
    }
  }

  // A flag alone is a change; a data folder that cannot take the file is reported.
  Window w;
  fs::remove_all(w.data.path());
  // A plain file at the data path makes the save fail, while vst3_auto alone still counts as a
  // change; the controller keeps the new flag and the failure is logged.
  std::ofstream(w.data.path()) << "not a folder";
  w.state.settings.vst3_auto = false;
  w.act(Action::SaveSettings{});
  EXPECT_FALSE(w.controller->settings().vst3_auto);
  ASSERT_EQ(w.state.log.size(), 1u);
  EXPECT_TRUE(w.state.log[0].text.starts_with("Settings could not be saved: ")) << w.state.log[0].text;
  fs::remove(w.data.path());
  fs::create_directory(w.data.path());
}

TEST(Dispatcher, SameFolderComparesComponents) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/a//b/", "/a/b", true}, {"/a/./b", "/a/b", true}, {"/a/b/.", "/a/b", true}, {"/a/../a/b", "/a/b", false},
      {"/A", "/a", false},      {"a/b", "/a/b", false},   {"./a", "a", false},      {"././a", "./a", true},
      {"", "", true},           {"/", "//", true},        {"/a b", "/a b/", true},  {"/a", "/a/b", false},
  };
  // Components are compared in both argument orders: repeated and trailing separators and '.' drop
  // out. '..' is not resolved, case matters and relative never equals absolute. A leading '.' is
  // kept, so ./a differs from a while ././a equals ./a.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(ui::tasks::dispatch::same_folder(c.a, c.b), c.same);
    EXPECT_EQ(ui::tasks::dispatch::same_folder(c.b, c.a), c.same);
  }
}

TEST(Dispatcher, CancelAndClearLog) {
  Window w;
  w.act(Action::CancelJob{});  // nothing runs; the flag is set all the same
  EXPECT_TRUE(w.state.cancel->load());
  // The browser sign-in takes busy 1 and clears the flag; CancelSignIn sets it again.
  w.act(Action::SignInWithBrowser{});
  EXPECT_EQ(w.state.busy, 1);
  EXPECT_FALSE(w.state.cancel->load());
  w.act(Action::CancelSignIn{});
  EXPECT_TRUE(w.state.cancel->load());

  w.state.push_log(LogLevel::Error, "Something failed.");
  w.act(Action::ClearLog{});
  EXPECT_TRUE(w.state.log.empty());
  EXPECT_TRUE(w.state.toast);
}

}  // namespace
}  // namespace ostrel
