/*
 * Starts a child with posix_spawn, with its standard output sent into a new pipe, then watches it
 * by process id. `spawn_piped` sets up the file actions and signal state and returns the pid
 * together with the pipe's read end. `poll` and `wait` reap the child through waitpid, and
 * `exited` and `exit_code` decode the raw status they return.
 */
#include "platform/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::child {
namespace {

// Owns the attribute and file-action objects of one posix_spawn call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<Started> spawn_piped(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  int fds[2];
  // Both ends are close-on-exec, so neither leaks into any other process this program starts.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error::local(os_error_text(errno)));
  // Both ends close on every return. The write end closes here on success too, so reads from the
  // read end reach end-of-file once the child closes its output.
  UniqueFd read_end(fds[0]), write_end(fds[1]);

  SpawnSetup setup;
  // dup2 clears close-on-exec on the copy alone: both pipe ends close in the child.
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 1);
  // Whatever a library opened without close-on-exec stays here too.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The child starts with no blocked signals, and every signal is reset to its default handling
  // instead of keeping this process's setup.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string name = program.string();
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers, but it does not modify the argument strings.
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno.
  if (int rc = ::posix_spawn(&pid, name.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data()); rc != 0) {
    return std::unexpected(Error::local(os_error_text(rc)));
  }
  return Started{pid, std::move(read_end)};
}

void kill_now(int pid) {
  // A pid of 0 or -1 would signal a whole process group or every process, so only positive ids are
  // signalled.
  if (pid > 0) ::kill(pid, SIGKILL);
}

std::expected<std::optional<int>, int> poll(int pid) {
  int status = 0;
  pid_t got;
  // A wait interrupted by a signal is tried again.
  do got = ::waitpid(pid, &status, WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(errno);
  // With WNOHANG, 0 means the child is still running and has not been reaped.
  if (got == 0) return std::nullopt;
  return status;
}

std::expected<int, int> wait(int pid) {
  int status = 0;
  pid_t got;
  do got = ::waitpid(pid, &status, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(errno);
  return status;
}

bool exited(int status) { return WIFEXITED(status); }
int exit_code(int status) { return WEXITSTATUS(status); }

}  // namespace ostrel::child
