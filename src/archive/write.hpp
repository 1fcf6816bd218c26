#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <utility>

#include "archive.hpp"
#include "platform/flush_pool.hpp"
#include "platform/io.hpp"

namespace ostrel::archive::write {

// A batch of the shared flush pool, with its failures worded as the
// archive's. After its flush a member gets its final permission bits, then
// is closed.
class Flusher {
 public:
  Flusher() = default;
  Flusher(flush_pool::Pool& pool, std::size_t hold) : batch_(pool, hold) {}

  // Holds one written file, named by `path`, for the next batch of flushes.
  void submit(fd::UniqueFd file, mode_t bits, std::filesystem::path path) {
    batch_.submit(std::move(file), std::move(path), bits);
  }
  // Waits until every queued file is finished. The failure of the earliest
  // queued file that failed, if any; else `then`, the outcome of whatever
  // came after the last file queued.
  Result<void> finish(Result<void> then = {});

 private:
  flush_pool::Batch batch_;
};

// Streams one member into a new file under the member budget and the
// archive's remaining total, flushes it, then gives it 0755 or 0644.
Result<void> write_file(const std::filesystem::path& path, std::uint32_t mode, io::ByteReader& reader,
                        std::uint64_t& remaining_total, std::uint64_t member_budget);

// The same, with the flush, the final bits and the close left to the flusher.
Result<void> write_file(const std::filesystem::path& path, std::uint32_t mode, io::ByteReader& reader,
                        std::uint64_t& remaining_total, std::uint64_t member_budget, Flusher& flusher);

// Creates the folder and every missing folder above it; an existing folder is fine.
Result<void> create_dir(const std::filesystem::path& path);

}  // namespace ostrel::archive::write
