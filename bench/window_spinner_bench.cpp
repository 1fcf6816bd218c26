// What a turning spinner costs the window under a private Xvfb: CPU seconds
// per second while the sign-in view's 16-point spinner turns and nothing else
// happens (bench/spinner_window, the application's own window and frame
// loop), beside a bare SDL + Dear ImGui + OpenGL window drawing the same arc
// every display refresh, as the toolkit's example loop does
// (bench/bare_window.cpp --spinner). Each side is its own process; the sides
// alternate; both run inside a session bus with an unlocked keyring, as a
// desktop session gives one. Prints the first run
// and the median of each side's CPU and peak memory.
// Target: below the bare window's CPU.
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
constexpr auto kSettle = std::chrono::milliseconds(1500);
constexpr auto kMeasured = std::chrono::seconds(4);

// The benchmark itself, inside the session.
int measured() {
  bench::WindowSession session;
  if (!session.ok()) return 1;
  const std::vector<std::string> environment = session.environment();
  // Settled: first frames drawn, the fonts built, only the spinner moving.
  auto sample = [&](bench::WindowRun run) {
    return bench::sample_window(run, session.x.display(), kSettle, nullptr,
                                [](const testing::WindowInfo&) { std::this_thread::sleep_for(kMeasured); });
  };
  std::vector<bench::WindowSample> ours, bare;
  if (!bench::sample_pairs(
          kRuns,
          [&] {
            return sample({OSTREL_SPINNER_PATH, {}, environment, "Ostrel Manager"});
          },
          [&] {
            return sample({OSTREL_BARE_PATH, {"--spinner"}, environment, "Bare"});
          },
          ours, bare)) {
    return 1;
  }
  const double c_ours = bench::median_cpu(ours), c_bare = bench::median_cpu(bare);
  std::printf("a turning 16-point spinner, %lld s measured after %lld ms settling, %d runs, load %.2f\n",
              static_cast<long long>(kMeasured.count()), static_cast<long long>(kSettle.count()), kRuns,
              bench::load_average());
  std::printf(
      "CPU seconds per second: ostrel-manager median %.3f (first %.3f), bare window median %.3f (first %.3f),"
      " ratio %.2f\n",
      c_ours, ours.front().cpu_per_second, c_bare, bare.front().cpu_per_second, c_ours / c_bare);
  std::printf(
      "peak memory: ostrel-manager median %ld KiB (first %ld), bare window median %ld KiB (first %ld), ratio "
      "of medians %.2f\n",
      bench::median_peak(ours), ours.front().peak_kib, bench::median_peak(bare), bare.front().peak_kib,
      static_cast<double>(bench::median_peak(ours)) / static_cast<double>(bench::median_peak(bare)));
  std::printf("target: CPU below the bare window's\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::in_session(argc, argv, measured); }
