#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "window.hpp"

struct SDL_Window;

// A private X server for one test, and what the tests read from it.
namespace ostrel::testing {

class Xvfb {
 public:
  // Starts Xvfb on a free display with a screen of `size` pixels ("WxH",
  // 24-bit colour); `ok` tells.
  explicit Xvfb(const std::string& size = "1600x1000");
  // Ends the server as a user would, so that it removes its lock and socket.
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return child_.has_value(); }
  // ":N"
  const std::string& display() const { return display_; }
  // The server's process id; -1 when it never started.
  int pid() const { return child_ ? child_->pid() : -1; }

 private:
  std::optional<process::Child> child_;
  std::string display_;
};

// A window manager (openbox) on a display, managing windows once started
// (`ok` tells); ended when dropped.
class Openbox {
 public:
  Openbox(const std::string& display, const std::filesystem::path& home);
  ~Openbox();
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;
  bool ok() const { return child_.has_value(); }

 private:
  std::optional<process::Child> child_;
};

struct WindowInfo {
  std::string id;  // "0x..."
  std::string title;
  std::string wm_class;  // as xwininfo shows it: ("name" "class")
  int x = 0, y = 0, width = 0, height = 0;
};

// The top-level window titled `title`, waiting up to `wait` for it to appear.
std::optional<WindowInfo> find_window(const std::string& display, const std::string& title,
                                      std::chrono::milliseconds wait);
// Standard output of a program run on the display; nothing when it has not
// ended in two minutes (it is killed then).
std::string run_on(const std::string& display, const std::vector<std::string>& argv);
// The whole screen; kept as a PNG at `keep_as` when given.
window::Image screenshot(const std::string& display, const std::filesystem::path& keep_as = {});
// One window ("0x...") and what it covers.
window::Image screenshot_of(const std::string& display, const std::string& window,
                            const std::filesystem::path& keep_as = {});
// Writes a shot as a PNG for a person to look at.
void keep(const window::Image& image, const std::filesystem::path& path);
// Where the shot named `name` is kept as a PNG for a person to look at: in
// OSTREL_SCREENSHOT_DIR when it is set, else in the temporary folder.
std::filesystem::path shot_path(const std::string& name);

// One pixel of an image as 0xRRGGBB.
std::uint32_t pixel(const window::Image& image, int x, int y);
// Whether two colours differ by at most `tolerance` per channel.
bool near(std::uint32_t a, std::uint32_t b, int tolerance);
// Holds the lock of the connection the process's window reads its events
// through (SDL's), while `keep` says so and for
// `bound` at most: events sent meanwhile wait, and are then read at once.
void hold_window_connection(const std::function<bool()>& keep, std::chrono::milliseconds bound);

}  // namespace ostrel::testing
