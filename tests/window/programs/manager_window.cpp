// The application's window against a release website of its own, for the
// tests that look at its views on a real display. The website publishes the
// releases given, the data folder holds the records given, and the token
// store a sign-in when asked for.
//
// After each frame it writes one line over the report file: "FRAMES READY
// FALLBACKS KEPT LOG INSTALLED KEYS BUSY WIDTH HEIGHT USER", the frames drawn so far; 1 once
// the view has arrived (signed in with every release, or signed out) and a
// few frames have shown it; how many characters of the --glyphs texts no
// embedded font carries, counted then (-1 before); 1 if the font atlas ever
// kept its pixels once uploaded; the lines in the log; the products
// installed; the presses of keys other than modifiers the toolkit has been
// given; the kind of job that runs (255 for none); the size in points the
// frame was drawn at; and the sign-in form's user name, in brackets. SIGUSR1 wakes the window for a
// frame. F5 stands in for a user opening the settings, with the --log line in
// the log. With --slow-manifest and --slow-download the website answers for
// the manifest, or each download, that many milliseconds late. With --typed,
// the CLAP folder field's text is written over that file whenever it changes.
// With --flips, how often the settings' switches have flipped, CLAP and
// VST3 together, is written over that file whenever one flips.
//
// Runs until killed: the graphics driver's compiler keeps memory that no leak
// check can put a name to.
//
// Usage: manager_window REPORT DATA_FOLDER CLAP_FOLDER [--signed-in]
//          [--release CARD TITLE VERSION CHANNEL]... [--installed KEY VERSION]...
//          [--glyphs TEXT]... [--log TEXT] [--slow-manifest MS] [--slow-download MS]
//          [--typed FILE] [--flips FILE]
#include <SDL.h>
#include <curl/curl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller.hpp"
#include "environment.hpp"
#include "registry.hpp"
#include "settings.hpp"
#include "support/archive_builders.hpp"
#include "support/lsof.hpp"
#include "support/memory_token_store.hpp"
#include "support/release_site.hpp"
#include "support/test_ca.hpp"
#include "support/test_website.hpp"
#include "tokens.hpp"
#include "ui/app.hpp"
#include "ui/fonts.hpp"
#include "ui/widgets/image.hpp"
#include "window.hpp"

