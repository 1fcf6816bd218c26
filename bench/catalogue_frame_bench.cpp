// Time to build one frame of the catalogue with 200 products, headless, as
// the shell builds it: the views, then the draw data taken as bytes and
// compared with the frame on the screen (window::frame_bytes, the shell's
// own code), to skip rasterising a frame that changed nothing; beside a bare
// Dear ImGui frame that draws as many text labels and buttons and, as the
// toolkit's own programs do, compares nothing. Rasterising is left out of
// both.
// The variants take turns, a round of frames each, and each prints its
// median wall and CPU time per frame; each variant also runs alone in a
// fresh process of its own, for its peak memory and its first, cold frame. As the window does
// while no accessibility client listens, nothing is recorded for one.
// Usage: catalogue_frame_bench [--only VARIANT [FRAMES]]
// (--only draws that variant's frames alone, e.g. under perf record)
#include <imgui.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "ui/fonts.hpp"
#include "ui/panels/list.hpp"
#include "ui/state.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/kit.hpp"
#include "window/frame_bytes.hpp"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;
using bench::median_of;

constexpr int kProducts = 200;
constexpr int kRounds = 40;
constexpr int kFramesPerRound = 10;

double thread_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One frame of `body` inside a full-size window like the main area's; its
// wall and CPU microseconds. With a screen, the frame ends as the shell ends
// it: compared with what the screen shows, and marked shown when it changed.
std::pair<double, double> one_frame(const std::function<void()>& body, bool record,
                                    window::frame_bytes::Screen* screen) {
  // As the window does between frames: fonts asked for are built.
  if (ui::fonts::rebuild_pending()) ui::fonts::rebuild();
  const double cpu0 = thread_cpu_us();
  const auto start = Clock::now();
  ImGui::NewFrame();
  ui::widgets::kit::begin_frame(record);
  ImGui::SetNextWindowPos(ImVec2(24, 72));
  ImGui::SetNextWindowSize(ImVec2(1232, 704));
  ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  body();
  ImGui::End();
  ImGui::Render();
  if (screen && screen->take(*ImGui::GetDrawData())) screen->mark_shown();
  return {std::chrono::duration<double, std::micro>(Clock::now() - start).count(), thread_cpu_us() - cpu0};
}

struct Variant {
  std::string name;
  std::function<void()> body;
  std::vector<double> wall, cpu;
  std::pair<double, double> first{};
  bool record = false;   // as while a screen reader listens
  bool compare = false;  // the shell's comparison with the frame shown
  window::frame_bytes::Screen screen{};
  window::frame_bytes::Screen* shown() { return compare ? &screen : nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
  const bool alone = (argc == 3 || argc == 4) && std::string_view(argv[1]) == "--only";
  const char* only = alone ? argv[2] : nullptr;
  const int alone_frames = argc == 4 ? std::atoi(argv[3]) : kRounds * kFramesPerRound;
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  io.DeltaTime = 1.0f / 60.0f;
  ui::theme::apply();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);

  ui::state::State state;
  state.signed_in = true;
  state.manifest = manifest::VerifiedManifest{{}, true};
  for (int i = 0; i < kProducts; ++i) {
    catalog::Entry e;
    e.key = "product-" + std::to_string(i);
    e.title = "Product number " + std::to_string(i);
    e.state = static_cast<catalog::EntryState>(i % 3);
    e.current.url = "https://example.invalid/" + e.key + ".zip";
    e.current.version = "1.0";
    e.current.channel = i % 7 == 0 ? "beta" : "stable";
    e.releases = {e.current};
    state.entries.push_back(std::move(e));
  }

