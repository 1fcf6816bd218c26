#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "installed_app.hpp"
#include "platform/json_fwd.hpp"

namespace ostrel {
namespace registry {

inline constexpr const char* kFileName = "installed.json";

// "installed.json" in `data_dir`; a missing file is the empty list. A record
// that does not read is never skipped or repaired: the read fails.
Result<std::vector<InstalledApp>> load_checked(const std::filesystem::path& data_dir);

// Rewrites "installed.json" durably with the records in list order.
Result<void> save(const std::filesystem::path& data_dir, const std::vector<InstalledApp>& records);

std::optional<InstalledApp> record_from_value(const json::Value& value);
std::optional<Placed> placed_from_value(const json::Value& value);
const char* default_channel();
std::vector<json::Value> records_to_values(const std::vector<InstalledApp>& records);
json::Value placed_to_value(const Placed& placed);

}  // namespace registry
}  // namespace ostrel
