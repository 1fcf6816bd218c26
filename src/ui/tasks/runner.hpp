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

namespace ostrel {
class Controller;
}

namespace ostrel::ui::tasks::runner {

// The busy code of a running job and the payload of its end; 255 in the
// state means none runs, and no job has that kind.
enum class TaskKind : std::uint8_t {
  Session = 0,
  BrowserSignIn = 1,
  PasswordSignIn = 2,
  SignOut = 3,
  Check = 4,  // also the search for existing copies
  Work = 5,   // install, update, repair, uninstall, the application's update
};

// How far a work job's download has got.
struct Progress {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;  // the expected size, when known
  bool operator==(const Progress&) const = default;
};

// How a log line is shown; success and error lines also raise the notice.
enum class LogLevel : std::uint8_t { Info = 0, Success = 1, Error = 2 };

// A host application holding a product's files: the product's title and why.
struct HostHold {
  std::string title;
  std::string reason;
  bool operator==(const HostHold&) const = default;
};

// One message from a job thread to the window; everything in it is owned.
struct TaskEvent {
  struct Exit {};
  struct Session {
    bool signed_in = false;
  };
  struct Log {
    std::string text;
    LogLevel level = LogLevel::Info;
  };
  struct DeviceCode {
    device_flow::DeviceCode code;
  };
  struct SignedIn {};
  struct SignInFailed {
    std::string code;
    std::string message;
  };
  struct Catalogue {
    manifest::VerifiedManifest manifest;
    std::vector<InstalledApp> records;
  };
  struct Polled {
    Result<manifest::VerifiedManifest> result;
    std::uint64_t generation = 0;
  };
  struct Installed {
    std::vector<InstalledApp> records;
  };
  struct Existing {
    events::ExistingInstallation result;
    std::uint64_t generation = 0;
  };
  struct Daws {
    std::vector<daw::Evidence> daws;
  };
  struct InUse {
    std::optional<HostHold> hold;  // none: no host holds anything any more
  };
  struct Progress {
    ::ostrel::ui::tasks::runner::Progress progress;
  };
  struct Finished {
    TaskKind kind = TaskKind::Session;
  };

  using Variant = std::variant<Exit, Session, Log, DeviceCode, SignedIn, SignInFailed, Catalogue, Polled, Installed,
                               Existing, Daws, InUse, Progress, Finished>;
  Variant value;

  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, TaskEvent>)
  TaskEvent(T&& event) : value(std::forward<T>(event)) {}
};

using Sender = channel::Sender<TaskEvent>;
using Receiver = channel::Receiver<TaskEvent>;

// Shared with the running work job or browser sign-in; set when the user cancels.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Runs a job's body on a thread of its own; the error is the system's text
// when no thread could be started.
using Spawner = std::function<std::expected<void, std::string>(std::function<void()> body)>;

// How a job waits: one call per 200 ms step.
using Sleep = std::function<void(std::chrono::milliseconds)>;

// A new detached thread with the default stack size.
std::expected<void, std::string> spawn_detached(std::function<void()> body);

// The monotonic sleep; an interrupted sleep goes on with the time left.
void sleep_steady(std::chrono::milliseconds duration);

inline constexpr std::chrono::milliseconds kWaitStep{200};

// Starts the jobs and carries what they report to the window. Small and
// copied freely: each job holds a copy for its lifetime, so the controller
// and the channel outlive every job that uses them.
class Runner {
 public:
  Runner(Sender events, std::shared_ptr<Controller> controller, Spawner spawn = spawn_detached,
         Sleep sleep = sleep_steady);

  // Each returns at once; the job runs on its own thread and ends with
  // `TaskEvent::Finished` of its kind.
  void session() const;
  void browser_sign_in(const CancelFlag& cancel) const;
  void password_sign_in(std::string username, std::string password, std::string one_time_code) const;
  void sign_out() const;
  void check() const;
  void find_existing(catalog::Entry entry, std::uint64_t generation) const;
  void work(events::Job job, const CancelFlag& cancel) const;
  // Not a job: sends only `TaskEvent::Polled`, never a finish.
  void poll_catalogue(std::uint64_t generation) const;
  // Not a job either: clears the staging folder's leftovers in the
  // background and sends nothing. What it cannot remove waits for the next start.
  void sweep_staging() const;

  // Harmless once the window is gone.
  void send(TaskEvent event) const;

  // Installed records, then a freshly verified catalogue with them again.
  Result<void> refresh() const;

  // What every job does with a failure: an expired or refused sign-in is
  // cleared and reported first, then the message is logged as an error.
  void report_failure(const Error& error) const;

  // True to go on, false once the user cancelled. Waits whole 200 ms steps,
  // at least one for any non-zero duration, testing the flag before each.
  bool cancellable_sleep(const CancelFlag& cancel, std::chrono::milliseconds duration) const;

  Controller& controller() const { return *controller_; }
  const std::shared_ptr<Controller>& shared_controller() const { return controller_; }

 private:
  // Runs `body` on a new thread, then sends `TaskEvent::Finished` (kind).
  void start(TaskKind kind, std::function<void(const Runner&)> body) const;
  void work_body(const events::Job& job, const CancelFlag& cancel) const;
  // False when the user cancelled the wait.
  bool wait_for_hosts(const events::Job& job, const CancelFlag& cancel) const;

  Sender events_;
  std::shared_ptr<Controller> controller_;
  Spawner spawn_;
  Sleep sleep_;
};

}  // namespace ostrel::ui::tasks::runner
