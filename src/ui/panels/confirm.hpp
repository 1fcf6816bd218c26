#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/events.hpp"

// The two dialogs between the user and a job: the confirmation of a parked
// job, and the wait while a host application holds a product's files.
namespace ostrel::ui::panels::confirm {

using events::Action;
using events::Job;
using events::JobKind;

inline constexpr std::string_view kBlockedHint = "Close it to continue. This window carries on by itself.";

std::string_view verb(JobKind kind);
// The title, with the version when it is not the current one or the old copy stays.
std::string subject(const Job& job);
// "{verb} {subject}?"
std::string heading(const Job& job);
// "{title} is open"
std::string blocked_heading(std::string_view title);

// The parked job's confirmation; Escape or a click outside dismisses it.
std::vector<Action> show(const Job& job);
// Left only through "Cancel", which may be clicked again while the job has
// not yet seen it.
std::vector<Action> blocked(std::string_view title, std::string_view reason);

}  // namespace ostrel::ui::panels::confirm
