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
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "window_sample.hpp"

namespace {

using namespace ostrel;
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

}  // namespace

int main() {
  testing::Xvfb x;
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb could not start\n");
    return 1;
  }
  testing::TempDir home;
  const std::vector<std::string> environment{"DISPLAY=" + x.display(), "HOME=" + home.path().string(),
                                             "PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  // Settled: first frames drawn, the start-up job reported, the window idle.
  auto sample = [&](bench::WindowRun run) {
    return bench::sample_window(
        run, x.display(), std::chrono::milliseconds(1500),
        [&](const testing::WindowInfo& w) {
          testing::run_on(x.display(),
                          {"/usr/bin/xdotool", "mousemove", std::to_string(w.x + 100), std::to_string(w.y + 250)});
        },
        [&](const testing::WindowInfo& w) { testing::run_on(x.display(), sweep(w)); });
  };
  std::vector<bench::WindowSample> ours, bare;
  if (!bench::sample_pairs(
          kRuns, [&] { return sample({OSTREL_APP_PATH, {}, environment, "Ostrel Manager"}); },
          [&] { return sample({OSTREL_BARE_PATH, {"--motion"}, environment, "Bare"}); }, ours, bare)) {
    return 1;
  }
  const double c_ours = bench::median_cpu(ours), c_bare = bench::median_cpu(bare);
  std::printf("pointer motion, %d moves a second for %.1f s, median of %d runs\n", kMovesPerSecond, kMotionSeconds,
              kRuns);
  std::printf("CPU seconds per second of motion: ostrel-manager %.3f, bare window %.3f, ratio %.2f\n", c_ours, c_bare,
              c_ours / c_bare);
  std::printf("peak memory: ostrel-manager %ld KiB, bare window %ld KiB\n", bench::median_peak(ours),
              bench::median_peak(bare));
  std::printf("target: CPU ratio at most 1.50\n");
  return 0;
}
