#include "platform/flush_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "platform/fsops.hpp"

namespace ostrel::flush_pool {
namespace {

Result<void> finish_file(fd::UniqueFd& file, const std::filesystem::path& path, std::optional<unsigned> bits_after) {
  auto done = fsops::flush_retrying_eintr(file.get(), path);
  if (done && bits_after) done = fsops::set_mode(file.get(), *bits_after);
  file.reset();
  // Whoever waits on a batch learns which of its files failed.
  if (!done) return std::unexpected(naming(done.error(), path));
  return done;
}

}  // namespace

Pool::Pool(std::size_t threads) : owner_(::getpid()) {
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; with none, files are finished where they are handed over
    }
  }
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

Pool& Pool::shared() {
  // Never destroyed: a job thread may still flush while the process exits.
  // A child forked from a process that had one gets its own: the parent's
  // workers do not exist in it.
  static std::atomic<Pool*> current{nullptr};
  const pid_t me = ::getpid();
  Pool* pool = current.load(std::memory_order_acquire);
  while (!pool || pool->owner_ != me) {
    auto* fresh = new Pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 64));
    if (current.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread was first; `pool` is now its pool
  }
  return *pool;
}

void Pool::enqueue(std::vector<Item> items) {
  if (threads_.empty()) {
    for (Item& item : items) {
      auto done = finish_file(item.file, item.path, item.bits_after);
      std::lock_guard lock(mutex_);
      item.batch->finished(item.order, std::move(done));
    }
    return;
  }
  {
    std::lock_guard lock(mutex_);
    for (Item& item : items) {
      ++item.batch->in_pool_;
      queue_.push_back(std::move(item));
    }
  }
  work_.notify_all();
}

void Pool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to finish
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Result<void> done;
    try {
      done = finish_file(item.file, item.path, item.bits_after);
    } catch (...) {
      done = os_failure(ENOMEM);
    }
    item.file.reset();
    lock.lock();
    item.batch->finished(item.order, std::move(done));
  }
}

Batch::Batch(Pool& pool, std::size_t hold) : pool_(pool), hold_(std::max<std::size_t>(hold, 1)) {}

Batch::~Batch() { (void)wait(); }

std::size_t Batch::default_hold() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 32, 2048);
}

void Batch::finished(std::size_t order, Result<void> outcome) {
  if (!outcome && (!failure_ || order < failure_->first)) failure_.emplace(order, std::move(outcome).error());
  if (in_pool_ > 0 && --in_pool_ == 0) done_.notify_one();
}

void Batch::submit(fd::UniqueFd file, std::filesystem::path path, std::optional<unsigned> bits_after) {
  held_.push_back({std::move(file), std::move(path), bits_after, submitted_++, this});
  if (held_.size() >= hold_) (void)wait();  // a failure stays for the caller's wait()
}

Result<void> Batch::wait() {
  if (!held_.empty()) pool_.enqueue(std::exchange(held_, {}));
  std::unique_lock lock(pool_.mutex_);
  done_.wait(lock, [&] { return in_pool_ == 0; });
  if (failure_) return std::unexpected(failure_->second);
  return {};
}

}  // namespace ostrel::flush_pool
