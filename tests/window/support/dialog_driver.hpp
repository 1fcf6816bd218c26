#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "support/headless.hpp"
#include "ui/events.hpp"
#include "ui/widgets/kit.hpp"

namespace ostrel::testing {

// Drives one dialog headless: each frame draws it through `draw` and keeps
// what it appended; widgets are found by their accessibility record.
class DialogDriver {
 public:
  using Actions = std::vector<ui::events::Action>;
  explicit DialogDriver(std::function<Actions()> draw);

  // One frame; what the dialog appended in it.
  Actions frame();
  // A few frames, so that sizes and positions settle; everything appended.
  Actions settle();

  // The node of the last frame with this role and label.
  std::optional<ui::widgets::kit::Node> find(ui::widgets::kit::Role role, std::string_view label) const;
  bool shows(std::string_view label) const;

  // Moves there, presses and releases; everything appended meanwhile.
  Actions click_at(ImVec2 at);
  // Clicks the centre of the node; fails the test when there is none.
  Actions click(ui::widgets::kit::Role role, std::string_view label);
  // A press and a release of a key, with modifiers held.
  Actions key(ImGuiKey_ key, bool ctrl = false);
  // Types text into whatever has keyboard focus.
  Actions type(std::string_view text);

  Headless& ui() { return ui_; }

 private:
  Actions run(int frames);
  Headless ui_;
  std::function<Actions()> draw_;
  std::vector<ui::widgets::kit::Node> nodes_;
};

}  // namespace ostrel::testing
