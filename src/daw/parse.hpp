#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::daw::parse {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  bool operator==(const Version&) const = default;
};

// The first version number in a name or version text, skipping architecture
// tokens ("x86_64", "arm64", ...) and digit runs right after an "x"; year
// versions lose 2000 ("2024.1" is 24.1).
std::optional<Version> version(std::string_view text);

}  // namespace ostrel::daw::parse