  const ImVec2 area(1232, 704);
  const float column = ui::panels::list::column_width(area.x);
  const ui::panels::list::Layout layout = ui::panels::list::search(kProducts, column, area.y);
  const ui::panels::list::CardGrid& grid = layout.grid;
  std::vector<Variant> variants;
  variants.push_back({"ours", [&] { (void)ui::panels::list::show(state); }, {}, {}, {}, false, true});
  variants.push_back({"ours_recording", [&] { (void)ui::panels::list::show(state); }, {}, {}, {}, true, true});
  // The toolkit alone, the same labels and buttons: once in the catalogue's
  // own grid, so that as many are on screen as cards, and once one per line.
  variants.push_back({"bare_grid",
                      [&] {
                        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ui::panels::list::left_margin(area.x));
                        ImGui::BeginChild("##scroll", ImVec2(column, 0));
                        const ImVec2 origin = ImGui::GetCursorScreenPos();
                        for (int i = 0; i < kProducts; ++i) {
                          const auto row = static_cast<float>(static_cast<unsigned>(i) / grid.columns);
                          const auto col = static_cast<float>(static_cast<unsigned>(i) % grid.columns);
                          const ImVec2 cell(origin.x + col * (grid.card_width + grid.gap),
                                            origin.y + row * (grid.card_height + grid.gap));
                          ImGui::PushID(i);
                          ImGui::SetCursorScreenPos(ImVec2(cell.x + 12, cell.y + 12));
                          ImGui::TextUnformatted(state.entries[static_cast<std::size_t>(i)].title.c_str());
                          ImGui::SetCursorScreenPos(ImVec2(cell.x, cell.y + grid.card_height - 34));
                          ImGui::Button("Install", ImVec2(grid.card_width, 34));
                          ImGui::PopID();
                        }
                        ImGui::EndChild();
                      },
                      {},
                      {}});
  variants.push_back({"bare_lines",
                      [&] {
                        ImGui::BeginChild("##scroll");
                        for (int i = 0; i < kProducts; ++i) {
                          ImGui::PushID(i);
                          ImGui::TextUnformatted(state.entries[static_cast<std::size_t>(i)].title.c_str());
                          ImGui::SameLine();
                          ImGui::Button("Install");
                          ImGui::PopID();
                        }
                        ImGui::EndChild();
                      },
                      {},
                      {}});

  // Alone: the variant's frames in a fresh process, its first frame printed.
  if (only) {
    for (auto& v : variants) {
      if (v.name != only) continue;
      const auto [wall, cpu] = one_frame(v.body, v.record, v.shown());
      for (int i = 1; i < alone_frames; ++i) one_frame(v.body, v.record, v.shown());
      std::printf("%.1f %.1f\n", wall, cpu);
    }
    ImGui::DestroyContext();
    return 0;
  }
  // Each window settles and the atlas holds every size the frames ask for.
  for (int i = 0; i < 20; ++i) {
    for (auto& v : variants) one_frame(v.body, v.record, v.shown());
  }
  for (int r = 0; r < kRounds; ++r) {
    for (auto& v : variants) {
      for (int i = 0; i < kFramesPerRound; ++i) {
        const auto [wall, cpu] = one_frame(v.body, v.record, v.shown());
        v.wall.push_back(wall);
        v.cpu.push_back(cpu);
      }
    }
  }
  const std::size_t frame_bytes = variants[0].screen.shown_size();
  ImGui::DestroyContext();

  std::map<std::string, double> peak_mib;
  const std::string out = "/tmp/ostrel-catalogue-frame-" + std::to_string(::getpid());
  for (auto& v : variants) {
    peak_mib[v.name] = bench::median({bench::run_self_to({"--only", v.name}, out)}).peak_mib;
    if (std::FILE* f = std::fopen(out.c_str(), "r")) {
      if (std::fscanf(f, "%lf %lf", &v.first.first, &v.first.second) != 2) v.first = {};
      std::fclose(f);
    }
    std::remove(out.c_str());
  }
  std::printf(
      "catalogue frame, %d products (%u columns of %.0f x %.0f), median of %d frames per variant, taking "
      "turns %d frames at a time; load average %.1f; ours compares %zu bytes of draw data a frame\n",
      kProducts, grid.columns, grid.card_width, grid.card_height, kRounds * kFramesPerRound, kFramesPerRound,
      bench::load_average(), frame_bytes);
  const char* labels[] = {"ours", "ours, recording for a screen reader", "bare Dear ImGui, the same grid",
                          "bare Dear ImGui, one per line"};
  for (std::size_t i = 0; i < variants.size(); ++i) {
    std::printf(
        "  %-36s %8.1f us wall %8.1f us CPU %7.1f MiB peak (alone in its process); first frame alone %8.1f us "
        "wall %8.1f us CPU\n",
        labels[i], median_of(variants[i].wall), median_of(variants[i].cpu), peak_mib[variants[i].name],
        variants[i].first.first, variants[i].first.second);
  }
  const Variant &ours = variants[0], &recording = variants[1], &grid_peer = variants[2], &lines = variants[3];
  std::printf(
      "ratio to the same grid: wall %.2f, CPU %.2f, peak %.2f (target at most 2); recording for a screen "
      "reader: wall %.2f; to one per line: wall %.2f\n",
      median_of(ours.wall) / median_of(grid_peer.wall), median_of(ours.cpu) / median_of(grid_peer.cpu),
      peak_mib[ours.name] / peak_mib[grid_peer.name], median_of(recording.wall) / median_of(grid_peer.wall),
      median_of(ours.wall) / median_of(lines.wall));
  std::printf("ratio of first frames to the same grid: wall %.2f, CPU %.2f\n", ours.first.first / grid_peer.first.first,
              ours.first.second / grid_peer.first.second);
  return 0;
}
