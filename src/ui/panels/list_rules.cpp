/*
 * Holds the layout rules of the catalogue: the centred column, and a search that tries tiles, then
 * rows, then a scrolling grid. tile_grid and row_list try every column count up to the card count
 * and keep the largest card area that meets the minimum size. With no cards, or when neither fits,
 * search falls back to scrolling_grid. empty_body and note choose the message lines, and offsets
 * places the chosen grid.
 */
#include <algorithm>
#include <cmath>

#include "ui/panels/list.hpp"
#include "ui/widgets/geometry.hpp"

namespace ostrel::ui::panels::list {
namespace {

// Ceiling division: 7 cards in 3 columns need 3 rows.
float rows_for(std::size_t n, unsigned columns) { return static_cast<float>((n + columns - 1) / columns); }

// Keeps the candidate with the larger area; an equal area goes to the later
// one, which has more columns.
void keep_larger(std::optional<CardGrid>& best, const CardGrid& candidate) {
  const double area = static_cast<double>(candidate.card_width) * candidate.card_height;
  if (!best || area >= static_cast<double>(best->card_width) * best->card_height) best = candidate;
}

// More columns than cards cannot place a card any better; also bounds the loop.
unsigned column_limit(std::size_t n) { return static_cast<unsigned>(std::min<std::size_t>(n, 1u << 20)); }

}  // namespace

float column_width(float available) {
  // At 1000 points the column is 904 wide with a margin of 48; above 3296 it stays at 3200. Below
  // 96 points the width goes negative, which the view clamps.
  const float width = std::fmin(available - kSideMargins, kColumnCap);
  return std::fmin(width, available);
}

float left_margin(float available) { return (available - column_width(available)) * 0.5f; }

std::optional<CardGrid> tile_grid(std::size_t n, float width, float height) {
  // Fewer than 13 cards get the wider 24-point gap; no tile may exceed a quarter of the area less
  // three gaps.
  const float gap = n < 13 ? 24.0f : 12.0f;
  const float max_w = (width - 3 * gap) * 0.25f;
  const float max_h = (height - 3 * gap) * 0.25f;
  std::optional<CardGrid> best;
  for (unsigned c = 1; c <= column_limit(n); ++c) {
    const float cols = static_cast<float>(c);
    const float rows = rows_for(n, c);
    const float cw = std::floor((width - (cols - 1) * gap) / cols);
    const float ch = std::floor((height - (rows - 1) * gap) / rows);
    // fmin takes the other side when one is not a number.
    const float w1 = std::fmin(cw, max_w);
    const float h1 = std::fmin(ch, max_h);
    // Holds the width between 1.1 and 1.9 times the height: the height is cut to width / 1.1, then
    // the width to 1.9 times that height.
    const float h2 = std::fmin(h1, w1 / 1.1f);
    const float w2 = std::fmin(w1, h2 * 1.9f);
    const float tile_w = std::floor(w2);
    const float tile_h = std::floor(h2);
    if (tile_w >= kTileMinWidth && tile_h >= kTileMinHeight) keep_larger(best, {c, tile_w, tile_h, gap});
  }
  return best;
}

std::optional<CardGrid> row_list(std::size_t n, float width, float height) {
  std::optional<CardGrid> best;
  for (unsigned c = 1; c <= column_limit(n); ++c) {
    const float cols = static_cast<float>(c);
    const float rows = rows_for(n, c);
    const float row_w = std::floor((width - kRowGap * (cols - 1)) / cols);
    // Rows stop growing at 56 points high, while their width takes each column's whole share.
    const float row_h = std::fmin(std::floor((height - kRowGap * (rows - 1)) / rows), kRowMaxHeight);
    if (row_w >= kRowMinWidth && row_h >= kRowMinHeight) keep_larger(best, {c, row_w, row_h, kRowGap});
  }
  return best;
}

CardGrid scrolling_grid(float width) {
  const float quotient = std::floor((width + kScrollGap) / kScrollPitch);
  // Converted only when it is a number in range: a negative or non-numeric
  // quotient counts as no column, a huge one is capped far beyond any screen.
  unsigned columns = 1;
  // Example: at 520 points, (520 + 12) / 176 = 3.02, so 3 columns of floor((520 − 24) / 3) = 165
  // points.
  if (quotient >= 1) columns = static_cast<unsigned>(std::fmin(quotient, 1e6f));
  const float cols = static_cast<float>(columns);
  const float card_w = std::floor((width - (cols - 1) * kScrollGap) / cols);
  return {columns, card_w, kTileMinHeight, kScrollGap};
}

Layout search(std::size_t n, float width, float height) {
  if (n > 0) {
    if (auto tiles = tile_grid(n, width, height)) return {Arrangement::Tiles, *tiles};
    if (auto rows = row_list(n, width, height)) return {Arrangement::Rows, *rows};
  }
  return {Arrangement::Scrolling, scrolling_grid(width)};
}

std::optional<std::string_view> empty_body(const state::State& state) {
  // No empty state while entries exist or busy is not kIdle.
  if (!state.entries.empty() || state.busy != state::kIdle) return std::nullopt;
  if (state.manifest && state.manifest->releases.empty()) return kNothingPublished;
  return kNothingAvailable;
}

std::optional<std::string_view> note(const state::State& state) {
  // The note appears only when every entry has is_manager set, or there are none.
  const bool other = std::any_of(state.entries.begin(), state.entries.end(),
                                 [](const catalog::Entry& entry) { return !entry.is_manager; });
  if (other) return std::nullopt;
  if (!state.manifest) return kNotLoaded;
  if (state.manifest->releases.empty()) return kNothingPublished;
  return std::nullopt;
}

Offsets offsets(const CardGrid& grid, std::size_t n, float width, float height) {
  const float cols = static_cast<float>(grid.columns);
  const float rows = rows_for(n, std::max(grid.columns, 1u));
  const float left = std::fmax(0.0f, (width - (cols * grid.card_width + (cols - 1) * grid.gap)) * 0.5f);
  // 0.38 of the leftover height goes above the grid, so the grid sits above centre.
  const float top = std::fmax(0.0f, (height - grid.card_height * rows - grid.gap * (rows - 1)) * kVerticalShare);
  return {left, widgets::geometry::snap(top)};
}

}  // namespace ostrel::ui::panels::list
