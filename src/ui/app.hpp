#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "controller.hpp"
#include "error.hpp"
#include "ui/events.hpp"
#include "ui/state.hpp"
#include "ui/tasks/runner.hpp"
#include "window.hpp"

namespace ostrel::ui::app {

// What `main` hands to the window: the controller, or the first failure.
using StartupResult = std::expected<std::unique_ptr<controller::Controller>, Error>;

inline constexpr std::chrono::seconds kPollInterval{1800};
inline constexpr std::chrono::seconds kToastLifetime{7};
inline constexpr std::chrono::seconds kToastStep{1};
inline constexpr float kTitleBarHeight = 48;

inline constexpr std::string_view kLaunchBlocked = "Launch blocked";
inline constexpr std::string_view kNothingToRetry =
    "Unverified files are never installed, so there is nothing to retry until this is fixed.";

class ManagerApp final : public window::App {
 public:
  using Clock = std::chrono::steady_clock;

  // Recovers what an interrupted install or update left, sets the look,
  // loads the settings and starts the start-up job; with a failure, only
  // the launch-blocked screen shows and nothing ever starts.
  static std::unique_ptr<ManagerApp> create(StartupResult startup);
  // Frees the images' textures while the graphics context still exists.
  ~ManagerApp() override;

  void ui() override { draw(); }
  // Builds the font sizes and characters the last frame asked for.
  bool before_frame(float pixel_scale) override;
  bool redraw_wanted() override;
  // One frame: fold the jobs' events, draw everything, act on what the user asked.
  void draw();
  // Hands the actions to the dispatcher in order; dropped without a runner.
  void dispatch_all(std::vector<events::Action> actions);

  state::State& state() { return state_; }
  bool has_runner() const { return runner_.has_value(); }
  // The monotonic clock the timers read; replaceable for tests.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  ManagerApp(state::State state, tasks::runner::Receiver receiver);

  state::State state_;
  window::Texture felt_;
  tasks::runner::Receiver receiver_;
  std::optional<tasks::runner::Runner> runner_;
  bool swept_ = false;  // the staging folder's leftovers
};

// The shell's creation callback: builds the application from the start-up result.
std::unique_ptr<window::App> create_app(StartupResult startup);

// The application's window: its names, its icon, its sizes, no decorations
// of the window manager's.
window::Options window_options();

// The screen of a failed start-up: the message inside a red frame, no button.
void launch_blocked_frame(std::string_view error);

}  // namespace ostrel::ui::app
