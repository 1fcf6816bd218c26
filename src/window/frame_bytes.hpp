#pragma once

#include <imgui.h>

#include <cstddef>
#include <vector>

// A frame's draw data as bytes: two frames that give the same bytes give the
// same pixels, so a frame that matches what the screen shows need not be
// rasterised again. Most pointer motion changes nothing on the screen, and
// rasterising is where a software renderer spends its time.
namespace ostrel::window::frame_bytes {

class Screen {
 public:
  // Takes the bytes of the frame just built; true when they differ from
  // those of the frame shown last.
  bool take(const ImDrawData& data);
  // The frame taken last is now on the screen.
  void mark_shown() { shown_.swap(drawn_); }
  // The bytes of the frame on the screen.
  std::size_t shown_size() const { return shown_.size(); }

 private:
  std::vector<unsigned char> drawn_, shown_;
};

}  // namespace ostrel::window::frame_bytes
