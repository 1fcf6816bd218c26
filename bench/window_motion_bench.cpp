// What continuous pointer motion costs the window under a private Xvfb: CPU
// seconds per second of motion (xdotool moving the pointer across the
// window, as a hand does), beside a bare SDL + Dear ImGui + OpenGL window
// (bench/bare_window.cpp --motion, a program of its own) with the toolkit's
// default font taking the same motion. The bare window drains all pending
// events, draws one frame and waits for the next event, at most once per
// display refresh as vsync would hold it on a real screen.
// The windows run inside a session bus with an unlocked keyring, as on a
// desktop. Target: at most 1.5 times the bare window's CPU.
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The benchmark itself, inside the session.
int measured() {
  bench::WindowSession session;
  if (!session.ok()) return 1;
  const std::vector<std::string> environment = session.environment();
  // Settled: first frames drawn, the start-up job reported, the window idle.
  auto sample = [&](bench::WindowRun run) {
    return bench::sample_window(
        run, session.x.display(), std::chrono::milliseconds(1500),
        [&](const testing::WindowInfo& w) {
          testing::run_on(session.x.display(),
                          {"/usr/bin/xdotool", "mousemove", std::to_string(w.x + 100), std::to_string(w.y + 250)});
        },
        [&](const testing::WindowInfo& w) { testing::run_on(session.x.display(), sweep(w)); });
  };
  std::vector<bench::WindowSample> ours, bare;
  if (!bench::sample_pairs(
          kRuns,
          [&] {
            return sample({OSTREL_APP_PATH, {}, environment, "Ostrel Manager"});
          },
          [&] {
            return sample({OSTREL_BARE_PATH, {"--motion"}, environment, "Bare"});
          },
          ours, bare)) {
    return 1;
  }
  const double c_ours = bench::median_cpu(ours), c_bare = bench::median_cpu(bare);
  std::printf("pointer motion, %d moves a second for %.1f s, %d runs inside a session bus, load average %.1f\n",
              kMovesPerSecond, kMotionSeconds, kRuns, bench::load_average());
  std::printf(
      "CPU seconds per second of motion: ostrel-manager median %.3f (first %.3f), bare window median %.3f "
      "(first %.3f), ratio %.2f (first runs %.2f)\n",
      c_ours, ours.front().cpu_per_second, c_bare, bare.front().cpu_per_second, c_ours / c_bare,
      ours.front().cpu_per_second / bare.front().cpu_per_second);
  const long p_ours = bench::median_peak(ours), p_bare = bench::median_peak(bare);
  std::printf(
      "peak memory: ostrel-manager median %ld KiB (first %ld), bare window median %ld KiB (first %ld), ratio "
      "%.2f\n",
      p_ours, ours.front().peak_kib, p_bare, bare.front().peak_kib,
      static_cast<double>(p_ours) / static_cast<double>(p_bare));
  std::printf("target: CPU ratio at most 1.50\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::in_session(argc, argv, measured); }
