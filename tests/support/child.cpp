/*
 * Helpers for tests that start child processes: sending signals, waiting on a child within a time
 * bound, and reading per-thread counters from /proc. wait_child polls without blocking. When the
 * bound passes, it kills the child and the child's process group and reaps the child, so no zombie
 * remains. thread_wakeups and thread_ticks share over_threads, which sums a per-thread count over
 * the threads whose name matches.
 */
#include "support/child.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace ostrel::testing {

// pid must be positive, because kill with 0 or a negative pid signals a whole group.
bool signal_process(pid_t pid, int signal) { return pid > 0 && ::kill(pid, signal) == 0; }

std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds bound) {
  // Only a process of our own: waitpid(-1) or kill(-1) would take any.
  if (pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    // Polls every 2 ms with WNOHANG and returns the raw wait status, to be read with the W macros.
    // Any error other than EINTR, such as a pid that is not our child, returns nothing and kills
    // nothing.
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // If the child leads its own group, the whole group is killed first so its descendants go too.
  // Then the child itself is killed, and a blocking wait reaps it.
  if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
  signal_process(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

namespace {

// The sum of `count` over the task folders of the process's threads named `name`.
long over_threads(pid_t pid, const std::string& name, const std::function<long(const std::filesystem::path&)>& count) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string thread;
    std::getline(comm, thread);
    // The first line of comm must equal the name exactly.
    if (thread == name) total += count(task.path());
  }
  return total;
}

}  // namespace

long thread_wakeups(pid_t pid, const std::string& name) {
  return over_threads(pid, name, [](const std::filesystem::path& task) {
    std::ifstream status(task / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
    }
    return 0L;
  });
}

long thread_ticks(pid_t pid, const std::string& name) {
  return over_threads(pid, name, [](const std::filesystem::path& task) {
    std::ifstream stat_file(task / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    // After the name in parentheses: state, then 10 fields before utime and stime.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 0; i < 11; ++i) fields >> field;
    fields >> utime >> stime;
    return utime + stime;
  });
}

}  // namespace ostrel::testing
