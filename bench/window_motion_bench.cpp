// What continuous pointer motion costs the window under a private Xvfb: CPU
// seconds per second of motion (xdotool moving the pointer across the
// window, as a hand does), beside a bare SDL + Dear ImGui + OpenGL window
// (bench/bare_window.cpp --motion, a program of its own) with the toolkit's
// default font taking the same motion. The bare window drains all pending
// events, draws one frame and waits for the next event, at most once per
// display refresh as vsync would hold it on a real screen.
// Target: at most 1.5 times the bare window's CPU.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 7;
constexpr double kMotionSeconds = 2.0;
constexpr int kMovesPerSecond = 200;

// One xdotool run that sweeps the pointer to and fro across the window's
// middle band for the whole motion time.
std::vector<std::string> sweep(const testing::WindowInfo& w) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  const int moves = static_cast<int>(kMotionSeconds * kMovesPerSecond);
  char pause[16];
  std::snprintf(pause, sizeof pause, "%.3f", 1.0 / kMovesPerSecond);
  for (int i = 0; i < moves; ++i) {
    const int phase = i % 200;
    const int step = phase < 100 ? phase : 200 - phase;
    const int x = w.x + 100 + step * (w.width - 200) / 100;
    const int y = w.y + 250 + (i % 50) * 6;
    argv.insert(argv.end(), {"mousemove", std::to_string(x), std::to_string(y), "sleep", pause});
  }
  return argv;
}

struct Sample {
  double cpu_per_second = -1;
  long peak_kib = -1;
};

Sample measure(const std::string& program, std::vector<std::string> args, const std::string& title,
               const std::string& display, const std::filesystem::path& home) {
  process::Command command{program, std::move(args),
                           {"DISPLAY=" + display, "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"},
                           false, false};
  auto child = process::spawn(command);
  if (!child) return {};
  Sample s;
  const auto w = testing::find_window(display, title, std::chrono::seconds(20));
  if (w) {
    testing::run_on(display, {"/usr/bin/xdotool", "mousemove", std::to_string(w->x + 100), std::to_string(w->y + 250)});
    // Settled: first frames drawn, the start-up job reported, the window idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto argv = sweep(*w);
    const double before = bench::cpu_seconds_of(child->pid());
    const auto start = Clock::now();
    testing::run_on(display, argv);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double after = bench::cpu_seconds_of(child->pid());
    if (before >= 0 && after >= 0 && wall > 0) s.cpu_per_second = (after - before) / wall;
    s.peak_kib = bench::status_kib(child->pid(), "VmHWM:");
  }
  child->kill();
  (void)child->wait();
  return s;
}

}  // namespace

int main() {
  testing::Xvfb x;
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb could not start\n");
    return 1;
  }
  testing::TempDir home;
  std::vector<double> ours_cpu, bare_cpu;
  std::vector<long> ours_kib, bare_kib;
  for (int i = 0; i < kRuns; ++i) {
    // Alternate which side goes first, so neither always meets a warmer machine.
    const bool ours_first = i % 2 == 0;
    Sample ours, bare;
    if (ours_first) ours = measure(OSTREL_APP_PATH, {}, "Ostrel Manager", x.display(), home.path());
    bare = measure(OSTREL_BARE_PATH, {"--motion"}, "Bare", x.display(), home.path());
    if (!ours_first) ours = measure(OSTREL_APP_PATH, {}, "Ostrel Manager", x.display(), home.path());
    if (ours.cpu_per_second < 0 || bare.cpu_per_second < 0) {
      std::fprintf(stderr, "a window did not appear\n");
      return 1;
    }
    ours_cpu.push_back(ours.cpu_per_second);
    bare_cpu.push_back(bare.cpu_per_second);
    ours_kib.push_back(ours.peak_kib);
    bare_kib.push_back(bare.peak_kib);
  }
  const double c_ours = bench::median_of(ours_cpu), c_bare = bench::median_of(bare_cpu);
  const long m_ours = bench::median_of(ours_kib), m_bare = bench::median_of(bare_kib);
  std::printf("pointer motion, %d moves a second for %.1f s, median of %d runs\n", kMovesPerSecond, kMotionSeconds,
              kRuns);
  std::printf("CPU seconds per second of motion: ostrel-manager %.3f, bare window %.3f, ratio %.2f\n", c_ours, c_bare,
              c_ours / c_bare);
  std::printf("peak memory: ostrel-manager %ld KiB, bare window %ld KiB\n", m_ours, m_bare);
  std::printf("target: CPU ratio at most 1.50\n");
  return 0;
}
