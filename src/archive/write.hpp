#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "archive/archive.hpp"
#include "platform/byte_reader.hpp"

namespace ostrel::archive::write {

// Finishes written members on worker threads: the flush to the device, the
// final permission bits and the close. One member's flush then overlaps the
// writing of the next, and the file system can commit several flushes at once.
// The destructor finishes whatever is still queued.
class Flusher {
 public:
  explicit Flusher(std::size_t threads = 16, std::size_t max_pending = 128);
  ~Flusher();
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // Queues one file, named by `path`; waits while max_pending files are queued.
  void submit(UniqueFd file, mode_t bits, std::filesystem::path path);
  // Waits until every queued file is finished. The failure of the earliest
  // queued file that failed, if any; else `then`, the outcome of whatever
  // came after the last file queued.
  Result<void> finish(Result<void> then = {});

 private:
  struct Item {
    UniqueFd file;
    mode_t bits;
    std::filesystem::path path;
    std::size_t order;
  };
  void work();
  void record(std::size_t order, Result<void> outcome);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::size_t busy_ = 0;
  std::size_t max_pending_;
  std::size_t submitted_ = 0;
  bool stopping_ = false;
  // Files finish out of order; the one queued first is the failure to report.
  std::optional<std::pair<std::size_t, Error>> failure_;
  std::vector<std::thread> threads_;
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
