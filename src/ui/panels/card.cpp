#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/unicode.hpp"
#include "ui/fonts.hpp"
#include "ui/panels/card.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/action.hpp"
#include "ui/widgets/feedback.hpp"
#include "ui/widgets/focus.hpp"
#include "ui/widgets/kit.hpp"
#include "ui/widgets/menu.hpp"
#include "ui/widgets/strokes.hpp"

namespace ostrel::ui::panels::card {
namespace {

namespace kit = widgets::kit;
using events::Action;

ImVec2 v(float x, float y) { return ImVec2(x, y); }
ImU32 colour(std::uint32_t hex) { return palette::rgb(hex); }

// Text is drawn at the exact size asked for, scaled from the nearest font
// the atlas holds, so that a size that changes with the window does not
// add fonts to the atlas.
ImFont* base_font(std::string_view family, float size) {
  static constexpr float kBuckets[] = {12, 14, 16, 20, 24, 32, 48, 64};
  float bucket = 64;
  for (const float b : kBuckets) {
    if (b >= size) {
      bucket = b;
      break;
    }
  }
  return theme::font(family, bucket);
}

float text_width(ImFont* font, float size, std::string_view text) {
  return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

Measure measure_with(ImFont* font, float size) {
  return [font, size](std::string_view text) { return text_width(font, size, text); };
}

bool card_hovered(const Rect& card) {
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         ImGui::IsMouseHoveringRect(v(card.x0, card.y0), v(card.x1, card.y1), true);
}

void background(const Rect& card, bool hovered) {
  ImGui::GetWindowDrawList()->AddRectFilled(v(card.x0, card.y0), v(card.x1, card.y1),
                                            hovered ? palette::raised : palette::surface, kCardRadius);
}

// Rows of the title, drawn from (x, y); their total height.
float draw_rows(const std::vector<std::string>& rows, ImFont* font, float size, float x, float y) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float line = size;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    fonts::need(rows[i]);
    painter->AddText(font, size, v(x, y + line * static_cast<float>(i)), palette::text, rows[i].c_str(),
                     rows[i].c_str() + rows[i].size());
  }
  return line * static_cast<float>(rows.size());
}

// A card's parts, each with an identity of its own in the card's ID scope.
enum class Part : std::uint8_t { More, Menu, MenuWasOpen, MenuClosing, Card, Progress };

// A part's identity, derived from the card's scope (its key, pushed once per
// card) without a text hashed per part: every card places its parts every
// frame, drawn or not.
ImGuiID part_id(Part part) {
  const auto p = static_cast<std::uint8_t>(part);
  return ImHashData(&p, sizeof p, GImGui->CurrentWindow->IDStack.back());
}

// The progress holds the focus of the card's action while the job runs, so
// that it comes back to the card when the job ends.
void progress_in(const Rect& area, const state::State& state, std::string_view key) {
  // Its rings go round the bar's row, as high as a button.
  const float middle = (area.y0 + area.y1) * 0.5f, half = theme::kInteractHeight * 0.5f;
  widgets::focus::hold(part_id(Part::Progress), v(area.x0 - 4, middle - half), v(area.x1 + 4, middle + half));
  ImGui::PushID("progress");
  ImGui::PushID(key.data(), key.data() + key.size());
  ImGui::SetCursorScreenPos(v(area.x0, area.y0 + (area.height() - theme::kInteractHeight) * 0.5f));
  ImGui::PushClipRect(v(area.x0, area.y0 - theme::kInteractHeight), v(area.x1, area.y1 + theme::kInteractHeight), true);
  // The bar lays itself out in a row as wide as the area.
  ImGui::BeginChild("##bar", v(std::max(1.0f, area.width()), theme::kInteractHeight), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
  widgets::feedback::progress_bar(progress_fraction(state.progress));
  ImGui::EndChild();
  ImGui::PopClipRect();
  ImGui::PopID();
  ImGui::PopID();
}

std::array<std::uint8_t, 4> corners(std::uint8_t top, std::uint8_t bottom) { return {top, top, bottom, bottom}; }

// What a screen reader says for the main action, built only while one listens.
std::string spoken(const MainAction& main, const catalog::Entry& entry) {
  return kit::recording() ? accessible_label(main.label, entry.title) : std::string();
}

// A widget of a card out of view: not drawn, but where the keyboard finds it,
// so Tab and the arrow keys reach it and scroll it into view.
void reachable(ImGuiID id, const Rect& place, bool enabled) {
  if (!enabled) return;
  kit::Response r;
  r.id = id;
  r.min = v(place.x0, place.y0);
  r.max = v(place.x1, place.y1);
  ImGui::ItemAdd(ImRect(r.min, r.max), id);
  widgets::focus::take(r);
}

// The main action and the arrow of a card out of view, as drawing would place them.
void reachable_card(const catalog::Entry& entry, const state::State& state, const Rect& card) {
  if (running(entry, state)) {
    widgets::focus::hold(part_id(Part::Progress), v(card.x0, card.y0), v(card.x1, card.y1));
    return;
  }
  const MainAction main = main_action(entry, state.busy);
  const bool live = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  Rect action, square;
  if (is_tile(card.height())) {
    const TileLayout tile = tile_layout(card);
    action = tile_action(tile, entry.is_manager);
    square = {action.x1, tile.band_rect.y0, card.x1 - 1, card.y1 - 1};
  } else {
    const RowLayout row = row_layout(card, shows_pill(entry, state.manifest));
    action = row.action;
    square = row.arrow;
  }
  {
    const widgets::focus::Guard guard(guarded(entry, main));
    const widgets::focus::Acting acting(starts_job(main));
    reachable(widgets::action::flat_id(main.label), action, live && main.enabled);
  }
  if (!entry.is_manager) {
    reachable(part_id(Part::More), square, live && state.busy == state::kIdle);
  }
}

}  // namespace

void show(const catalog::Entry& entry, const state::State& state, std::vector<Action>& actions, float width,
          float height) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = std::isfinite(width) ? std::max(width, 0.0f) : 0.0f;
  const float h = std::isfinite(height) ? std::max(height, 0.0f) : 0.0f;
  // A card scrolled out of view only keeps its place, as the toolkit's own widgets do.
  if (ImGui::IsRectVisible(at, v(at.x + w, at.y + h))) {
    ImGui::PushID(entry.key.data(), entry.key.data() + entry.key.size());
    const widgets::focus::Group group(part_id(Part::Card));
    const Rect card{at.x, at.y, at.x + w, at.y + h};
    if (is_tile(height)) {
      tile::show(entry, state, card, actions);
    } else {
      row::show(entry, state, card, actions);
    }
    ImGui::PopID();
  } else {
    ImGui::PushID(entry.key.data(), entry.key.data() + entry.key.size());
    const widgets::focus::Group group(part_id(Part::Card));
    reachable_card(entry, state, Rect{at.x, at.y, at.x + w, at.y + h});
    ImGui::PopID();
  }
  ImGui::SetCursorScreenPos(at);
  ImGui::ItemSize(v(w, h));
  ImGui::ItemAdd(ImRect(at, v(at.x + w, at.y + h)), 0);
}

}  // namespace ostrel::ui::panels::card

