#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace ostrel::clock {

// The wall clock as Unix time in whole milliseconds; 0 before 1970.
inline std::int64_t unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace ostrel::clock
