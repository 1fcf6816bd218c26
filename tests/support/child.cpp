#include "support/child.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace ostrel::testing {

bool signal_process(pid_t pid, int signal) { return pid > 0 && ::kill(pid, signal) == 0; }

std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds bound) {
  // Only a process of our own: waitpid(-1) or kill(-1) would take any.
  if (pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
  signal_process(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

}  // namespace ostrel::testing
