/*
 * Turns each user action into state changes or background jobs on the UI thread. `dispatch` drops
 * idle-only actions while a busy code is set, then visits the action; the job-starting branches
 * set `busy` before calling the runner, so the matching Finished event in State::apply clears it.
 * Uninstalls wait in `pending` until a Confirm action passes them to start_job; other work starts
 * at once. Settings are validated, stored in the state and handed to the controller, and written
 * to disk only when they differ from what the controller holds.
 */
#include "ui/tasks/dispatch.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "controller.hpp"
#include "platform/path_text.hpp"
#include "platform/unicode.hpp"
#include "settings.hpp"

namespace ostrel::ui::tasks::dispatch {

namespace {

namespace fs = std::filesystem;
using events::Action;
using events::Job;
using events::JobKind;
using state::State;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The pointer is into state.entries and holds only until rebuild_entries replaces them.
const catalog::Entry* find_entry(const State& state, std::string_view key) {
  for (const catalog::Entry& entry : state.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

void start_or_park(const runner::Runner& runner, State& state, Job job) {
  // An uninstall deletes files, so it is parked for confirmation; install and repair start at
  // once.
  if (job.kind == JobKind::Uninstall) {
    state.pending = std::move(job);
  } else {
    start_job(runner, state, std::move(job));
  }
}

void start_version(const runner::Runner& runner, State& state, const Action::StartVersion& action) {
  const catalog::Entry* found = find_entry(state, action.key);
  if (!found) return;
  // Copied so the job owns its entry while `found` still points into state.entries.
  catalog::Entry entry = *found;
  const manifest::Release* release = nullptr;
  for (const manifest::Release& offered : entry.releases) {
    if (offered.version == action.version) {
      release = &offered;
      break;
    }
  }
  // An unknown key or a version the entry does not offer does nothing.
  if (!release) return;
  std::optional<installed_app::InstalledApp> record;
  // The record is whichever copy already holds this version: the installed copy first, then a
  // side-by-side copy; none when the version is new.
  if (entry.installed && entry.installed->version == action.version) {
    record = entry.installed;
  } else {
    for (const installed_app::InstalledApp& side : entry.side_copies) {
      if (side.version == action.version) {
        record = side;
        break;
      }
    }
  }
  manifest::Release chosen = *release;
  start_or_park(runner, state,
                Job{std::move(entry), std::move(chosen), std::move(record), action.keep_old, action.kind});
}

void sign_in(const runner::Runner& runner, State& state) {
  // While the rate-limit lock lasts the action is ignored with no message.
  if (state.locked_until && std::chrono::steady_clock::now() < *state.locked_until) return;
  const std::string_view username = unicode::trim(state.username);
  // The password is taken as typed: spaces may be part of it.
  if (username.empty() || state.password.empty()) {
    state.login_error = "Enter your username and password.";
    return;
  }
  state.login_error.reset();
  // Set before the runner starts so no second sign-in begins until Finished for this kind arrives.
  state.busy = state::busy_code(events::TaskKind::PasswordSignIn);
  runner.password_sign_in(std::string(username), state.password, state.one_time_code);
}

std::optional<fs::path> folder_from(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  // Blank or all-space text means no folder is chosen.
  if (trimmed.empty()) return std::nullopt;
  return fs::path(std::string(trimmed));
}

// The first thing wrong with the chosen folders, in the order the user reads them.
std::optional<std::string> settings_problem(const std::optional<fs::path>& clap, const std::optional<fs::path>& vst3) {
  // Both paths are checked for being absolute before either is looked at on disk, so a relative
  // path is reported first even when the other names a file.
  for (const auto* dir : {&clap, &vst3}) {
    if (*dir && !(*dir)->native().starts_with('/')) return "An install location must be an absolute folder path.";
  }
  for (const auto* dir : {&clap, &vst3}) {
    if (!*dir) continue;
    std::error_code ec;
    // A folder that does not exist yet is made at the first install.
    const fs::file_status status = fs::status(**dir, ec);
    // A status error or a missing path passes; only an existing entry that is not a directory is
    // refused.
    if (!ec && fs::exists(status) && !fs::is_directory(status)) return "An install location must be a folder.";
  }
  return std::nullopt;
}

bool same_dir(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  // Two unset folders match; one set and one unset differ.
  if (!a || !b) return !a && !b;
  return same_folder(a->native(), b->native());
}

bool same_settings(const settings::Settings& a, const settings::Settings& b) {
  return a.vst3_auto == b.vst3_auto && a.clap.enabled == b.clap.enabled && a.vst3.enabled == b.vst3.enabled &&
         same_dir(a.clap.dir, b.clap.dir) && same_dir(a.vst3.dir, b.vst3.dir);
}

void save_settings(const runner::Runner& runner, State& state) {
  std::optional<fs::path> clap = folder_from(state.clap_text);
  std::optional<fs::path> vst3 = folder_from(state.vst3_text);
  if (auto problem = settings_problem(clap, vst3)) {
    state.push_log(events::LogLevel::Error, *problem);
    return;
  }
  // The state takes the new folders even when nothing else changes, so the settings and the folder
  // texts agree.
  state.settings.clap.dir = std::move(clap);
  state.settings.vst3.dir = std::move(vst3);
  controller::Controller& controller = runner.controller();
  const settings::Settings wanted = state.settings;
  // Unchanged settings skip both the replacement and the file write.
  if (same_settings(wanted, controller.settings())) return;
  controller.replace_settings(wanted);
  // They apply for the rest of the run even when the file cannot be written.
  if (auto saved = settings::save(controller.data_dir(), controller.settings()); !saved) {
    state.push_log(events::LogLevel::Error, "Settings could not be saved: " + saved.error());
  }
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b) { return path_text::same(a, b); }

void start_job(const runner::Runner& runner, State& state, Job job) {
  // Starting work closes the versions dialog; busy_key and busy_kind tell the window which product
  // is being changed and how.
  state.versions_key.reset();
  state.busy = state::busy_code(events::TaskKind::Work);
  if (job.kind == JobKind::Uninstall) {
    state.progress.reset();
  } else {
    // Progress starts at zero of the release's size; an uninstall hides the progress display.
    state.progress = events::Progress{0, job.release.size};
  }
  state.busy_key = job.entry.key;
  state.busy_kind = job.kind;
  runner.work(std::move(job), state.cancel);
}

void dispatch(const runner::Runner& runner, State& state, Action action) {
  // Idle-only actions are dropped rather than queued while any job runs.
  if (action.idle_only() && state.busy != state::kIdle) return;
  std::visit(Overloaded{
                 [&](Action::SignInWithBrowser&) {
                   state.busy = state::busy_code(events::TaskKind::BrowserSignIn);
                   runner.browser_sign_in(state.cancel);
                 },
                 [&](Action::CancelSignIn&) { state.cancel->store(true); },
                 [&](Action::CancelJob&) { state.cancel->store(true); },
                 [&](Action::SignIn&) { sign_in(runner, state); },
                 [&](Action::SignOut&) {
                   state.busy = state::busy_code(events::TaskKind::SignOut);
                   // One sign-out per expiry: one that cannot start is not tried again at every frame.
                   state.session_expired = false;
                   runner.sign_out();
                 },
                 [&](Action::CheckForUpdates&) {
                   state.busy = state::busy_code(events::TaskKind::Check);
                   runner.check();
                 },
                 [&](Action::PollCatalogue&) {
                   // At most one poll at a time, tagged with the generation so State::apply can
                   // drop its answer after a sign-in change.
                   if (!state.signed_in || state.poll_in_flight) return;
                   state.poll_in_flight = state.generation;
                   runner.poll_catalogue(state.generation);
                 },
                 [&](Action::Start& a) {
                   const catalog::Entry* entry = find_entry(state, a.key);
                   if (!entry) return;
                   start_or_park(runner, state, Job::main(a.kind, *entry));
                 },
                 [&](Action::StartVersion& a) { start_version(runner, state, a); },
                 [&](Action::ShowVersions& a) {
                   state.versions_key = std::move(a.key);
                   // Each opening of the dialog starts with keep_old off.
                   state.keep_old = false;
                 },
                 [&](Action::FindExisting& a) {
                   const catalog::Entry* entry = find_entry(state, a.key);
                   if (!entry) return;
                   // Runs under the Check busy code and the current generation; its result is kept
                   // only if the sign-in has not changed since.
                   state.busy = state::busy_code(events::TaskKind::Check);
                   runner.find_existing(*entry, state.generation);
                 },
                 [&](Action::ManageExisting&) {
                   // Taken out of the state first, so a found installation is used once even when
                   // it has no candidates.
                   std::optional<events::ExistingInstallation> taken = std::exchange(state.existing, std::nullopt);
                   if (!taken || taken->candidates.empty()) return;
                   start_or_park(runner, state, std::move(*taken).job());
                 },
                 [&](Action::CloseVersions&) { state.versions_key.reset(); },
                 [&](Action::Confirm&) {
                   // Exchanged out so a second Confirm finds nothing to start.
                   std::optional<Job> taken = std::exchange(state.pending, std::nullopt);
                   if (taken) start_job(runner, state, std::move(*taken));
                 },
                 [&](Action::Dismiss&) {
                   state.pending.reset();
                   state.existing.reset();
                 },
                 [&](Action::OpenSettings&) { state.settings_open = true; },
                 [&](Action::CloseSettings&) { state.settings_open = false; },
                 [&](Action::SaveSettings&) { save_settings(runner, state); },
                 [&](Action::ClearLog&) { state.log.clear(); },
                 [&](Action::OpenAccount&) {
                   const controller::Controller& controller = runner.controller();
                   // Opens the account website only when the controller has a browser callback.
                   if (controller.browser()) controller.browser()(controller.config().website);
                 },
             },
             action.value);
}

}  // namespace ostrel::ui::tasks::dispatch
