#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "installed_app.hpp"
#include "platform/json_fwd.hpp"

namespace ostrel::registry {

inline constexpr const char* kFileName = "installed.json";

// "installed.json" in `data_dir`; a missing file is the empty list. A record
// that does not read is never skipped or repaired: the read fails.
Result<std::vector<installed_app::InstalledApp>> load_checked(const std::filesystem::path& data_dir);
// The records in the bytes of an "installed.json", checked the same way.
Result<std::vector<installed_app::InstalledApp>> from_text(std::string_view text);

// Rewrites "installed.json" durably with the records in list order.
Result<void> save(const std::filesystem::path& data_dir, const std::vector<installed_app::InstalledApp>& records);

std::optional<installed_app::InstalledApp> record_from_value(const json::Value& value);
std::optional<installed_app::Placed> placed_from_value(const json::Value& value);
const char* default_channel();
std::vector<json::Value> records_to_values(const std::vector<installed_app::InstalledApp>& records);
json::Value placed_to_value(const installed_app::Placed& placed);

}  // namespace ostrel::registry
