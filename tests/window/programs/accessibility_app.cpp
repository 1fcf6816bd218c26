// The application's own window and views, signed out, over a throw-away data
// folder and an in-memory token store. Signing in and a parked job need the
// website, so two keys stand in for them: F2 signs in to a catalogue of two
// products, F3 parks the removal of the second for confirmation.
#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "config.hpp"
#include "controller.hpp"
#include "environment.hpp"
#include "support/memory_token_store.hpp"
#include "ui/app.hpp"
#include "window.hpp"

namespace {

using namespace ostrel;

catalog::Entry entry(std::string key, std::string title) {
  catalog::Entry e;
  e.key = std::move(key);
  e.title = std::move(title);
  e.current.title = e.title;
  e.current.version = "1.0.0";
  e.releases = {e.current};
  return e;
}

class Driven final : public window::App {
 public:
  explicit Driven(std::unique_ptr<ui::app::ManagerApp> app) : app_(std::move(app)) {}

  bool before_frame(float pixel_scale) override { return app_->before_frame(pixel_scale); }
  bool redraw_wanted() override { return app_->redraw_wanted(); }
  void ui() override {
    ui::state::State& state = app_->state();
    if (ImGui::IsKeyPressed(SDL_SCANCODE_F2, false)) {
      state.signed_in = true;
      state.entries = {entry("aurora", "Aurora Reverb"), entry("basalt", "Basalt Comp")};
    }
    if (ImGui::IsKeyPressed(SDL_SCANCODE_F3, false) && state.entries.size() == 2) {
      ui::events::Job job;
      job.entry = state.entries[1];
      job.release = job.entry.current;
      job.kind = ui::events::JobKind::Uninstall;
      state.pending = job;
    }
    app_->draw();
  }

 private:
  std::unique_ptr<ui::app::ManagerApp> app_;
};

}  // namespace

int main(int argc, char** argv) {
  environment::capture(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: accessibility_app DATA_FOLDER\n");
    return 2;
  }
  auto config = config::compiled();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message.c_str());
    return 1;
  }
  auto ran = window::run(ui::app::window_options(), [&]() -> std::unique_ptr<window::App> {
    auto controller = std::make_unique<controller::Controller>(*config, std::filesystem::path(argv[1]),
                                                               std::make_shared<testing::MemoryTokenStore>(),
                                                               [](std::string_view) {});
    return std::make_unique<Driven>(ui::app::ManagerApp::create(std::move(controller)));
  });
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().message.c_str());
    return 1;
  }
  return 0;
}
