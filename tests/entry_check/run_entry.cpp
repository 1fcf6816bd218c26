// Runs the test program of one ctest entry and decides the entry: it passes
// only when the program's own process printed the closing line with the
// count of tests the entry gave it (tests/support/test_main.cpp) and then
// exited with status 0. A line printed by a child the program forked, or
// followed by another status (an atexit handler's, an exec'd program's), or
// no line at all, fails it. A program that printed the line with tests
// skipped and exited with the skip status is reported skipped.
// A script entry names the closing line its script prints instead: it
// passes when a line matches and the script then exited with status 0.
//
// Usage: run_entry TESTS PROGRAM [ARGUMENT...]
//        run_entry --line REGEX PROGRAM [ARGUMENT...]
// Exits 0 (passed), 77 (skipped: the entries' SKIP_RETURN_CODE) or 1. The
// program's standard output and error come through on this one's standard
// output, in the order it wrote them. ctest's time-out bounds the wait: when
// this process is killed, the program is killed with it, and a SIGTERM,
// SIGINT or SIGHUP is passed on to it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace {

constexpr int kSkipped = 77;
constexpr std::string_view kClosing = "[ RAN ALL  ] ";

volatile sig_atomic_t program_pid = 0;

void pass_on(int signal) {
  if (program_pid > 0) ::kill(program_pid, signal);
}

// What a closing line says.
struct Closing {
  long tests = 0;
  long skipped = 0;
  long pid = 0;
};

// What the entry waits for: the test count of a test program's closing
// line, or the closing line of a script.
struct Expected {
  long tests = -1;
  std::optional<std::regex> line;
};

