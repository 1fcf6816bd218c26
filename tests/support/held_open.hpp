#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "platform/process.hpp"

namespace ostrel::testing {

// Another process that holds files or folders open until this is dropped.
class HeldOpen {
 public:
  // `program` is the hold_open test program.
  HeldOpen(const std::filesystem::path& program, const std::vector<std::filesystem::path>& paths);
  pid_t pid() const { return child_.pid(); }

 private:
  process::Child child_;
};

}  // namespace ostrel::testing
