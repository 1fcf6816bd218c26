#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace ostrel::in_use {

// How long lsof may take before the check counts as failed.
inline constexpr std::chrono::milliseconds kTimeLimit{30'000};

// "process {} has it open" naming the first process lsof lists as holding
// the path (for a folder, anything inside it), or none. None too when lsof
// cannot run or does not finish in time (it is then killed): callers go
// ahead as if nothing held the path. lsof is looked up along PATH, or the
// system's default search path when PATH is not set.
std::optional<std::string> in_use_reason(const std::filesystem::path& path);

// The same, with lsof looked up along `search_path` instead.
std::optional<std::string> in_use_reason_along(const std::filesystem::path& path, std::string_view search_path,
                                               std::chrono::milliseconds time_limit = kTimeLimit);

// Every process id lsof lists as holding the path, in its order; empty when
// nothing holds it or the path does not exist. Unlike the reason above, a
// check that could not be made is an error, not an answer: lsof missing,
// not started, or not finished in time.
Result<std::vector<std::string>> holders(const std::filesystem::path& path,
                                         std::chrono::milliseconds time_limit = kTimeLimit);
Result<std::vector<std::string>> holders_along(const std::filesystem::path& path, std::string_view search_path,
                                               std::chrono::milliseconds time_limit = kTimeLimit);

}  // namespace ostrel::in_use
