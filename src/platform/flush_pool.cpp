#include "platform/flush_pool.hpp"

#include <cerrno>
#include <system_error>

#include "platform/fsops.hpp"

namespace ostrel::flush_pool {
namespace {

Result<void> finish_file(UniqueFd& file, const std::filesystem::path& path, std::optional<unsigned> bits_after) {
  auto done = fsops::flush_retrying_eintr(file.get(), path);
  if (done && bits_after) done = fsops::set_mode(file.get(), *bits_after);
  file.reset();
  return done;
}

}  // namespace

Pool::Pool(std::size_t threads, std::size_t max_pending) : max_pending_(max_pending ? max_pending : 1) {
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; with none, submit finishes files itself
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

void Pool::record(std::size_t order, Result<void> outcome) {
  if (!outcome && (!failure_ || order < failure_->first)) failure_.emplace(order, std::move(outcome).error());
}

void Pool::submit(UniqueFd file, std::filesystem::path path, std::optional<unsigned> bits_after) {
  if (threads_.empty()) {
    auto done = finish_file(file, path, bits_after);
    std::lock_guard lock(mutex_);
    record(submitted_++, std::move(done));
    return;
  }
  {
    std::unique_lock lock(mutex_);
    if (queue_.size() >= max_pending_) {
      submitter_waiting_ = true;
      submitter_.wait(lock, [&] { return queue_.size() < max_pending_; });
      submitter_waiting_ = false;
    }
    queue_.push_back({std::move(file), std::move(path), bits_after, submitted_++});
  }
  work_.notify_one();
}

void Pool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to finish
    Item item = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    // A submitter waiting for room can go on now.
    if (submitter_waiting_ && queue_.size() + 1 == max_pending_) submitter_.notify_one();
    lock.unlock();
    Result<void> done;
    try {
      done = finish_file(item.file, item.path, item.bits_after);
    } catch (...) {
      done = os_failure(ENOMEM);
    }
    item.file.reset();
    lock.lock();
    --busy_;
    record(item.order, std::move(done));
    // A submitter waiting for the end is woken by the last file only.
    if (submitter_waiting_ && queue_.empty() && busy_ == 0) submitter_.notify_one();
  }
}

Result<void> Pool::wait() {
  std::unique_lock lock(mutex_);
  if (!queue_.empty() || busy_ != 0) {
    submitter_waiting_ = true;
    submitter_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    submitter_waiting_ = false;
  }
  if (failure_) return std::unexpected(failure_->second);
  return {};
}

}  // namespace ostrel::flush_pool
