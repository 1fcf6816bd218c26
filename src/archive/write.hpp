#pragma once

#include <cstdint>
#include <filesystem>

#include "archive/archive.hpp"
#include "platform/byte_reader.hpp"

namespace ostrel::archive::write {

// Streams one member into a new file under the member budget and the
// archive's remaining total, flushes it, then gives it 0755 or 0644.
Result<void> write_file(const std::filesystem::path& path, std::uint32_t mode, io::ByteReader& reader,
                        std::uint64_t& remaining_total, std::uint64_t member_budget);

// Creates the folder and every missing folder above it; an existing folder is fine.
Result<void> create_dir(const std::filesystem::path& path);

}  // namespace ostrel::archive::write
