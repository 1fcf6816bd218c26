#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::daw::metadata {

// The text of the first <string> after <key>{key}</key>, trimmed: enough to
// read a version from a property list the reader refused.
std::optional<std::string> plist_string(std::string_view text, std::string_view key);

}  // namespace ostrel::daw::metadata
