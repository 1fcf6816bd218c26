#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "support/manager_window.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "ui/palette.hpp"
#include "ui/panels/card.hpp"
#include "ui/panels/list.hpp"
#include "ui/panels/login.hpp"
#include "window.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::near;
using namespace std::chrono_literals;
using ui::panels::card::Rect;

fs::path shot_path(const std::string& name) { return testing::shot_path("ostrel-" + name); }

struct Shot {
  window::Image image;
  std::uint32_t at(float x, float y) const { return testing::pixel(image, static_cast<int>(x), static_cast<int>(y)); }
};

#define EXPECT_PIXEL(shot, x, y, colour, tolerance)     \
  EXPECT_TRUE(near((shot).at(x, y), colour, tolerance)) \
      << "at " << (x) << "," << (y) << ": " << std::hex << (shot).at(x, y) << " instead of " << (colour) << std::dec

// The shown window, for what a case does to it between shots.
struct OnScreen {
  std::string display, id;
  void xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/xdotool");
    (void)testing::run_on(display, args);
  }
};

// A window the server is still mapping or resizing cannot be read yet: a
// failed read is tried again for a few seconds.
Shot capture(const OnScreen& w, const fs::path& path) {
  for (int attempt = 0;; ++attempt) {
    window::Image image = testing::screenshot_of(w.display, w.id, path);
    if (image.width > 0 || attempt == 20) return Shot{std::move(image)};
    std::this_thread::sleep_for(250ms);
  }
}

// A shot of the window once it shows its frame's outline, for at most 10 s: on
// a loaded machine the first frames may not have reached the screen yet.
Shot capture_drawn(const OnScreen& w, const testing::ManagerWindow& app, const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    app.await_frames();
    Shot shot = capture(w, path);
    if (near(shot.at(0, 400), ui::palette::hex::border, 3) || std::chrono::steady_clock::now() >= deadline) return shot;
    std::this_thread::sleep_for(200ms);
  }
}

struct ShotStep {
  const char* name;                             // the shot is kept as "ostrel-<name>.png"
  int width, height;                            // of the window in it
  std::function<void(const OnScreen&)> before;  // none for the first shot, taken once the window is drawn
  // Whether the shot and the window's report (now and before `before`)
  // show what `before` did, besides a frame drawn at the step's size.
  std::function<bool(const Shot&, const testing::WindowReport& now, const testing::WindowReport& then)> shown;
};

struct ScreenCase {
  const char* name;
  std::vector<std::vector<std::string>> releases;              // card, title, version, channel
  std::vector<std::pair<const char*, const char*>> installed;  // key, version
  bool signed_in;
  fs::path clap;                    // inside the scratch folder
  std::vector<const char*> glyphs;  // every character drawn with an embedded font's glyph
  std::string log;                  // put in the log as the settings open
  std::vector<ShotStep> steps;
  void (*check)(const std::vector<Shot>& shots);
};

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

void shrink(const OnScreen& w) { w.xdotool({"windowsize", w.id, "960", "600"}); }

// How the five cards are laid out in a window of this size, and where the
// first one starts: the main area lies inside margins of 24 below the bar.
struct Placed {
  ui::panels::list::Layout layout;
  float left, top;
};
Placed place(float width, float height) {
  using namespace ui::panels::list;
  const float w = width - 48, h = height - 48 - 48;
  const Layout layout = search(5, column_width(w), h);
  const Offsets offset = offsets(layout.grid, 5, column_width(w), h);
  return {layout, 24 + left_margin(w) + offset.left, 72 + offset.top};
}

// The arrow of the last row at the minimum size: rows of 816 x 56 from x = 72.
ImVec2 last_row_arrow() { return ImVec2(72 + 816 - 16 - 17, place(960, 600).top + 4 * 64 + 28); }

