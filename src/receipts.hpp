#pragma once

#include <filesystem>
#include <vector>

#include "error.hpp"
#include "registry.hpp"

namespace ostrel::receipts {

inline constexpr const char* kFileName = "last-install.json";

// Rewrites "last-install.json" durably: what the change placed and the
// registry as it stands on disk right now. Refused while the registry does not read.
Result<void> save(const std::filesystem::path& data_dir, const std::vector<installed_app::Placed>& placed);

}  // namespace ostrel::receipts
