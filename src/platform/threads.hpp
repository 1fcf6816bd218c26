#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "error.hpp"

namespace ostrel::threads {

// The stack every thread of the program gets. The default would follow the
// user's limits ("ulimit -s"), down to a few hundred KiB or, unlimited, to
// the 2 MiB the C library falls back on: a thread that reads what it finds
// on disk must not overflow on a limit nobody chose for it.
inline constexpr std::size_t kStackBytes = 8 * 1024 * 1024;

// Runs `body` on a new detached thread with kStackBytes of stack; the
// body must let no exception out. A thread that cannot start is the error.
Result<void> start_detached(std::function<void()> body);

// A thread with kStackBytes of stack, joined when dropped.
class Joined {
 public:
  static Result<Joined> start(std::function<void()> body);

  Joined() = default;
  Joined(Joined&& other) noexcept;
  Joined& operator=(Joined&& other) noexcept;
  Joined(const Joined&) = delete;
  Joined& operator=(const Joined&) = delete;
  ~Joined() { join(); }

  bool joinable() const { return running_; }
  void join();

 private:
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace ostrel::threads
