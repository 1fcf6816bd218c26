// Runs a command on a private X server started as the window's tests and
// benchmarks start theirs (testing::Xvfb), with DISPLAY naming it, and ends
// the server when the command ends: for the scripts that drive a window.
//
// Usage: with_xvfb [--screen WxH] PROGRAM [ARGUMENT...]
// Exits with the command's status, 128 + the signal that ended it, or 125
// when the server or the command could not start. A SIGTERM, SIGINT or
// SIGHUP is passed on to the command; the server ends after it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/xvfb.hpp"

namespace {

volatile sig_atomic_t command_pid = 0;

void pass_on(int signal) {
  if (command_pid > 0) ::kill(command_pid, signal);
}

int run(char** command) {
  // Blocked until the handlers are in place: a signal in between would end
  // this program and leave the server behind.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "with_xvfb: fork: %s\n", std::strerror(errno));
    return 125;
  }
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::execvp(command[0], command);
    std::fprintf(stderr, "with_xvfb: %s: %s\n", command[0], std::strerror(errno));
    ::_exit(125);
  }
  command_pid = pid;
  struct sigaction action {};
  action.sa_handler = pass_on;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "with_xvfb: waitpid: %s\n", std::strerror(errno));
      return 125;
    }
  }
  command_pid = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string screen = "1600x1000";
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--screen") == 0) {
    screen = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: with_xvfb [--screen WxH] PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  ostrel::testing::Xvfb x(screen);
  if (!x.ok()) {
    std::fprintf(stderr, "with_xvfb: Xvfb could not start\n");
    return 125;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  return run(argv + first);
}
