#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#ifdef OSTREL_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

#include "controller.hpp"
#include "platform/process.hpp"
#include "window.hpp"
#include "registry.hpp"
#include "support/archive_builders.hpp"
#include "support/memory_token_store.hpp"
#include "support/release_site.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "tokens.hpp"
#include "ui/app.hpp"
#include "ui/fonts.hpp"
#include "ui/panels/card.hpp"
#include "ui/panels/list.hpp"
#include "ui/panels/login.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/image.hpp"

// The catalogue on a real window under Xvfb, signed in to the test website:
// screenshots at the default and the minimum size, checked at chosen pixels.
namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::near;
using namespace std::chrono_literals;
using ui::panels::card::Rect;

fs::path shot_path(const std::string& name) {
  const char* dir = std::getenv("OSTREL_SCREENSHOT_DIR");
  return fs::path(dir && *dir ? dir : fs::temp_directory_path().c_str()) / ("ostrel-" + name + ".png");
}

std::string run(const std::string& display, std::vector<std::string> argv) {
  process::Command command{argv.front(), {argv.begin() + 1, argv.end()}, {"DISPLAY=" + display, "PATH=/usr/bin:/bin"},
                           true, false};
  auto child = process::spawn(command);
  if (!child) return {};
  auto out = child->read_stdout_until(1 << 20, std::chrono::steady_clock::now() + 10s);
  (void)child->wait();
  return out ? *out : std::string();
}

struct Shot {
  window::Image image;
  std::uint32_t at(float x, float y) const {
    const int px = static_cast<int>(x), py = static_cast<int>(y);
    if (px < 0 || py < 0 || px >= image.width || py >= image.height) return 0xFFFFFFFF;
    const std::size_t i = (static_cast<std::size_t>(py) * static_cast<std::size_t>(image.width) +
                           static_cast<std::size_t>(px)) * 4;
    return (std::uint32_t{image.rgba[i]} << 16) | (std::uint32_t{image.rgba[i + 1]} << 8) | image.rgba[i + 2];
  }
};