namespace ostrel::ui::panels::row {

using namespace card;

void show(const catalog::Entry& entry, const state::State& state, const Rect& card, std::vector<Action>& actions) {
  background(card, card_hovered(card));
  const bool pill = shows_pill(entry, state.manifest);
  const RowLayout row = row_layout(card, pill);
  ImFont* font = base_font(fonts::kSemibold, 16);
  float title_right = row.title_x;
  if (!entry.title.empty()) {
    const auto rows = wrap(entry.title, row.title_wrap, 1, measure_with(font, 16));
    const float top = row.cy - 16 * 0.5f;
    draw_rows(rows, font, 16, row.title_x, top);
    title_right = row.title_x + (rows.empty() ? 0 : text_width(font, 16, rows.front()));
    kit::record(kit::Role::Heading, entry.title, v(row.title_x, top), v(title_right, top + 16));
  } else {
    kit::record(kit::Role::Heading, entry.title, v(row.title_x, row.cy), v(row.title_x, row.cy));
  }
  if (pill) tag::paint(title_right + 8, row.cy, entry.current.channel);
  if (running(entry, state)) {
    progress_in(row.progress, state, entry.key);
    return;
  }
  const MainAction main = main_action(entry, state.busy);
  const ImU32 base = entry.state == catalog::EntryState::Installable ? palette::hover : palette::kTransparent;
  const auto r = [&] {
    const widgets::focus::Guard guard(guarded(entry, main));
    const widgets::focus::Acting acting(starts_job(main));
    return widgets::action::flat(v(row.action.x0, row.action.y0), v(row.action.x1, row.action.y1), main.label,
                                 spoken(main, entry), 14, main.look, main.enabled, base, corners(4, 4));
  }();
  if (r.clicked && main.enabled) actions.push_back(main.action);
  if (!entry.is_manager) arrow(entry, state, row.arrow, palette::hex::subtext, actions);
}

}  // namespace ostrel::ui::panels::row

