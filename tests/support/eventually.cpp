/*
 * Checks `done` first and then every 5 ms until the deadline passes, so a condition already true
 * returns at once without sleeping.
 */
#include "support/eventually.hpp"

#include <thread>

namespace ostrel::testing {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ostrel::testing
