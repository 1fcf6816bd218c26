// Time to build one frame of the catalogue with 200 products, headless,
// beside a bare Dear ImGui frame that draws as many text labels and buttons.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/fonts.hpp"
#include "ui/panels/list.hpp"
#include "ui/state.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/kit.hpp"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr int kProducts = 200;
constexpr int kFrames = 400;

// Median microseconds per frame of `body` inside a full-size window like the main area's.
double time_frames(const std::function<void()>& body) {
  std::vector<double> samples;
  for (int i = 0; i < kFrames + 20; ++i) {
    // As the window does between frames: fonts asked for are built.
    if (ui::fonts::rebuild_pending()) ui::fonts::rebuild();
    const auto start = Clock::now();
    ImGui::NewFrame();
    ui::widgets::kit::begin_frame();
    ImGui::SetNextWindowPos(ImVec2(24, 72));
    ImGui::SetNextWindowSize(ImVec2(1232, 704));
    ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (i >= 20) samples.push_back(us);  // after the atlas and the windows settled
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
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
    e.state = static_cast<EntryState>(i % 3);
    e.current.url = "https://example.invalid/" + e.key + ".zip";
    e.current.version = "1.0";
    e.current.channel = i % 7 == 0 ? "beta" : "stable";
    e.releases = {e.current};
    state.entries.push_back(std::move(e));
  }

  // Warm the font atlas with every size the frames ask for.
  for (int i = 0; i < 3; ++i) {
    time_frames([&] { (void)ui::panels::list::show(state); });
  }
  const double ours = time_frames([&] { (void)ui::panels::list::show(state); });
  // The toolkit alone, the same labels and buttons: once one per line, and
  // once in the catalogue's own grid, so that as many are on screen as cards.
  const double bare_lines = time_frames([&] {
    ImGui::BeginChild("##scroll");
    for (int i = 0; i < kProducts; ++i) {
      ImGui::PushID(i);
      ImGui::TextUnformatted(state.entries[static_cast<std::size_t>(i)].title.c_str());
      ImGui::SameLine();
      ImGui::Button("Install");
      ImGui::PopID();
    }
    ImGui::EndChild();
  });
  const ImVec2 area(1232, 704);
  const float column = ui::panels::list::column_width(area.x);
  const ui::panels::list::Layout layout = ui::panels::list::search(kProducts, column, area.y);
  const ui::panels::list::CardGrid& grid = layout.grid;
  const double bare_grid = time_frames([&] {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ui::panels::list::left_margin(area.x));
    ImGui::BeginChild("##scroll", ImVec2(column, 0));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    for (int i = 0; i < kProducts; ++i) {
      const auto row = static_cast<float>(static_cast<unsigned>(i) / grid.columns);
      const auto col = static_cast<float>(static_cast<unsigned>(i) % grid.columns);
      const ImVec2 cell(origin.x + col * (grid.card_width + grid.gap), origin.y + row * (grid.card_height + grid.gap));
      ImGui::PushID(i);
      ImGui::SetCursorScreenPos(ImVec2(cell.x + 12, cell.y + 12));
      ImGui::TextUnformatted(state.entries[static_cast<std::size_t>(i)].title.c_str());
      ImGui::SetCursorScreenPos(ImVec2(cell.x, cell.y + grid.card_height - 34));
      ImGui::Button("Install", ImVec2(grid.card_width, 34));
      ImGui::PopID();
    }
    ImGui::EndChild();
  });
  std::printf("catalogue frame, %d products (%u columns of %.0f x %.0f): %.1f us (median of %d)\n", kProducts,
              grid.columns, grid.card_width, grid.card_height, ours, kFrames);
  std::printf("bare Dear ImGui, %d labels and %d buttons in the same grid: %.1f us\n", kProducts, kProducts,
              bare_grid);
  std::printf("bare Dear ImGui, %d labels and %d buttons one per line: %.1f us\n", kProducts, kProducts,
              bare_lines);
  std::printf("ratio to the same grid: %.2fx (target at most 2x); to one per line: %.2fx\n", ours / bare_grid,
              ours / bare_lines);
  ImGui::DestroyContext();
  return 0;
}
