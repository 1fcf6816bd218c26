#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace ostrel::testing {

// The child's wait status once it ends, or nullopt when it is still running
// after `bound`: it is then killed (its process group too, when it leads
// one) and reaped, so no test waits on a child for ever.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(60));

}  // namespace ostrel::testing
