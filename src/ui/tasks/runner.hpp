#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "daw.hpp"
#include "device_flow.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "registry.hpp"
#include "ui/events.hpp"
#include "ui/tasks/channel.hpp"

namespace ostrel::controller {
class Controller;
}

namespace ostrel::ui::tasks::runner {

using Sender = channel::Sender<events::TaskEvent>;
using Receiver = channel::Receiver<events::TaskEvent>;

// Runs a job's body on a thread of its own; the error is the system's text
// when no thread could be started.
using Spawner = std::function<std::expected<void, std::string>(std::function<void()> body)>;

// How a job waits: one call per 200 ms step.
using Sleep = std::function<void(std::chrono::milliseconds)>;

// A new detached thread with the program's own stack size.
std::expected<void, std::string> spawn_detached(std::function<void()> body);

// The monotonic sleep; an interrupted sleep goes on with the time left.
void sleep_steady(std::chrono::milliseconds duration);

inline constexpr std::chrono::milliseconds kWaitStep{200};

// Starts the jobs and carries what they report to the window. Small and
// copied freely: each job holds a copy for its lifetime, so the controller
// and the channel outlive every job that uses them.
class Runner {
 public:
  Runner(Sender events, std::shared_ptr<controller::Controller> controller, Spawner spawn = spawn_detached,
         Sleep sleep = sleep_steady);

  // Each returns at once; the job runs on its own thread and ends with
  // `events::TaskEvent::Finished` of its kind.
  void session() const;
  void browser_sign_in(const events::CancelFlag& cancel) const;
  void password_sign_in(std::string username, std::string password, std::string one_time_code) const;
  void sign_out() const;
  void check() const;
  void find_existing(catalog::Entry entry, std::uint64_t generation) const;
  void work(events::Job job, const events::CancelFlag& cancel) const;
  // Not a job: sends only `events::TaskEvent::Polled`, never a finish.
  void poll_catalogue(std::uint64_t generation) const;
  // Not a job either: clears the staging folder's leftovers in the
  // background and sends nothing. What it cannot remove waits for the next start.
  void sweep_staging() const;

  // Harmless once the window is gone.
  void send(events::TaskEvent event) const;

  // Installed records, then a freshly verified catalogue with them again.
  Result<void> refresh() const;

  // What every job does with a failure: an expired or refused sign-in is
  // cleared and reported first, then the message is logged as an error.
  void report_failure(const Error& error) const;

  // True to go on, false once the user cancelled. Waits whole 200 ms steps,
  // at least one for any non-zero duration, testing the flag before each.
  bool cancellable_sleep(const events::CancelFlag& cancel, std::chrono::milliseconds duration) const;

  controller::Controller& controller() const { return *controller_; }
  const std::shared_ptr<controller::Controller>& shared_controller() const { return controller_; }

 private:
  // Runs `body` on a new thread, then sends `events::TaskEvent::Finished` (kind).
  void start(events::TaskKind kind, std::function<void(const Runner&)> body) const;
  void work_body(const events::Job& job, const events::CancelFlag& cancel) const;
  // False when the user cancelled the wait.
  bool wait_for_hosts(const events::Job& job, const events::CancelFlag& cancel) const;

  Sender events_;
  std::shared_ptr<controller::Controller> controller_;
  Spawner spawn_;
  Sleep sleep_;
};

}  // namespace ostrel::ui::tasks::runner
