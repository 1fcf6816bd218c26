#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace ostrel::in_use
