#include "ui/panels/log.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/fonts.hpp"
#include "ui/panels/dialog.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/focus.hpp"
#include "ui/widgets/kit.hpp"
#include "window.hpp"

namespace ostrel::ui::panels::log {

namespace kit = widgets::kit;
using widgets::buttons::button_sized;
using widgets::buttons::ButtonKind;

ImU32 dot_colour(events::LogLevel level) {
  switch (level) {
    case events::LogLevel::Info:
      return palette::subtext;
    case events::LogLevel::Success:
      return palette::success;
    case events::LogLevel::Error:
      return palette::danger;
  }
  return palette::subtext;
}

namespace {

// A font with the size, in points, it is drawn at: a font's own size is in
// pixels, twice the points on a screen of density 2.
struct Sized {
  ImFont* font;
  float points;
};

Sized sized(std::string_view family, float points) { return {theme::font(family, points), points}; }
Sized sized(theme::TextStyle style) { return sized(theme::text_style(style).family, theme::text_style(style).size); }

struct Fonts {
  Sized time = sized(theme::TextStyle::Caption);
  Sized dot = sized(fonts::kProportional, kDotSize);
  Sized text = sized(theme::TextStyle::Monospace);
};

ImVec2 text_size(const Sized& f, std::string_view text, float wrap = -1.0f) {
  return f.font->CalcTextSizeA(f.points, FLT_MAX, wrap, text.data(), text.data() + text.size());
}

// The time and the dot lead; the line's own text wraps in what is left.
float prefix_width(const Fonts& f, const state::LogLine& line, float spacing) {
  return text_size(f.time, line.time).x + spacing + text_size(f.dot, kDot).x + spacing;
}

float row_height(const Fonts& f, const state::LogLine& line, float width, float spacing) {
  const float wrap = std::max(1.0f, width - prefix_width(f, line, spacing) - 1.0f);  // as row() wraps
  return std::max({text_size(f.time, line.time).y, text_size(f.dot, kDot).y, text_size(f.text, line.text, wrap).y});
}

void row(const Fonts& f, const state::LogLine& line, float spacing) {
  ImGui::BeginGroup();
  ImGui::PushFont(f.time.font);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::muted);
  ImGui::TextUnformatted(line.time.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::SameLine(0, spacing);
  ImGui::PushFont(f.dot.font);
  ImGui::PushStyleColor(ImGuiCol_Text, dot_colour(line.level));
  ImGui::TextUnformatted(kDot);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::SameLine(0, spacing);
  ImGui::PushFont(f.text.font);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::text);
  // Wrap a pixel short of the edge: the toolkit rounds a line's width up.
  ImGui::PushTextWrapPos(std::floor(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x) - 1.0f);
  fonts::need(line.text);
  ImGui::TextUnformatted(line.text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::EndGroup();
  // A line scrolled out of the area lies over what is above or below it.
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const ImRect shown = ImGui::GetCurrentWindow()->ClipRect;
  if (max.y <= shown.Min.y || min.y >= shown.Max.y) {
    kit::record_hidden(kit::Role::Label, line.text, min, max);
  } else {
    kit::record(kit::Role::Label, line.text, min, max);
  }
}

// The area is a stop of its own, the only way to its lines without a
// pointer: the arrows scroll it a line, PageUp and PageDown a view less a
// line, Home and End to either end.
void keyboard(ImGuiWindow* area, float line) {
  const ImGuiID id = ImGui::GetID("##log-lines");
  const ImVec2 min = area->Pos, max(area->Pos.x + area->Size.x, area->Pos.y + area->Size.y);
  ImGui::ItemAdd(ImRect(min, max), id);
  const kit::Response r = kit::last_item(false);
  kit::record(kit::Role::Label, "Log lines", r);
  widgets::focus::outline_around(r, widgets::focus::Kind::Area);
  if (!ImGui::IsItemFocused() || GImGui->ActiveId != 0) return;
  const auto pressed = [](ImGuiKey_ key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); };
  const float page = std::max(line, area->InnerRect.GetHeight() - line);
  float y = area->Scroll.y;
  if (pressed(ImGuiKey_UpArrow)) y -= line;
  if (pressed(ImGuiKey_DownArrow)) y += line;
  if (pressed(ImGuiKey_PageUp)) y -= page;
  if (pressed(ImGuiKey_PageDown)) y += page;
  if (pressed(ImGuiKey_Home)) y = 0;
  if (pressed(ImGuiKey_End)) y = area->ScrollMax.y;
  y = std::clamp(y, 0.0f, area->ScrollMax.y);
  if (y != area->Scroll.y) {
    ImGui::SetScrollY(area, y);
    // The toolkit moves the lines in the next frame.
    window::request_repaint();
  }
}

}  // namespace

void show(const state::State& state, std::vector<events::Action>& actions) {
  const Fonts f;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::GetContentRegionAvail().x;
  // The area shrinks to its lines until they outgrow it.
  float height = 0;
  for (const auto& line : state.log) height += row_height(f, line, width, style.ItemSpacing.x);
  if (!state.log.empty()) height += static_cast<float>(state.log.size() - 1) * style.ItemSpacing.y;
  height = std::min(height, kMaxHeight);

  if (state.log.empty()) {
    // A child of height 0 would take all the room left.
    ImGui::Dummy(ImVec2(width, 0));
    return;
  }
  ImGui::BeginChild("##log", ImVec2(width, height), false);
  ImGuiWindow* area = ImGui::GetCurrentWindow();
  // Scrolled to the end, it stays there as lines arrive; scrolled up, it stays put.
  const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
  for (const auto& line : state.log) row(f, line, style.ItemSpacing.x);
  if (at_end) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
  keyboard(area, f.text.points + style.ItemSpacing.y);

  if (const widgets::focus::Guard guard;
      button_sized(ButtonKind::Quiet, "Clear log", true, 0, dialog::kButtonHeight, dialog::kButtonFont).clicked) {
    actions.push_back(events::Action::ClearLog{});
  }
}

}  // namespace ostrel::ui::panels::log
