#pragma once

#include <array>
#include <string_view>

#include <signal.h>

// The one place that ends the program from inside the window: a quit signal
// closes the window as the user would, and a lost display or a request the
// server refuses ends the process at once.
namespace ostrel::window::quit {

// Ends the process at once with `message`: the exit handlers that would run
// otherwise wait on the other thread, which may wait on the display. Of two
// threads that end it together, the first one's message is the one printed.
[[noreturn]] void end_at_once(std::string_view message);

// The window was closed or destroyed by another program.
[[noreturn]] void closed_from_outside();

// Ends the process for a lost display, or a request the server refuses,
// naming a refusal about `window` (set by watch_window) as the window closed
// from outside.
void handle_x_errors();
void watch_window(unsigned long window);

// Answers SIGINT and SIGTERM while the window is open, where nothing else
// took them: a signal ignored by whoever started the program stays ignored.
// The handlers that were there before come back afterwards. A signal that
// came writes to `wake_fd` and is taken by `asked`.
class Signals {
 public:
  explicit Signals(int wake_fd);
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

 private:
  static constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};
  std::array<struct sigaction, 2> before_{};
  std::array<bool, 2> installed_{};
};

// Whether a quit signal came since the last call.
bool asked();

}  // namespace ostrel::window::quit
