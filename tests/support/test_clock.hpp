#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "loopback_flow.hpp"

namespace ostrel::testing {

// Test time for the sign-in flows: the clock moves only when a flow waits,
// by exactly what it asked for, so minutes pass in no time.
class TestClock {
 public:
  // `real_step` is slept for real on each non-zero wait, so that threads and
  // sockets outside the flow get a chance to act.
  explicit TestClock(std::chrono::milliseconds real_step = std::chrono::milliseconds(0)) : real_step_(real_step) {}

  std::chrono::steady_clock::time_point now() const;
  std::chrono::milliseconds elapsed() const { return std::chrono::milliseconds(elapsed_ms_.load()); }

  loopback_flow::MonotonicClock clock();
  loopback_flow::CancellableWait waiter();

  // The user cancels at the given wait (counting from 1); zero waits count too.
  void cancel_at_wait(std::size_t n) { cancel_at_ = n; }
  std::vector<std::chrono::milliseconds> waits() const;

 private:
  bool wait(std::chrono::milliseconds d);

  std::chrono::milliseconds real_step_;
  std::atomic<std::int64_t> elapsed_ms_{0};
  std::optional<std::size_t> cancel_at_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace ostrel::testing
