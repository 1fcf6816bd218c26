#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::in_use {

// "process {} has it open" naming the first process lsof lists as holding
// the path (for a folder, anything inside it), or none. None too when lsof
// cannot run: callers then go ahead as if nothing held the path.
std::optional<std::string> in_use_reason(const std::filesystem::path& path);

// The same, with lsof looked up along `search_path` instead of PATH.
std::optional<std::string> in_use_reason_along(const std::filesystem::path& path, std::string_view search_path);

}  // namespace ostrel::in_use
