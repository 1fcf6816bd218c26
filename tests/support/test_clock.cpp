/*
 * Fake monotonic clock whose time advances only through wait, which records each requested
 * duration and can report a user cancel at a chosen wait.
 */
#include "support/test_clock.hpp"

#include <thread>

namespace ostrel::testing {

namespace {
const auto kEpoch = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
}

std::chrono::steady_clock::time_point TestClock::now() const { return kEpoch + elapsed(); }

loopback_flow::MonotonicClock TestClock::clock() {
  return [this] { return now(); };
}

loopback_flow::CancellableWait TestClock::waiter() {
  return [this](std::chrono::milliseconds d) { return wait(d); };
}

std::vector<std::chrono::milliseconds> TestClock::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

bool TestClock::wait(std::chrono::milliseconds d) {
  std::size_t count;
  {
    std::lock_guard lock(mutex_);
    waits_.push_back(d);
    count = waits_.size();
  }
  // Counts from 1 and includes zero-length waits: after cancel_at_wait(3) the third call and every
  // later one return false, and time does not advance on them.
  if (cancel_at_ && count >= *cancel_at_) return false;
  if (d.count() > 0) {
    if (real_step_.count() > 0) std::this_thread::sleep_for(real_step_);
    elapsed_ms_ += d.count();
  }
  return true;
}

}  // namespace ostrel::testing
