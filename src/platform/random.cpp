/*
 * Fills a buffer of the requested size from getentropy, which accepts at most 256 bytes per call,
 * so larger requests are fetched in a loop.
 */
#include "platform/random.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd.hpp"

namespace ostrel::random {

Result<std::vector<std::uint8_t>> bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min<std::size_t>(256, count - done);
    if (::getentropy(out.data() + done, piece) != 0) {
      return os_failure(errno);
    }
    done += piece;
  }
  return out;
}

}  // namespace ostrel::random
