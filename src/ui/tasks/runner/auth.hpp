#pragma once

#include <string>

#include "ui/tasks/runner.hpp"

// The bodies of the three account jobs; they run on the job's thread with
// the job's copy of the runner.
namespace ostrel::ui::tasks::runner::auth {

void browser_sign_in(const Runner& runner, const events::CancelFlag& cancel);
void password_sign_in(const Runner& runner, const std::string& username, const std::string& password,
                      const std::string& one_time_code);
void sign_out(const Runner& runner);

}  // namespace ostrel::ui::tasks::runner::auth
