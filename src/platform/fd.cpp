/*
 * Descriptor helpers: UniqueFd closes its old descriptor on reset, and write_all drives a
 * one-write callback until every byte is taken, serving both raw write(2) and the gated writes of
 * fsops.
 */
#include "platform/fd.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::fd {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void mark_all_close_on_exec() { ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); }

Result<void> write_all(std::string_view bytes, const WriteOnce& once, const char* call) {
  while (!bytes.empty()) {
    auto n = once(bytes);
    if (!n) {
      if (n.error() == EINTR) continue;
      return os_failure(n.error(), call);
    }
    // A write that takes zero bytes would loop for ever, so it ends the call as a local failure.
    if (*n == 0) return std::unexpected(Error::local("failed to write whole buffer"));
    bytes.remove_prefix(*n);
  }
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  return write_all(
      bytes,
      [fd](std::string_view rest) -> std::expected<std::size_t, int> {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
      },
      "write");
}

}  // namespace ostrel::fd
