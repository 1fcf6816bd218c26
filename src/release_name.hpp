#pragma once

#include <string_view>

namespace ostrel::release_name {

// A name that stays one ordinary file wherever it is staged: no separators,
// no control characters, no trailing space or dot, no reserved device name.
bool is_plain_file_name(std::string_view name);

}  // namespace ostrel::release_name
