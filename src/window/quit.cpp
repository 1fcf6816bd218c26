#include "window/quit.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include <unistd.h>

namespace ostrel::window::quit {
namespace {

constexpr std::string_view kClosedFromOutside = "Error: The window was closed by another program\n";

std::atomic<unsigned long> g_x_window{0};  // the window's X id, for the error handler

// SIGINT or SIGTERM came: the window closes as if the user closed it. SDL's
// own handlers would leave the quit for the next event, which never comes to
// an idle window, so the handler wakes the input thread itself.
std::atomic<bool> g_quit_asked{false};
std::atomic<int> g_signal_wake_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void on_quit_signal(int) {
  const int saved = errno;
  g_quit_asked.store(true);
  const int fd = g_signal_wake_fd.load();
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
  errno = saved;
}

}  // namespace

void end_at_once(std::string_view message) {
  static std::atomic<bool> ending{false};
  if (!ending.exchange(true)) (void)!::write(STDERR_FILENO, message.data(), message.size());
  ::_exit(1);
}

void closed_from_outside() { end_at_once(kClosedFromOutside); }

void handle_x_errors() {
  // A lost display ends the process at once: the exit handlers that would
  // run otherwise wait on the other thread, which waits on the display.
  XSetIOErrorHandler([](::Display*) -> int { end_at_once("Error: The connection to the display was lost\n"); });
  // So does a request the server refuses, which Xlib would otherwise end
  // the process for through the exit handlers: most often one that draws
  // into or asks about the window, destroyed by another program.
  XSetErrorHandler([](::Display* display, XErrorEvent* error) -> int {
    if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
        error->resourceid == g_x_window.load()) {
      end_at_once(kClosedFromOutside);
    }
    std::array<char, 160> text{};
    XGetErrorText(display, error->error_code, text.data(), static_cast<int>(text.size()));
    end_at_once(std::string("Error: The display refused a request: ") + text.data() + "\n");
  });
}

void watch_window(unsigned long window) { g_x_window.store(window); }

Signals::Signals(int wake_fd) {
  g_quit_asked.store(false);
  g_signal_wake_fd.store(wake_fd);
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction now {};
    if (::sigaction(kSignals[i], nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) continue;
    installed_[i] = ::sigaction(kSignals[i], &action, &before_[i]) == 0;
  }
}

Signals::~Signals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &before_[i], nullptr);
  }
  g_signal_wake_fd.store(-1);
}

bool asked() { return g_quit_asked.exchange(false); }

}  // namespace ostrel::window::quit