namespace ostrel::ui::panels::tile {

using namespace card;

void show(const catalog::Entry& entry, const state::State& state, const Rect& card, std::vector<Action>& actions) {
  const bool hovered = card_hovered(card);
  background(card, hovered);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const TileLayout tile = tile_layout(card);
  const bool is_running = running(entry, state);
  const bool pill = shows_pill(entry, state.manifest);
  float cursor = card.y0 + tile.pad;

  // Header line: the pill and, while a job runs, what it does.
  if (pill || is_running) {
    const float mid = cursor + 9;
    float bottom = mid;
    float word_left = tile.content_left;
    if (pill) {
      const Rect r = tag::paint(tile.content_left, mid, entry.current.channel);
      bottom = r.y1;
      word_left = r.x1 + 8;
    }
    if (is_running) {
      const std::string word = unicode::to_upper(progress_word(state.busy_kind));
      ImFont* mono = base_font(fonts::kMonospace, 10);
      const float top = mid - 10 * 0.5f;
      fonts::need(word);
      painter->AddText(mono, 10, v(word_left, top), palette::muted, word.c_str(), word.c_str() + word.size());
      kit::record(kit::Role::Label, word, v(word_left, top), v(word_left + text_width(mono, 10, word), top + 10));
      bottom = std::max(bottom, top + 10);
    }
    cursor = bottom + 4;
  }

  // The title: as large as its widest word allows, in at most two rows above the band.
  ImFont* heading = base_font(fonts::kHeading, 64);
  // The widest word is never wider than the whole title: a title that fits
  // whole needs no word-by-word measuring.
  const float size = title_size(tile.title_start, tile.inner_width, [&](float s) {
    const float whole = text_width(heading, s, entry.title);
    return whole <= tile.inner_width ? whole : widest_word(entry.title, measure_with(heading, s));
  });
  const float band_top = tile.band_rect.y0;
  const std::size_t max_rows = title_rows(band_top, cursor, size);
  const auto rows = wrap(entry.title, tile.inner_width, max_rows, measure_with(heading, size));
  const float title_height = size * static_cast<float>(rows.size());
  if (!is_running) cursor += std::max(0.0f, (band_top - cursor - 8 - title_height) / 2);
  draw_rows(rows, heading, size, tile.content_left, cursor);
  kit::record(kit::Role::Heading, entry.title, v(tile.content_left, cursor),
              v(tile.content_left + tile.inner_width, cursor + title_height));

  if (is_running) {
    progress_in(tile.progress, state, entry.key);
  } else {
    const Rect action = tile_action(tile, entry.is_manager);
    const bool update = entry.state == catalog::EntryState::UpdateAvailable;
    if (update) {
      widgets::action::fill_rounded(painter, v(tile.band_rect.x0, tile.band_rect.y0),
                                    v(tile.band_rect.x1, tile.band_rect.y1), palette::accent, corners(0, 8));
    }
    const MainAction main = main_action(entry, state.busy);
    const auto r = [&] {
      const widgets::focus::Guard guard(guarded(entry, main));
      const widgets::focus::Acting acting(starts_job(main));
      return widgets::action::flat(v(action.x0, action.y0), v(action.x1, action.y1), main.label, spoken(main, entry),
                                   tile.action_font, main.look, main.enabled, palette::kTransparent, corners(0, 8));
    }();
    if (r.clicked && main.enabled) actions.push_back(main.action);
    if (!update) {
      widgets::strokes::line(painter, v(card.x0 + 1, band_top), v(card.x1 - 1, band_top), palette::divider, 1.0f);
    }
    if (!entry.is_manager) {
      const float x = action.x1;
      widgets::strokes::line(painter, v(x, band_top + 8), v(x, card.y1 - 1 - 8),
                             update ? palette::accent_divider : palette::divider, 1.0f);
      arrow(entry, state, {action.x1, band_top, card.x1 - 1, card.y1 - 1},
            update ? palette::hex::ink : palette::hex::subtext, actions);
    }
  }
  widgets::strokes::inside(painter, v(card.x0, card.y0), v(card.x1, card.y1),
                           hovered ? palette::border : palette::divider, kCardRadius, 1.0f);
}

}  // namespace ostrel::ui::panels::tile

