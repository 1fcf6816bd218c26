#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"

namespace ostrel::fd {

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Marks every descriptor from 3 up close-on-exec. Libraries (the HTTP
// client's wake-up pipe, its resolver's socket pair) open some without the
// flag, and a child must never inherit one of them.
void mark_all_close_on_exec();

// One write of at most all of `bytes`: the count taken, or an errno.
using WriteOnce = std::function<std::expected<std::size_t, int>(std::string_view bytes)>;

// Hands all of `bytes` to `once`, again and again, an interrupted call
// issued again. `call` names the system call in a failure.
Result<void> write_all(std::string_view bytes, const WriteOnce& once, const char* call);

// write(2) until all of `bytes` is written.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace ostrel::fd
