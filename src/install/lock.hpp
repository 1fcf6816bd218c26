#pragma once

#include <filesystem>

#include "error.hpp"
#include "platform/fd.hpp"

namespace ostrel::install::lock {

inline constexpr const char* kBusyMessage = "Another Ostrel Manager operation is running. Try again when it finishes.";

// The held lock of one folder. Dropping it gives the lock up; so does the end
// of the process, however it ends.
class MutationGuard {
 public:
  explicit MutationGuard(fd::UniqueFd fd) : fd_(std::move(fd)) {}
  MutationGuard(MutationGuard&&) noexcept = default;
  MutationGuard& operator=(MutationGuard&& other) noexcept;
  MutationGuard(const MutationGuard&) = delete;
  MutationGuard& operator=(const MutationGuard&) = delete;
  ~MutationGuard() { release(); }

 private:
  void release() noexcept;
  fd::UniqueFd fd_;
};

// Takes the lock on "mutations.lock" in `folder` without waiting. Every call
// opens its own descriptor, so a second call is refused with codes::kMutationBusy
// even inside the process that holds the lock.
Result<MutationGuard> mutation_guard(const std::filesystem::path& folder);

}  // namespace ostrel::install::lock
