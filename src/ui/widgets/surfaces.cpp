/*
 * Provides notice surfaces: a tone's outline colour, the dashes of a rectangle's outline, a
 * centred placeholder for an empty view and a toast pinned below the title bar. The toast lays out
 * its text and Close button on an upper draw channel first, then returns to the lower channel to
 * paint the shadow, background and tone-coloured border underneath, sized from the content just
 * laid out. The toast's window background is transparent, so that hand-painted frame is all that
 * shows behind the content.
 */
#include "ui/widgets/surfaces.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/focus.hpp"

namespace ostrel::ui::widgets::surfaces {

ImU32 tone_colour(Tone tone) {
  static constexpr ImU32 kTones[] = {palette::subtext, palette::text,    palette::pale,    palette::subtext,
                                     palette::pale,    palette::success, palette::warning, palette::danger};
  // Masking with 7 keeps any byte inside the eight-entry table: tone 13 becomes 5, the success
  // colour.
  return kTones[tone & 7];
}

std::vector<std::pair<ImVec2, ImVec2>> dashes(ImVec2 min, ImVec2 max, float dash, float gap) {
  const ImVec2 corners[] = {min, ImVec2(max.x, min.y), max, ImVec2(min.x, max.y), min};
  // Cumulative perimeter distances: a 39-point square gives {0, 39, 78, 117, 156}.
  float at[5] = {0};  // distance along the path to each corner
  for (int i = 0; i < 4; ++i) {
    at[i + 1] = at[i] + std::hypot(corners[i + 1].x - corners[i].x, corners[i + 1].y - corners[i].y);
  }
  auto point = [&](float s) {
    // The side is the first whose end lies at or beyond s; a distance past the perimeter stays on
    // the fourth side instead of reading beyond the arrays.
    int side = 0;
    while (side < 3 && s > at[side + 1]) ++side;
    const float length = at[side + 1] - at[side];
    // A zero-length side, as for a flat rectangle, gives t = 0 rather than a division by zero.
    const float t = length > 0 ? (s - at[side]) / length : 0;
    return ImVec2(corners[side].x + (corners[side + 1].x - corners[side].x) * t,
                  corners[side].y + (corners[side + 1].y - corners[side].y) * t);
  };
  std::vector<std::pair<ImVec2, ImVec2>> out;
  // Rejecting these keeps the loop's step dash + gap positive, so the walk around the perimeter
  // ends.
  if (dash <= 0 || gap < 0) return out;
  // The pattern runs on across the corners; a dash that turns one is two pieces.
  for (float start = 0; start < at[4]; start += dash + gap) {
    // Clamped so the last dash stops at the starting corner instead of overlapping the first.
    const float end = std::min(start + dash, at[4]);
    float from = start;
    for (int corner = 1; corner < 4; ++corner) {
      // Strict comparisons: a dash that ends or starts exactly on a corner stays a single piece.
      if (at[corner] > from && at[corner] < end) {
        out.emplace_back(point(from), point(at[corner]));
        from = at[corner];
      }
    }
    out.emplace_back(point(from), point(end));
  }
  return out;
}

void empty_state(std::string_view title, std::string_view body) {
  ImGui::BeginGroup();
  const float width = ImGui::GetContentRegionAvail().x;
  const float left = ImGui::GetCursorPosX();
  // Offsets the cursor by half the unused width; the clamp at 0 puts an item wider than the area
  // at its left edge.
  auto centre = [&](float item) { ImGui::SetCursorPosX(left + std::max(0.0f, (width - item) * 0.5f)); };
  ImGui::Dummy(ImVec2(0, 16 - theme::kItemSpacing.y));
  centre(40);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(40, 40));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // The dashed outline's corners lie half a point inside the 40-point dummy, dashed 4 on and 3
  // off.
  for (const auto& [a, b] : dashes(ImVec2(at.x + 0.5f, at.y + 0.5f), ImVec2(at.x + 39.5f, at.y + 39.5f), 4, 3)) {
    painter->AddLine(a, b, palette::muted, 1.0f);
  }
  ImGui::Dummy(ImVec2(0, 8 - theme::kItemSpacing.y));
  auto label = [&](ImFont* font, ImU32 colour, std::string_view text) {
    ImGui::PushFont(font);
    const std::string s(text);
    // Centred by the text's width measured in the font just pushed, so the measurement matches
    // what is drawn.
    centre(ImGui::CalcTextSize(s.c_str()).x);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    fonts::need(s);
    ImGui::TextUnformatted(s.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  };
  label(theme::font(fonts::kHeading, theme::text_style(theme::TextStyle::H3).size), palette::text, title);
  label(theme::font(theme::TextStyle::Body), palette::subtext, body);
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so the Heading node covers the square, title
  // and body together.
  kit::record(kit::Role::Heading, title, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

bool toast(Tone tone, std::string_view text) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // A pivot of (0.5, 0) makes the position the toast's top centre: horizontally centred, kToastTop
  // below the viewport's top.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + kToastTop),
                          ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::kTransparent);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoFocusOnAppearing;
  // AlwaysAutoResize sizes the window to its content; NoFocusOnAppearing keeps a new toast from
  // taking focus away from the view.
  ImGui::Begin("##toast", nullptr, kFlags);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Above every window of the frame, the dialogs and their backdrops included.
  ImGui::BringWindowToDisplayFront(window);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // Content goes to channel 1 and the frame to channel 0, so the frame drawn later still lies
  // beneath the text.
  painter->ChannelsSplit(2);
  painter->ChannelsSetCurrent(1);

  const float content = std::round(kToastWidth * 32.0f) / 32.0f;
  ImGui::BeginGroup();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImFont* close_font = theme::font(fonts::kSemibold, 14);
  // The Close button's width is measured from its label before it is drawn, so the text can wrap
  // to leave room for it.
  const float close_width =
      close_font->CalcTextSizeA(close_font->FontSize * ImGui::GetIO().FontGlobalScale, FLT_MAX, 0, "Close").x +
      2 * theme::kButtonPadding.x;
  ImGui::PushFont(theme::font(theme::TextStyle::Body));
  const std::string s(text);
  const float wrap = content - close_width - theme::kItemSpacing.x;
  const ImVec2 text_size = ImGui::CalcTextSize(s.c_str(), nullptr, false, wrap);
  // The row is at least the interactive height; shorter text is centred down within it.
  const float row = std::max(theme::kInteractHeight, text_size.y);
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (row - text_size.y) * 0.5f));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::text);
  fonts::need(s);
  ImGui::TextUnformatted(s.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::PopFont();
  kit::record(kit::Role::Label, text, start, ImVec2(start.x + text_size.x, start.y + text_size.y));
  // Close sits one spacing after the text's actual width, its 32-point height centred on the row.
  ImGui::SetCursorScreenPos(ImVec2(start.x + text_size.x + theme::kItemSpacing.x, start.y + (row - 32) * 0.5f));
  const kit::Response close = [] {
    const focus::Overlay over;
    return buttons::button_sized(buttons::ButtonKind::Quiet, "Close", true, 0, 32, 14);
  }();
  // Returning to the start and adding a dummy of the full content width and row height makes the
  // group, and so the auto-sized window, exactly that size whatever the text's width.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(content, row));
  ImGui::EndGroup();

  painter->ChannelsSetCurrent(0);
  const ImVec2 min = window->Pos;
  const ImVec2 max(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
  // Drawn from this frame's content, so the frame fits even on the first frame.
  const ImVec2 frame_max(std::max(max.x, start.x + content + 12), std::max(max.y, start.y + row + 12));
  // The window clips its content inside its padding; the frame is its whole rectangle.
  painter->PushClipRectFullScreen();
  // Shadow first, then the filled body, then the 1-point tone border, all with radius 8.
  kit::shadow(painter, min, frame_max, 8, ImVec2(0, 4), 12, 64);
  painter->AddRectFilled(min, frame_max, palette::raised, 8);
  painter->AddRect(min, frame_max, tone_colour(tone), 8, 0, 1.0f);
  painter->PopClipRect();
  // Merging puts channel 0's frame below channel 1's content in the window's draw list.
  painter->ChannelsMerge();
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  // True only on the frame Close was clicked; the caller decides whether to hide the toast.
  return close.clicked;
}

}  // namespace ostrel::ui::widgets::surfaces
