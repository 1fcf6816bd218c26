// What the accessibility bridge costs a frame. Headless Dear ImGui frames of
// a catalogue of 200 cards (a title, two buttons each) and a title bar, timed:
//   bare         the frames alone;
//   no client    with the bridge registered and nobody asking: the frames
//                record nothing;
//   client       after a client asked once: the frames record the widgets'
//                roles and labels, and the bridge keeps its objects in line
//                (the question is asked in-process; no bus traffic timed).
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

namespace {

namespace a11y = ostrel::platform::window::accessibility;
namespace tree = ostrel::platform::window::a11y_tree;
using Clock = std::chrono::steady_clock;

constexpr int kCards = 200;
constexpr int kFrames = 100;
constexpr int kRuns = 31;

std::vector<std::string> titles;

void record(tree::Tree* nodes, tree::Role role, const std::string& label) {
  if (!nodes) return;
  tree::Node n;
  n.role = role;
  n.label = label;
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  n.x = min.x;
  n.y = min.y;
  n.width = max.x - min.x;
  n.height = max.y - min.y;
  n.focused = ImGui::IsItemFocused();
  nodes->add(std::move(n));
}

void frame(tree::Tree* nodes) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  if (nodes) nodes->clear();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
  for (const char* caption : {"Minimise window", "Maximise window", "Close window"}) {
    ImGui::Button(caption);
    record(nodes, tree::Role::Button, caption);
    ImGui::SameLine();
  }
  ImGui::NewLine();
  std::string label;
  for (const std::string& title : titles) {
    ImGui::PushID(title.c_str());
    ImGui::TextUnformatted(title.c_str());
    record(nodes, tree::Role::Heading, title);
    ImGui::Button("Install");
    label = "Install " + title;
    record(nodes, tree::Role::Button, label);
    ImGui::SameLine();
    ImGui::Button("v");
    label = "More actions for " + title;
    record(nodes, tree::Role::Button, label);
    ImGui::PopID();
  }
  ImGui::End();
  ImGui::Render();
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
  for (int i = 0; i < kCards; ++i) titles.push_back("Product " + std::to_string(i));
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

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
  const tree::Tree empty;
  const auto bare = [] { frame(nullptr); };
  // The frame loop records only while a client listens.
  const auto bridged = [&] {
    b.pump();
    const bool listening = b.listening();
    frame(listening ? &nodes : nullptr);
    b.frame_done(listening ? nodes : empty, {});
  };
  const auto recorded = [&] { frame(&nodes); };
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

  std::printf("frame of %d cards (%zu widgets), microseconds per frame, median of %d runs of %d frames\n", kCards,
              nodes.nodes().size(), kRuns, kFrames);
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
