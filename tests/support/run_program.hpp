#pragma once

#include <filesystem>

#include <string>
#include <vector>
#include "platform/process.hpp"

namespace ostrel::testing {

struct Ran {
  std::string output;  // standard output, whole
  process::Exit exit;
};

// Runs `program` with `args` and exactly `env`, to its end.
Ran run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env);

}  // namespace ostrel::testing
