/*
 * Checks how the UI State applies each TaskEvent: the log lines and notice it adds, the fields it
 * sets and clears, and the rules tying results to the sign-in generation and the busy code. Small
 * helpers build releases, manifests and installed records for macos x86_64, and a signed-in state
 * is one Session{true} event away. The generation counts sign-in changes and busy 255 means idle.
 * Poll and find results tagged with another generation, or arriving while signed out, are dropped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/state.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using ui::events::LogLevel;
using ui::events::TaskEvent;
using ui::events::TaskKind;
using ui::state::State;

// Builds a stable macos x86_64 release whose id is title-version and whose card id is the title.
manifest::Release catalogue_release(std::string title, std::string version) {
  manifest::Release r;
  r.id = title + "-" + version;
  r.name = title + ".zip";
  r.url = "https://ostrel.example/d/" + r.id;
  r.version = std::move(version);
  r.title = std::move(title);
  r.platform = "macos";
  r.arch = "x86_64";
  r.card_id = r.title;
  r.channel = "stable";
  return r;
}

manifest::VerifiedManifest manifest_of(std::vector<manifest::Release> releases) {
  return manifest::VerifiedManifest{std::move(releases), false};
}

// The key doubles as the name, and the record places one CLAP file under /plugins.
installed_app::InstalledApp installed_record(std::string key, std::string version) {
  installed_app::InstalledApp app;
  app.key = key;
  app.name = std::move(key);
  app.version = std::move(version);
  app.placed = {installed_app::Placed{"/plugins/" + app.name + ".clap", std::nullopt}};
  return app;
}

// The Session event sets signed_in and raises the generation to 1.
State signed_in_state() {
  State s;
  s.apply(TaskEvent::Session{true});
  return s;
}

TEST(UiState, StartsEmptyAndIdle) {
  const auto before = std::chrono::steady_clock::now();
  State s(std::string("blocked"));
  EXPECT_EQ(s.startup_error, "blocked");
  // 255 marks no job running; a matching Finished event puts busy back to it.
  EXPECT_EQ(s.busy, 255);
  EXPECT_EQ(s.generation, 0u);
  EXPECT_FALSE(s.signed_in);
  EXPECT_EQ(s.settings, settings::Settings{});
  // The logo variant is one of three values.
  EXPECT_LT(s.logo_variant, 3u);
  // last_check starts at construction, so the poll timer counts from start-up.
  EXPECT_GE(s.last_check, before);
  ASSERT_TRUE(s.cancel);
  EXPECT_FALSE(s.cancel->load());
}

// log_time gives the time of day as HH:MM:SS, wrapping each day: 86405 s gives 00:00:05, and 5 s
// before the epoch gives 00:00:00.
TEST(UiState, LogTimeAndLogoVariantReadTheWallClock) {
  using std::chrono::system_clock;
  const struct {
    std::chrono::seconds since;
    const char* text;
  } times[] = {{0s, "00:00:00"}, {3661s, "01:01:01"}, {86399s, "23:59:59"}, {86405s, "00:00:05"}, {-5s, "00:00:00"}};
  for (const auto& t : times) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(ui::state::log_time(system_clock::time_point(t.since)), t.text);
  }
  const auto at = [](std::chrono::nanoseconds n) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(n));
  };
  // The variant changes between nanoseconds within one second: 7 s gives 0, 4 ns later gives 1 and
  // 5 ns later gives 2.
  EXPECT_EQ(ui::state::logo_variant_at(at(7s)), 0u);
  EXPECT_EQ(ui::state::logo_variant_at(at(7s + 4ns)), 1u);
  EXPECT_EQ(ui::state::logo_variant_at(at(7s + 5ns)), 2u);
  EXPECT_EQ(ui::state::logo_variant_at(at(-1s + 4ns)), 0u);
}

// A manifest line always names the file count. With none published it adds a note; otherwise a
// trailing space is left after the sentence. A DAW line lists every DAW in order, then those
// without CLAP.
TEST(UiState, CatalogueAndDawLinesAreExact) {
  State s = signed_in_state();
  s.apply(TaskEvent::Catalogue{manifest_of({}), {}});
  s.apply(TaskEvent::Catalogue{manifest_of({catalogue_release("Alpha", "1.0"), catalogue_release("Beta", "1.0"),
                                            catalogue_release("Gamma", "2.0")}),
                               {}});
  s.apply(TaskEvent::Daws{{}});
  s.apply(TaskEvent::Daws{{{"Bitwig Studio", true}, {"Ableton Live", false}, {"Logic Pro", false}}});
  s.apply(TaskEvent::Daws{{{"Bitwig Studio", true}, {"Reaper", true}}});
  std::vector<std::string> lines;
  for (const auto& line : s.log) lines.push_back(line.text);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Manifest verified with the pinned key. 0 file(s). No downloads are published for this "
                "account yet.",
                "Manifest verified with the pinned key. 3 file(s). ",
                "No DAW found.",
                "DAWs found: Bitwig Studio, Ableton Live, Logic Pro. No CLAP support in Ableton Live, Logic Pro.",
                "DAWs found: Bitwig Studio, Reaper.",
            }));
  for (const auto& line : s.log) EXPECT_EQ(line.level, LogLevel::Info);
  // daws keeps only the latest list, not the DAWs of all three events.
  EXPECT_EQ(s.daws.size(), 2u);
  // Info lines never raise the notice.
  EXPECT_FALSE(s.toast);
  // Three products and the program's own entry, first.
  ASSERT_EQ(s.entries.size(), 4u);
  // When signed in, the program's own entry comes first, before the three products.
  EXPECT_TRUE(s.entries.front().is_manager);
}

// A Success or Error line replaces the notice and restamps it, and an Info line leaves it as it
// was. Every log line's time has eight characters, HH:MM:SS.
TEST(UiState, OnlySuccessAndErrorLinesRaiseTheNotice) {
  State s;
  s.apply(TaskEvent::Log{"Installed A 1.0.", LogLevel::Success});
  ASSERT_TRUE(s.toast);
  EXPECT_EQ(s.toast->level, LogLevel::Success);
  const auto first_raised = s.toast->raised;
  s.apply(TaskEvent::Log{"just saying", LogLevel::Info});
  EXPECT_EQ(s.toast->text, "Installed A 1.0.");
  s.apply(TaskEvent::Log{"Sign in first.", LogLevel::Error});
  EXPECT_EQ(s.toast->text, "Sign in first.");
  EXPECT_EQ(s.toast->level, LogLevel::Error);
  EXPECT_GE(s.toast->raised, first_raised);
  ASSERT_EQ(s.log.size(), 3u);
  EXPECT_EQ(s.log[2].level, LogLevel::Error);
  EXPECT_EQ(s.log[2].time.size(), 8u);
  // A job's end never touches the notice.
  s.busy = 4;
  s.apply(TaskEvent::Finished{TaskKind::Check});
  EXPECT_TRUE(s.toast);
}

// Each Session event raises the generation, even one repeating the current value, so results begun
// under an older sign-in can be told apart.
TEST(UiState, SessionChangesRaiseTheGenerationAndSignOutDropsWhatBelongsToTheAccount) {
  State s;
  s.apply(TaskEvent::Session{true});
  s.apply(TaskEvent::Session{true});
  EXPECT_EQ(s.generation, 2u);
  s.poll_in_flight = 2;
  s.session_expired = true;
  s.installed = {installed_record("Alpha", "1.0")};
  s.apply(TaskEvent::Catalogue{manifest_of({catalogue_release("Alpha", "1.1"), catalogue_release("Beta", "1.0")}),
                               {installed_record("Alpha", "1.0")}});
  s.pending = ui::events::Job{};
  s.versions_key = "Alpha";
  s.existing = ui::events::ExistingInstallation{};
  s.settings_open = true;
  s.log.clear();

  // Signing out drops the manifest, the pending job, the open version list, a found installation,
  // the settings panel, any poll in flight and the expired mark.
  s.apply(TaskEvent::Session{false});
  EXPECT_EQ(s.generation, 3u);
  EXPECT_FALSE(s.poll_in_flight);
  EXPECT_FALSE(s.session_expired);
  EXPECT_FALSE(s.signed_in);
  EXPECT_FALSE(s.manifest);
  EXPECT_FALSE(s.pending);
  EXPECT_FALSE(s.versions_key);
  EXPECT_FALSE(s.existing);
  EXPECT_FALSE(s.settings_open);
  // The records and the log survive; the rows come from the records alone.
  EXPECT_EQ(s.installed.size(), 1u);
  // With no manifest, the rows are rebuilt from the installed records alone, and the program's own
  // entry is not among them.
  EXPECT_EQ(s.entries, catalog::build_entries_for({}, s.installed, "macos", "x86_64"));
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_FALSE(s.entries[0].is_manager);
}

// Polled carries the generation the poll started under. The generation is 1 after sign-in, 2 after
// sign-out and 3 after the new sign-in. A result tagged 1 is therefore dropped, leaving
// poll_in_flight, the manifest and last_check alone.
TEST(UiState, PollResultsCountOnlyForTheCurrentSignInAndNotDuringSignOut) {
  const Error unauthorized(ErrorKind::Manifest, "unauthorized", "Your sign-in expired. Sign in again.");
  const Error offline(ErrorKind::Transport, "", "The website could not be reached.");

  // Started before a sign-out, arriving after a new sign-in.
  State s = signed_in_state();
  s.poll_in_flight = 1;
  s.apply(TaskEvent::Session{false});
  s.apply(TaskEvent::Session{true});
  s.poll_in_flight = 3;
  const std::chrono::steady_clock::time_point checked{};
  s.last_check = checked;
  s.apply(TaskEvent::Polled{manifest_of({catalogue_release("Alpha", "1.0")}), 1});
  EXPECT_EQ(s.poll_in_flight, 3u);
  EXPECT_FALSE(s.manifest);
  EXPECT_EQ(s.last_check, checked);

  // While the sign-out runs: dropped, but no longer in flight.
  s.busy = 3;
  // busy 3 is the sign-out's code. The result is dropped with no log line and no expired mark, but
  // poll_in_flight is still freed.
  s.apply(TaskEvent::Polled{std::unexpected(unauthorized), 3});
  EXPECT_FALSE(s.poll_in_flight);
  EXPECT_FALSE(s.session_expired);
  EXPECT_TRUE(s.log.empty());

  // Counted: an expired sign-in is remembered, another failure forgets it,
  // a manifest leaves it be.
  s.busy = 255;
  // A counted result restarts the poll timer, and unauthorized sets session_expired and raises the
  // notice with its text.
  s.apply(TaskEvent::Polled{std::unexpected(unauthorized), 3});
  EXPECT_TRUE(s.session_expired);
  EXPECT_GT(s.last_check, checked);
  ASSERT_TRUE(s.toast);
  EXPECT_EQ(s.toast->text, "Your sign-in expired. Sign in again.");
  // A manifest replaces the shown one and rebuilds the rows, the manager plus Alpha, without
  // touching session_expired.
  s.apply(TaskEvent::Polled{manifest_of({catalogue_release("Alpha", "1.0")}), 3});
  EXPECT_TRUE(s.session_expired);
  ASSERT_TRUE(s.manifest);
  EXPECT_EQ(s.entries.size(), 2u);
  // Any other failure clears session_expired and logs its text as an error.
  s.apply(TaskEvent::Polled{std::unexpected(offline), 3});
  EXPECT_FALSE(s.session_expired);
  EXPECT_TRUE(s.manifest);  // a failed poll keeps what was shown
  EXPECT_EQ(s.log.back().text, "The website could not be reached.");
  EXPECT_EQ(s.log.back().level, LogLevel::Error);

  // Signed out: nothing counts.
  State out;
  // Signed out, the generation is still 0, so the tag matches, yet the result is dropped; only the
  // in-flight mark is freed.
  out.poll_in_flight = 0;
  out.apply(TaskEvent::Polled{manifest_of({catalogue_release("Alpha", "1.0")}), 0});
  EXPECT_FALSE(out.poll_in_flight);
  EXPECT_FALSE(out.manifest);
}

// A result tagged 0 is dropped, since signing in raised the generation to 1. Signed out, nothing
// is kept, even with a matching 0.
TEST(UiState, ExistingResultsAreKeptOnlyForTheCurrentSignIn) {
  ui::events::ExistingInstallation found;
  found.entry.key = "alpha";
  State s = signed_in_state();
  s.apply(TaskEvent::Existing{found, 0});
  EXPECT_FALSE(s.existing);
  s.apply(TaskEvent::Existing{found, 1});
  ASSERT_TRUE(s.existing);
  EXPECT_EQ(s.existing->entry.key, "alpha");
  State out;
  out.apply(TaskEvent::Existing{found, 0});
  EXPECT_FALSE(out.existing);
}

// In both failures here, SignInFailed empties the one-time code and sets login_error. mfa_required
// also asks for the code, and rate_limited locks the form for 300 s. Neither writes to the log.
TEST(UiState, SignInFailuresAndSuccess) {
  State s;
  s.username = "ada";
  s.password = "secret";
  s.one_time_code = "123456";
  s.apply(TaskEvent::SignInFailed{"mfa_required", "Enter the code from your authenticator app."});
  EXPECT_TRUE(s.code_required);
  EXPECT_EQ(s.one_time_code, "");
  EXPECT_EQ(s.login_error, "Enter the code from your authenticator app.");
  EXPECT_FALSE(s.locked_until);

  s.one_time_code = "000000";
  const auto before = std::chrono::steady_clock::now();
  s.apply(TaskEvent::SignInFailed{"rate_limited", "Too many attempts."});
  EXPECT_TRUE(s.code_required);  // only a sign-in clears it
  EXPECT_EQ(s.one_time_code, "");
  ASSERT_TRUE(s.locked_until);
  // The bounds on both sides pin the lock time to the clock reading at apply time plus 300 s.
  EXPECT_GE(*s.locked_until, before + 300s);
  EXPECT_LE(*s.locked_until, std::chrono::steady_clock::now() + 300s);
  EXPECT_TRUE(s.log.empty());

  s.device_prompt = device_flow::DeviceCode{};
  s.poll_in_flight = 0;
  // SignedIn raises the generation to 1, clears the form, its error, the lock and the device
  // prompt, frees the poll mark and logs one line. With no records, the rows hold only the
  // program's own entry.
  s.apply(TaskEvent::SignedIn{});
  EXPECT_TRUE(s.signed_in);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_FALSE(s.poll_in_flight);
  EXPECT_FALSE(s.code_required);
  EXPECT_FALSE(s.locked_until);
  EXPECT_FALSE(s.login_error);
  EXPECT_FALSE(s.device_prompt);
  EXPECT_EQ(s.username + s.password + s.one_time_code, "");
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0].text, "Signed in.");
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_TRUE(s.entries[0].is_manager);
}

// Finished frees busy only when its kind matches the running code, but a finished check restarts
// the poll timer whatever is running.
TEST(UiState, FinishedFreesOnlyTheMatchingBusyCode) {
  State s;
  const std::chrono::steady_clock::time_point start{};
  s.last_check = start;

  // A check that ends restarts the poll timer even when it was not the busy job.
  s.busy = 5;
  s.busy_key = "alpha";
  s.progress = ui::events::Progress{10, 100};
  s.apply(TaskEvent::Finished{TaskKind::Check});
  EXPECT_GT(s.last_check, start);
  EXPECT_EQ(s.busy, 5);
  EXPECT_TRUE(s.busy_key);
  EXPECT_TRUE(s.progress);

  const std::chrono::steady_clock::time_point checked{};
  s.last_check = checked;
  // Work's finish clears busy_key, the progress and the in-use notice along with the busy code.
  s.apply(TaskEvent::Finished{TaskKind::Work});
  EXPECT_EQ(s.busy, 255);
  EXPECT_FALSE(s.busy_key);
  EXPECT_FALSE(s.progress);
  EXPECT_EQ(s.last_check, checked);  // work never restarts the timer

  // A work job that stopped between a host's hold and its release still closes the in-use dialog.
  s.busy = 5;
  s.in_use = ui::events::HostHold{"Alpha", "process 7 has it open"};
  s.apply(TaskEvent::Finished{TaskKind::Check});
  EXPECT_TRUE(s.in_use);
  s.apply(TaskEvent::Finished{TaskKind::Work});
  EXPECT_FALSE(s.in_use);

  s.busy = 1;
  s.device_prompt = device_flow::DeviceCode{};
  // The browser sign-in's finish also removes the device prompt.
  s.apply(TaskEvent::Finished{TaskKind::BrowserSignIn});
  EXPECT_EQ(s.busy, 255);
  EXPECT_FALSE(s.device_prompt);

  // Code 0 is start-up; its finish frees busy and, like a check, restarts the timer.
  s.busy = 0;
  s.apply(TaskEvent::Finished{TaskKind::Session});
  EXPECT_EQ(s.busy, 255);
  EXPECT_GT(s.last_check, checked);
}

// Each small event sets its one field; Exit writes nothing to the log.
TEST(UiState, SmallEventsSetTheirFields) {
  State s;
  s.apply(TaskEvent::InUse{ui::events::HostHold{"Alpha", "process 7 has it open"}});
  ASSERT_TRUE(s.in_use);
  EXPECT_EQ(s.in_use->reason, "process 7 has it open");
  s.apply(TaskEvent::InUse{std::nullopt});
  EXPECT_FALSE(s.in_use);
  s.apply(TaskEvent::ProgressUpdate{{5, std::nullopt}});
  EXPECT_EQ(s.progress, (ui::events::Progress{5, std::nullopt}));
  device_flow::DeviceCode code;
  code.user_code = "ABCD-EFGH";
  s.apply(TaskEvent::DeviceCode{code});
  EXPECT_EQ(s.device_prompt->user_code, "ABCD-EFGH");
  // Installed rebuilds the rows; signed out, that is one row per record and no manager entry.
  s.apply(TaskEvent::Installed{{installed_record("Alpha", "1.0")}});
  EXPECT_EQ(s.entries.size(), 1u);
  s.apply(TaskEvent::Exit{});
  EXPECT_TRUE(s.log.empty());
}

// sync_texts copies each settings folder into its text field as UTF-8, and an unset folder gives
// an empty text.
TEST(UiState, FolderTextsShowTheSettingsFolders) {
  State s;
  s.settings.clap.dir = "/Volumes/Plug-ins/CLAP";
  s.settings.vst3.dir = std::filesystem::path(std::string("/bad\xff name"));
  s.sync_texts();
  EXPECT_EQ(s.clap_text, "/Volumes/Plug-ins/CLAP");
  // The invalid byte comes back as the replacement character U+FFFD, encoded EF BF BD.
  EXPECT_EQ(s.vst3_text, "/bad\xEF\xBF\xBD name");
  s.settings.clap.dir.reset();
  s.sync_texts();
  EXPECT_EQ(s.clap_text, "");
}

}  // namespace
}  // namespace ostrel
