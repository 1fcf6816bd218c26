#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "error.hpp"

namespace ostrel::random {

// Operating-system random bytes, fetched in pieces of at most 256 bytes. A
// failure carries the system's own text; callers say what they needed them for.
Result<std::vector<std::uint8_t>> bytes(std::size_t count);

}  // namespace ostrel::random
