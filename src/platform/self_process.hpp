#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace ostrel::self_process {

// The path the running program was started by, links not resolved, made
// absolute against the working folder captured at start. Failures carry the
// system's text.
Result<std::filesystem::path> executable_path();

// Makes executable_path() answer `path` (none: the real one again).
// Not for production code.
void set_executable_path_for_tests(std::optional<std::filesystem::path> path);

// Replaces the process image with `program`, argv[0] being the program path
// itself, then `args`, with exactly `env` ("NAME=value"). Returns only when
// that failed, with the failure.
Error replace_image(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env);

inline constexpr int kStandardOutput = 1;

}  // namespace ostrel::self_process
