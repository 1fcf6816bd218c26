#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.hpp"
#include "ui/events.hpp"
#include "ui/state.hpp"
#include "ui/widgets/action_rules.hpp"
#include "ui/widgets/geometry.hpp"

// One catalogue entry as a card: a tile, or a row when the card is low.
namespace ostrel::ui::panels::card {

using widgets::geometry::Rect;

inline constexpr float kTileMinHeight = 112;
inline constexpr float kCardRadius = 8;

// Cards at least 112 points high are tiles; lower ones are rows.
bool is_tile(float height);

// The card's one button: what it says, how it looks and what it asks for.
struct MainAction {
  std::string_view label;
  std::uint8_t look = widgets::action::kQuietLook;
  events::Action action;
  bool enabled = true;
};
MainAction main_action(const catalog::Entry& entry, std::uint8_t busy);
// Whether it removes what is installed or replaces the program itself: focus
// given up never falls on it.
bool guarded(const catalog::Entry& entry, const MainAction& main);
// Whether pressing it starts a job on the user's plug-ins: focus given up
// elsewhere does not come to it.
bool starts_job(const MainAction& main);
// "Install Product": what a screen reader says for the button.
std::string accessible_label(std::string_view label, std::string_view title);

// A job works on this card's product.
bool running(const catalog::Entry& entry, const state::State& state);
// done / total when the total is known and not 0; none draws the endless sweep.
std::optional<float> progress_fraction(const std::optional<events::Progress>& progress);
// What a running tile says its job does ("Installing"), before upper-casing.
std::string_view progress_word(events::JobKind kind);

// Testers see a pill for a downloadable alpha or beta release.
bool shows_pill(const catalog::Entry& entry, const std::optional<manifest::VerifiedManifest>& manifest);

// Widths of text in the font being laid out.
using Measure = std::function<float(std::string_view)>;

// The words of a text, split at Unicode white space.
std::vector<std::string_view> words(std::string_view text);
// The widest word's width; 0 for a text without words.
float widest_word(std::string_view text, const Measure& measure);
// The rows of a text wrapped at `wrap_width`, at most max(1, max_rows) of
// them; what does not fit is cut off with "…". A word wider than a row is
// broken between characters.
std::vector<std::string> wrap(std::string_view text, float wrap_width, std::size_t max_rows, const Measure& measure);

// A row's parts, in the card's rectangle.
struct RowLayout {
  float cy = 0;    // the vertical centre of the content
  float side = 0;  // the arrow square's side
  Rect arrow;      // the more-actions square
  Rect action;     // the main action, left of the arrow
  Rect progress;   // where a running card's bar goes
  float title_x = 0;
  float title_wrap = 0;  // the title's width before it is cut off
};
RowLayout row_layout(const Rect& card, bool pill);

// A tile's proportions, from its rectangle.
struct TileLayout {
  float pad = 0;  // inset of the title and header
  float content_left = 0;
  float inner_width = 0;
  float band = 0;  // the action band's height
  Rect band_rect;  // (x0 + 1, y1 - band) to (x1 - 1, y1 - 1)
  float action_font = 0;
  float title_start = 0;  // the title's first size to try
  Rect progress;          // where a running card's bar goes
};
TileLayout tile_layout(const Rect& card);
// The band without the arrow: the main action's rectangle.
Rect tile_action(const TileLayout& tile, bool own);
// The title's size: from the start size down by 1 point while its widest
// word (measured at a size) is wider than `inner_width`, stopping once at or
// below 15.
float title_size(float start, float inner_width, const std::function<float(float)>& widest_at);
// How many rows the title may take above the band: 1, or 2 when two fit.
std::size_t title_rows(float band_top, float cursor, float line_height);

// The more-actions menu: its items in order, each with what a click asks for.
struct MenuItem {
  std::string label;
  bool danger = false;
  events::Action action;
};
std::vector<MenuItem> menu_items(const catalog::Entry& entry);
inline constexpr float kMenuWidth = 176;
std::string arrow_label(std::string_view title);

// The arrow's downward chevron in a square of `side` points.
struct Chevron {
  float half_width = 0;
  float stroke = 0;
};
Chevron chevron(float side);

// --- Views (UI thread, inside a frame).

// Reserves width x height at the layout cursor and draws the entry there.
void show(const catalog::Entry& entry, const state::State& state, std::vector<events::Action>& actions, float width,
          float height);
// The more-actions arrow in `square` and, while open, its menu. `glyph` is 0xRRGGBB.
void arrow(const catalog::Entry& entry, const state::State& state, const Rect& square, std::uint32_t glyph,
           std::vector<events::Action>& actions);
// The menu's items; appends the clicked one's Action.
void actions_menu(const catalog::Entry& entry, std::vector<events::Action>& actions);

}  // namespace ostrel::ui::panels::card

// A card lower than 112 points: title, pill, main action and arrow in one line.
namespace ostrel::ui::panels::row {
void show(const catalog::Entry& entry, const state::State& state, const card::Rect& card,
          std::vector<events::Action>& actions);
}  // namespace ostrel::ui::panels::row

// A card 112 points high or more: header, title and the action band.
namespace ostrel::ui::panels::tile {
void show(const catalog::Entry& entry, const state::State& state, const card::Rect& card,
          std::vector<events::Action>& actions);
}  // namespace ostrel::ui::panels::tile

// The channel pill of alpha and beta releases.
namespace ostrel::ui::panels::tag {

// Colours as 0xRRGGBB.
struct PillColours {
  std::uint32_t colour = 0;  // the outline
  std::uint32_t fill = 0;
  std::uint32_t text = 0;
  bool operator==(const PillColours&) const = default;
};
PillColours colours(std::string_view channel);
// Per channel from + (to - from) x t, rounded half away from zero and kept in 0...255.
std::uint32_t mix(std::uint32_t from, std::uint32_t to, float t);
std::string accessible_label(std::string_view channel);

// The pill with its left edge at `left` and its middle at `centre_y`; its rectangle.
widgets::geometry::Rect paint(float left, float centre_y, std::string_view channel);

}  // namespace ostrel::ui::panels::tag
