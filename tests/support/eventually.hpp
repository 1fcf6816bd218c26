#pragma once

#include <chrono>
#include <functional>

namespace ostrel::testing {

// Polls `done` until it holds, for up to `wait`: what a test waits on is
// what it can see, never a time it is thought to take. Whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds wait);

}  // namespace ostrel::testing
