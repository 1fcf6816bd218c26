#include "support/xvfb.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <stb/stb_image_write.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

namespace ostrel::testing {

namespace fs = std::filesystem;

Xvfb::Xvfb(const std::string& size) {
  // The server takes the first free display and names it on its standard
  // output once it takes connections, then closes that output; a lock or a
  // socket file a killed server left behind never passes for a live one.
  // Two servers starting at once can pick the same number: the one that
  // loses the display's lock ends at once, and is started again. It never
  // resets: a server resets when its last client leaves, and a client that
  // connects meanwhile (the application after a probe) finds no display.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt + std::rand() % 50));
    auto child = process::spawn({"/usr/bin/Xvfb",
                                 {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"},
                                 {"PATH=/usr/bin:/bin"},
                                 true,
                                 false});
    if (!child) return;
    const auto said = child->read_stdout_until(64, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    const std::string number = said ? said->substr(0, said->find('\n')) : std::string();
    // A server that named a display nobody can reach, or that another
    // server answers (one that started beside it took the socket), is
    // started again.
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
      if (Display* probe = XOpenDisplay((":" + number).c_str())) {
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool ours = ::getsockopt(XConnectionNumber(probe), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                          peer.pid == child->pid();
        XCloseDisplay(probe);
        if (ours) {
          child_.emplace(std::move(*child));
          display_ = ":" + number;
          break;
        }
      }
    }
    ::kill(child->pid(), SIGKILL);
    (void)child->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }
}

Xvfb::~Xvfb() {
  if (!child_ || child_->pid() <= 0) return;
  // Killed outright only when it has not ended in a few seconds.
  ::kill(child_->pid(), SIGTERM);
  (void)child_->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

Openbox::Openbox(const std::string& display, const fs::path& home) {
  auto started = process::spawn(
      {"/usr/bin/openbox", {}, {"DISPLAY=" + display, "HOME=" + home.string(), "PATH=/usr/bin:/bin"}, false, false});
  if (!started) return;
  child_ = std::move(*started);
  // Managing windows once it has claimed the screen.
  for (int i = 0; i < 100; ++i) {
    if (run_on(display, {"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
        std::string::npos) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Openbox::~Openbox() {
  if (!child_) return;
  child_->kill();
  (void)child_->wait();
}

std::string run_on(const std::string& display, const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  auto child = process::spawn({argv[0],
                               std::vector<std::string>(argv.begin() + 1, argv.end()),
                               {"DISPLAY=" + display, "PATH=/usr/bin:/bin", "HOME=/tmp", "LC_ALL=C.UTF-8"},
                               true,
                               false});
  if (!child) return {};
  // A tool asked about a window that is gone may wait for ever (import then
  // waits for a click): it is given two minutes, then ended.
  auto out = child->read_stdout_until(64u << 20, std::chrono::steady_clock::now() + std::chrono::minutes(2));
  if (!out) child->kill();
  (void)child->wait();
  return out ? *out : std::string();
}

std::optional<WindowInfo> find_window(const std::string& display, const std::string& title,
                                      std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  // 0x600006 "Ostrel Manager": ("ostrel-manager" "ostrel-manager")  1280x800+160+100  +160+100
  const std::regex line(R"re((0x[0-9a-f]+) "([^"]*)": (\([^)]*\))\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
  do {
    const std::string tree = run_on(display, {"/usr/bin/xwininfo", "-root", "-tree"});
    for (auto it = std::sregex_iterator(tree.begin(), tree.end(), line); it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      if (m[2] != title) continue;
      return WindowInfo{m[1], m[2], m[3], std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[4]), std::stoi(m[5])};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

window::Image screenshot(const std::string& display, const fs::path& keep_as) {
  return screenshot_of(display, "root", keep_as);
}

window::Image screenshot_of(const std::string& display, const std::string& window, const fs::path& keep_as) {
  // A netpbm picture, "P6 <width> <height> 255" and its RGB bytes: no
  // compression to make and undo on every shot.
  const std::string ppm = run_on(display, {"/usr/bin/import", "-window", window, "-depth", "8", "ppm:-"});
  std::istringstream header(ppm.substr(0, 64));
  std::string magic;
  int width = 0, height = 0, max = 0;
  header >> magic >> width >> height >> max;
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;
  if (!header || magic != "P6" || max != 255 || width <= 0 || height <= 0 ||
      ppm.size() - start < std::size_t(width) * std::size_t(height) * 3) {
    return {};
  }
  window::Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4)};
  for (std::size_t i = 0, n = std::size_t(width) * std::size_t(height); i < n; ++i) {
    std::memcpy(&image.rgba[i * 4], &ppm[start + i * 3], 3);
    image.rgba[i * 4 + 3] = 0xFF;
  }
  if (!keep_as.empty()) keep(image, keep_as);
  return image;
}

void keep(const window::Image& image, const fs::path& path) {
  // Only for a person to look at: the fastest compression does.
  stbi_write_png_compression_level = 1;
  stbi_write_force_png_filter = 0;
  stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4);
}

fs::path shot_path(const std::string& name) {
  const char* dir = std::getenv("OSTREL_SCREENSHOT_DIR");
  return fs::path(dir && *dir ? dir : fs::temp_directory_path().c_str()) / (name + ".png");
}

std::uint32_t pixel(const window::Image& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0xFFFFFFFFu;
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

void hold_window_connection(const std::function<bool()>& keep, std::chrono::milliseconds bound) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // The graphics context draws over a connection of its own: the window is
  // found by its id, the first SDL gave.
  SDL_Window* window = nullptr;
  for (std::uint32_t id = 0; id < 16 && !window; ++id) window = SDL_GetWindowFromID(id);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  const auto until = std::chrono::steady_clock::now() + bound;
  XLockDisplay(info.info.x11.display);
  while (keep() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  XUnlockDisplay(info.info.x11.display);
}

}  // namespace ostrel::testing
