#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "error.hpp"
#include "window/a11y_tree.hpp"

// Publishes the window's accessibility tree over AT-SPI, so screen readers
// can read it. Everything here runs on the UI thread; a helper thread only
// watches the bus connection and wakes the frame loop when a request arrives.
namespace ostrel::window::accessibility {

struct Options {
  std::string app_name;
  std::string window_title;
  // Runs the frame loop once so it calls pump(); called from the helper
  // thread. Answering a request needs no frame.
  std::function<void()> wake;
  // Asks for a frame; called on the UI thread when the first client asks.
  std::function<void()> repaint;
  // Where the window's content is on the screen now, in pixels; asked on the
  // UI thread for every question about a place, as the window may have moved
  // without a frame or without the toolkit hearing of it. Empty, or
  // answering nothing: the place the last frame handed over.
  std::function<std::optional<std::pair<int, int>>()> origin;
};

// Where the window sits on the screen (pixels; see Options::origin), its
// size (points), the pixels per point, and whether it has the keyboard.
struct Placement {
  int x = 0;
  int y = 0;
  float width = 0;
  float height = 0;
  float scale = 1.0f;
  bool active = false;
};

class Bridge {
 public:
  // Connects to the accessibility bus and registers the application. Fails
  // without a session bus or when another bridge exists in this process.
  static Result<std::unique_ptr<Bridge>> start(const Options& options);

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

  // Answers the requests that arrived since the last call. Costs one atomic
  // read when none did. Call it between frames.
  void pump();

  // Hands over the tree of the frame just drawn; it must stay unchanged until
  // the next call. Until a client first asks for the window's content the
  // bridge only keeps the pointer; afterwards it updates its objects and
  // tells the client what changed.
  void frame_done(const a11y_tree::Tree& tree, Placement placement);

  // Whether a client has asked for the window's content. Until then the
  // frame loop may record nothing and hand over an empty tree: the first
  // question then asks for a frame that records.
  bool listening() const;

  struct Impl;

 private:
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::window::accessibility
