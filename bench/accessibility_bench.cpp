// What the accessibility bridge costs a frame: headless frames of the
// catalogue view with 200 products, timed
//   bare         the frames alone, recording nothing (no bridge);
//   no client    with the bridge registered and nobody asking: the frames
//                record nothing;
//   client       while a screen-reader-like client in another process
//                (python3 with pyatspi) has walked the window once and
//                listens for every object, focus and state event: the
//                widgets record their roles and labels, the bridge keeps
//                its objects in line and sends what changed over the bus.
// The variants take turns; each prints its median time and CPU time per
// frame, and the ratio to the bare frames. Also counts how often the bridge
// woke the frame loop while nobody asked, and the peak memory of this
// process and of the client.
// Run inside a session bus: dbus-run-session -- build/bench/accessibility_bench
#include <imgui.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "ui/panels/list.hpp"
#include "ui/state.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/kit.hpp"
#include "window/accessibility.hpp"

namespace {

using namespace ostrel;
namespace a11y = window::accessibility;
namespace tree = window::a11y_tree;
namespace kit = ui::widgets::kit;
using Clock = std::chrono::steady_clock;
using bench::median_of;

constexpr int kProducts = 200;
constexpr int kFrames = 100;
constexpr int kRuns = 31;

ui::state::State catalogue() {
  ui::state::State state;
  state.signed_in = true;
  for (int i = 0; i < kProducts; ++i) {
    catalog::Entry e;
    e.key = "product-" + std::to_string(i);
    e.title = "Product " + std::to_string(i);
    e.current.title = e.title;
    e.current.version = "1.0." + std::to_string(i);
    e.releases = {e.current};
    state.entries.push_back(std::move(e));
  }
  return state;
}

// One frame of the catalogue; with `into`, what the widgets recorded is
// added to that tree.
void frame(const ui::state::State& state, bool record, tree::Tree* into) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  kit::begin_frame(record);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
  ui::panels::list::show(state);
  ImGui::End();
  ImGui::Render();
  if (into) {
    into->clear();
    kit::publish(*into);
  }
}

struct PerFrame {
  double wall_us = 0;
  double cpu_us = 0;  // the whole process's, the bridge's bus thread included
};

// The machine is shared: the variants take turns within each run, so a busy
// moment weighs on all of them alike; the median of the runs is reported.
std::vector<PerFrame> median_per_frame(const std::vector<std::function<void()>>& variants) {
  std::vector<std::vector<double>> walls(variants.size()), cpus(variants.size());
  for (int r = 0; r < kRuns; ++r) {
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const double cpu0 = bench::own_cpu_seconds();
      const auto start = Clock::now();
      for (int i = 0; i < kFrames; ++i) variants[v]();
      walls[v].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kFrames);
      cpus[v].push_back((bench::own_cpu_seconds() - cpu0) * 1e6 / kFrames);
    }
  }
  std::vector<PerFrame> medians;
  for (std::size_t v = 0; v < variants.size(); ++v) medians.push_back({median_of(walls[v]), median_of(cpus[v])});
  return medians;
}

void print_variant(const char* label, const PerFrame& f, const PerFrame& bare) {
  std::printf("  %-30s %8.1f us wall %8.1f us CPU   ratio to bare: wall %.2f, CPU %.2f\n", label, f.wall_us, f.cpu_us,
              f.wall_us / bare.wall_us, f.cpu_us / bare.cpu_us);
}

long own_peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The client: finds the application on the desktop, asks for its window's
// children once, as a screen reader does when the window appears, listens
// to everything a screen reader listens to, and on SIGTERM prints how many
// events it received.
constexpr const char* kClient = R"(
import signal, sys
import pyatspi
from gi.repository import GLib
events = [0]
def on_event(event):
    events[0] += 1
pyatspi.Registry.registerEventListener(on_event, "object:children-changed", "object:state-changed",
    "object:property-change", "object:bounds-changed", "object:text-changed", "focus:", "window:")
desktop = pyatspi.Registry.getDesktop(0)
app = None
for _ in range(200):
    app = next((a for a in desktop if a is not None and a.name == sys.argv[1]), None)
    if app is not None and app.childCount > 0:
        break
    GLib.MainContext.default().iteration(False)
    import time; time.sleep(0.05)
if app is None or app.childCount == 0:
    print("no-app", flush=True); sys.exit(1)
window = app.getChildAtIndex(0)
print("ready", window.childCount, flush=True)
loop = GLib.MainLoop()
def stop():
    loop.quit()
    return False
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
loop.run()
print("events", events[0], flush=True)
)";

