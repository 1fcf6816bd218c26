#pragma once

#include <string_view>

#include "ui/events.hpp"
#include "ui/state.hpp"
#include "ui/tasks/runner.hpp"

// Carries out the user's actions on the UI thread: changes the state, or
// starts a job while none runs.
namespace ostrel::ui::tasks::dispatch {

void dispatch(const runner::Runner& runner, state::State& state, events::Action action);

// Marks the work job as running and starts it.
void start_job(const runner::Runner& runner, state::State& state, events::Job job);

// Whether two path texts name the same folder, component by component and
// without looking at the disk: repeated and trailing "/" and inner "."
// components do not count; ".." is kept; letter case matters.
bool same_folder(std::string_view a, std::string_view b);

}  // namespace ostrel::ui::tasks::dispatch
