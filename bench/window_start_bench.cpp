// Start-up of the window under a private Xvfb, beside a bare SDL + Dear ImGui
// + OpenGL window (bench/bare_window.cpp, a program of its own) that draws
// one text with the toolkit's own default font: the time from starting the
// program to its first frame shown, the CPU time and the peak memory it
// took until then, the peak after it settled and the memory of the idle
// window. Each side is its own process; the sides alternate.
// Target: at most 1.5 times the bare window for the first frame shown and
// for both memory figures.
// The first frame is shown when the program's first buffer swap returns
// (SDL_GL_SwapWindow, or glXSwapBuffers for a program that draws over an X
// connection of its own); both sides carry the same preloaded probe
// (bench/first_swap_probe.cpp), which reports the clock, the CPU time and
// the peak memory at that moment. The windows run inside a session bus with
// an unlocked keyring and the accessibility bus running, as on a desktop, so
// the accessibility bridge and the keyring connect as they do for users.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "platform/process.hpp"
#include "support/xvfb.hpp"
#include "window_sample.hpp"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;
constexpr int kPairs = 9;
// Long enough for the start-up job to report and the window to go idle.
constexpr auto kSettle = std::chrono::milliseconds(1500);
constexpr auto kShownDeadline = std::chrono::seconds(30);

struct Sample {
  double first_frame_ms = -1;
  double cpu_ms = -1;        // user + system until the first frame was shown
  long first_peak_kib = -1;  // peak memory when it was shown
  long peak_kib = -1;        // once the window settled
  long idle_kib = -1;
};

// What the probe reports on the child's output as the first swap returns:
// the monotonic clock and the process's CPU time in nanoseconds, its peak in
// KiB. Waits at most until the deadline.
struct FirstSwap {
  long long at_ns = 0;
  long long cpu_ns = 0;
  long peak_kib = -1;
};

std::optional<FirstSwap> await_first_swap(int fd, Clock::time_point deadline) {
  static constexpr std::string_view kTag = "OSTREL_FIRST_SWAP ";
  std::string seen;
  char buffer[256];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    seen.append(buffer, static_cast<std::size_t>(n));
    const std::size_t tag = seen.find(kTag);
    if (tag == std::string::npos) continue;
    const std::size_t end = seen.find('\n', tag);
    if (end == std::string::npos) continue;
    FirstSwap swap;
    const std::string line = seen.substr(tag + kTag.size(), end - tag - kTag.size());
    if (std::sscanf(line.c_str(), "%lld %lld %ld", &swap.at_ns, &swap.cpu_ns, &swap.peak_kib) != 3) {
      return std::nullopt;
    }
    return swap;
  }
  return std::nullopt;
}

Sample measure(const std::string& program, std::vector<std::string> args, std::vector<std::string> environment) {
  environment.emplace_back("LD_PRELOAD=" OSTREL_PROBE_PATH);
  process::Command command{program, std::move(args), std::move(environment), true, false};
  const auto start = Clock::now();
  auto child = process::spawn(command);
  if (!child) return {};
  fd::UniqueFd out = child->take_stdout();
  Sample s;
  if (const auto swap = await_first_swap(out.get(), start + kShownDeadline)) {
    // The probe read the same clock as steady_clock.
    const auto shown = Clock::time_point(std::chrono::nanoseconds(swap->at_ns));
    s.first_frame_ms = std::chrono::duration<double, std::milli>(shown - start).count();
    s.cpu_ms = static_cast<double>(swap->cpu_ns) / 1e6;
    s.first_peak_kib = swap->peak_kib;
    std::this_thread::sleep_for(kSettle);
    s.peak_kib = bench::status_kib(child->pid(), "VmHWM:");
    s.idle_kib = bench::status_kib(child->pid(), "VmRSS:");
  }
  // Closed as a user closes it: SDL turns the signal into its quit event.
  ::kill(child->pid(), SIGTERM);
  auto ended = child->wait_until(Clock::now() + std::chrono::seconds(5));
  if (!ended || !*ended) {
    child->kill();
    (void)child->wait();
    std::fprintf(stderr, "%s did not close on its quit event\n", program.c_str());
  }
  return s;
}

struct Side {
  std::vector<double> ms, cpu;
  std::vector<long> first_peak, peak, idle;
  void add(const Sample& s) {
    ms.push_back(s.first_frame_ms);
    cpu.push_back(s.cpu_ms);
    first_peak.push_back(s.first_peak_kib);
    peak.push_back(s.peak_kib);
    idle.push_back(s.idle_kib);
  }
};

}  // namespace

namespace {

// The benchmark itself, inside the session.
int measured() {
  bench::WindowSession session;
  if (!session.ok()) return 1;
  const std::vector<std::string> environment = session.environment();
  Side ours, bare;
  for (int i = 0; i < kPairs; ++i) {
    // The sides take turns at going first, so neither always meets a warmer machine.
    bench::in_turns(i, {[&] { ours.add(measure(OSTREL_APP_PATH, {}, environment)); },
                        [&] { bare.add(measure(OSTREL_BARE_PATH, {}, environment)); }});
  }
  for (const Side* side : {&ours, &bare}) {
    if (std::find(side->ms.begin(), side->ms.end(), -1) != side->ms.end()) {
      std::fprintf(stderr, "a run showed no first frame\n");
      return 1;
    }
  }
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  const auto line = [&](const char* what, double a, double b, const char* unit, const char* target) {
    std::printf("%-24s %7.1f %-3s  bare %7.1f %-3s  ratio %.2f%s\n", what, a, unit, b, unit, ratio(a, b), target);
  };
  constexpr const char* kTarget = " (target at most 1.50)";
  std::printf(
      "medians of %d alternated pairs inside a session bus, load average %.1f; ostrel-manager beside a bare "
      "SDL + ImGui + OpenGL window; the first frame is shown when the first buffer swap returns\n",
      kPairs, bench::load_average());
  line("first frame shown:", bench::median_of(ours.ms), bench::median_of(bare.ms), "ms", kTarget);
  line("CPU to it:", bench::median_of(ours.cpu), bench::median_of(bare.cpu), "ms", "");
  line("peak memory at it:", mib(bench::median_of(ours.first_peak)), mib(bench::median_of(bare.first_peak)), "MiB", "");
  line("peak memory, settled:", mib(bench::median_of(ours.peak)), mib(bench::median_of(bare.peak)), "MiB", kTarget);
  line("idle memory:", mib(bench::median_of(ours.idle)), mib(bench::median_of(bare.idle)), "MiB", kTarget);
  std::printf("first run:\n");
  line("  first frame shown:", ours.ms.front(), bare.ms.front(), "ms", kTarget);
  line("  CPU to it:", ours.cpu.front(), bare.cpu.front(), "ms", "");
  line("  peak memory at it:", mib(ours.first_peak.front()), mib(bare.first_peak.front()), "MiB", "");
  line("  peak memory, settled:", mib(ours.peak.front()), mib(bare.peak.front()), "MiB", kTarget);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::in_session(argc, argv, measured); }