// A window the server is still mapping or resizing cannot be read yet: a
// failed read is tried again for a few seconds.
Shot capture(const std::string& display, const std::string& window_id, const fs::path& path) {
  for (int attempt = 0;; ++attempt) {
    window::Image image = testing::screenshot_of(display, window_id, path);
    if (image.width > 0 || attempt == 20) return Shot{std::move(image)};
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

#define EXPECT_PIXEL(shot, x, y, colour, tolerance)                                                             \
  EXPECT_TRUE(near((shot).at(x, y), colour, tolerance))                                                          \
      << "at " << (x) << "," << (y) << ": " << std::hex << (shot).at(x, y) << " instead of " << (colour) << std::dec

// Wakes the window until it has drawn two more frames, for at most 10 s: a
// view that needs new font sizes is drawn after a rebuild, which a slow
// (sanitized, loaded) machine may take a while over.
void await_frames() {
  const std::uint64_t start = window::frames_drawn();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (window::frames_drawn() < start + 2 && std::chrono::steady_clock::now() < deadline) {
    window::waker()();
    std::this_thread::sleep_for(50ms);
  }
}

// A shot of the window once it shows its frame's outline, for at most 10 s: on
// a loaded machine the first frames may not have reached the screen yet.
Shot capture_drawn(const std::string& display, const std::string& window_id, const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    await_frames();
    Shot shot = capture(display, window_id, path);
    if (near(shot.at(0, 400), ui::palette::border, 3) || std::chrono::steady_clock::now() >= deadline) return shot;
    std::this_thread::sleep_for(200ms);
  }
}

// The window on this thread. The graphics driver keeps a few allocations of
// its own for the life of the process; the leak check is not about those.
Result<void> run_window(const window::Options& options, const window::CreateApp& create) {
#ifdef OSTREL_SANITIZED
  __lsan_disable();
#endif
  auto ran = window::run(options, create);
#ifdef OSTREL_SANITIZED
  __lsan_enable();
#endif
  return ran;
}

// The application with a watch on it: tells when the catalogue has arrived
// and closes the window when asked.
class Watched : public window::App {
 public:
  using Ready = std::function<bool(const ui::state::State&)>;
  Watched(std::unique_ptr<ui::app::ManagerApp> app, Ready ready, std::atomic<bool>& loaded, std::atomic<bool>& close)
      : app_(std::move(app)), ready_(std::move(ready)), loaded_(loaded), close_(close) {}
  // Textures belong to this window's graphics context: none may outlive it.
  ~Watched() override {
    app_.reset();
    ui::widgets::image::clear();
  }
  bool before_frame(float pixel_scale) override { return app_->before_frame(pixel_scale); }
  bool redraw_wanted() override { return app_->redraw_wanted(); }
  void ui() override {
    app_->draw();
    // Only a frame that is shown: one drawn again for new glyphs is not.
    if (ready_(app_->state()) && !app_->redraw_wanted()) loaded_ = true;
    if (close_) window::close();
  }

 private:
  std::unique_ptr<ui::app::ManagerApp> app_;
  Ready ready_;
  std::atomic<bool>& loaded_;
  std::atomic<bool>& close_;
};

installed_app::InstalledApp installed(std::string key, std::string version) {
  installed_app::InstalledApp app;
  app.key = std::move(key);
  app.name = app.key;
  app.version = std::move(version);
  return app;
}

TEST(CatalogueOnScreen, DefaultAndMinimumSize) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/import") || !fs::exists("/usr/bin/xdotool")) {
    GTEST_SKIP() << "Xvfb, ImageMagick or xdotool missing";
  }
  testing::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not start";
  ::setenv("DISPLAY", x.display().c_str(), 1);

  // An update, an install, an installed copy with nothing to do, and a beta for a tester.
  testing::ReleaseSite site;
  const std::string zip = testing::make_zip({{.name = "Tape.clap/Contents/version", .data = "clap"}});
  site.publish({
      {.card_id = "tape", .title = "Tape Deck", .version = "1.1", .name = "tape-1.1.zip", .bytes = zip},
      {.card_id = "reverb", .title = "Plate Reverb", .version = "2.0", .name = "reverb.zip", .bytes = zip},
      {.card_id = "chorus", .title = "Chorus", .version = "1.0", .name = "chorus.zip", .bytes = zip},
      {.card_id = "delay", .title = "Echo Delay", .version = "0.9", .name = "delay.zip", .bytes = zip,
       .channel = "beta"},
  });
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  ASSERT_TRUE(registry::save(data, {installed("tape", "1.0"), installed("chorus", "1.0")}));
  auto store = std::make_shared<testing::MemoryTokenStore>();
  store->set("device-default", tokens::SessionCredential{"tok-1", std::nullopt, std::nullopt}.encode());
  settings::Settings settings;
  settings.clap = {tmp.path() / "CLAP", true};
  settings.vst3 = {std::nullopt, false};
  auto controller = std::make_unique<controller::Controller>(site.config(), data, store, [](std::string_view) {}, settings);

  std::atomic<bool> loaded{false}, close{false};
  Shot full, minimum, menu;
  // The arrow of the last row at the minimum size: rows of 816 x 56 from (72, 72 + top offset).
  const ui::panels::list::Offsets min_offset = ui::panels::list::offsets({1, 816, 56, 8}, 5, 816, 504);
  const ImVec2 menu_arrow(72 + 816 - 16 - 17, 72 + min_offset.top + 4 * 64 + 28);
  std::string window_id;
  std::thread checker([&] {
    // A loaded machine (sanitizers, every script's glyphs) may take a while.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!loaded && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (loaded) {
      window_id = run(x.display(), {"/usr/bin/xdotool", "search", "--name", "Ostrel Manager"});
      window_id = window_id.substr(0, window_id.find('\n'));
      // The pointer away from every card, so that none shows its hover.
      run(x.display(), {"/usr/bin/xdotool", "mousemove", "1590", "990"});
      window::waker()();
      std::this_thread::sleep_for(700ms);
      full = capture_drawn(x.display(), window_id, shot_path("catalogue-1280x800"));
      run(x.display(), {"/usr/bin/xdotool", "windowsize", window_id, "960", "600"});
      std::this_thread::sleep_for(700ms);
      await_frames();
      std::this_thread::sleep_for(500ms);
      minimum = capture(x.display(), window_id, shot_path("catalogue-960x600"));
      // Tape Deck's arrow, last row: its menu opens below it.
      run(x.display(), {"/usr/bin/xdotool", "mousemove", "--window", window_id, std::to_string(menu_arrow.x),
                   std::to_string(menu_arrow.y), "click", "1"});
      std::this_thread::sleep_for(500ms);
      await_frames();
      std::this_thread::sleep_for(300ms);
      menu = capture(x.display(), window_id, shot_path("catalogue-menu"));
    }
    close = true;
    window::waker()();
  });

  window::Options options;
  options.app_name = options.title = "Ostrel Manager";
  options.app_id = "ostrel-manager";
  options.width = 1280;
  options.height = 800;
  options.min_width = 960;
  options.min_height = 600;
  options.decorated = false;
  auto ran = run_window(options, [&]() -> std::unique_ptr<window::App> {
    return std::make_unique<Watched>(
        ui::app::ManagerApp::create(std::move(controller)),
        [](const ui::state::State& s) { return s.signed_in && s.entries.size() >= 5 && s.busy == ui::state::kIdle; },
        loaded, close);
  });
  checker.join();
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_TRUE(loaded) << "the catalogue never arrived";
  ASSERT_EQ(full.image.width, 1280);
  ASSERT_EQ(full.image.height, 800);

  // The frame: outline, the title bar's bottom line.
  EXPECT_PIXEL(full, 0, 400, 0x39444A, 3);
  EXPECT_PIXEL(full, 1279, 400, 0x39444A, 3);
  EXPECT_PIXEL(full, 300, 47, 0x232B30, 3);

  // Five tiles in the main area (1232 x 704 inside its margins at (24, 72)).
  using namespace ui::panels::list;
  const float avail_w = 1280 - 48, avail_h = 800 - 48 - 48;
  const Layout layout = search(5, column_width(avail_w), avail_h);
  ASSERT_EQ(layout, (Layout{Arrangement::Tiles, {4, 266, 158, 24}}));
  const Offsets offset = offsets(layout.grid, 5, column_width(avail_w), avail_h);
  const float left = 24 + left_margin(avail_w) + offset.left;
  const float top = 72 + offset.top;
  auto tile = [&](int i) {
    const float x0 = left + static_cast<float>(i % 4) * (266 + 24);
    const float y0 = top + static_cast<float>(i / 4) * (158 + 24);
    return Rect{x0, y0, x0 + 266, y0 + 158};
  };
  // Entries: the Manager first, then by title: Chorus, Echo Delay, Plate Reverb, Tape Deck.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Rect r = tile(i);
    EXPECT_PIXEL(full, r.x0 + 3, r.y0 + 60, 0x0F1417, 2);  // the card's fill
    EXPECT_PIXEL(full, r.x0, r.y0 + 60, 0x232B30, 3);      // its outline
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
  ASSERT_EQ(minimum.image.width, 960);
  ASSERT_EQ(minimum.image.height, 600);
  const float min_w = 960 - 48, min_h = 600 - 48 - 48;
  const Layout rows = search(5, column_width(min_w), min_h);
  ASSERT_EQ(rows, (Layout{Arrangement::Rows, {1, 816, 56, 8}}));
  const Offsets row_offset = offsets(rows.grid, 5, column_width(min_w), min_h);
  const float row_left = 24 + left_margin(min_w) + row_offset.left;
  const float row_top = 72 + row_offset.top;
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
  ASSERT_EQ(menu.image.width, 960);
  const float menu_right = menu_arrow.x + 17;
  const float menu_top = menu_arrow.y + 17 + 4;
  EXPECT_PIXEL(menu, menu_right - 170, menu_top + 3, 0x161C20, 2);
  EXPECT_PIXEL(menu, menu_right - 1, menu_top + 20, 0x39444A, 3);
  EXPECT_PIXEL(menu, menu_right - 177, menu_top + 20, 0x0F1417, 12);  // just outside: the row beneath, in shadow
}