void check_catalogue(const std::vector<Shot>& shots) {
  const Shot &full = shots[0], &minimum = shots[1], &menu = shots[2];
  // The frame: outline, the title bar's bottom line.
  EXPECT_PIXEL(full, 0, 400, 0x39444A, 3);
  EXPECT_PIXEL(full, 1279, 400, 0x39444A, 3);
  EXPECT_PIXEL(full, 300, 47, 0x232B30, 3);

  // Five tiles in the main area (1232 x 704 inside its margins at (24, 72)).
  using namespace ui::panels::list;
  const Placed tiles = place(1280, 800);
  ASSERT_EQ(tiles.layout, (Layout{Arrangement::Tiles, {4, 266, 158, 24}}));
  auto tile = [&](int i) {
    const float x0 = tiles.left + static_cast<float>(i % 4) * (266 + 24);
    const float y0 = tiles.top + static_cast<float>(i / 4) * (158 + 24);
    return Rect{x0, y0, x0 + 266, y0 + 158};
  };
  // Entries: the Manager first, then by title: Chorus, Echo Delay, Plate Reverb, Tape Deck.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Rect r = tile(i);
    EXPECT_PIXEL(full, r.x0 + 3, r.y0 + 60, 0x0F1417, 2);    // the card's fill
    EXPECT_PIXEL(full, r.x0, r.y0 + 60, 0x232B30, 3);        // its outline
    EXPECT_PIXEL(full, r.x0 - 12, r.y0 + 60, 0x090C0E, 14);  // the gap shows the background
  }
  // Tape Deck has an update: its band is the accent colour.
  const Rect tape = tile(4);
  EXPECT_PIXEL(full, tape.x0 + 14, tape.y1 - 5, 0xD3D4CA, 3);
  // Echo Delay is a beta for a tester: the amber pill at the top left.
  const Rect delay = tile(2);
  const float pad = std::fmin(40.0f, std::fmax(12.0f, 0.11f * 158));
  EXPECT_PIXEL(full, delay.x0 + pad + 4, delay.y0 + pad + 9, 0x342A15, 8);

  // At the minimum size the cards are rows.
  const Placed rows = place(960, 600);
  ASSERT_EQ(rows.layout, (Layout{Arrangement::Rows, {1, 816, 56, 8}}));
  const float row_left = rows.left, row_top = rows.top;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const float y0 = row_top + static_cast<float>(i) * 64;
    EXPECT_PIXEL(minimum, row_left + 4, y0 + 28, 0x0F1417, 2);
    EXPECT_PIXEL(minimum, row_left + 400, y0 + 60, 0x090C0E, 14);  // between rows
  }
  // Plate Reverb can be installed: its action has the hover-coloured base.
  const float reverb_y = row_top + 3 * 64;
  EXPECT_PIXEL(minimum, row_left + 816 - 16 - 34 - 100 + 5, reverb_y + 28, 0x20282D, 2);
  EXPECT_PIXEL(minimum, 959, 300, 0x39444A, 3);

  // The open menu: 176 wide, raised, its right edge at the arrow's; Tape Deck is
  // installed, so its last item is "Uninstall" in red.
  const ImVec2 menu_arrow = last_row_arrow();
  const float menu_right = menu_arrow.x + 17;
  const float menu_top = menu_arrow.y + 17 + 4;
  EXPECT_PIXEL(menu, menu_right - 170, menu_top + 3, 0x161C20, 2);
  EXPECT_PIXEL(menu, menu_right - 1, menu_top + 20, 0x39444A, 3);
  EXPECT_PIXEL(menu, menu_right - 177, menu_top + 20, 0x0F1417, 12);  // just outside: the row beneath, in shadow
}

void check_sign_in(const std::vector<Shot>& shots) {
  const Shot& shot = shots[0];
  // Main area 1280 x 752 below the bar: the block planned 480 high sits
  // (752 - 480) / 2 = 136 down; the logo is 880 wide, 880 / 7.375 high, then 48 points.
  using namespace ui::panels::login;
  const float top = 48 + top_space(752, false);
  const float logo_h = 880 / 7.375f;
  const float fields_top = top + logo_h + 48;
  const float left = (1280 - 720) / 2.0f;
  // The user-name field: the text-field background, the column's width.
  EXPECT_PIXEL(shot, left + 40, fields_top + 6, 0x090C0E, 2);
  EXPECT_PIXEL(shot, left + 716, fields_top + 6, 0x090C0E, 2);
  EXPECT_PIXEL(shot, left - 4, fields_top + 36, 0x090C0E, 14);
  // The two buttons under the fields, 356 wide each, 72 high: Primary (accent) and Secondary (raised).
  const float buttons_top = fields_top + 2 * (72 + 8);
  EXPECT_PIXEL(shot, left + 10, buttons_top + 10, 0xD3D4CA, 3);
  EXPECT_PIXEL(shot, left + 364 + 10, buttons_top + 10, 0x161C20, 3);
  EXPECT_PIXEL(shot, left + 362, buttons_top + 36, 0x090C0E, 14);  // the 8-point gap between them
  // No Settings in the bar while signed out.
  EXPECT_PIXEL(shot, 40, 24, 0x090C0E, 14);
}

