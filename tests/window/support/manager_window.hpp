#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

// tests/window/programs/manager_window on a test display, for the tests
// that look at the application's window from outside.
namespace ostrel::testing {

// The line manager_window writes over its report after each frame.
struct WindowReport {
  unsigned long long frames = 0;
  int ready = 0, fallbacks = -1, kept_pixels = 0;
  std::size_t log = 0, installed = 0;
  unsigned long long keys = 0;  // presses given to the toolkit, modifiers aside
  int busy = 255;               // the kind of job that runs; 255 for none
  int width = 0, height = 0;    // the size in points the frame was drawn at
  std::string user;             // the sign-in form's user name
};

class ManagerWindow {
 public:
  // Starts `program` (manager_window) on `display`, off the session bus,
  // with `home` as its home and its report at home/"report", and `args`
  // after the report; waits up to 90 s until its view has arrived, waking
  // it for frames. Nothing, with `why` said, when it never did. `env`
  // ("NAME=value") is added to its environment, or replaces a variable of
  // the same name (a session bus to be on).
  static std::optional<ManagerWindow> start(const std::string& program, const std::string& display,
                                            const std::filesystem::path& home, const std::vector<std::string>& args,
                                            std::string& why, const std::vector<std::string>& env = {});

  // None yet before the first frame; a line read while it is rewritten is
  // read again.
  WindowReport report() const;
  bool running();
  // Asks the window for a frame: an idle window draws none unwoken.
  void wake() const;
  // Wakes the window until it has drawn two more frames, for at most 10 s:
  // a view that needs new font sizes is drawn after a rebuild, which a slow
  // (sanitized, loaded) machine may take a while over.
  void await_frames() const;
  process::Child& child() { return child_; }

 private:
  ManagerWindow(process::Child child, std::filesystem::path report)
      : child_(std::move(child)), report_(std::move(report)) {}
  process::Child child_;
  std::filesystem::path report_;
};

// A test of the window on a private X server of its own, through the keys,
// the pointer and the window's report.
struct ManagerWindowTest : ::testing::Test {
  Xvfb x;
  TempDir tmp;
  std::optional<ManagerWindow> app;  // killed and reaped when dropped
  std::string id;                    // the window's, "0x..."

  // Starts the window on tmp/"data" and tmp/"clap" with `args` and `env`
  // as `ManagerWindow::start` takes them, and waits until its view has
  // arrived and it is shown; the pointer then lies away from every control.
  void start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {});
  void xdotool(std::vector<std::string> args) const;
  // Waits up to `wait` for the report to say so, waking the window for
  // frames meanwhile unless `wake` is false; no longer once it has ended.
  bool until(const std::function<bool(const WindowReport&)>& holds, std::chrono::milliseconds wait, bool wake = true);
};

}  // namespace ostrel::testing
