/*
 * Tests the catalogue card panel, first through its pure rules and then by drawing it headless and
 * clicking it. The rules checked are the main action each entry state gets, the tile-or-row
 * threshold, progress text, the tester pill and its colours, word wrapping with elision, row, tile
 * and title geometry, menu items and the chevron. The helpers build one entry keyed "reverb" and
 * titled "Reverb", whose only release is the current 1.2 on stable, and each test varies it.
 * DrawnCard keeps a State, an Entry and the gathered Actions across frames. Each of its frames
 * starts a kit frame, shows the card and copies the kit's nodes, so tests find widgets by
 * accessible label and read their enabled flag, role and rectangle. Clicks clear the Actions first
 * and hand back only what that click appended.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <imgui_internal.h>

#include "support/headless.hpp"
#include "ui/panels/card.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/kit.hpp"

namespace ostrel::ui::panels::card {
namespace {

using events::Action;
using events::JobKind;
using palette::rgb;

// The URL defaults to a non-empty address; the menu test passes "" to model a release offered
// without one.
manifest::Release release(std::string version, std::string channel, std::string url = "https://x/a.zip") {
  manifest::Release r;
  r.version = std::move(version);
  r.channel = std::move(channel);
  r.url = std::move(url);
  r.title = "Reverb";
  return r;
}

// An installed copy of "reverb"; the same record also serves as a side-by-side copy when put in
// side_copies.
installed_app::InstalledApp record(std::string version, std::string channel = "stable") {
  installed_app::InstalledApp app;
  app.key = "reverb";
  app.version = std::move(version);
  app.channel = std::move(channel);
  return app;
}

// Key and title match the strings the tests expect, such as "Install Reverb". With the current
// release as the only one, the menu offers no other version unless a test replaces releases.
// Passing true for own marks the Manager's own card.
catalog::Entry entry(catalog::EntryState state, bool own = false) {
  catalog::Entry e;
  e.key = "reverb";
  e.title = "Reverb";
  e.state = state;
  e.is_manager = own;
  e.current = release("1.2", "stable");
  e.releases = {e.current};
  return e;
}

TEST(CardMainAction, TableOfStates) {
  // Three extra shapes: side copies only, an installed 1.2, and both at once.
  auto side = entry(catalog::EntryState::NothingToDo);
  side.side_copies = {record("1.0")};
  auto installed = entry(catalog::EntryState::NothingToDo);
  installed.installed = record("1.2");
  auto installed_with_side = installed;
  installed_with_side.side_copies = {record("1.0")};
  // Each row names the label, look and Action the idle card should show and whether it is enabled.
  // The rows also pin that the own card in NothingToDo is the only idle case that is disabled.
  const struct {
    const char* name;
    catalog::Entry entry;
    std::string_view label;
    std::uint8_t look;
    Action action;
    bool enabled_idle;
  } cases[] = {
      {"own, update", entry(catalog::EntryState::UpdateAvailable, true), "Update", 0,
       Action::Start{"reverb", JobKind::Update}, true},
      {"own, state 0", entry(catalog::EntryState::Installable, true), "Up to date", 1,
       Action::Start{"reverb", JobKind::Update}, true},
      {"own, state 2", entry(catalog::EntryState::NothingToDo, true), "Up to date", 2,
       Action::Start{"reverb", JobKind::Update}, false},
      {"install", entry(catalog::EntryState::Installable), "Install", 1, Action::Start{"reverb", JobKind::Install},
       true},
      {"update", entry(catalog::EntryState::UpdateAvailable), "Update", 0, Action::Start{"reverb", JobKind::Update},
       true},
      {"installed", installed, "Uninstall", 2, Action::Start{"reverb", JobKind::Uninstall}, true},
      {"installed beside copies", installed_with_side, "Uninstall", 2, Action::Start{"reverb", JobKind::Uninstall},
       true},
      {"only side copies", side, "Versions", 2, Action::ShowVersions{"reverb"}, true},
      {"nothing at all", entry(catalog::EntryState::NothingToDo), "Uninstall", 2,
       Action::Start{"reverb", JobKind::Uninstall}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // state::kIdle is the busy value meaning no job; every other busy value below disables the
    // action.
    const MainAction idle = main_action(c.entry, state::kIdle);
    EXPECT_EQ(idle.label, c.label);
    EXPECT_EQ(idle.look, c.look);
    EXPECT_EQ(idle.action, c.action);
    EXPECT_EQ(idle.enabled, c.enabled_idle);
    // Busy values 0, 4 and 5 all disable the action for every entry, even where the idle action
    // would be enabled.
    for (const std::uint8_t busy : {0, 4, 5}) EXPECT_FALSE(main_action(c.entry, busy).enabled);
  }
  // The action's label and the title joined by one space.
  EXPECT_EQ(accessible_label("Install", "Reverb"), "Install Reverb");
}

TEST(CardRules, TileOrRowProgressAndPill) {
  // 112 points high is the first tile height. NaN fails the comparison, so it falls to the row.
  EXPECT_TRUE(is_tile(112));
  EXPECT_FALSE(is_tile(111.9f));
  EXPECT_FALSE(is_tile(std::numeric_limits<float>::quiet_NaN()));

  using events::Progress;
  // No progress, an unknown total and a total of 0 all give no fraction, so nothing divides by
  // zero; 25 of 100 gives 0.25.
  EXPECT_EQ(progress_fraction(std::nullopt), std::nullopt);
  EXPECT_EQ(progress_fraction(Progress{5, std::nullopt}), std::nullopt);
  EXPECT_EQ(progress_fraction(Progress{5, 0}), std::nullopt);
  EXPECT_EQ(progress_fraction(Progress{25, 100}), 0.25f);
  EXPECT_EQ(progress_word(JobKind::Install), "Installing");
  EXPECT_EQ(progress_word(JobKind::Update), "Updating");
  EXPECT_EQ(progress_word(JobKind::Repair), "Repairing");
  EXPECT_EQ(progress_word(JobKind::Uninstall), "Uninstalling");

  // A default State runs nothing. Only a busy_key equal to the entry's key counts as running, so
  // another app's job leaves this card not running.
  state::State state;
  auto e = entry(catalog::EntryState::Installable);
  EXPECT_FALSE(running(e, state));
  state.busy_key = "other";
  EXPECT_FALSE(running(e, state));
  state.busy_key = "reverb";
  EXPECT_TRUE(running(e, state));

  // The second field is the tester flag, read later as manifest->tester.
  manifest::VerifiedManifest tester{{}, true};
  manifest::VerifiedManifest plain{{}, false};
  // The pill shows only for the exact lowercase channels "beta" or "alpha" with a non-empty URL
  // and a held manifest whose tester flag is set. "Beta" fails on case, and "rc" is not one of the
  // two.
  const struct {
    const char* channel;
    const char* url;
    const manifest::VerifiedManifest* manifest;
    bool shown;
  } pills[] = {
      {"beta", "https://x/a.zip", &tester, true},
      {"alpha", "https://x/a.zip", &tester, true},
      {"beta", "https://x/a.zip", &plain, false},
      {"beta", "https://x/a.zip", nullptr, false},
      {"beta", "", &tester, false},
      {"stable", "https://x/a.zip", &tester, false},
      {"Beta", "https://x/a.zip", &tester, false},
      {"rc", "https://x/a.zip", &tester, false},
  };
  for (const auto& p : pills) {
    SCOPED_TRACE(p.channel);
    e.current.channel = p.channel;
    e.current.url = p.url;
    // A null manifest pointer becomes nullopt, the state before any manifest is verified.
    const auto held = p.manifest ? std::optional(*p.manifest) : std::nullopt;
    EXPECT_EQ(shows_pill(e, held), p.shown);
  }
}

TEST(CardRules, PillColours) {
  // Each channel's colour triple is pinned exactly; the drawn pill test below looks for the beta
  // background and text colours.
  EXPECT_EQ(tag::colours("beta"), (tag::PillColours{0xF59E0B, 0x342A15, 0xF4B84F}));
  EXPECT_EQ(tag::colours("alpha"), (tag::PillColours{0xEF4444, 0x331C1E, 0xF07977}));
  EXPECT_EQ(tag::colours("stable"), (tag::PillColours{0xB8C3C7, 0x2A3033, 0xC9D2D3}));
  EXPECT_EQ(tag::mix(0x000000, 0xFFFFFF, 2.0f), 0xFFFFFFu);  // kept inside 0...255
  EXPECT_EQ(tag::mix(0xFFFFFF, 0x000000, 2.0f), 0x000000u);
  // A NaN weight yields the first colour unchanged, not a mix.
  EXPECT_EQ(tag::mix(0x000000, 0xFFFFFF, std::numeric_limits<float>::quiet_NaN()), 0x000000u);
  EXPECT_EQ(tag::accessible_label("beta"), "beta release");
}

// Every character 10 points wide, the ellipsis too.
float ten_each(std::string_view text) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so code points are
  // counted, not bytes. "Ü" is two bytes and "…" three, yet each counts once, 10 points.
  float n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) n += 1;
  return n * 10;
}

TEST(CardText, WordsAndWidestWord) {
  // Words split on no-break space, tab and ideographic space as well as ASCII spaces, and leading
  // or trailing runs give no empty words.
  EXPECT_EQ(words("  Tape\u00A0Echo\tDeluxe\u3000x  "), (std::vector<std::string_view>{"Tape", "Echo", "Deluxe", "x"}));
  // Em space separates too, so "Deluxe" is the widest word at 6 × 10 = 60; blank or empty text
  // gives 0.
  EXPECT_EQ(widest_word("Tape\u2003Echo Deluxe", ten_each), 60);
  EXPECT_EQ(widest_word(" \u00A0\n", ten_each), 0);
  EXPECT_EQ(widest_word("", ten_each), 0);
}

TEST(CardText, WrapsAndElides) {
  // At 10 points a character, width 100 holds 10 characters. "Tape Echo" takes 90, and adding "
  // Deluxe" would take 160, so Deluxe moves to the next row. The last allowed row is cut to fit
  // with its ellipsis, as in "Deluxe Re…" (9 + 1 characters). A word wider than the row is broken
  // into 5-character pieces at width 50. Empty text gives no rows.
  const struct {
    const char* text;
    float width;
    std::size_t rows;
    std::vector<std::string> expected;
  } cases[] = {
      {"Tape Echo Deluxe", 200, 2, {"Tape Echo Deluxe"}},
      {"Tape Echo Deluxe", 100, 2, {"Tape Echo", "Deluxe"}},
      {"Tape Echo Deluxe Reverb", 100, 2, {"Tape Echo", "Deluxe Re…"}},
      {"Tape Echo Deluxe", 100, 1, {"Tape Echo…"}},
      {"Tape Echo Deluxe", 100, 0, {"Tape Echo…"}},  // at least one row
      {"Supercalifragilistic", 50, 2, {"Super", "cali…"}},
      {"Supercalifragilistic", 50, 9, {"Super", "calif", "ragil", "istic"}},
      {"Über Ölfilter", 40, 2, {"Über", "Ölf…"}},
      {"", 100, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The same ten_each measure drives every case, so expected widths are character counts × 10.
    EXPECT_EQ(wrap(c.text, c.width, c.rows, ten_each), c.expected);
  }
  // No width to speak of: one character a row, still bounded by the rows.
  EXPECT_EQ(wrap("abc", std::numeric_limits<float>::quiet_NaN(), 2, ten_each).size(), 2u);
}

TEST(CardGeometry, Row) {
  // For an 864 × 56 row: the arrow is a 34 square 16 in from the right (814–848), centred on cy =
  // 28 (11–45). The 100-wide action sits just left of it (714–814), and a 6-high progress bar
  // centres in the action (25–31).
  const RowLayout row = row_layout({0, 0, 864, 56}, false);
  EXPECT_EQ(row.cy, 28);
  EXPECT_EQ(row.side, 34);
  EXPECT_EQ(row.arrow, (Rect{864 - 16 - 34, 11, 848, 45}));
  EXPECT_EQ(row.action, (Rect{714, 11, 814, 45}));
  EXPECT_EQ(row.progress, (Rect{714, 25, 814, 31}));
  EXPECT_EQ(row.title_x, 16);
  // The title wraps from x = 16 to 12 short of the action, 686 points. Passing true takes another
  // 64 off.
  EXPECT_EQ(row.title_wrap, 714 - 12 - 16);
  EXPECT_EQ(row_layout({0, 0, 864, 56}, true).title_wrap, 714 - 12 - 16 - 64);
  EXPECT_EQ(row_layout({0, 0, 200, 44}, true).title_wrap, 40);  // never narrower than 40
  // A 44-high row gets a 28-point arrow instead of 34.
  EXPECT_EQ(row_layout({0, 0, 300, 44}, false).side, 28);
}

TEST(CardGeometry, Tile) {
  // The expected values for 157 high fit fractions of the height: pad 0.11 × 157, band 0.28 × 157,
  // title 0.16 × 157, with the action font 0.36 × band. The 600-high tile hits upper limits (40,
  // 88, 30, 64) and the 100-high one lower limits (12, 34, 14, 16).
  const TileLayout tile = tile_layout({0, 0, 278, 157});
  EXPECT_FLOAT_EQ(tile.pad, 17.27f);
  EXPECT_FLOAT_EQ(tile.band, 43.96f);
  EXPECT_FLOAT_EQ(tile.action_font, 15.8256f);
  EXPECT_FLOAT_EQ(tile.title_start, 25.12f);
  // The band lies 1 point inside the card's outline on the left, right and bottom.
  EXPECT_EQ(tile.band_rect, (Rect{1, 157 - tile.band, 277, 156}));
  // With false the action stops a band-height short of the right edge, leaving a square for the
  // arrow; with true it takes the whole band.
  EXPECT_EQ(tile_action(tile, false), (Rect{1, 157 - tile.band, 277 - tile.band, 156}));
  EXPECT_EQ(tile_action(tile, true), tile.band_rect);
  const TileLayout big = tile_layout({0, 0, 800, 600});
  EXPECT_EQ(big.pad, 40);
  EXPECT_EQ(big.band, 88);
  EXPECT_EQ(big.action_font, 30);
  EXPECT_EQ(big.title_start, 64);
  const TileLayout small = tile_layout({0, 0, 164, 100});
  EXPECT_EQ(small.pad, 12);
  EXPECT_EQ(small.band, 34);
  EXPECT_EQ(small.action_font, 14);
  EXPECT_EQ(small.title_start, 16);
}

TEST(CardGeometry, TitleSize) {
  // A 112-point tile starts at 17.92; when no size fits it ends just below 15.
  const float start = tile_layout({0, 0, 200, 112}).title_start;
  EXPECT_FLOAT_EQ(start, 17.92f);
  std::vector<float> tried;
  // The measure always reports 1000, wider than 100. Sizes 17.92, 16.92 and 15.92 are measured in
  // 1-point steps, and 14.92 comes back without being measured.
  const float size = title_size(start, 100, [&](float s) {
    tried.push_back(s);
    return 1000.0f;
  });
  EXPECT_FLOAT_EQ(size, 14.92f);
  ASSERT_EQ(tried.size(), 3u);
  EXPECT_FLOAT_EQ(tried[1], 16.92f);
  EXPECT_FLOAT_EQ(tried[2], 15.92f);
  // Stops at the first size that fits.
  EXPECT_EQ(title_size(40, 100, [](float s) { return s * 3; }), 33);
  // A size that is not a number ends the search at once.
  EXPECT_TRUE(std::isnan(title_size(std::numeric_limits<float>::quiet_NaN(), 100, [](float) { return 1e9f; })));
}

TEST(CardGeometry, TitleRows) {
  // A room too small for a full row still gives one row; a line size of 0 gives 2 and NaN gives 1.
  EXPECT_EQ(title_rows(100, 20, 30), 2u);
  EXPECT_EQ(title_rows(100, 20, 40), 1u);
  EXPECT_EQ(title_rows(100, 95, 20), 1u);  // too little room still shows one row
  EXPECT_EQ(title_rows(100, 20, 0), 2u);
  EXPECT_EQ(title_rows(100, 20, std::numeric_limits<float>::quiet_NaN()), 1u);
}

TEST(CardMenu, Items) {
  // Danger items get " (danger)" appended, so one string compares both the label and the flag.
  const auto labels = [](const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.label + (item.danger ? " (danger)" : ""));
    return out;
  };
  auto fresh = entry(catalog::EntryState::Installable);
  // Releases other than the current 1.2 are offered in the listed order, each named by channel and
  // version.
  fresh.releases = {release("1.3", "beta"), release("1.2", "stable"), release("1.0", "alpha")};
  const auto items = menu_items(fresh);
  EXPECT_EQ(labels(items), (std::vector<std::string>{"Find existing installation", "Install beta 1.3",
                                                     "Install alpha 1.0", "All versions"}));
  EXPECT_EQ(items[0].action, Action{Action::FindExisting{"reverb"}});
  // Choosing a version starts an Install job for that version.
  EXPECT_EQ(items[1].action, (Action{Action::StartVersion{"reverb", "1.3", false, JobKind::Install}}));
  EXPECT_EQ(items[3].action, Action{Action::ShowVersions{"reverb"}});

  auto installed = fresh;
  installed.installed = record("1.2");
  // Once installed, the same versions read "Switch to …" but still start Install; Repair and a
  // danger Uninstall follow All versions.
  const auto switching = menu_items(installed);
  EXPECT_EQ(labels(switching), (std::vector<std::string>{"Switch to beta 1.3", "Switch to alpha 1.0", "All versions",
                                                         "Repair", "Uninstall (danger)"}));
  EXPECT_EQ(switching[0].action, (Action{Action::StartVersion{"reverb", "1.3", false, JobKind::Install}}));
  EXPECT_EQ(switching[3].action, (Action{Action::Start{"reverb", JobKind::Repair}}));
  EXPECT_EQ(switching[4].action, (Action{Action::Start{"reverb", JobKind::Uninstall}}));

  // The installed version no longer offered, or offered without an address: no repair.
  auto gone = installed;
  // Installed 0.9 is listed without a URL in the first case and absent in the second, and neither
  // gives Repair. 1.2 is the current release, so no switch is offered either.
  gone.installed = record("0.9");
  gone.releases = {release("1.2", "stable"), release("0.9", "stable", "")};
  EXPECT_EQ(labels(menu_items(gone)), (std::vector<std::string>{"All versions", "Uninstall (danger)"}));
  gone.releases = {release("1.2", "stable")};
  EXPECT_EQ(labels(menu_items(gone)), (std::vector<std::string>{"All versions", "Uninstall (danger)"}));

  // Side-by-side copies alone are not an installed copy.
  auto beside = entry(catalog::EntryState::NothingToDo);
  beside.side_copies = {record("1.0")};
  // Only side copies, so the menu is the not-installed one.
  EXPECT_EQ(labels(menu_items(beside)), (std::vector<std::string>{"Find existing installation", "All versions"}));
  EXPECT_EQ(arrow_label("Reverb"), "More actions for Reverb");
}

TEST(CardMenu, Chevron) {
  // At 34 the values are 0.15 and 0.048 of the size. Small sizes stop at 5 and 1.6, and at 88 the
  // half width stops at 12.
  EXPECT_FLOAT_EQ(chevron(34).half_width, 5.1f);
  EXPECT_FLOAT_EQ(chevron(34).stroke, 1.632f);
  EXPECT_EQ(chevron(20).half_width, 5);
  EXPECT_FLOAT_EQ(chevron(20).stroke, 1.6f);
  EXPECT_EQ(chevron(88).half_width, 12);
  EXPECT_FLOAT_EQ(chevron(88).stroke, 3.84f);
}

// --- Drawn headless: what clicks on a card and its menu append.

namespace kit = widgets::kit;
using ostrel::testing::Headless;

// A card at (100, 100); every frame's Actions gathered.
struct DrawnCard {
  // Drives ImGui frames without a real window.
  Headless ui;
  state::State state;
  // A 278 × 157 Installable card by default, a tile.
  catalog::Entry shown = entry(catalog::EntryState::Installable);
  float width = 278, height = 157;
  std::vector<Action> actions;
  std::vector<kit::Node> nodes;

  // The lambda captures this, so the DrawnCard must outlive every frame it drives. Nodes are
  // copied after show so lookups see this frame's widgets.
  std::function<void()> body() {
    return [this] {
      kit::begin_frame();
      show(shown, state, actions, width, height);
      nodes = kit::nodes();
    };
  }
  void frame() { ui.frame(body()); }
  // Clearing first drops Actions from earlier frames, and exchange leaves the list empty for the
  // next call.
  std::vector<Action> click(ImVec2 at) {
    actions.clear();
    ui.click(at, body());
    return std::exchange(actions, {});
  }
  // The pointer stays valid only until the next frame replaces nodes.
  const kit::Node* node(std::string_view label) const {
    for (const auto& n : nodes)
      if (n.label == label) return &n;
    return nullptr;
  }
  // Every menu the menu test builds contains "All versions", so its node marks an open menu.
  bool menu_open() const { return node("All versions") != nullptr; }
  // Middle of the main action and of the arrow, tile or row.
  ImVec2 action_point() const {
    // On a tile the main action starts at the band's left, 10 above the card's bottom. On a row it
    // is 50 left of the arrow, the middle of the 100-wide action.
    if (is_tile(height)) return ImVec2(110, 100 + height - 10);
    return ImVec2(100 + width - 16 - 34 - 50, 100 + height / 2);
  }
  ImVec2 arrow_point() const {
    // Inside the band's square on a tile; on a row 17 in from the arrow's left edge, half its 34.
    if (is_tile(height)) return ImVec2(100 + width - 20, 100 + height - 15);
    return ImVec2(100 + width - 16 - 17, 100 + height / 2);
  }
};

TEST(CardDrawn, MainActionClicksAppendOnlyTheirAction) {
  auto installed = entry(catalog::EntryState::NothingToDo);
  installed.installed = record("1.2");
  auto side = entry(catalog::EntryState::NothingToDo);
  side.side_copies = {record("1.0")};
  const struct {
    const char* name;
    catalog::Entry entry;
    std::vector<Action> idle;
  } cases[] = {
      {"install", entry(catalog::EntryState::Installable), {Action::Start{"reverb", JobKind::Install}}},
      {"update", entry(catalog::EntryState::UpdateAvailable), {Action::Start{"reverb", JobKind::Update}}},
      {"uninstall", installed, {Action::Start{"reverb", JobKind::Uninstall}}},
      {"versions", side, {Action::ShowVersions{"reverb"}}},
      {"own, update", entry(catalog::EntryState::UpdateAvailable, true), {Action::Start{"reverb", JobKind::Update}}},
      {"own, up to date", entry(catalog::EntryState::NothingToDo, true), {}},
  };
  // 157 gives a tile and 56 a row, so each case runs in both shapes.
  for (const float height : {157.0f, 56.0f}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (height < 112 ? " row" : " tile"));
      DrawnCard card;
      card.shown = c.entry;
      card.height = height;
      // The own up-to-date card is disabled, so its click appends nothing.
      EXPECT_EQ(card.click(card.action_point()), c.idle);
      const std::string label = accessible_label(main_action(c.entry, state::kIdle).label, "Reverb");
      ASSERT_TRUE(card.node(label));
      EXPECT_EQ(card.node(label)->enabled, main_action(c.entry, state::kIdle).enabled);
      ASSERT_TRUE(card.node("Reverb"));
      EXPECT_EQ(card.node("Reverb")->role, kit::Role::Heading);
      // The application's own card has no arrow.
      EXPECT_EQ(card.node("More actions for Reverb") == nullptr, c.entry.is_manager);
      // While any job runs nothing on the card reacts.
      card.state.busy = 4;
      // Busy 4 is a job for another app, since busy_key is empty, and still nothing reacts.
      EXPECT_EQ(card.click(card.action_point()), std::vector<Action>{});
      EXPECT_EQ(card.click(card.arrow_point()), std::vector<Action>{});
      // The arrow click did not open the menu.
      EXPECT_FALSE(card.menu_open());
      EXPECT_FALSE(card.node(label)->enabled);
    }
  }
}

TEST(CardDrawn, RunningCardShowsProgressInsteadOfItsActions) {
  for (const float height : {157.0f, 56.0f}) {
    SCOPED_TRACE(height);
    DrawnCard card;
    card.height = height;
    card.state.busy = 5;
    // busy_key matches, so this card is the running one.
    card.state.busy_key = "reverb";
    card.state.busy_kind = JobKind::Install;
    card.state.progress = events::Progress{10, 40};
    card.frame();
    EXPECT_FALSE(card.node("Install Reverb"));
    EXPECT_FALSE(card.node("More actions for Reverb"));
    // 10 of 40 reads as 25%.
    EXPECT_TRUE(card.node("25%"));
    EXPECT_EQ(card.node("INSTALLING") != nullptr, height >= 112);  // the word shows on tiles
    // No band divider on a running tile.
    if (height >= 112) {
      // The area checked covers most of the band, which would hold the divider.
      EXPECT_FALSE(ostrel::testing::has_colour_in(card.ui.last_list(), palette::divider, ImVec2(110, 100 + height - 50),
                                                  ImVec2(368, 100 + height - 10)));
    }
    // A total of 0 gives no fraction, so no percentage is shown.
    card.state.progress = events::Progress{10, 0};
    card.frame();
    EXPECT_TRUE(card.node("Working"));  // a total of 0: the endless sweep
  }
}

TEST(CardDrawn, PillShowsForTesters) {
  DrawnCard card;
  card.shown.current.channel = "beta";
  card.shown.current.url = "https://x/a.zip";
  // A tester manifest, a beta channel and a URL make the pill show in both shapes.
  card.state.manifest = manifest::VerifiedManifest{{}, true};
  for (const float height : {157.0f, 56.0f}) {
    card.height = height;
    card.frame();
    ASSERT_TRUE(card.node("beta release"));
    // The beta background and text colours from tag::colours.
    EXPECT_TRUE(ostrel::testing::has_colour(card.ui.last_list(), rgb(0x342A15)));
    EXPECT_TRUE(ostrel::testing::has_colour(card.ui.last_list(), rgb(0xF4B84F)));
  }
  // The card keeps the same manifest but drops the tester flag.
  card.state.manifest->tester = false;
  card.frame();
  EXPECT_FALSE(card.node("beta release"));
}

TEST(CardDrawn, MenuOpensTogglesChoosesAndCloses) {
  for (const float height : {157.0f, 56.0f}) {
    SCOPED_TRACE(height);
    DrawnCard card;
    card.height = height;
    card.shown.releases = {release("1.3", "beta"), release("1.2", "stable")};
    // Each click is followed by a frame, so the nodes reflect what the click changed.
    card.frame();
    EXPECT_FALSE(card.menu_open());
    // The arrow opens the menu and closes it again.
    EXPECT_EQ(card.click(card.arrow_point()), std::vector<Action>{});
    card.frame();
    ASSERT_TRUE(card.menu_open());
    ASSERT_TRUE(card.node("Install beta 1.3"));
    // Items are 8 narrower than the menu.
    EXPECT_EQ(card.node("Install beta 1.3")->max.x - card.node("Install beta 1.3")->min.x, kMenuWidth - 8);
    EXPECT_EQ(card.click(card.arrow_point()), std::vector<Action>{});
    card.frame();
    EXPECT_FALSE(card.menu_open());
    // An item appends its Action and closes the menu.
    card.click(card.arrow_point());
    card.frame();
    const kit::Node* item = card.node("Install beta 1.3");
    ASSERT_TRUE(item);
    // The centre of the item as drawn in the last frame.
    const ImVec2 at((item->min.x + item->max.x) / 2, (item->min.y + item->max.y) / 2);
    EXPECT_EQ(card.click(at), (std::vector<Action>{Action::StartVersion{"reverb", "1.3", false, JobKind::Install}}));
    card.frame();
    EXPECT_FALSE(card.menu_open());
    // A click elsewhere closes it and asks for nothing.
    card.click(card.arrow_point());
    card.frame();
    ASSERT_TRUE(card.menu_open());
    // (900, 700) lies outside both the card at (100, 100) and its menu.
    EXPECT_EQ(card.click(ImVec2(900, 700)), std::vector<Action>{});
    card.frame();
    EXPECT_FALSE(card.menu_open());
  }
}

TEST(CardDrawn, DisabledArrowIsMuted) {
  DrawnCard card;
  // The default Installable card in the idle state draws the arrow in subtext with no muted
  // colour.
  card.frame();
  EXPECT_TRUE(ostrel::testing::has_colour(card.ui.last_list(), palette::subtext));
  EXPECT_FALSE(ostrel::testing::has_colour(card.ui.last_list(), palette::muted));
  // Busy 0 is not idle, so the arrow is disabled and drawn muted.
  card.state.busy = 0;
  card.frame();
  EXPECT_TRUE(ostrel::testing::has_colour(card.ui.last_list(), palette::muted));
  EXPECT_FALSE(card.node("More actions for Reverb")->enabled);
}

}  // namespace
}  // namespace ostrel::ui::panels::card

namespace ostrel::ui::panels {
namespace {

// A pill placed between pixels still lies on whole points, so its outline
// covers whole pixels.
TEST(Pill, LiesOnWholePoints) {
  // paint returns the rectangle it drew, captured from inside the frame.
  ostrel::testing::Headless ui;
  widgets::geometry::Rect r{};
  ui.frame([&] { r = tag::paint(100.3f, 200.7f, "beta"); });
  // Each edge is a whole number although the requested position had fractions.
  for (float v : {r.x0, r.y0, r.x1, r.y1}) EXPECT_EQ(v, std::floor(v)) << v;
  // Snapping moves x by at most half a point and the vertical centre by at most one.
  EXPECT_NEAR(r.x0, 100.3f, 0.5f);
  EXPECT_NEAR((r.y0 + r.y1) / 2, 200.7f, 1.0f);
}

}  // namespace
}  // namespace ostrel::ui::panels
