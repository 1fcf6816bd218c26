/*
 * Starts programs with posix_spawn and tracks each through a Child, which holds the process id,
 * the read end of a standard-output pipe, and bytes read but not yet handed out. spawn sets up
 * descriptors and signal state in a SpawnSetup, then builds argv and envp. The caller reads with
 * read_stdout_line or read_stdout_until, then ends with wait, wait_until or try_wait, which set
 * pid_ to -1 once the child is reaped. A Child still holding a live pid_ is killed and reaped on
 * destruction or move-assignment.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace ostrel::process {

namespace {

// Keeps the error number and the call's name, with a message naming what failed followed by the
// system's text for that number.
Error spawn_error(const std::string& what, int err, const char* call) {
  return Error::os(err, call).with_message(what + ": " + os_error_text(err));
}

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
};

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::move(other.out_)), pending_(std::move(other.pending_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child this object held is ended first, since overwriting pid_ would otherwise leave it
    // running and unreaped.
    if (pid_ > 0) {
      kill();
      (void)wait();
    }
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) {
    kill();
    (void)wait();
  }
}

Result<std::string> Child::read_stdout(std::size_t limit) {
  return read_stdout_until(limit, std::chrono::steady_clock::time_point::max());
}

// Hands out from pending_ once it holds a line feed, has reached limit, or the pipe has ended;
// otherwise it reads more and looks again. With limit 3 and "abcdef\n" pending, it returns "abc"
// and keeps "def\n".
Result<std::string> Child::read_stdout_line(std::size_t limit) {
  for (;;) {
    const auto lf = pending_.find('\n');
    if (lf != std::string::npos || pending_.size() >= limit || !out_) {
      std::size_t take = lf == std::string::npos ? pending_.size() : lf + 1;
      take = std::min(take, limit);
      std::string line = pending_.substr(0, take);
      pending_.erase(0, take);
      return line;
    }
    char buf[4096];
    const ssize_t n = ::read(out_.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    // At end of output the pipe is closed, and the next pass returns what is pending, which is an
    // empty string once nothing is left.
    if (n == 0) {
      out_.reset();
      continue;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

Result<std::string> Child::read_stdout_until(std::size_t limit, std::chrono::steady_clock::time_point deadline) {
  // Bytes left behind by a line read come first, cut to limit.
  std::string out = std::move(pending_);
  pending_.clear();
  if (out.size() > limit) out.resize(limit);
  if (!out_) return out;
  char buf[16384];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return os_failure(ETIMEDOUT);
    pollfd ready{out_.get(), POLLIN, 0};
    // Each poll waits at most one second, so the deadline is checked again at least that often; an
    // interrupted or empty poll just loops.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (polled < 0 && errno != EINTR) return os_failure(errno);
    if (polled <= 0) continue;
    const ssize_t n = ::read(out_.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    // room is zero once limit is reached, and later reads still drain the pipe but keep nothing.
    const std::size_t room = limit - out.size();
    out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
  out_.reset();
  return out;
}

Result<std::optional<Exit>> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
  // No portable way to wait on a child with a time-out: look every few milliseconds.
  for (;;) {
    auto ended = try_wait();
    if (!ended || *ended) return ended;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<Exit>{};
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5)));
  }
}

Result<Exit> Child::wait() {
  if (pid_ <= 0) return std::unexpected(Error::local("no child to wait for"));
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  // errno is saved before the resets below, which may change it.
  const int err = errno;
  // pid_ is cleared even when waitpid failed, so no later kill signals an id that may no longer be
  // this child.
  pid_ = -1;
  out_.reset();
  if (got < 0) return os_failure(err);
  Exit exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

Result<std::optional<Exit>> Child::try_wait() {
  if (pid_ <= 0) return std::unexpected(Error::local("no child to wait for"));
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return os_failure(errno);
  if (got == 0) return std::nullopt;
  // Reaped: the id may be another process's from now on.
  pid_ = -1;
  out_.reset();
  Exit exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

void Child::release() {
  pid_ = -1;
  out_.reset();
}

void Child::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

Result<Child> spawn(const Command& command) {
  fd::UniqueFd read_end, write_end;
  if (command.capture_stdout) {
    int fds[2];
    // Both ends are close-on-exec from creation, so neither leaks into a program another thread
    // starts meanwhile.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(spawn_error("cannot make a pipe", errno, "pipe2"));
    read_end = fd::UniqueFd(fds[0]);
    write_end = fd::UniqueFd(fds[1]);
  }

  SpawnSetup setup;
  // The child runs these actions in the order added: descriptors 0 to 2 first, then closefrom
  // drops everything from 3 up.
  if (!command.inherit_stdin_stderr) posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (command.capture_stdout) {
    // dup2 clears close-on-exec on the copy alone; both pipe ends stay closed in the child.
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (!command.inherit_stdin_stderr) posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  // Whatever a library opened without close-on-exec stays here too.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // The child starts with no blocked signals and default handling of the
  // ones a parent commonly ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = command.program.string();
  std::vector<char*> argv;
  // argv[0] is the program path, and argv and envp each end with nullptr. The const_cast only
  // meets posix_spawn's parameter types.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : command.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn rather than posix_spawnp, so the program is never looked up on PATH. It returns
  // its error number instead of setting errno.
  const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(spawn_error("cannot start " + program, rc, "posix_spawn"));
  return Child(pid, std::move(read_end));
}

// A name containing "/" is refused. With "/bin::/usr/bin" and "ls", this checks "/bin/ls", skips
// the empty entry, then checks "/usr/bin/ls".
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    const auto colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      // stat follows links, so a link to an executable regular file counts; access then checks
      // execute permission.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

// confstr first reports the size including the terminating NUL. The value is then fetched into
// that much room and the NUL trimmed. A size of 0 means no value, so a fixed list is used.
std::string default_search_path() {
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

}  // namespace ostrel::process