// Names in several scripts, signed in and with the settings dialog open, its
// log holding them too: every character an embedded font carries is drawn
// with it, and the atlas keeps no pixels of its own once uploaded, also after
// the rebuilds those characters and the dialog's sizes bring.
class Scripts : public window::App {
 public:
  Scripts(std::unique_ptr<ui::app::ManagerApp> app, std::atomic<bool>& loaded, std::atomic<bool>& close,
          std::atomic<bool>& kept_pixels, std::atomic<int>& fallbacks)
      : app_(std::move(app)), loaded_(loaded), close_(close), kept_pixels_(kept_pixels), fallbacks_(fallbacks) {}
  ~Scripts() override {
    app_.reset();
    ui::widgets::image::clear();
  }
  bool before_frame(float pixel_scale) override { return app_->before_frame(pixel_scale); }
  bool redraw_wanted() override { return app_->redraw_wanted(); }
  void ui() override {
    ui::state::State& s = app_->state();
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas->TexPixelsAlpha8 || atlas->TexPixelsRGBA32) kept_pixels_ = true;
    if (open_dialog && !opened_) {
      s.push_log(ui::events::LogLevel::Info, "Installed שלום Reverb into /home/Ωmega/Плагины");
      s.settings_open = true;
      opened_ = true;
    }
    app_->draw();
    if (!loaded_ && s.signed_in && s.entries.size() >= 4 && s.busy == ui::state::kIdle && !app_->redraw_wanted() &&
        ++settled_ > 2) {
      // A frame after the texts arrived draws every letter with a glyph of its own.
      int missing = 0;
      for (const char* text : {"Звуковой процессор", "Ωmega", "שלום", "مرحبا"}) {
        for (const char* at = text; *at;) {
          unsigned c = 0;
          at += ImTextCharFromUtf8(&c, at, nullptr);
          if (c != ' ' && !ui::fonts::get(ui::fonts::kSemibold, 16)->FindGlyphNoFallback(static_cast<ImWchar>(c))) {
            ++missing;
          }
        }
      }
      fallbacks_ = missing;
      loaded_ = true;
    }
    if (close_) window::close();
  }
  std::atomic<bool> open_dialog{false};

 private:
  std::unique_ptr<ui::app::ManagerApp> app_;
  std::atomic<bool>& loaded_;
  std::atomic<bool>& close_;
  std::atomic<bool>& kept_pixels_;
  std::atomic<int>& fallbacks_;
  bool opened_ = false;
  int settled_ = 0;
};

