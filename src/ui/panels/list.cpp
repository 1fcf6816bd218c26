#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/fonts.hpp"
#include "ui/panels/card.hpp"
#include "ui/panels/list.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/geometry.hpp"
#include "ui/widgets/kit.hpp"
#include "ui/widgets/strokes.hpp"
#include "ui/widgets/surfaces.hpp"

namespace ostrel::ui::panels::list {
namespace {

using events::Action;
using widgets::geometry::snap;

// A size the toolkit can lay out: at least one point, never endless.
float usable(float size) { return std::isfinite(size) ? std::max(size, 1.0f) : 1.0f; }

// The framed empty state: a surface card with a 1-point border.
void framed_empty_state(std::string_view body) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  constexpr float kMargin = 16;
  painter->ChannelsSplit(2);
  painter->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(at.x + kMargin, at.y + kMargin));
  // The content is as wide as the frame's inside: the right margin too is kept free.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float saved_right = window->ContentRegionRect.Max.x;
  window->ContentRegionRect.Max.x = at.x + width - kMargin;
  ImGui::BeginGroup();
  widgets::surfaces::empty_state(kEmptyTitle, body);
  ImGui::EndGroup();
  window->ContentRegionRect.Max.x = saved_right;
  const ImVec2 end(at.x + width, ImGui::GetItemRectMax().y + kMargin);
  painter->ChannelsSetCurrent(0);
  painter->AddRectFilled(at, end, palette::surface, 8);
  widgets::strokes::inside(painter, at, end, palette::border, 8, 1.0f);
  painter->ChannelsMerge();
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(usable(width), end.y - at.y));
}

// The note, 24 points below what was drawn last.
void draw_note(std::string_view text, float below) {
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + ImGui::GetStyle().WindowPadding.x, below + kNoteSpace));
  ImGui::BeginGroup();
  ImGui::PushFont(theme::font(theme::TextStyle::Body));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::subtext);
  fonts::need(text);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  widgets::kit::record(widgets::kit::Role::Label, text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::EndGroup();
}

// The search tries every arrangement, and between frames the count and the
// area rarely change: the last frame's answer is kept. UI thread only.
Layout laid_out(std::size_t n, float width, float height) {
  static std::size_t last_n = 0;
  static float last_width = -1, last_height = -1;
  static Layout last;
  if (n != last_n || width != last_width || height != last_height) {
    last = search(n, width, height);
    last_n = n;
    last_width = width;
    last_height = height;
  }
  return last;
}

}  // namespace

std::vector<Action> show(const state::State& state) {
  std::vector<Action> actions;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const float margin = snap(left_margin(available.x));
  const float width = column_width(available.x);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(at.x + (std::isfinite(margin) ? std::max(margin, 0.0f) : 0.0f), at.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("##catalogue", ImVec2(usable(width), usable(available.y)), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  fit(state, actions);
  ImGui::EndChild();
  return actions;
}

void fit(const state::State& state, std::vector<Action>& actions) {
  if (const auto body = empty_body(state)) {
    framed_empty_state(*body);
    return;
  }
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const std::size_t n = state.entries.size();
  const Layout layout = laid_out(n, available.x, available.y);
  const float top = ImGui::GetCursorScreenPos().y;
  if (layout.arrangement == Arrangement::Scrolling) {
    // Without cards the scroll area shrinks to nothing, as an empty one does.
    ImGui::BeginChild("##scroll", ImVec2(usable(available.x), n == 0 ? 1.0f : 0.0f), false,
                      ImGuiWindowFlags_NoBackground);
    grid(state, layout.grid, actions);
    ImGui::EndChild();
  } else {
    grid(state, layout.grid, actions);
  }
  if (const auto text = note(state)) draw_note(*text, n == 0 ? top : ImGui::GetItemRectMax().y);
}

void grid(const state::State& state, const CardGrid& grid, std::vector<Action>& actions) {
  const std::size_t n = state.entries.size();
  if (n == 0) return;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(grid.gap, grid.gap));
  const Offsets offset = offsets(grid, n, available.x, available.y);
  const float left = snap(offset.left);
  // Every strip starts at the same left offset, a short last one too; each
  // is placed exactly, so fractions of a point do not add up down the grid.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float top = origin.y + offset.top;
  const std::size_t columns = std::max(grid.columns, 1u);
  for (std::size_t first = 0; first < n; first += columns) {
    const float y = top + static_cast<float>(first / columns) * (grid.card_height + grid.gap);
    const std::size_t last = std::min(n, first + columns);
    for (std::size_t i = first; i < last; ++i) {
      const float x = origin.x + left + static_cast<float>(i - first) * (grid.card_width + grid.gap);
      ImGui::SetCursorScreenPos(ImVec2(x, y));
      card::show(state.entries[i], state, actions, grid.card_width, grid.card_height);
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace ostrel::ui::panels::list
