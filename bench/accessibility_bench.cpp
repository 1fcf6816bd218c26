// What the accessibility bridge costs a frame: headless frames of the
// catalogue view with 200 products, timed
//   bare         the frames alone, recording nothing (no bridge);
//   no client    with the bridge registered and nobody asking: the frames
//                record nothing;
//   client       after a client asked once: the widgets record their roles
//                and labels and the bridge keeps its objects in line (the
//                question is asked in-process; no bus traffic timed).
// Also counts how often the bridge woke the frame loop while nobody asked.
// Run inside a session bus: dbus-run-session -- build/bench/accessibility_bench
#include <imgui.h>

#include <algorithm>
#include <atk/atk.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/accessibility.hpp"
#include "ui/panels/list.hpp"
#include "ui/state.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/kit.hpp"

namespace {

using namespace ostrel;
namespace a11y = platform::window::accessibility;
namespace tree = platform::window::a11y_tree;
namespace kit = ui::widgets::kit;
using Clock = std::chrono::steady_clock;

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

// The machine is shared: the variants take turns within each run, so a busy
// moment weighs on all of them alike; the median of the runs is reported.
std::vector<double> median_us_per_frame(const std::vector<std::function<void()>>& variants) {
  std::vector<std::vector<double>> runs(variants.size());
  for (int r = 0; r < kRuns; ++r) {
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const auto start = Clock::now();
      for (int i = 0; i < kFrames; ++i) variants[v]();
      runs[v].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kFrames);
    }
  }
  std::vector<double> medians;
  for (auto& times : runs) {
    std::sort(times.begin(), times.end());
    medians.push_back(times[times.size() / 2]);
  }
  return medians;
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
  const std::vector<double> idle = median_us_per_frame({bare, bridged});
  const int wakes_before = wakes.load();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int idle_wakes = wakes.load() - wakes_before;
  const bool built_while_idle = b.listening();

  // A client's first question: the window's children.
  AtkObject* window = atk_object_ref_accessible_child(atk_get_root(), 0);
  atk_object_get_n_accessible_children(window);
  bridged();
  const int children = atk_object_get_n_accessible_children(window);
  g_object_unref(window);
  const std::vector<double> asked = median_us_per_frame({bare, recorded, bridged});

  std::printf("catalogue frame, %d products (%zu widgets recorded), microseconds per frame, median of %d runs of %d\n",
              kProducts, nodes.nodes().size(), kRuns, kFrames);
  std::printf("no client:\n");
  std::printf("  bare frames                  %8.1f\n", idle[0]);
  std::printf("  with the bridge              %8.1f  (%+.1f%%)\n", idle[1], 100.0 * (idle[1] / idle[0] - 1.0));
  std::printf("a client asked once:\n");
  std::printf("  bare frames                  %8.1f\n", asked[0]);
  std::printf("  recording roles and labels   %8.1f  (%+.1f%%)\n", asked[1], 100.0 * (asked[1] / asked[0] - 1.0));
  std::printf("  recording, bridge updating   %8.1f  (%+.1f%%)\n", asked[2], 100.0 * (asked[2] / asked[0] - 1.0));
  std::printf("objects built with no client: %s; wake-ups in 1 s idle: %d; children once asked: %d\n",
              built_while_idle ? "yes" : "none", idle_wakes, children);
  bridge->reset();
  ImGui::DestroyContext();
  return 0;
}
