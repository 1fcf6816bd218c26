// The application's own window, signed out, waiting for a browser sign-in:
// the sign-in view's 16-point spinner turning under the title bar on the
// felt, drawn by the shell's frame loop and nothing else. The side of
// bench/window_spinner_bench that is ours; a program of its own so that it
// is measured as the Manager is. No job runs and nothing is ever sent.
#include <cstdio>
#include <memory>

#include "environment.hpp"
#include "ui/app.hpp"
#include "ui/state.hpp"
#include "window.hpp"

namespace {

using namespace ostrel;

// The frames as the application draws them, with the wait for the browser
// kept on screen.
class Waiting final : public window::App {
 public:
  explicit Waiting(std::unique_ptr<ui::app::ManagerApp> app) : app_(std::move(app)) {
    app_->state().startup_error.reset();
    app_->state().busy = 1;  // the browser sign-in's wait, without its job
  }
  bool before_frame(float pixel_scale) override { return app_->before_frame(pixel_scale); }
  bool redraw_wanted() override { return app_->redraw_wanted(); }
  void ui() override { app_->draw(); }

 private:
  std::unique_ptr<ui::app::ManagerApp> app_;
};

}  // namespace

int main(int argc, char** argv) {
  environment::capture(argc, argv);
  auto ran = window::run(ui::app::window_options(), []() -> std::unique_ptr<window::App> {
    // Without a controller there is no job runner: nothing can start.
    return std::make_unique<Waiting>(ui::app::ManagerApp::create(std::unexpected(Error::local("no runner"))));
  });
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().message.c_str());
    return 1;
  }
  return 0;
}
