/*
 * Reads a file descriptor, retrying reads a signal interrupts, and fills a whole buffer from any
 * ByteReader by repeated reads.
 */
#include "platform/io.hpp"

#include <unistd.h>

#include <cerrno>

namespace ostrel::io {

ReadResult FileReader::read(std::span<unsigned char> buffer) {
  if (buffer.empty()) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_failure(errno);
  }
}

ReadResult read_full(ByteReader& reader, std::span<unsigned char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto n = reader.read(buffer.subspan(filled));
    if (!n) return n;
    // Zero means the stream ended; the shorter count is returned as a success, not an error.
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

}  // namespace ostrel::io
