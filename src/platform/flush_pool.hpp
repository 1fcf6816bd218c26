#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "error.hpp"
#include "platform/fd.hpp"

namespace ostrel::flush_pool {

class Batch;

// Worker threads that flush written files and close them, shared by every
// Batch that hands files to them. One file's flush then overlaps another's,
// and the file system commits several flushes at once.
class Pool {
 public:
  explicit Pool(std::size_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The process's pool, one worker per processor, started on first use and
  // never stopped: every extraction and copy shares it.
  static Pool& shared();

 private:
  friend class Batch;
  struct Item {
    fd::UniqueFd file;
    std::filesystem::path path;
    std::optional<unsigned> bits_after;
    std::size_t order;
    Batch* batch;
  };
  void enqueue(std::vector<Item> items);
  void work();

  pid_t owner_;  // the process whose workers these are
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// One caller's files. Written files are held open, with their write-back
// started, until `hold` of them are; then all are flushed at once on the
// pool. Flushing while writing holds the writes up behind the file system's
// journal commits; flushing a batch after it was written costs about one
// commit for the whole batch. Used by one thread, which submits and waits;
// the destructor finishes whatever is still held or queued.
class Batch {
 public:
  explicit Batch(Pool& pool = Pool::shared(), std::size_t hold = default_hold());
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Holds one file, named by `path`; after its flush it gets `bits_after`
  // when given.
  void submit(fd::UniqueFd file, std::filesystem::path path, std::optional<unsigned> bits_after = std::nullopt);
  // Flushes every file submitted so far and waits for them. The failure of
  // the earliest submitted file that failed, if any, naming that file.
  Result<void> wait();

  // A quarter of the descriptors the process may open, within 32 to 2048.
  static std::size_t default_hold();

 private:
  friend class Pool;
  void finished(std::size_t order, Result<void> outcome);  // under the pool's mutex

  Pool& pool_;
  std::size_t hold_;
  std::vector<Pool::Item> held_;
  std::size_t submitted_ = 0;
  std::size_t in_pool_ = 0;  // under the pool's mutex
  std::condition_variable done_;
  // Files finish out of order; the one submitted first is the failure to report.
  std::optional<std::pair<std::size_t, Error>> failure_;
};

}  // namespace ostrel::flush_pool