TEST(CatalogueOnScreen, TextInEveryScriptTheFontsCarry) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/import") || !fs::exists("/usr/bin/xdotool")) {
    GTEST_SKIP() << "Xvfb, ImageMagick or xdotool missing";
  }
  testing::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not start";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  testing::ReleaseSite site;
  const std::string zip = testing::make_zip({{.name = "A.clap/Contents/version", .data = "clap"}});
  site.publish({
      {.card_id = "zvuk", .title = "Звуковой процессор", .version = "1.0", .name = "zvuk.zip", .bytes = zip},
      {.card_id = "omega", .title = "Ωmega Delay", .version = "2.0", .name = "omega.zip", .bytes = zip},
      {.card_id = "shalom", .title = "שלום Reverb", .version = "1.2", .name = "shalom.zip", .bytes = zip},
      {.card_id = "marhaba", .title = "مرحبا Chorus", .version = "0.9", .name = "marhaba.zip", .bytes = zip},
  });
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  auto store = std::make_shared<testing::MemoryTokenStore>();
  store->set("device-default", tokens::SessionCredential{"tok-1", std::nullopt, std::nullopt}.encode());
  settings::Settings settings;
  settings.clap = {tmp.path() / "Ωmega" / "Плагины", true};
  settings.vst3 = {std::nullopt, false};
  auto controller = std::make_unique<controller::Controller>(site.config(), data, store, [](std::string_view) {}, settings);

  std::atomic<bool> loaded{false}, close{false}, kept_pixels{false};
  std::atomic<int> fallbacks{-1};
  std::atomic<Scripts*> scripts_app{nullptr};
  Shot catalogue, full, minimum;
  std::thread checker([&] {
    // A loaded machine (sanitizers, every script's glyphs) may take a while.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!loaded && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (loaded) {
      Scripts* scripts = scripts_app.load();
      std::string id = run(x.display(), {"/usr/bin/xdotool", "search", "--name", "Ostrel Manager"});
      id = id.substr(0, id.find('\n'));
      run(x.display(), {"/usr/bin/xdotool", "mousemove", "1590", "990"});
      window::waker()();
      std::this_thread::sleep_for(700ms);
      catalogue = capture_drawn(x.display(), id, shot_path("scripts-catalogue-1280x800"));
      scripts->open_dialog = true;
      await_frames();
      std::this_thread::sleep_for(700ms);
      full = capture(x.display(), id, shot_path("scripts-settings-1280x800"));
      run(x.display(), {"/usr/bin/xdotool", "windowsize", id, "960", "600"});
      std::this_thread::sleep_for(700ms);
      await_frames();
      std::this_thread::sleep_for(500ms);
      minimum = capture(x.display(), id, shot_path("scripts-settings-960x600"));
    }
    close = true;
    window::waker()();
  });
  window::Options options;
  options.app_name = options.title = "Ostrel Manager";
  options.app_id = "ostrel-manager";
  options.width = 1280;
  options.height = 800;
  options.min_width = 960;
  options.min_height = 600;
  options.decorated = false;
  auto ran = run_window(options, [&]() -> std::unique_ptr<window::App> {
    auto app = std::make_unique<Scripts>(ui::app::ManagerApp::create(std::move(controller)), loaded, close,
                                         kept_pixels, fallbacks);
    scripts_app = app.get();
    return app;
  });
  checker.join();
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_TRUE(loaded) << "the catalogue never arrived";
  EXPECT_EQ(fallbacks, 0);
  EXPECT_FALSE(kept_pixels);
  EXPECT_EQ(catalogue.image.width, 1280);
  EXPECT_EQ(full.image.width, 1280);
  EXPECT_EQ(minimum.image.width, 960);
}

