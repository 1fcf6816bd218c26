#pragma once

#include <cstdint>
#include <filesystem>

#include "archive.hpp"
#include "platform/zip.hpp"

namespace ostrel::archive::zip_src {

// Judges every member of an opened zip from its directory data, then writes
// them folders first.
Result<void> extract(const zip::Archive& reader, const std::filesystem::path& destination,
                     std::uint64_t& remaining_total, const ArchiveLimits& limits);

}  // namespace ostrel::archive::zip_src
