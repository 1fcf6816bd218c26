/*
 * Runs the window's background work on detached threads and reports back only through events sent
 * on the channel. `start` wraps each job body so an exception becomes an error log line and a
 * Finished event of the job's kind always follows, which frees the window's busy code.
 * poll_catalogue instead answers with exactly one Polled event and no Finished. A work job waits
 * until no host holds the bundles it will change, changes them, reads the records back from disk,
 * then reports.
 */
#include "ui/tasks/runner.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "codes.hpp"
#include "controller.hpp"
#include "in_use.hpp"
#include "platform/threads.hpp"
#include "tokens.hpp"
#include "ui/tasks/runner/auth.hpp"

namespace ostrel::ui::tasks::runner {

namespace {

using events::LogLevel;
using events::TaskEvent;
using events::TaskKind;

// Comma-separated names with no trailing separator; an empty list gives an empty text.
std::string join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// The bundles a job must see released before it changes them.
std::vector<std::filesystem::path> watched_paths(const events::Job& job) {
  const installed_app::InstalledApp* record = nullptr;
  // An uninstall watches only its own record; with no record nothing is watched and work_body
  // reports the missing install.
  if (job.kind == events::JobKind::Uninstall) {
    if (job.record) record = &*job.record;
  } else if (!job.keep_old) {
    // A side-by-side copy leaves the old files alone, so nothing is watched then.
    if (job.record) {
      // A replacing install watches the copy holding the chosen version, else the installed copy.
      record = &*job.record;
    } else if (job.entry.installed) {
      record = &*job.entry.installed;
    }
  }
  std::vector<std::filesystem::path> paths;
  if (record) {
    for (const installed_app::Placed& placed : record->placed) paths.push_back(placed.installed);
  }
  return paths;
}

// Rethrowing is the only way to read an exception_ptr; anything not derived from std::exception
// gets a fixed text.
std::string failure_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

std::expected<void, std::string> spawn_detached(std::function<void()> body) {
  // Jobs read what they find on disk (bundles, property lists, archives), so
  // their stack is the program's choice, not the user's limits'.
  try {
    // Failure to create the thread, returned or thrown, comes back as an error message rather than
    // an exception.
    if (auto started = threads::start_detached(std::move(body)); !started) {
      return std::unexpected(started.error().message);
    }
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void sleep_steady(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Runner::Runner(Sender events, std::shared_ptr<controller::Controller> controller, Spawner spawn, Sleep sleep)
    : events_(std::move(events)),
      controller_(std::move(controller)),
      spawn_(std::move(spawn)),
      sleep_(std::move(sleep)) {}

void Runner::send(TaskEvent event) const { events_.send(std::move(event)); }

void Runner::start(TaskKind kind, std::function<void(const Runner&)> body) const {
  // The job holds its own copy of the Runner, so the sender and controller stay alive for the
  // thread however long the caller's Runner lives.
  auto job = [copy = *this, kind, body = std::move(body)]() noexcept {
    try {
      body(copy);
    } catch (...) {
      // The job still ends normally below, so the window frees its busy code.
      try {
        // The nested try keeps a failing send from escaping the noexcept lambda, which would
        // terminate the program.
        copy.send(TaskEvent::Log{"The task stopped unexpectedly: " + failure_text(std::current_exception()),
                                 LogLevel::Error});
      } catch (...) {
      }
    }
    try {
      copy.send(TaskEvent::Finished{kind});
    } catch (...) {
    }
  };
  // If the thread never starts, the log line and Finished are sent from the calling thread, so the
  // busy code is still freed.
  if (auto started = spawn_(std::move(job)); !started) {
    send(TaskEvent::Log{"A background task could not start: " + started.error(), LogLevel::Error});
    send(TaskEvent::Finished{kind});
  }
}

void Runner::session() const {
  start(TaskKind::Session, [](const Runner& r) {
    // Session and Daws go out before the refresh, so the window shows the sign-in state and DAWs
    // while the catalogue loads.
    const bool signed_in = r.controller().signed_in();
    r.send(TaskEvent::Session{signed_in});
    r.send(TaskEvent::Daws{r.controller().daws()});
    if (!signed_in) return;
    if (auto refreshed = r.refresh(); !refreshed) r.report_failure(refreshed.error());
  });
}

void Runner::browser_sign_in(const events::CancelFlag& cancel) const {
  // Reset before the job starts, so a cancel left from an earlier task does not stop this one at
  // once.
  cancel->store(false);
  start(TaskKind::BrowserSignIn, [cancel](const Runner& r) { auth::browser_sign_in(r, cancel); });
}

void Runner::password_sign_in(std::string username, std::string password, std::string one_time_code) const {
  start(TaskKind::PasswordSignIn,
        [username = std::move(username), password = std::move(password), one_time_code = std::move(one_time_code)](
            const Runner& r) { auth::password_sign_in(r, username, password, one_time_code); });
}

void Runner::sign_out() const {
  start(TaskKind::SignOut, [](const Runner& r) { auth::sign_out(r); });
}

void Runner::check() const {
  start(TaskKind::Check, [](const Runner& r) {
    if (auto refreshed = r.refresh(); !refreshed) r.report_failure(refreshed.error());
  });
}

void Runner::find_existing(catalog::Entry entry, std::uint64_t generation) const {
  start(TaskKind::Check, [entry = std::move(entry), generation](const Runner& r) {
    auto found = r.controller().find_existing(entry);
    if (!found) {
      r.report_failure(found.error());
      return;
    }
    r.send(TaskEvent::Existing{events::ExistingInstallation{entry, std::move(found->first), std::move(found->second)},
                               generation});
  });
}

void Runner::work(events::Job job, const events::CancelFlag& cancel) const {
  cancel->store(false);
  start(TaskKind::Work, [job = std::move(job), cancel](const Runner& r) { r.work_body(job, cancel); });
}

void Runner::poll_catalogue(std::uint64_t generation) const {
  // Not a job: whatever happens, the one answer is the poll's result, so
  // that the window stops counting the poll as in flight.
  auto poll = [copy = *this, generation]() noexcept {
    try {
      Result<manifest::VerifiedManifest> result = [&]() -> Result<manifest::VerifiedManifest> {
        try {
          return copy.controller().poll_catalogue();
        } catch (...) {
          return fail(ErrorKind::Local, "The task stopped unexpectedly: " + failure_text(std::current_exception()));
        }
      }();
      copy.send(TaskEvent::Polled{std::move(result), generation});
    } catch (...) {
    }
  };
  // A thread that cannot start still answers with a Polled failure for the same generation.
  if (auto started = spawn_(std::move(poll)); !started) {
    send(
        TaskEvent::Polled{fail(ErrorKind::Local, "A background task could not start: " + started.error()), generation});
  }
}

void Runner::sweep_staging() const {
  // Captures only the controller, not the Runner, and sends no events; a thread that cannot start
  // is ignored.
  auto sweep = [controller = controller_]() noexcept {
    try {
      controller->sweep_staging();
    } catch (...) {
      // Whatever stays is swept at the next start.
    }
  };
  (void)spawn_(std::move(sweep));
}

Result<void> Runner::refresh() const {
  controller::Controller& c = controller();
  // The records are sent before the catalogue check, so the installed list appears even if the
  // check then fails; they are read again afterwards for the Catalogue event.
  auto records = OSTREL_TRY(c.installed_checked());
  send(TaskEvent::Installed{std::move(records)});
  auto verified = OSTREL_TRY(c.check(manifest::Channel::All));
  auto again = OSTREL_TRY(c.installed_checked());
  send(TaskEvent::Catalogue{std::move(verified), std::move(again)});
  return {};
}

void Runner::report_failure(const Error& error) const {
  // An unauthorized answer clears the stored session and sends Session false, which makes
  // State::apply drop the account's data.
  if (error.code == codes::kUnauthorized) {
    // The window goes back to the login view; the reason follows in the log.
    (void)controller().tokens().clear_session(tokens::kCredentialAccount, tokens::kExpiryAccount,
                                              tokens::kDeviceAccount);
    send(TaskEvent::Session{false});
  }
  send(TaskEvent::Log{error.message, LogLevel::Error});
}

bool Runner::cancellable_sleep(const events::CancelFlag& cancel, std::chrono::milliseconds duration) const {
  // A zero or negative duration only reports the flag; otherwise the wait runs in kWaitStep steps,
  // rounded up to whole steps, and stops at the first step that sees the cancel flag.
  if (duration <= std::chrono::milliseconds::zero()) return !cancel->load();
  std::chrono::milliseconds elapsed{0};
  do {
    if (cancel->load()) return false;
    sleep_(kWaitStep);
    elapsed += kWaitStep;
  } while (elapsed < duration);
  return !cancel->load();
}

bool Runner::wait_for_hosts(const events::Job& job, const events::CancelFlag& cancel) const {
  const std::vector<std::filesystem::path> paths = watched_paths(job);
  if (paths.empty()) return true;
  bool announced = false;
  for (;;) {
    std::optional<std::string> reason;
    // The first path a host holds supplies the reason; the others are not checked in that round.
    for (const auto& path : paths) {
      reason = in_use::in_use_reason(path);
      if (reason) break;
    }
    if (!reason) return true;
    // The log line is written once per job, while the InUse event repeats every round to refresh
    // the window's notice.
    if (!announced) {
      send(TaskEvent::Log{"Waiting for " + job.entry.title + " to close: " + *reason, LogLevel::Info});
      announced = true;
    }
    send(TaskEvent::InUse{events::HostHold{job.entry.title, *reason}});
    bool cancelled = false;
    // Between checks it waits up to five kWaitStep steps, reading the cancel flag before each, so
    // a cancel is noticed within one step.
    for (int step = 0; step < 5 && !cancelled; ++step) {
      cancelled = cancel->load();
      if (!cancelled) sleep_(kWaitStep);
    }
    if (!cancelled) cancelled = cancel->load();
    if (cancelled) {
      // On cancel the notice is cleared and the job stops without changing anything.
      send(TaskEvent::InUse{std::nullopt});
      send(TaskEvent::Log{"Cancelled. " + job.entry.title + " was not changed.", LogLevel::Info});
      return false;
    }
  }
}

void Runner::work_body(const events::Job& job, const events::CancelFlag& cancel) const {
  controller::Controller& c = controller();
  const downloads::stream::DownloadProgress progress = [this](std::uint64_t done, std::optional<std::uint64_t> total) {
    send(TaskEvent::ProgressUpdate{events::Progress{done, total}});
  };

  // A manager update skips the host wait; success sends Exit, and failure goes through
  // report_failure.
  if (job.entry.is_manager) {
    if (auto updated = c.update_manager(job.release, progress); updated) {
      send(TaskEvent::Exit{});
    } else {
      report_failure(updated.error());
    }
    return;
  }

  if (!wait_for_hosts(job, cancel)) return;
  // Clears the waiting notice once the bundles are free, including when none were watched.
  send(TaskEvent::InUse{std::nullopt});

  // Uninstall needs a record to delete; a job without one ends here.
  if (job.kind == events::JobKind::Uninstall && !job.record) {
    report_failure(Error::local("This software is not installed."));
    return;
  }
  const Result<std::string> changed = [&]() -> Result<std::string> {
    if (job.kind == events::JobKind::Uninstall) {
      OSTREL_TRY(c.uninstall_app(*job.record, true));
      return "Uninstalled " + job.record->name + " " + job.record->version + ". Its files were deleted.";
    }
    const formats::FormatPlan plan = c.format_plan();
    if (!plan.daws_needing_vst3.empty()) {
      send(TaskEvent::Log{"Also installing VST3 because " + join(plan.daws_needing_vst3) + " does not support CLAP.",
                          LogLevel::Info});
    }
    const installed_app::InstalledApp app =
        OSTREL_TRY(c.install_release(job.entry, job.release, job.keep_old, true, progress));
    const char* verb = job.kind == events::JobKind::Repair ? "Repaired" : "Installed";
    return std::string(verb) + " " + app.name + " " + app.version + ".";
  }();

  // Whatever the answer, the window shows the records as they are on disk:
  // a change that failed may have been completed or undone by recovery.
  auto records = c.installed_checked();
  if (records) send(TaskEvent::Installed{std::move(*records)});
  if (!changed) {
    report_failure(changed.error());
  } else if (!records) {
    report_failure(records.error());
  } else {
    send(TaskEvent::Log{*changed, LogLevel::Success});
  }
  // Warnings the controller gathered during the job are drained after the outcome, each as an Info
  // line.
  for (std::string& warning : c.take_warnings()) {
    send(TaskEvent::Log{"Warning: " + std::move(warning), LogLevel::Info});
  }
}

}  // namespace ostrel::ui::tasks::runner