const std::vector<ScreenCase>& screen_cases() {
  static const std::vector<ScreenCase> cases = {
      // An update, an install, an installed copy with nothing to do, and a beta for a tester:
      // at the default and the minimum size, and with a card's menu open.
      {"Catalogue",
       {{"tape", "Tape Deck", "1.1", "stable"},
        {"reverb", "Plate Reverb", "2.0", "stable"},
        {"chorus", "Chorus", "1.0", "stable"},
        {"delay", "Echo Delay", "0.9", "beta"}},
       {{"tape", "1.0"}, {"chorus", "1.0"}},
       true,
       "CLAP",
       {},
       "",
       {{"catalogue-1280x800", 1280, 800, {}},
        {"catalogue-960x600", 960, 600, shrink},
        // Tape Deck's arrow, last row: its menu opens below it.
        {"catalogue-menu", 960, 600,
         [](const OnScreen& w) {
           const ImVec2 arrow = last_row_arrow();
           w.xdotool({"mousemove", "--window", w.id, std::to_string(arrow.x), std::to_string(arrow.y), "click", "1"});
         },
         [](const Shot& shot, const testing::WindowReport&, const testing::WindowReport&) {
           const ImVec2 arrow = last_row_arrow();
           return near(shot.at(arrow.x + 17 - 170, arrow.y + 17 + 4 + 3), 0x161C20, 2);  // the menu's fill
         }}},
       check_catalogue},
      // Names in several scripts, signed in and with the settings dialog open,
      // its log holding them too: every character an embedded font carries is
      // drawn with it, and the atlas keeps no pixels of its own once uploaded,
      // also after the rebuilds those characters and the dialog's sizes bring.
      {"TextInEveryScriptTheFontsCarry",
       {{"zvuk", "Звуковой процессор", "1.0", "stable"},
        {"omega", "Ωmega Delay", "2.0", "stable"},
        {"shalom", "שלום Reverb", "1.2", "stable"},
        {"marhaba", "مرحبا Chorus", "0.9", "stable"}},
       {},
       true,
       fs::path("Ωmega") / "Плагины",
       {"Звуковой процессор", "Ωmega", "שלום", "مرحبا"},
       "Installed שלום Reverb into /home/Ωmega/Плагины",
       {{"scripts-catalogue-1280x800", 1280, 800, {}},
        // F5 stands in for opening the settings.
        {"scripts-settings-1280x800", 1280, 800,
         [](const OnScreen& w) {
           w.xdotool({"windowfocus", "--sync", w.id, "key", "F5"});
         },
         [](const Shot&, const testing::WindowReport& now, const testing::WindowReport& then) {
           return now.log > then.log;
         }},
        {"scripts-settings-960x600", 960, 600, shrink}},
       nullptr},
      // Signed out: the sign-in form at the default size.
      {"SignInForm", {}, {}, false, "CLAP", {}, "", {{"sign-in-form", 1280, 800, {}}}, check_sign_in},
  };
  return cases;
}

struct ManagerOnScreen : ::testing::TestWithParam<ScreenCase> {};

// The application's views on a real window under Xvfb, against a test
// website: each case's shots, taken one after the other with what the case
// does to the window before each, checked at chosen pixels.
TEST_P(ManagerOnScreen, LooksAsDrawn) {
  const ScreenCase& c = GetParam();
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/import") || !fs::exists("/usr/bin/xdotool")) {
    GTEST_SKIP() << "Xvfb, ImageMagick or xdotool missing";
  }
  testing::Xvfb x;
  if (!x.ok()) GTEST_FAIL() << "Xvfb could not start";
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  std::vector<std::string> args = {data.string(), (tmp.path() / c.clap).string()};
  if (c.signed_in) args.emplace_back("--signed-in");
  for (const auto& release : c.releases) {
    args.emplace_back("--release");
    args.insert(args.end(), release.begin(), release.end());
  }
  for (const auto& [key, version] : c.installed) args.insert(args.end(), {"--installed", key, version});
  for (const char* text : c.glyphs) args.insert(args.end(), {"--glyphs", text});
  if (!c.log.empty()) args.insert(args.end(), {"--log", c.log});
  std::string why;
  auto started = testing::ManagerWindow::start(OSTREL_PROGRAM_MANAGER_WINDOW, x.display(), tmp.path(), args, why);
  ASSERT_TRUE(started) << why;
  const testing::ManagerWindow& app = *started;
  const auto shown = testing::find_window(x.display(), "Ostrel Manager", 20s);
  ASSERT_TRUE(shown);
  const OnScreen w{x.display(), shown->id};
  // The pointer away from every card, so that none shows its hover.
  w.xdotool({"mousemove", "1590", "990"});
  app.await_frames();
  std::vector<Shot> shots;
  for (const ShotStep& step : c.steps) {
    if (!step.before) {
      shots.push_back(capture_drawn(w, app, shot_path(step.name)));
      continue;
    }
    const testing::WindowReport then = app.report();
    step.before(w);
    // Shot again until it shows what the step did, then once more after
    // the frames that follow it: what is still settling (a menu finding its
    // size) has settled by then.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      app.await_frames();
      const Shot shot = capture(w, shot_path(step.name));
      const testing::WindowReport now = app.report();
      const bool sized = shot.image.width == step.width && shot.image.height == step.height &&
                         now.width == step.width && now.height == step.height;
      if ((sized && (!step.shown || step.shown(shot, now, then))) || std::chrono::steady_clock::now() >= deadline) {
        break;
      }
    }
    app.await_frames();
    shots.push_back(capture(w, shot_path(step.name)));
  }
  const testing::WindowReport status = app.report();
  EXPECT_EQ(status.fallbacks, 0);
  EXPECT_EQ(status.kept_pixels, 0);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    ASSERT_EQ(shots[i].image.width, c.steps[i].width) << c.steps[i].name;
    ASSERT_EQ(shots[i].image.height, c.steps[i].height) << c.steps[i].name;
  }
  if (c.check) c.check(shots);
}

INSTANTIATE_TEST_SUITE_P(Views, ManagerOnScreen, ::testing::ValuesIn(screen_cases()),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel
