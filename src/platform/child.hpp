#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "platform/fd.hpp"

namespace ostrel::child {

// Child processes by process id. Failures are errno values unless said otherwise.

struct Started {
  int pid = -1;
  UniqueFd output;  // the read end of the child's standard output (close-on-exec)
};

// Starts `program` (never looked up, never through a shell) with argv[0] the
// program path, then `args`, and exactly `env` ("NAME=value"). Its standard
// output is a new pipe; standard input and error are this process's. Nothing
// else is inherited, and signals start with their default handling. The error
// carries the system's text.
Result<Started> spawn_piped(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env);

// SIGKILL; a process that is gone already is no failure worth reporting.
void kill_now(int pid);

// How the child ended (the raw wait status), or none while it runs. Reaps it
// when it has ended.
std::expected<std::optional<int>, int> poll(int pid);

// Blocks until the child ends and reaps it; repeats when interrupted.
std::expected<int, int> wait(int pid);

// Decoded wait status.
bool exited(int status);
int exit_code(int status);

}  // namespace ostrel::child
