#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel::ui::tasks::channel {

namespace detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::deque<T> queue;
  bool receiver_alive = true;
  std::function<void()> wake;
};

}  // namespace detail

// The sending end: copied freely, one copy per job thread. A send never
// blocks; once the receiver is gone it does nothing.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  // False when the receiver is gone and the value was dropped.
  bool send(T value) const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return false;
    shared_->queue.push_back(std::move(value));
    // Under the lock, so that once the receiver is dropped no wake is still
    // running into a window that is going away.
    if (shared_->wake) shared_->wake();
    return true;
  }

 private:
  std::shared_ptr<detail::Shared<T>> shared_;
};

// The receiving end, owned by the UI thread. Dropping it makes later sends
// harmless no-ops and frees what was still queued.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value, or none when nothing is waiting. Never blocks.
  std::optional<T> try_receive() {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    if (shared_->queue.empty()) return std::nullopt;
    T value = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return value;
  }

  // Called after every successful send, on the sending thread: how a job
  // wakes the window's loop so that it drains the channel. It must not use
  // the channel itself.
  void set_wake(std::function<void()> wake) {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->wake = std::move(wake);
  }

 private:
  void close() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      shared_->wake = nullptr;
      dropped.swap(shared_->queue);
    }
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

// Unbounded, many senders, one receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make() {
  auto shared = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace ostrel::ui::tasks::channel
