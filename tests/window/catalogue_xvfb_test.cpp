#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "controller.hpp"
#include "platform/process.hpp"
#include "platform/window/images.hpp"
#include "platform/window/shell.hpp"
#include "registry.hpp"
#include "support/archive_builders.hpp"
#include "support/memory_token_store.hpp"
#include "support/release_site.hpp"
#include "support/temp_dir.hpp"
#include "tokens.hpp"
#include "ui/app.hpp"
#include "ui/panels/card.hpp"
#include "ui/panels/list.hpp"
#include "ui/theme.hpp"

// The catalogue on a real window under Xvfb, signed in to the test website:
// screenshots at the default and the minimum size, checked at chosen pixels.
namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace window = platform::window;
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

// A display of its own for the length of a test.
struct Display {
  std::string name;
  std::optional<process::Child> server;
  Display() {
    for (int n = 90 + static_cast<int>(::getpid() % 50); n < 200 && !server; ++n) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
        continue;
      }
      auto child = process::spawn({"/usr/bin/Xvfb", {":" + std::to_string(n), "-screen", "0", "1600x1000x24",
                                                     "-nolisten", "tcp"}, {}, false, false});
      if (!child) return;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      }
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        name = ":" + std::to_string(n);
        server = std::move(*child);
      }
    }
  }
  bool ok() const { return server.has_value(); }
};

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

Shot capture(const std::string& display, const std::string& window_id, const fs::path& path) {
  run(display, {"/usr/bin/import", "-window", window_id, path.string()});
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto image = window::images::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return Shot{image ? std::move(*image) : window::Image{}};
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

#define EXPECT_PIXEL(shot, x, y, colour, tolerance)                                                             \
  EXPECT_TRUE(near((shot).at(x, y), colour, tolerance))                                                          \
      << "at " << (x) << "," << (y) << ": " << std::hex << (shot).at(x, y) << " instead of " << (colour) << std::dec

// The application with a watch on it: tells when the catalogue has arrived
// and closes the window when asked.
class Watched : public window::App {
 public:
  Watched(std::unique_ptr<ui::app::ManagerApp> app, std::atomic<bool>& loaded, std::atomic<bool>& close)
      : app_(std::move(app)), loaded_(loaded), close_(close) {}
  void ui() override {
    app_->draw();
    const auto& s = app_->state();
    if (s.signed_in && s.entries.size() >= 5 && s.busy == ui::state::kIdle) loaded_ = true;
    if (close_) window::close();
  }

 private:
  std::unique_ptr<ui::app::ManagerApp> app_;
  std::atomic<bool>& loaded_;
  std::atomic<bool>& close_;
};

InstalledApp installed(std::string key, std::string version) {
  InstalledApp app;
  app.key = std::move(key);
  app.name = app.key;
  app.version = std::move(version);
  return app;
}

TEST(CatalogueOnScreen, DefaultAndMinimumSize) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/import") || !fs::exists("/usr/bin/xdotool")) {
    GTEST_SKIP() << "Xvfb, ImageMagick or xdotool missing";
  }
  Display x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not start";
  ::setenv("DISPLAY", x.name.c_str(), 1);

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
  Settings settings;
  settings.clap = {tmp.path() / "CLAP", true};
  settings.vst3 = {std::nullopt, false};
  auto controller = std::make_unique<Controller>(site.config(), data, store, [](std::string_view) {}, settings);

  std::atomic<bool> loaded{false}, close{false};
  Shot full, minimum;
  std::string window_id;
  std::thread checker([&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!loaded && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (loaded) {
      window_id = run(x.name, {"/usr/bin/xdotool", "search", "--name", "Ostrel Manager"});
      window_id = window_id.substr(0, window_id.find('\n'));
      // The pointer away from every card, so that none shows its hover.
      run(x.name, {"/usr/bin/xdotool", "mousemove", "1590", "990"});
      window::waker()();
      std::this_thread::sleep_for(700ms);
      full = capture(x.name, window_id, shot_path("catalogue-1280x800"));
      run(x.name, {"/usr/bin/xdotool", "windowsize", window_id, "960", "600"});
      std::this_thread::sleep_for(700ms);
      window::waker()();
      std::this_thread::sleep_for(500ms);
      minimum = capture(x.name, window_id, shot_path("catalogue-960x600"));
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
  auto ran = window::run(options, [&]() -> std::unique_ptr<window::App> {
    return std::make_unique<Watched>(ui::app::ManagerApp::create(std::move(controller)), loaded, close);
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
}

}  // namespace
}  // namespace ostrel
