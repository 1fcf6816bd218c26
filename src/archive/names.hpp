#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive.hpp"

namespace ostrel::archive::names {

// The name's path components below the extraction folder, or why it is unsafe.
Result<std::vector<std::string>> check_name(std::string_view name, const ArchiveLimits& limits);

}  // namespace ostrel::archive::names
