#pragma once

#include <string_view>
#include <vector>

#include "catalog.hpp"
#include "config.hpp"

namespace ostrel::manager_entry {

inline constexpr std::string_view kTitle = "Ostrel Manager";
inline constexpr std::string_view kKey = "ostrel-manager";

// Makes the program's own entry present and first: the first entry titled
// "Ostrel Manager" in any ASCII case, or else a new one for the running
// version. The running program stands for that entry's installed copy.
void mark(std::vector<catalog::Entry>& entries, std::string_view running_version = config::kBuildVersion);

}  // namespace ostrel::manager_entry