struct Client {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

std::optional<Client> start_client(const std::string& app_name) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::execl("/usr/bin/python3", "python3", "-c", kClient, app_name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  return Client{pid, pipe_fds[0]};
}

// The client's next line, while `between` keeps the frame loop going; empty
// after `limit` without one.
std::string read_line(const Client& client, const std::function<void()>& between, std::chrono::seconds limit) {
  std::string line;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    pollfd p{client.out, POLLIN, 0};
    if (::poll(&p, 1, 5) > 0) {
      char c;
      const ssize_t n = ::read(client.out, &c, 1);
      if (n <= 0) return line;
      if (c == '\n') return line;
      line += c;
      continue;
    }
    between();
  }
  return {};
}

void stop_client(Client& client) {
  ::kill(client.pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(client.pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::waitpid(client.pid, &status, WNOHANG) == 0) {
    ::kill(client.pid, SIGKILL);
    ::waitpid(client.pid, &status, 0);
  }
  ::close(client.out);
}

}  // namespace

int main() {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "no session bus: run inside dbus-run-session\n");
    return 1;
  }
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  ui::theme::apply();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  const ui::state::State state = catalogue();

  tree::Tree nodes;
  std::atomic<int> wakes{0};
  auto bridge = a11y::Bridge::start({"Accessibility bench", "Accessibility bench", [&] { ++wakes; }});
  if (!bridge) {
    std::fprintf(stderr, "%s\n", bridge.error().message.c_str());
    return 1;
  }
  a11y::Bridge& b = **bridge;
  // Let the registration finish before anything is timed.
  for (int i = 0; i < 50; ++i) {
    b.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto bare = [&] { frame(state, false, nullptr); };
  // The frame loop's part: requests between frames, the record only while a client listens.
  const auto bridged = [&] {
    b.pump();
    nodes.clear();
    const bool listening = b.listening();
    frame(state, listening, listening ? &nodes : nullptr);
    b.frame_done(nodes, {});
  };
  const auto recorded = [&] { frame(state, true, &nodes); };
  const std::vector<PerFrame> idle = median_per_frame({bare, bridged});
  const int wakes_before = wakes.load();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int idle_wakes = wakes.load() - wakes_before;
  const bool built_while_idle = b.listening();
  const long peak_no_client = own_peak_kib();

  // The client walks and listens from its own process; the frame loop runs
  // meanwhile, as the window's would, so that its questions are answered.
  const std::string app_name = "Accessibility bench";
  auto client = start_client(app_name);
  if (!client) {
    std::fprintf(stderr, "the client could not start\n");
    return 1;
  }
  const std::string ready = read_line(*client, bridged, std::chrono::seconds(60));
  if (!ready.starts_with("ready")) {
    std::fprintf(stderr, "the client found no window (%s); python3-pyatspi installed?\n", ready.c_str());
    stop_client(*client);
    return 1;
  }
  for (int i = 0; i < 30; ++i) bridged();  // the client's first round of events
  const std::vector<PerFrame> asked = median_per_frame({bare, recorded, bridged});
  // Its peak resident memory while it runs; none found counts as nothing.
  const long client_peak = std::max(bench::status_kib(client->pid, "VmHWM:"), 0L);
  // Its last questions may need the loop while it stops.
  ::kill(client->pid, SIGTERM);
  const std::string events = read_line(
      *client, [&] { b.pump(); }, std::chrono::seconds(10));
  stop_client(*client);

  std::printf("catalogue frame, %d products (%zu widgets recorded), per frame, median of %d runs of %d frames\n",
              kProducts, nodes.nodes().size(), kRuns, kFrames);
  std::printf("no client:\n");
  print_variant("bare frames", idle[0], idle[0]);
  print_variant("with the bridge", idle[1], idle[0]);
  std::printf("a client in another process listening (%s, %s):\n", ready.c_str(), events.c_str());
  print_variant("bare frames", asked[0], asked[0]);
  print_variant("recording roles and labels", asked[1], asked[0]);
  print_variant("recording, bridge updating", asked[2], asked[0]);
  std::printf("objects built with no client: %s; wake-ups in 1 s idle: %d\n", built_while_idle ? "yes" : "none",
              idle_wakes);
  std::printf("peak memory: this process %.1f MiB before the client, %.1f MiB after; the client %.1f MiB\n",
              static_cast<double>(peak_no_client) / 1024, static_cast<double>(own_peak_kib()) / 1024,
              static_cast<double>(client_peak) / 1024);
  bridge->reset();
  ImGui::DestroyContext();
  return 0;
}