// Reads a number at the front of `text` and drops it from there.
std::optional<long> take_number(std::string_view& text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool take(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  return true;
}

// "[ RAN ALL  ] N tests to their end[, K of them skipped,] in process P"
std::optional<Closing> parse_closing(std::string_view line) {
  const std::size_t at = line.find(kClosing);
  if (at == std::string_view::npos) return std::nullopt;
  line.remove_prefix(at + kClosing.size());
  Closing closing;
  const auto tests = take_number(line);
  if (!tests || !take(line, " tests to their end")) return std::nullopt;
  closing.tests = *tests;
  if (take(line, ", ")) {
    const auto skipped = take_number(line);
    if (!skipped || !take(line, " of them skipped,")) return std::nullopt;
    closing.skipped = *skipped;
  }
  const auto pid = take(line, " in process ") ? take_number(line) : std::nullopt;
  if (!pid || !line.empty()) return std::nullopt;
  closing.pid = *pid;
  return closing;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Passes the program's output on and keeps the closing lines it finds.
class Output {
 public:
  Output(pid_t pid, const Expected& expected) : pid_(pid), expected_(expected) {}

  void add(const char* data, std::size_t size) {
    // ctest may stop reading; the program's verdict still stands.
    write_all(STDOUT_FILENO, data, size);
    pending_.append(data, size);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      line(std::string_view(pending_).substr(start, end - start));
    }
    pending_.erase(0, start);
  }

  void finish() {
    if (!pending_.empty()) line(pending_);
    pending_.clear();
  }

  const std::optional<Closing>& own() const { return own_; }
  const std::optional<Closing>& foreign() const { return foreign_; }
  bool matched() const { return matched_; }

 private:
  void line(std::string_view text) {
    if (expected_.line) {
      matched_ = matched_ || std::regex_search(text.begin(), text.end(), *expected_.line);
      return;
    }
    const auto closing = parse_closing(text);
    if (!closing) return;
    (closing->pid == pid_ ? own_ : foreign_) = closing;
  }

  pid_t pid_;
  const Expected& expected_;
  bool matched_ = false;
  std::string pending_;
  std::optional<Closing> own_;
  std::optional<Closing> foreign_;
};

// Reads what `fd` holds now; false at its end or on an error.
bool read_available(int fd, Output& output) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.add(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

void say(const char* text) {
  std::fflush(stdout);
  std::fprintf(stdout, "run_entry: %s\n", text);
  std::fflush(stdout);
}

int script_verdict(const Output& output, int status) {
  char text[256];
  if (!output.matched()) {
    say("the script never printed its closing line; the entry fails");
    return 1;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  std::snprintf(text, sizeof text, "the script printed its closing line, then ended with %s %d; the entry fails",
                WIFEXITED(status) ? "status" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
  say(text);
  return 1;
}

int verdict(const Output& output, pid_t pid, int status, const Expected& wanted) {
  if (wanted.line) return script_verdict(output, status);
  const long expected = wanted.tests;
  char text[512];
  const auto& own = output.own();
  if (!own) {
    if (output.foreign()) {
      std::snprintf(text, sizeof text,
                    "the closing line came from process %ld, not from the test program (process %d): a child it "
                    "forked returned into the test framework; the entry fails",
                    output.foreign()->pid, static_cast<int>(pid));
    } else {
      std::snprintf(text, sizeof text,
                    "the test program (process %d) never printed its closing line: a test failed, or the process "
                    "exited or exec'd away before every test came back; the entry fails",
                    static_cast<int>(pid));
    }
    say(text);
    return 1;
  }
  if (own->tests != expected) {
    std::snprintf(text, sizeof text, "the test program ran %ld tests to their end, the entry gave it %ld; it fails",
                  own->tests, expected);
    say(text);
    return 1;
  }
  if (!WIFEXITED(status)) {
    std::snprintf(text, sizeof text,
                  "the test program printed its closing line, then was ended by signal %d; the entry fails",
                  WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    say(text);
    return 1;
  }
  const int code = WEXITSTATUS(status);
  if (code == 0 && own->skipped == 0) return 0;
  if (code == kSkipped && own->skipped > 0) return kSkipped;
  std::snprintf(text, sizeof text,
                "the test program printed its closing line (%ld skipped), then exited with status %d; the entry fails",
                own->skipped, code);
  say(text);
  return 1;
}

int run(const Expected& expected, char** command) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::fprintf(stdout, "run_entry: pipe: %s\n", std::strerror(errno));
    return 1;
  }
  // Blocked until the handlers are in place, so none is lost in between.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stdout, "run_entry: fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (pid == 0) {
    // ctest's time-out kills this process: the program must not run on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::execv(command[0], command);
    std::fprintf(stderr, "run_entry: %s: %s\n", command[0], std::strerror(errno));
    ::_exit(1);
  }
  program_pid = pid;
  struct sigaction action {};
  action.sa_handler = pass_on;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(pipe_fds[1]);
  const int out = pipe_fds[0];
  ::fcntl(out, F_SETFL, O_NONBLOCK);
  // By number: glibc 2.36's <sys/pidfd.h> declares its wrapper without C
  // linkage.
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (ended < 0) {
    std::fprintf(stdout, "run_entry: pidfd_open: %s\n", std::strerror(errno));
    ::kill(pid, SIGKILL);
  }

  Output output(pid, expected);
  // Until the program ends: a child it left behind may hold the pipe open
  // for longer, and what it prints decides nothing.
  bool open = true;
  for (;;) {
    pollfd fds[2] = {{ended, POLLIN, 0}, {open ? out : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stdout, "run_entry: poll: %s\n", std::strerror(errno));
      ::kill(pid, SIGKILL);
      break;
    }
    if (fds[1].revents != 0) open = read_available(out, output);
    if (ended < 0 || fds[0].revents != 0) break;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stdout, "run_entry: waitpid: %s\n", std::strerror(errno));
      return 1;
    }
  }
  program_pid = 0;
  // All the program wrote before it ended is in the pipe now.
  if (open) read_available(out, output);
  output.finish();
  return verdict(output, pid, status, expected);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Expected expected;
  int first = 2;
  if (argc >= 4 && std::string_view(argv[1]) == "--line") {
    try {
      expected.line.emplace(argv[2]);
    } catch (const std::regex_error& e) {
      std::fprintf(stderr, "run_entry: --line %s: %s\n", argv[2], e.what());
      return 2;
    }
    first = 3;
  } else if (argc >= 3) {
    std::string_view count = argv[1];
    const auto parsed = take_number(count);
    if (parsed && count.empty() && *parsed >= 0) expected.tests = *parsed;
  }
  if (!expected.line && expected.tests < 0) {
    std::fprintf(stderr,
                 "usage: run_entry TESTS PROGRAM [ARGUMENT...]\n       run_entry --line REGEX PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  return run(expected, argv + first);
}
