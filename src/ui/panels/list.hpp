#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/events.hpp"
#include "ui/state.hpp"

// The catalogue: a centred column of cards, as tiles, rows or a scrolling grid.
namespace ostrel::ui::panels::list {

// Where the cards go: every card of a frame has the same size.
struct CardGrid {
  unsigned columns = 1;
  float card_width = 0;
  float card_height = 0;
  float gap = 0;  // horizontally and vertically
  bool operator==(const CardGrid&) const = default;
};

enum class Arrangement : std::uint8_t { Tiles, Rows, Scrolling };

struct Layout {
  Arrangement arrangement = Arrangement::Scrolling;
  CardGrid grid;
  bool operator==(const Layout&) const = default;
};

inline constexpr float kSideMargins = 96;  // both sides together
inline constexpr float kColumnCap = 3200;
inline constexpr float kTileMinWidth = 164;
inline constexpr float kTileMinHeight = 112;
inline constexpr float kRowGap = 8;
inline constexpr float kRowMinWidth = 300;
inline constexpr float kRowMinHeight = 44;
inline constexpr float kRowMaxHeight = 56;
inline constexpr float kScrollGap = 12;
inline constexpr float kScrollPitch = kTileMinWidth + kScrollGap;
inline constexpr float kNoteSpace = 24;
inline constexpr float kVerticalShare = 0.38f;  // of the free height, above the grid

inline constexpr std::string_view kEmptyTitle = "Nothing to show";
inline constexpr std::string_view kNothingPublished = "No downloads are published for this account yet.";
inline constexpr std::string_view kNothingAvailable = "Nothing is available for this account yet.";
inline constexpr std::string_view kNotLoaded = "The plugin list could not be loaded. Settings has the details.";

// The column's width in an area `available` points wide, and its left margin.
float column_width(float available);
float left_margin(float available);

// The largest tiles that fit n cards into width x height; none when no tile
// reaches the minimum size.
std::optional<CardGrid> tile_grid(std::size_t n, float width, float height);
// The largest rows, when no tile fits.
std::optional<CardGrid> row_list(std::size_t n, float width, float height);
// Minimum-height tiles in a scroll area, when neither fits.
CardGrid scrolling_grid(float width);
// Tiles, else rows, else the scrolling grid.
Layout search(std::size_t n, float width, float height);

// The body of the framed empty state, when the list shows it instead of cards.
std::optional<std::string_view> empty_body(const state::State& state);
// The line under the cards, when there is one.
std::optional<std::string_view> note(const state::State& state);

// How far the grid's rows are moved right and down in an area of this size.
struct Offsets {
  float left = 0;
  float top = 0;
  bool operator==(const Offsets&) const = default;
};
Offsets offsets(const CardGrid& grid, std::size_t n, float width, float height);

// --- Views (UI thread, inside a frame).

// The catalogue for this frame; the Actions the cards appended, in drawing order.
std::vector<events::Action> show(const state::State& state);
// The column's body: the empty state, or the cards, then the note.
void fit(const state::State& state, std::vector<events::Action>& actions);
// The entries in rows of `grid.columns`, each card `grid`'s size.
void grid(const state::State& state, const CardGrid& grid, std::vector<events::Action>& actions);

}  // namespace ostrel::ui::panels::list