TEST(LoginOnScreen, FormAtTheDefaultSize) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/import") || !fs::exists("/usr/bin/xdotool")) {
    GTEST_SKIP() << "Xvfb, ImageMagick or xdotool missing";
  }
  testing::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not start";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  testing::ReleaseSite site;
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "data");
  auto controller = std::make_unique<controller::Controller>(site.config(), tmp.path() / "data",
                                                 std::make_shared<testing::MemoryTokenStore>(),
                                                 [](std::string_view) {}, settings::Settings{});
  std::atomic<bool> loaded{false}, close{false};
  Shot shot;
  std::thread checker([&] {
    // A loaded machine (sanitizers, every script's glyphs) may take a while.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!loaded && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (loaded) {
      std::string id = run(x.display(), {"/usr/bin/xdotool", "search", "--name", "Ostrel Manager"});
      id = id.substr(0, id.find('\n'));
      run(x.display(), {"/usr/bin/xdotool", "mousemove", "1590", "990"});
      window::waker()();
      std::this_thread::sleep_for(700ms);
      shot = capture(x.display(), id, shot_path("sign-in-form"));
    }
    close = true;
    window::waker()();
  });
  window::Options options;
  options.app_name = options.title = "Ostrel Manager";
  options.width = 1280;
  options.height = 800;
  options.decorated = false;
  auto ran = run_window(options, [&]() -> std::unique_ptr<window::App> {
    return std::make_unique<Watched>(
        ui::app::ManagerApp::create(std::move(controller)),
        [](const ui::state::State& s) { return !s.signed_in && s.busy == ui::state::kIdle; }, loaded, close);
  });
  checker.join();
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_EQ(shot.image.width, 1280);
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

}  // namespace
}  // namespace ostrel
