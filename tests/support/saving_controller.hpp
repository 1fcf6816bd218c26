#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "controller.hpp"

namespace ostrel::testing {

// A real controller whose DAW detection lets the user save other settings
// meanwhile, once, as a save from the window can while a job runs.
struct SavingWhileDetecting : controller::Controller {
  using controller::Controller::Controller;
  std::optional<settings::Settings> save;
  std::vector<daw::Evidence> daws() override {
    if (save) replace_settings(*std::exchange(save, std::nullopt));
    return {};
  }
};

}  // namespace ostrel::testing
