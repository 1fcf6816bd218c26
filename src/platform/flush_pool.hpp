#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "error.hpp"
#include "platform/fd.hpp"

namespace ostrel::flush_pool {

// Flushes written files on worker threads and closes them. One file's flush
// then overlaps the writing of the next, and the file system can commit
// several flushes at once. Used by one thread, which submits and waits; the
// destructor finishes whatever is still queued.
class Pool {
 public:
  explicit Pool(std::size_t threads = 16, std::size_t max_pending = 128);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues one file, named by `path`; after its flush it gets `bits_after`
  // when given. Waits while max_pending files are queued.
  void submit(UniqueFd file, std::filesystem::path path, std::optional<unsigned> bits_after = std::nullopt);
  // Waits until every queued file is finished. The failure of the earliest
  // queued file that failed, if any.
  Result<void> wait();

 private:
  struct Item {
    UniqueFd file;
    std::filesystem::path path;
    std::optional<unsigned> bits_after;
    std::size_t order;
  };
  void work();
  void record(std::size_t order, Result<void> outcome);

  std::mutex mutex_;
  // One item wakes one worker; the submitter waits apart from the workers,
  // for room or for the end, and is woken only when that has come.
  std::condition_variable work_;
  std::condition_variable submitter_;
  bool submitter_waiting_ = false;
  std::deque<Item> queue_;
  std::size_t busy_ = 0;
  std::size_t max_pending_;
  std::size_t submitted_ = 0;
  bool stopping_ = false;
  // Files finish out of order; the one queued first is the failure to report.
  std::optional<std::pair<std::size_t, Error>> failure_;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::flush_pool
