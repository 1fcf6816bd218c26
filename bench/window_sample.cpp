/*
 * Starts a window program, waits for its window on the given display and measures it from outside:
 * CPU seconds per wall second across the caller's `during` step, then the peak resident memory.
 * sample_pairs repeats that for two programs with the order flipped each run, and the median
 * helpers reduce each side's samples to one figure. WindowSession supplies the display, the
 * throw-away home and the environment every program is started with.
 */
#include "window_sample.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench_support.hpp"
#include "platform/process.hpp"

namespace ostrel::bench {

WindowSample sample_window(const WindowRun& run, const std::string& display, std::chrono::milliseconds settle,
                           const std::function<void(const testing::WindowInfo&)>& prepare,
                           const std::function<void(const testing::WindowInfo&)>& during) {
  process::Command command{run.program, run.args, run.environment, false, false};
  auto child = process::spawn(command);
  // A failed spawn returns the default sample, whose -1 figures sample_pairs reports as a window
  // that did not appear.
  if (!child) return {};
  WindowSample s;
  if (const auto w = testing::find_window(display, run.title, std::chrono::seconds(20))) {
    if (prepare) prepare(*w);
    std::this_thread::sleep_for(settle);
    // CPU is read from the child's pid just before and just after `during`, and divided by the
    // wall time between: 0.30 s more CPU over 2.0 s of `during` gives 0.15.
    const double before = cpu_seconds_of(child->pid());
    const auto start = std::chrono::steady_clock::now();
    during(*w);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double after = cpu_seconds_of(child->pid());
    // A failed reading on either side, or a zero wall time, leaves the rate at -1.
    if (before >= 0 && after >= 0 && wall > 0) s.cpu_per_second = (after - before) / wall;
    // Read before the kill below, while the process still exists.
    s.peak_kib = status_kib(child->pid(), "VmHWM:");
  }
  // The child is killed and reaped even when its window never appeared.
  child->kill();
  (void)child->wait();
  return s;
}

bool sample_pairs(int runs, const std::function<WindowSample()>& ours, const std::function<WindowSample()>& bare,
                  std::vector<WindowSample>& ours_out, std::vector<WindowSample>& bare_out) {
  for (int i = 0; i < runs; ++i) {
    // Even runs start with ours and odd runs with bare, so run 0 is ours then bare and run 1 is
    // bare then ours.
    const bool ours_first = i % 2 == 0;
    WindowSample a, b;
    if (ours_first) a = ours();
    b = bare();
    if (!ours_first) a = ours();
    // One missing window ends the whole set; samples from earlier runs stay in the output vectors.
    if (a.cpu_per_second < 0 || b.cpu_per_second < 0) {
      std::fprintf(stderr, "run %d: %s did not appear\n", i + 1,
                   a.cpu_per_second < 0 ? "our window" : "the bare window");
      return false;
    }
    ours_out.push_back(a);
    bare_out.push_back(b);
  }
  return true;
}

double median_cpu(const std::vector<WindowSample>& samples) {
  std::vector<double> figures;
  for (const auto& s : samples) figures.push_back(s.cpu_per_second);
  return median_of(std::move(figures));
}

long median_peak(const std::vector<WindowSample>& samples) {
  std::vector<long> figures;
  for (const auto& s : samples) figures.push_back(s.peak_kib);
  return median_of(std::move(figures));
}

bool WindowSession::ok() const {
  if (!x.ok()) std::fprintf(stderr, "Xvfb could not start\n");
  return x.ok();
}

std::vector<std::string> WindowSession::environment() const {
  // An unset bus or runtime variable is still passed, as an empty assignment, and PATH is fixed
  // rather than inherited.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return {"DISPLAY=" + x.display(), "HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
          std::string("DBUS_SESSION_BUS_ADDRESS=") + (bus ? bus : ""),
          std::string("XDG_RUNTIME_DIR=") + (runtime ? runtime : "")};
}

}  // namespace ostrel::bench
