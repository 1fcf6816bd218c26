#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <utility>

#include "archive/archive.hpp"
#include "platform/byte_reader.hpp"
#include "platform/flush_pool.hpp"

namespace ostrel::archive::write {

// The shared flush pool, with its failures worded as the archive's. After
// its flush a member gets its final permission bits, then is closed.
class Flusher {
 public:
  explicit Flusher(std::size_t threads = 16, std::size_t max_pending = 128) : pool_(threads, max_pending) {}

  // Queues one file, named by `path`; waits while max_pending files are queued.
  void submit(UniqueFd file, mode_t bits, std::filesystem::path path) {
    pool_.submit(std::move(file), std::move(path), bits);
  }
  // Waits until every queued file is finished. The failure of the earliest
  // queued file that failed, if any; else `then`, the outcome of whatever
  // came after the last file queued.
  Result<void> finish(Result<void> then = {});

 private:
  flush_pool::Pool pool_;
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
