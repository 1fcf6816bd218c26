// Start-up of the window under a private Xvfb, beside a bare SDL + Dear ImGui
// + OpenGL window (bench/bare_window.cpp, a program of its own) that draws
// one text with the toolkit's own default font:
// the time from starting the program to its first frame, the CPU time both
// spent until then, the peak memory and the memory of the idle window once
// it has settled. Each side is its own process; the sides alternate.
// Target: at most 1.5 times the bare window for the first frame and both
// memory figures. The first frame is where the program prints the ready line
// of the restart handshake; the bare window prints the same line in its
// first frame. The windows run inside a session bus with an unlocked
// keyring, as on a desktop, so the accessibility bridge and the keyring
// connect as they do for users.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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
constexpr auto kReadyDeadline = std::chrono::seconds(30);

struct Sample {
  double first_frame_ms = -1;
  double cpu_ms = -1;  // user + system until the first frame
  long peak_kib = -1;
  long idle_kib = -1;
};

// Waits for the ready line on the child's output, at most until the deadline.
bool await_ready(int fd, Clock::time_point deadline) {
  std::string seen;
  char buffer[256];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find("READY") != std::string::npos) return true;
  }
  return false;
}

Sample measure(const std::string& program, std::vector<std::string> args, std::vector<std::string> environment) {
  environment.emplace_back("OSTREL_MANAGER_UPDATE_READY=bench");
  process::Command command{program, std::move(args), std::move(environment), true, false};
  const auto start = Clock::now();
  auto child = process::spawn(command);
  if (!child) return {};
  fd::UniqueFd out = child->take_stdout();
  Sample s;
  if (await_ready(out.get(), start + kReadyDeadline)) {
    s.first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu = bench::cpu_seconds_of(child->pid());
    s.cpu_ms = cpu < 0 ? -1 : cpu * 1000;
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
  std::vector<long> peak, idle;
  void add(const Sample& s) {
    ms.push_back(s.first_frame_ms);
    cpu.push_back(s.cpu_ms);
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
  const double t_ours = bench::median_of(ours.ms), t_bare = bench::median_of(bare.ms);
  const double c_ours = bench::median_of(ours.cpu), c_bare = bench::median_of(bare.cpu);
  const long p_ours = bench::median_of(ours.peak), p_bare = bench::median_of(bare.peak);
  const long i_ours = bench::median_of(ours.idle), i_bare = bench::median_of(bare.idle);
  std::printf(
      "medians of %d alternated pairs inside a session bus, load average %.1f; ostrel-manager beside a bare "
      "SDL + ImGui + OpenGL window\n",
      kPairs, bench::load_average());
  std::printf("first frame:  %6.0f ms   bare %6.0f ms   ratio %.2f (target at most 1.50)\n", t_ours, t_bare,
              ratio(t_ours, t_bare));
  std::printf("CPU to it:    %6.0f ms   bare %6.0f ms   ratio %.2f\n", c_ours, c_bare, ratio(c_ours, c_bare));
  std::printf("peak memory:  %6.1f MiB  bare %6.1f MiB  ratio %.2f (target at most 1.50)\n", p_ours / 1024.0,
              p_bare / 1024.0, ratio(static_cast<double>(p_ours), static_cast<double>(p_bare)));
  std::printf("idle memory:  %6.1f MiB  bare %6.1f MiB  ratio %.2f (target at most 1.50)\n", i_ours / 1024.0,
              i_bare / 1024.0, ratio(static_cast<double>(i_ours), static_cast<double>(i_bare)));
  std::printf(
      "first run:    %6.0f ms   bare %6.0f ms   ratio %.2f; CPU %.0f ms, bare %.0f ms, ratio %.2f; peak %.1f "
      "MiB, bare %.1f MiB, ratio %.2f\n",
      ours.ms.front(), bare.ms.front(), ratio(ours.ms.front(), bare.ms.front()), ours.cpu.front(), bare.cpu.front(),
      ratio(ours.cpu.front(), bare.cpu.front()), ours.peak.front() / 1024.0, bare.peak.front() / 1024.0,
      ratio(static_cast<double>(ours.peak.front()), static_cast<double>(bare.peak.front())));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::in_session(argc, argv, measured); }
