#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/fd.hpp"

namespace ostrel::process {

// How a child ended: an exit code, or the signal that ended it.
struct Exit {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code == 0; }
};

struct Command {
  std::filesystem::path program;      // started as it is: never looked up, never through a shell
  std::vector<std::string> args;      // after argv[0], which is the program path
  std::vector<std::string> env;       // "NAME=value", the child's whole environment
  bool capture_stdout = false;        // else the null device
  bool inherit_stdin_stderr = false;  // this process's own, else the null device
};

// A started child. Dropping one that was never waited for kills and reaps
// it, so no child outlives its owner unnoticed and none is left a zombie.
class Child {
 public:
  Child(pid_t pid, fd::UniqueFd stdout_pipe) : pid_(pid), out_(std::move(stdout_pipe)) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Standard output until it ends; bytes past `limit` are read and dropped,
  // so a chatty child never blocks on a full pipe.
  Result<std::string> read_stdout(std::size_t limit);
  // Standard output up to and including the next line feed (or its end),
  // at most `limit` bytes.
  Result<std::string> read_stdout_line(std::size_t limit);

  // The read end of standard output, for a reader elsewhere.
  fd::UniqueFd take_stdout() { return std::move(out_); }

  // Standard output until it ends or `deadline` passes; a time-out fails with
  // ETIMEDOUT's text and leaves the child running.
  Result<std::string> read_stdout_until(std::size_t limit, std::chrono::steady_clock::time_point deadline);

  // Blocks until the child ends.
  Result<Exit> wait();
  // Waits until the child ends or `deadline` passes: none then, the child still running.
  Result<std::optional<Exit>> wait_until(std::chrono::steady_clock::time_point deadline);
  // How the child ended, without waiting: none while it runs. Reaps it once ended.
  Result<std::optional<Exit>> try_wait();
  // Lets the child run on for good: it is never killed or waited for here.
  void release();
  // SIGKILL; the child must still be waited for.
  void kill();

 private:
  pid_t pid_ = -1;
  fd::UniqueFd out_;
  std::string pending_;  // read past the last line handed out
};

// Starts the command with standard input and standard error on the null
// device unless inherited. Every other descriptor of this process is close-on-exec.
Result<Child> spawn(const Command& command);

// The first regular, executable "{dir}/{name}" along a PATH-style list.
// Empty entries are skipped rather than read as the working folder.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view search_path);

// The search path execvp uses when PATH is not set: the system's default.
std::string default_search_path();

}  // namespace ostrel::process
