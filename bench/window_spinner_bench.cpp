// What a turning spinner costs the window under a private Xvfb: CPU seconds
// per second while the sign-in view's 16-point spinner turns and nothing else
// happens (bench/spinner_window, the application's own window and frame
// loop), beside a bare SDL + Dear ImGui + OpenGL window drawing the same arc
// every display refresh, as the toolkit's example loop does
// (bench/bare_window.cpp --spinner). Each side is its own process; the sides
// alternate; both get the session bus this benchmark runs in (run it under
// dbus-run-session), as a desktop session gives one. Prints the first run
// and the median of each side's CPU and peak memory.
// Target: below the bare window's CPU.
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
constexpr auto kSettle = std::chrono::milliseconds(1500);
constexpr auto kMeasured = std::chrono::seconds(4);

struct Sample {
  double cpu_per_second = -1;
  long peak_kib = -1;
};

Sample measure(const std::string& program, std::vector<std::string> args, const std::string& title,
               const std::string& display, const std::filesystem::path& home, const std::string& bus) {
  process::Command command{program, std::move(args),
                           {"DISPLAY=" + display, "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                            "DBUS_SESSION_BUS_ADDRESS=" + bus},
                           false, false};
  auto child = process::spawn(command);
  if (!child) return {};
  Sample s;
  if (testing::find_window(display, title, std::chrono::seconds(20))) {
    // Settled: first frames drawn, the fonts built, only the spinner moving.
    std::this_thread::sleep_for(kSettle);
    const double before = bench::cpu_seconds_of(child->pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(kMeasured);
    const double after = bench::cpu_seconds_of(child->pid());
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (before >= 0 && after >= 0 && wall > 0) s.cpu_per_second = (after - before) / wall;
    s.peak_kib = bench::status_kib(child->pid(), "VmHWM:");
  }
  child->kill();
  (void)child->wait();
  return s;
}

}  // namespace

int main() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) std::fprintf(stderr, "no session bus: run this under dbus-run-session\n");
  const std::string bus_address = bus && *bus ? bus : "unix:path=/nonexistent";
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
    if (ours_first) ours = measure(OSTREL_SPINNER_PATH, {}, "Ostrel Manager", x.display(), home.path(), bus_address);
    bare = measure(OSTREL_BARE_PATH, {"--spinner"}, "Bare", x.display(), home.path(), bus_address);
    if (!ours_first) ours = measure(OSTREL_SPINNER_PATH, {}, "Ostrel Manager", x.display(), home.path(), bus_address);
    if (ours.cpu_per_second < 0 || bare.cpu_per_second < 0) {
      std::fprintf(stderr, "run %d: %s did not appear\n", i + 1,
                   ours.cpu_per_second < 0 ? "the Manager's window" : "the bare window");
      return 1;
    }
    ours_cpu.push_back(ours.cpu_per_second);
    bare_cpu.push_back(bare.cpu_per_second);
    ours_kib.push_back(ours.peak_kib);
    bare_kib.push_back(bare.peak_kib);
  }
  const double c_ours = bench::median_of(ours_cpu), c_bare = bench::median_of(bare_cpu);
  const long m_ours = bench::median_of(ours_kib), m_bare = bench::median_of(bare_kib);
  std::printf("a turning 16-point spinner, %lld s measured after %lld ms settling, %d runs, load %.2f\n",
              static_cast<long long>(kMeasured.count()), static_cast<long long>(kSettle.count()), kRuns,
              bench::load_average());
  std::printf("CPU seconds per second: ostrel-manager median %.3f (first %.3f), bare window median %.3f (first %.3f),"
              " ratio %.2f\n",
              c_ours, ours_cpu.front(), c_bare, bare_cpu.front(), c_ours / c_bare);
  std::printf("peak memory: ostrel-manager median %ld KiB (first %ld), bare window median %ld KiB (first %ld)\n", m_ours,
              ours_kib.front(), m_bare, bare_kib.front());
  std::printf("target: CPU below the bare window's\n");
  return 0;
}
