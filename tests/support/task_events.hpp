#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ui/tasks/runner.hpp"

namespace ostrel::testing {

// One line per event, for tables of event sequences:
// "Session(false)", "Log(error: Sign in first.)", "Finished(4)", ...
std::string describe(const ui::events::TaskEvent& event);

// Everything queued now.
std::vector<std::string> drain(ui::tasks::runner::Receiver& events);

// Events until `Finished` of any kind (included) or `Polled` arrives, or the time runs out.
std::vector<std::string> drain_until_end(ui::tasks::runner::Receiver& events,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs each job's body at once on the caller's thread.
std::expected<void, std::string> run_inline(std::function<void()> body);

}  // namespace ostrel::testing
