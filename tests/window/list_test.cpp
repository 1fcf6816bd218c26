#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <imgui_internal.h>

#include "support/headless.hpp"
#include "ui/panels/list.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/kit.hpp"

namespace ostrel::ui::panels::list {
namespace {

TEST(CatalogueLayout, WorkedLayouts) {
  const struct {
    std::size_t n;
    float w, h;
    Layout expected;
  } cases[] = {
      {1, 1184, 700, {Arrangement::Tiles, {1, 278, 157, 24}}},
      {5, 1184, 700, {Arrangement::Tiles, {4, 278, 157, 24}}},  // 2, 3 and 4 columns tie: most columns win
      {12, 1184, 700, {Arrangement::Tiles, {4, 278, 157, 24}}},
      {13, 1184, 700, {Arrangement::Tiles, {4, 287, 166, 12}}},  // the gap narrows from 13 cards on
      {20, 1184, 700, {Arrangement::Tiles, {5, 227, 166, 12}}},
      {40, 1184, 700, {Arrangement::Scrolling, {6, 187, 112, 12}}},
      {3, 864, 500, {Arrangement::Rows, {1, 864, 56, 8}}},
      {8, 864, 500, {Arrangement::Rows, {1, 864, 55, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " cards in " << c.w << " x " << c.h);
    EXPECT_EQ(search(c.n, c.w, c.h), c.expected);
  }
}

TEST(CatalogueLayout, NoEntriesScrollAndOddSizesStaySafe) {
  EXPECT_EQ(search(0, 1184, 700), (Layout{Arrangement::Scrolling, {6, 187, 112, 12}}));
  // Too narrow for one pitch, negative, not a number or endless: never an
  // undefined conversion, at least one column.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(scrolling_grid(100).columns, 1u);
  EXPECT_EQ(scrolling_grid(100).card_width, 100);
  EXPECT_EQ(scrolling_grid(-500).columns, 1u);
  EXPECT_EQ(scrolling_grid(nan).columns, 1u);
  EXPECT_EQ(scrolling_grid(inf).columns, 1000000u);
  for (const float w : {nan, inf, -inf, -10.0f, 0.0f})
    for (const float h : {nan, inf, -inf, -10.0f, 0.0f, 700.0f}) {
      const Layout layout = search(7, w, h);
      EXPECT_GE(layout.grid.columns, 1u);
    }
  EXPECT_FALSE(tile_grid(4, nan, nan));
  EXPECT_FALSE(row_list(4, nan, nan));
}

TEST(CatalogueLayout, ColumnAndOffsets) {
  EXPECT_EQ(column_width(1280), 1184);
  EXPECT_EQ(left_margin(1280), 48);
  EXPECT_EQ(column_width(5000), 3200);
  EXPECT_EQ(left_margin(5000), 900);
  // A short last row starts at the same left offset; the grid sits at 38 % of the free height.
  const CardGrid tiles{4, 278, 157, 24};
  // (1184 - 1184) / 2 = 0 left; (700 - 2 x 157 - 24) x 0.38 = 137.56, to the nearest 1/32.
  EXPECT_EQ(offsets(tiles, 5, 1184, 700), (Offsets{0, 137.5625f}));
  EXPECT_EQ(offsets({1, 278, 157, 24}, 1, 1184, 700), (Offsets{453, 206.34375f}));  // (700 - 157) x 0.38 = 206.34
  EXPECT_EQ(offsets(tiles, 40, 100, 100), (Offsets{0, 0}));  // overflowing grids are not moved back
}

TEST(CatalogueLayout, EmptyStateAndNote) {
  state::State state;
  state.busy = state::kIdle;
  EXPECT_EQ(empty_body(state), kNothingAvailable);
  EXPECT_EQ(note(state), kNotLoaded);
  state.manifest = manifest::VerifiedManifest{};
  EXPECT_EQ(empty_body(state), kNothingPublished);
  EXPECT_EQ(note(state), kNothingPublished);
  state.manifest->releases.push_back({});
  EXPECT_EQ(empty_body(state), kNothingAvailable);  // releases that made no entry
  EXPECT_EQ(note(state), std::nullopt);

  // No entries while a job runs: no empty state, the note rule still applies.
  state.manifest.reset();
  state.busy = 0;
  EXPECT_EQ(empty_body(state), std::nullopt);
  EXPECT_EQ(note(state), kNotLoaded);

  // Only the application's own entry: a card, then the note; any other entry: no note.
  catalog::Entry own;
  own.is_manager = true;
  state.entries = {own};
  EXPECT_EQ(empty_body(state), std::nullopt);
  EXPECT_EQ(note(state), kNotLoaded);
  state.entries.push_back(catalog::Entry{});
  EXPECT_EQ(note(state), std::nullopt);
}

// --- Drawn headless, in an area of 1180 x 700 at (100, 100).

namespace kit = widgets::kit;
using events::Action;

struct DrawnList {
  ostrel::testing::Headless ui;
  state::State state;
  std::vector<Action> actions;
  std::vector<kit::Node> nodes;
  std::function<void()> body() {
    return [this] {
      kit::begin_frame();
      auto shown = show(state);
      actions.insert(actions.end(), shown.begin(), shown.end());
      nodes = kit::nodes();
    };
  }
  void draw() {
    ui.frame(body());
    ui.frame(body());
  }
  std::vector<const kit::Node*> all(kit::Role role) const {
    std::vector<const kit::Node*> out;
    for (const auto& n : nodes)
      if (n.role == role) out.push_back(&n);
    return out;
  }
  const kit::Node* node(std::string_view label) const {
    for (const auto& n : nodes)
      if (n.label == label) return &n;
    return nullptr;
  }
};

catalog::Entry product(std::string key, catalog::EntryState state = catalog::EntryState::Installable) {
  catalog::Entry e;
  e.key = key;
  e.title = "Product " + key;
  e.state = state;
  e.current.url = "https://x/" + key + ".zip";
  e.releases = {e.current};
  return e;
}

TEST(CatalogueDrawn, EmptyStateNoteAndCardsInTheirPlaces) {
  {
    DrawnList list;
    list.draw();
    ASSERT_TRUE(list.node(kEmptyTitle));
    EXPECT_FALSE(list.node(kNotLoaded));
    EXPECT_EQ(list.all(kit::Role::Button).size(), 0u);
  }
  {
    // No entries while a job runs: no empty state, the note.
    DrawnList list;
    list.state.busy = 0;
    list.draw();
    EXPECT_FALSE(list.node(kEmptyTitle));
    EXPECT_TRUE(list.node(kNotLoaded));
  }
  {
    // Only the application's own card: the card, then the note 24 points below it.
    DrawnList list;
    catalog::Entry own = product("ostrel-manager", catalog::EntryState::NothingToDo);
    own.is_manager = true;
    list.state.entries = {own};
    list.draw();
    const kit::Node* card = list.node("Up to date Product ostrel-manager");
    const kit::Node* note_line = list.node(kNotLoaded);
    ASSERT_TRUE(card);
    ASSERT_TRUE(note_line);
    EXPECT_FLOAT_EQ(note_line->min.y, card->max.y + 1 + kNoteSpace);  // the action ends 1 point above the card's edge
  }
  {
    // Five products: four tiles in the first row, the fifth left-aligned under the first.
    DrawnList list;
    for (const char* key : {"a", "b", "c", "d", "e"}) list.state.entries.push_back(product(key));
    list.draw();
    const Layout expected = search(5, column_width(1180), 700);
    ASSERT_EQ(expected.arrangement, Arrangement::Tiles);
    const auto headings = list.all(kit::Role::Heading);
    ASSERT_EQ(headings.size(), 5u);
    const float left = 100 + left_margin(1180) + offsets(expected.grid, 5, column_width(1180), 700).left;
    const float pad = std::fmin(40.0f, std::fmax(12.0f, 0.11f * expected.grid.card_height));
    EXPECT_FLOAT_EQ(headings[0]->min.x, left + pad);
    EXPECT_FLOAT_EQ(headings[1]->min.x, left + pad + expected.grid.card_width + expected.grid.gap);
    EXPECT_FLOAT_EQ(headings[4]->min.x, headings[0]->min.x);
    EXPECT_FLOAT_EQ(headings[4]->min.y - headings[0]->min.y, expected.grid.card_height + expected.grid.gap);
    // A click on a card's action comes back from the list.
    const kit::Node* install = list.node("Install Product c");
    ASSERT_TRUE(install);
    list.actions.clear();
    list.ui.click(ImVec2(install->min.x + 10, install->min.y + 10), list.body());
    EXPECT_EQ(list.actions, (std::vector<Action>{Action::Start{"c", events::JobKind::Install}}));
  }
}

}  // namespace
}  // namespace ostrel::ui::panels::list