namespace {

using namespace ostrel;

struct Wanted {
  const char* report = nullptr;
  std::filesystem::path data, clap;
  bool signed_in = false;
  std::vector<testing::Published> releases;
  std::vector<installed_app::InstalledApp> installed;
  std::vector<std::string> glyphs;
  std::string log;
  int slow_manifest_ms = 0;
  int slow_download_ms = 0;
  const char* typed = nullptr;
  const char* flips = nullptr;
};

std::optional<Wanted> parse(int argc, char** argv) {
  if (argc < 4) return std::nullopt;
  Wanted w{argv[1], argv[2], argv[3]};
  const std::string zip = testing::make_zip({{.name = "A.clap/Contents/version", .data = "clap"}});
  for (int i = 4; i < argc; ++i) {
    const std::string flag = argv[i];
    const int left = argc - i - 1;
    if (flag == "--signed-in") {
      w.signed_in = true;
    } else if (flag == "--release" && left >= 4) {
      w.releases.push_back({.card_id = argv[i + 1],
                            .title = argv[i + 2],
                            .version = argv[i + 3],
                            .name = std::string(argv[i + 1]) + ".zip",
                            .bytes = zip,
                            .channel = argv[i + 4]});
      i += 4;
    } else if (flag == "--installed" && left >= 2) {
      installed_app::InstalledApp app;
      app.key = app.name = argv[i + 1];
      app.version = argv[i + 2];
      w.installed.push_back(std::move(app));
      i += 2;
    } else if (flag == "--glyphs" && left >= 1) {
      w.glyphs.emplace_back(argv[++i]);
    } else if (flag == "--log" && left >= 1) {
      w.log = argv[++i];
    } else if (flag == "--typed" && left >= 1) {
      w.typed = argv[++i];
    } else if (flag == "--flips" && left >= 1) {
      w.flips = argv[++i];
    } else if (flag == "--slow-manifest" && left >= 1) {
      w.slow_manifest_ms = std::atoi(argv[++i]);
    } else if (flag == "--slow-download" && left >= 1) {
      w.slow_download_ms = std::atoi(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  return w;
}

// The file at `path` opened to be written over; -1, said on the standard
// error, when it cannot be.
int open_output(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
  return fd;
}

class Watched final : public window::App {
 public:
  Watched(std::unique_ptr<ui::app::ManagerApp> app, const Wanted& wanted, int report, int typed, int flips)
      : app_(std::move(app)), wanted_(wanted), report_(report), typed_(typed), flips_(flips) {}
  // Textures belong to this window's graphics context: none may outlive it.
  ~Watched() override {
    app_.reset();
    ui::widgets::image::clear();
  }
  bool before_frame(float pixel_scale) override { return app_->before_frame(pixel_scale); }
  bool redraw_wanted() override { return app_->redraw_wanted(); }
  void ui() override {
    ui::state::State& s = app_->state();
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas->TexPixelsAlpha8 || atlas->TexPixelsRGBA32) kept_pixels_ = true;
    if (ImGui::IsKeyPressed(SDL_SCANCODE_F5, false)) {
      s.push_log(ui::events::LogLevel::Info, wanted_.log);
      s.settings_open = true;
    }
    // A frame is given at most one press of a key: each down that is new
    // in this frame is one press.
    const ImGuiIO& io = ImGui::GetIO();
    for (int key = 0; key < IM_ARRAYSIZE(io.KeysDown); ++key) {
      const bool modifier = key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI;
      if (!modifier && io.KeysDown[key] && io.KeysDownDuration[key] == 0.0f) ++keys_;
    }
    app_->draw();
    // Only a frame that is shown: one drawn again for new glyphs is not.
    const bool arrived = wanted_.signed_in
                             ? s.signed_in && s.entries.size() > wanted_.releases.size()  // and the Manager's own
                             : !s.signed_in;
    if (fallbacks_ < 0 && arrived && s.busy == ui::state::kIdle && !app_->redraw_wanted() && ++settled_ > 2) {
      fallbacks_ = missing_glyphs();
    }
    std::size_t installed = 0;
    for (const auto& entry : s.entries) installed += entry.installed && !entry.is_manager ? 1 : 0;
    // One length every time, so that each line covers the last.
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%12" PRIu64 " %d %6d %d %4zu %4zu %8llu %3d %5d %5d [%-32.32s]\n",
                                window::frames_drawn(), fallbacks_ >= 0, fallbacks_, kept_pixels_, s.log.size(),
                                installed, keys_, int{s.busy}, static_cast<int>(io.DisplaySize.x),
                                static_cast<int>(io.DisplaySize.y), s.username.c_str());
    (void)::pwrite(report_, line, static_cast<std::size_t>(n), 0);
    if (typed_ >= 0 && s.clap_text != typed_text_) {
      typed_text_ = s.clap_text;
      if (::ftruncate(typed_, 0) == 0) (void)::pwrite(typed_, typed_text_.data(), typed_text_.size(), 0);
    }
    // A frame takes at most one press or release of a button: a click
    // flips the switch in a frame of its own.
    const std::array<bool, 3> switches = {s.settings.clap.enabled, s.settings.vst3.enabled, s.settings.vst3_auto};
    if (flips_ >= 0 && switches != switches_) {
      ++switch_flips_;
      switches_ = switches;
      const std::string count = std::to_string(switch_flips_) + "\n";
      (void)::pwrite(flips_, count.data(), count.size(), 0);
    }
  }

 private:
  int missing_glyphs() const {
    int missing = 0;
    for (const std::string& text : wanted_.glyphs) {
      for (const char* at = text.c_str(); *at;) {
        unsigned c = 0;
        at += ImTextCharFromUtf8(&c, at, nullptr);
        if (c != ' ' && !ui::fonts::get(ui::fonts::kSemibold, 16)->FindGlyphNoFallback(static_cast<ImWchar>(c))) {
          ++missing;
        }
      }
    }
    return missing;
  }
  std::unique_ptr<ui::app::ManagerApp> app_;
  const Wanted& wanted_;
  int report_;
  int typed_;
  int flips_;
  std::string typed_text_;
  std::array<bool, 3> switches_ = {true, false, true};  // as the window starts
  int switch_flips_ = 0;
  unsigned long long keys_ = 0;
  bool kept_pixels_ = false;
  int fallbacks_ = -1, settled_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Taken by the thread below alone: blocked before any thread starts.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &wake, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::clear_proxy_environment();
  testing::answer_lsof_with_none();
  environment::capture(argc, argv);
  testing::trust_test_ca();
  const auto wanted = parse(argc, argv);
  if (!wanted) {
    std::fprintf(stderr,
                 "usage: manager_window REPORT DATA_FOLDER CLAP_FOLDER [--signed-in] [--release CARD TITLE VERSION "
                 "CHANNEL]... [--installed KEY VERSION]... [--glyphs TEXT]... [--log TEXT] [--slow-manifest MS] "
                 "[--slow-download MS] [--typed FILE] [--flips FILE]\n");
    return 2;
  }
  const int report = open_output(wanted->report);
  if (report < 0) return 1;
  const int typed = wanted->typed ? open_output(wanted->typed) : -1;
  if (wanted->typed && typed < 0) return 1;
  const int flips = wanted->flips ? open_output(wanted->flips) : -1;
  if (wanted->flips && flips < 0) return 1;
  testing::ReleaseSite site;
  site.publish(wanted->releases);
  site.slow_manifest(std::chrono::milliseconds(wanted->slow_manifest_ms));
  site.slow_downloads(std::chrono::milliseconds(wanted->slow_download_ms));
  if (!wanted->installed.empty()) {
    if (auto saved = registry::save(wanted->data, wanted->installed); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      return 1;
    }
  }
  auto store = std::make_shared<testing::MemoryTokenStore>();
  if (wanted->signed_in) {
    store->set("device-default", tokens::SessionCredential{"tok-1", std::nullopt, std::nullopt}.encode());
  }
  settings::Settings settings;
  settings.clap = {wanted->clap, true};
  settings.vst3 = {std::nullopt, false};
  std::thread([wake] {
    try {
      int signal = 0;
      while (::sigwait(&wake, &signal) == 0) window::waker()();
    } catch (...) {
      std::fprintf(stderr, "the waking thread stopped\n");
    }
  }).detach();
  auto ran = window::run(ui::app::window_options(), [&]() -> std::unique_ptr<window::App> {
    auto controller = std::make_unique<controller::Controller>(
        site.config(), wanted->data, store, [](std::string_view) {}, settings);
    return std::make_unique<Watched>(ui::app::ManagerApp::create(std::move(controller)), *wanted, report, typed, flips);
  });
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().message.c_str());
    return 1;
  }
  return 0;
}
