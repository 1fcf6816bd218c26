#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive.hpp"

namespace ostrel::archive::entries {

// One archive member as the extractor sees it.
struct Entry {
  std::string name;
  std::vector<std::string> components;
  std::uint64_t size = 0;
  std::uint64_t index = 0;
  std::uint32_t mode = 0;
  bool folder = false;
};

// The checks over the whole member list: count, case-insensitive duplicates,
// declared sizes, and a file that another member treats as a folder.
Result<void> validate(const std::vector<Entry>& entries, const ArchiveLimits& limits);

// Where a checked entry is written: the destination joined with its components.
std::filesystem::path output_path(const std::filesystem::path& destination, const Entry& entry);

}  // namespace ostrel::archive::entries
