/*
 * Drives a dialog frame by frame on a Headless context, concatenating the actions each draw
 * returns and keeping the widget nodes the kit recorded in the latest frame. Input helpers change
 * the IO state between single frames, and lookups see only what the most recent frame drew.
 */
#include "support/dialog_driver.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::testing {

namespace kit = ui::widgets::kit;

DialogDriver::DialogDriver(std::function<Actions()> draw) : draw_(std::move(draw)) {}

DialogDriver::Actions DialogDriver::frame() {
  Actions actions;
  // begin_frame comes before drawing and the nodes are copied after it, so nodes_ matches this
  // draw; if bare_frame runs the body twice, the second pass's actions and nodes win.
  ui_.bare_frame([&] {
    kit::begin_frame();
    actions = draw_();
    nodes_ = kit::nodes();
  });
  return actions;
}

DialogDriver::Actions DialogDriver::run(int frames) {
  Actions all;
  for (int i = 0; i < frames; ++i) {
    for (auto& a : frame()) all.push_back(std::move(a));
  }
  return all;
}

DialogDriver::Actions DialogDriver::settle() { return run(3); }

std::optional<kit::Node> DialogDriver::find(kit::Role role, std::string_view label) const {
  for (const auto& n : nodes_) {
    // When labels repeat, the first node in draw order is returned.
    if (n.role == role && n.label == label) return n;
  }
  return std::nullopt;
}

bool DialogDriver::shows(std::string_view label) const {
  for (const auto& n : nodes_) {
    if (n.label == label) return true;
  }
  return false;
}

DialogDriver::Actions DialogDriver::click_at(ImVec2 at) {
  ui_.move(at);
  Actions all = run(1);
  ui_.press();
  for (auto& a : run(1)) all.push_back(std::move(a));
  ui_.release();
  for (auto& a : run(1)) all.push_back(std::move(a));
  return all;
}

DialogDriver::Actions DialogDriver::click(kit::Role role, std::string_view label) {
  const auto node = find(role, label);
  if (!node) {
    ADD_FAILURE() << "no widget " << label;
    return {};
  }
  // The click lands on the rectangle's midpoint, e.g. min (10,20) and max (50,40) give (30,30).
  return click_at(ImVec2((node->min.x + node->max.x) / 2, (node->min.y + node->max.y) / 2));
}

DialogDriver::Actions DialogDriver::key(ImGuiKey_ key, bool ctrl) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = ctrl;
  io.KeysDown[Headless::kKeyBase + key] = true;
  Actions all = run(1);
  io.KeysDown[Headless::kKeyBase + key] = false;
  for (auto& a : run(1)) all.push_back(std::move(a));
  // Ctrl stays set through the release frame and is cleared only afterwards, so both frames see
  // it.
  io.KeyCtrl = false;
  return all;
}

DialogDriver::Actions DialogDriver::type(std::string_view text) {
  ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
  // The text is queued in IO before the frames run, and the actions of both frames come back
  // together.
  return run(2);
}

}  // namespace ostrel::testing
