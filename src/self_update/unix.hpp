#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "self_update/transaction.hpp"

namespace ostrel::self_update::unix {

inline constexpr const char* kMissingPipe = "Missing replacement startup pipe";
inline constexpr const char* kDidNotOpen = "The replacement did not open successfully";
inline constexpr const char* kIndeterminate =
    "Cannot determine whether the Manager update committed. Both copies were preserved. Restart the Manager "
    "before trying again.";
inline constexpr std::chrono::milliseconds kReadyDeadline{30000};
inline constexpr int kReadyLineLimit = 128;

// The started new copy. Dropping one that is not released kills it if it
// still runs and reaps it; a released one keeps running on its own.
class Replacement {
 public:
  enum class State { Running, Exited, Released };

  explicit Replacement(process::Child child) : pid_(child.pid()), child_(std::move(child)) {}
  Replacement(Replacement&& other) noexcept = default;
  Replacement& operator=(Replacement&& other) noexcept = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() = default;  // the child kills and reaps itself unless released or reaped

  int pid() const { return pid_; }
  State state() const { return state_; }
  // How the process ended, once it has and was reaped.
  const std::optional<process::Exit>& exit_status() const { return status_; }

  // The standard output handle, for the reader.
  fd::UniqueFd take_output() { return child_.take_stdout(); }

  // Looks without waiting: none while it runs, else how it ended.
  Result<std::optional<process::Exit>> try_wait();

  // Leaves the process running for good.
  void release();

 private:
  State state_ = State::Running;
  int pid_ = -1;
  std::optional<process::Exit> status_;
  process::Child child_;
};

// The one message the reader sends: the ready line came.
struct ReadySignal {
  std::atomic<bool> ready{false};
};

// The reader thread's body: examines at most 128 lines of the child's output
// for "OSTREL_MANAGER_READY:{token}", signals once when it comes, and ends.
// End of output, a read failure or a line that is not UTF-8 end it early. A
// line longer than the ready line is skipped as it is read, never kept whole.
void ready_reader(fd::UniqueFd output, std::string token, std::shared_ptr<ReadySignal> sender);

// Starts `executable` with the handshake token and waits up to `deadline`
// for its ready line while it keeps running. Then the confirmed copy goes to
// `slot` and the record is committed and cleaned up. A copy that does not
// confirm is killed and reaped.
Result<void> restart(const transaction::ReplacementRecord& replacement, const std::filesystem::path& executable,
                     std::optional<Replacement>& slot, std::chrono::milliseconds deadline = kReadyDeadline);

}  // namespace ostrel::self_update::unix
