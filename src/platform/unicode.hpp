#pragma once

#include <string>
#include <string_view>

namespace ostrel::unicode {

// Full Unicode lower-case mapping (e.g. "İ" becomes "i̇"), locale-independent.
std::string to_lower(std::string_view utf8);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without leading and trailing White_Space characters.
std::string_view trim(std::string_view utf8);

bool is_utf8(std::string_view bytes);

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace ostrel::unicode
