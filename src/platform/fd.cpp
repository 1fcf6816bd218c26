#include "platform/fd.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <cstring>

namespace ostrel {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void mark_all_close_on_exec() { ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); }

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace ostrel
