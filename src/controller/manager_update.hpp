#pragma once

#include <optional>
#include <vector>

#include "manifest.hpp"

namespace ostrel::controller::self_update {

inline constexpr const char* kManagerUpdateGone = "The Manager update is no longer available. Check for updates again.";

// The application's own package to install from a verified manifest: the
// first release of the "manager" entry's current version built for the
// platform and architecture of `wanted`, named "ostrel-manager-*.zip", and
// only when it is newer than the running version.
std::optional<manifest::Release> newer_manager_package(const std::vector<manifest::Release>& releases,
                                                       const manifest::Release& wanted);

}  // namespace ostrel::controller::self_update
