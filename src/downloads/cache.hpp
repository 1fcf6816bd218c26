#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "error.hpp"

namespace ostrel::downloads::cache {

// How many ".bin" files a clean-up keeps.
inline constexpr std::size_t kKeep = 8;

// Whether the file holds exactly the expected bytes; a missing file is not
// valid. Reading stops as soon as the file is longer than it may be.
Result<bool> is_valid(const std::filesystem::path& path, std::string_view digest, std::optional<std::uint64_t> size);

// Deletes the oldest ".bin" files beyond the newest eight, never `keep` and
// never a file some process holds open. Never fails.
void prune(const std::filesystem::path& staging, const std::filesystem::path& keep);

}  // namespace ostrel::downloads::cache
