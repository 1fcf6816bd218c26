#pragma once

#include <imgui.h>

#include <functional>

// An ImGui context with the window's fonts and look, driven without a window:
// input goes in through its IO, each frame is drawn into draw lists only.
namespace ostrel::testing {

class Headless {
 public:
  Headless();
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // One frame inside a full-size window without padding; `body` draws.
  void frame(const std::function<void()>& body);
  // One frame without any window of ours (the body makes its own).
  void bare_frame(const std::function<void()>& body);

  // A press frame and a release frame of a key, each drawing `body`.
  void key(ImGuiKey_ key, const std::function<void()>& body);
  static constexpr int kKeyBase = 256;

  void move(ImVec2 to);
  void press();
  void release();
  // Moves there, then a press frame and a release frame, each drawing `body`.
  void click(ImVec2 at, const std::function<void()>& body);

  // The draw list of the window the last frame's body drew into.
  const ImDrawList* last_list() const { return last_list_; }

 private:
  ImGuiContext* context_ = nullptr;
  const ImDrawList* last_list_ = nullptr;
};

// Whether any vertex of the list has exactly this colour.
bool has_colour(const ImDrawList* list, ImU32 colour);
// Whether any vertex with this colour lies inside the rectangle.
bool has_colour_in(const ImDrawList* list, ImU32 colour, ImVec2 min, ImVec2 max);

}  // namespace ostrel::testing