namespace ostrel::ui::panels::card {

void arrow(const catalog::Entry& entry, const state::State& state, const Rect& square, std::uint32_t glyph,
           std::vector<Action>& actions) {
  const bool enabled = state.busy == state::kIdle;
  const float side = square.width();
  const ImVec2 min(square.x0, square.y0);
  const ImVec2 max(square.x0 + side, square.y0 + side);
  const ImGuiID id = part_id(Part::More);
  const ImGuiID popup = part_id(Part::Menu);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID was_open_key = part_id(Part::MenuWasOpen);  // the menu was open in the last frame
  const ImGuiID reopen_key = part_id(Part::MenuClosing);    // this press closed it: do not open it again

  kit::Response r;
  r.id = id;
  r.min = min;
  r.max = max;
  r.enabled = enabled;
  const ImRect area(min, max);
  ImGui::ItemAdd(area, id, nullptr, enabled ? 0 : ImGuiItemFlags_Disabled);
  if (enabled) {
    bool hovered = false, held = false;
    r.clicked = ImGui::ButtonBehavior(area, id, &hovered, &held, kit::kNoHoverOnFocus);
    r.hovered = hovered;
    r.held = held;
    // The press that closes an open menu closes it before this button sees it.
    if (ImGui::IsItemActivated() && storage->GetBool(was_open_key)) storage->SetBool(reopen_key, true);
  } else {
    r.hovered = ImGui::IsMouseHoveringRect(min, max);
  }
  r.focused = kit::item_has_visible_focus();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (r.hovered && enabled) {
    painter->AddRectFilled(v(min.x + 4, min.y + 4), v(max.x - 4, max.y - 4), palette::glint, 4);
  }
  const Chevron c = chevron(side);
  const float cx = (min.x + max.x) * 0.5f, cy = (min.y + max.y) * 0.5f;
  const ImVec2 points[] = {v(cx - c.half_width, cy - 0.4f * c.half_width), v(cx, cy + 0.6f * c.half_width),
                           v(cx + c.half_width, cy - 0.4f * c.half_width)};
  painter->AddPolyline(points, 3, enabled ? colour(glyph) : palette::muted, 0, c.stroke);
  if (kit::recording()) kit::record(kit::Role::Button, arrow_label(entry.title), r);
  widgets::focus::outline(r);

  if (r.clicked) {
    if (storage->GetBool(reopen_key)) {
      storage->SetBool(reopen_key, false);
    } else if (ImGui::IsPopupOpen(popup, 0)) {
      const ImGuiContext& g = *GImGui;
      for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
        if (g.OpenPopupStack[level].PopupId == popup) {
          ImGui::ClosePopupToLevel(level, true);
          break;
        }
      }
    } else {
      ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
    }
  }
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && !r.clicked) storage->SetBool(reopen_key, false);

  bool open = false;
  if (ImGui::IsPopupOpen(popup, 0)) {
    ImGui::SetNextWindowPos(v(max.x, max.y + 4), ImGuiCond_Appearing, v(1, 0));
    ImGui::SetNextWindowSize(v(kMenuWidth, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, v(4, 4));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 8);
    const bool began = ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                                      ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar(3);
    if (began) {
      if (!enabled) {
        ImGui::CloseCurrentPopup();
      } else {
        // The look is drawn here, under the items: a shadow, the fill and the outline.
        ImGuiWindow* menu = ImGui::GetCurrentWindow();
        const ImVec2 a = menu->Pos, b(menu->Pos.x + menu->Size.x, menu->Pos.y + menu->Size.y);
        ImDrawList* list = menu->DrawList;
        list->PushClipRectFullScreen();
        kit::shadow(list, a, b, 8, v(0, 4), 12, 64);
        list->AddRectFilled(a, b, palette::raised, 8);
        widgets::strokes::inside(list, a, b, palette::border, 8, 1.0f);
        list->PopClipRect();
        actions_menu(entry, actions);
        open = true;
      }
      ImGui::EndPopup();
    }
  }
  storage->SetBool(was_open_key, open);
}

void actions_menu(const catalog::Entry& entry, std::vector<Action>& actions) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, v(ImGui::GetStyle().ItemSpacing.x, 2));
  // The items fill the menu's width, less its margins.
  ImGui::Dummy(v(kMenuWidth - 8, 0));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 2);
  for (MenuItem& item : menu_items(entry)) {
    if (widgets::menu::menu_item(item.label, item.danger).clicked) {
      actions.push_back(std::move(item.action));
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace ostrel::ui::panels::card

namespace ostrel::ui::panels::tag {

widgets::geometry::Rect paint(float left, float centre_y, std::string_view channel) {
  const PillColours c = colours(channel);
  const std::string text = unicode::to_upper(channel);
  ImFont* font = theme::font(fonts::kMonospace, 10);
  const float size = 10;
  const ImVec2 text_size = font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str(), text.c_str() + text.size());
  // On whole points, so its outline covers whole pixels.
  const float width = std::ceil(text_size.x + 14), height = std::ceil(text_size.y + 6);
  const ImVec2 at = widgets::strokes::snap(ImVec2(left, centre_y - height / 2));
  const widgets::geometry::Rect r{at.x, at.y, at.x + width, at.y + height};
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), palette::rgb(c.fill), 255);
  widgets::strokes::inside(painter, ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), palette::rgb(c.colour), 255, 1.0f);
  fonts::need(text);
  painter->AddText(font, size, ImVec2(r.x0 + 7, r.y0 + 3), palette::rgb(c.text), text.c_str(),
                   text.c_str() + text.size());
  if (widgets::kit::recording()) {
    widgets::kit::record(widgets::kit::Role::Label, accessible_label(channel), ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1));
  }
  return r;
}

}  // namespace ostrel::ui::panels::tag
