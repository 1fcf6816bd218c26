#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/fd.hpp"

namespace ostrel::archive {

// What one extraction may hold; passed by reference and never changed.
struct ArchiveLimits {
  std::uint64_t max_entries = 0;
  std::uint64_t max_entry_bytes = 0;
  std::uint64_t max_total_bytes = 0;
  std::uint64_t max_ratio = 0;
  std::uint64_t max_depth = 0;
};

// "Archive blocked: {}" with the reason inserted.
Error blocked(std::string_view reason);
// "Archive is damaged: {}" with an I/O error's or the zip reader's text inserted.
Error damaged(std::string_view inner);

// Unpacks a zip, gzip-compressed tar or plain tar into an empty folder and
// returns the sorted names now at its top. Nothing is cleaned up on failure.
Result<std::vector<std::string>> extract_archive(const std::filesystem::path& archive_path,
                                                 const std::filesystem::path& destination, const ArchiveLimits& limits);

// Checks a zip file's end record from its last MiB before any reader trusts
// it; leaves the file positioned at 0.
Result<void> zip_limits(const fd::UniqueFd& file, const ArchiveLimits& limits);

}  // namespace ostrel::archive
