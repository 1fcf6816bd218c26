#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

// One program's window on a private display, measured from outside: what
// the window benchmarks share.
namespace ostrel::bench {

// A private display and a throw-away home for the windows a benchmark
// starts, with the session bus the benchmark itself runs inside.
struct WindowSession {
  testing::Xvfb x;
  testing::TempDir home;
  // False, with a line on stderr, when the display could not start.
  bool ok() const;
  // The whole environment a window program gets.
  std::vector<std::string> environment() const;
};

struct WindowSample {
  double cpu_per_second = -1;  // CPU seconds (user and system) per second of `during`
  long peak_kib = -1;          // peak resident memory
};

struct WindowRun {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> environment;  // the whole environment, DISPLAY included
  std::string title;                     // of the window to wait for
};

// Starts the program, waits for its window, calls `prepare`, lets it settle,
// then measures it over `during`; the program is killed afterwards. The
// figures stay -1 when the window never appeared.
WindowSample sample_window(const WindowRun& run, const std::string& display, std::chrono::milliseconds settle,
                           const std::function<void(const testing::WindowInfo&)>& prepare,
                           const std::function<void(const testing::WindowInfo&)>& during);

// `runs` samples of each side, alternating which side goes first so that
// neither always meets a warmer machine. False, with a line on stderr, when
// a window did not appear.
bool sample_pairs(int runs, const std::function<WindowSample()>& ours, const std::function<WindowSample()>& bare,
                  std::vector<WindowSample>& ours_out, std::vector<WindowSample>& bare_out);

// The medians of the samples' two figures.
double median_cpu(const std::vector<WindowSample>& samples);
long median_peak(const std::vector<WindowSample>& samples);

}  // namespace ostrel::bench
