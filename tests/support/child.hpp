#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace ostrel::testing {

// The child's wait status once it ends, or nullopt when it is still running
// after `bound`: it is then killed (its process group too, when it leads
// one) and reaped, so no test waits on a child for ever.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(60));

// Sends `signal` to the one process `pid`, and to nothing when `pid` names
// none: a child already reaped reports -1, and kill(-1, …) as root would
// reach every process on the machine. False when nothing was sent.
bool signal_process(pid_t pid, int signal);

// Of the process's threads named `name`, as /proc shows them: the voluntary
// sleeps so far, each ended by a wake-up; and the processor time used so
// far, in clock ticks (a thread that polls without end never sleeps, so it
// counts no wake-ups, only time).
long thread_wakeups(pid_t pid, const std::string& name);
long thread_ticks(pid_t pid, const std::string& name);

}  // namespace ostrel::testing
