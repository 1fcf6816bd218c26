#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "archive/archive.hpp"
#include "platform/byte_reader.hpp"
#include "platform/tar_reader.hpp"

namespace ostrel::archive {

// Caps how many bytes a (decompressed) tar stream may yield, so that a gzip
// bomb or an endless stream stops at a bound derived from the limits.
class ExpansionLimit final : public io::ByteReader {
 public:
  ExpansionLimit(std::unique_ptr<io::ByteReader> inner, std::uint64_t allowance)
      : inner_(std::move(inner)), allowance_(allowance) {}
  io::ReadResult read(std::span<unsigned char> buffer) override;

 private:
  std::unique_ptr<io::ByteReader> inner_;
  std::uint64_t allowance_;
};

// A tar reader over the archive file (through a gzip decoder when asked)
// and an expansion limit of the total plus per-member header room.
Result<tar::Reader> open_tar(const std::filesystem::path& archive_path, bool gzip, std::uint64_t max_entries,
                             std::uint64_t max_total_bytes);

}  // namespace ostrel::archive

namespace ostrel::archive::tar_src {

// Reads the stream twice: first to judge every member without writing,
// then to write them.
Result<void> extract(const std::filesystem::path& archive_path, bool gzip, const std::filesystem::path& destination,
                     std::uint64_t& remaining_total, const ArchiveLimits& limits);

}  // namespace ostrel::archive::tar_src
