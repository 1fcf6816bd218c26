#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::ascii {

// A-Z to a-z; every other byte, UTF-8 included, unchanged.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower(std::string_view text);

// Equal once both are ASCII lower-cased.
bool iequals(std::string_view a, std::string_view b);

// Two lower-case hexadecimal digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::ascii
