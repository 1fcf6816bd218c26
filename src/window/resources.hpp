#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Files compiled into the program: the fonts, the logos and the icon.
namespace ostrel::window::resources {

// The bytes of an embedded file; empty for an unknown name.
std::span<const std::uint8_t> get(std::string_view name);

}  // namespace ostrel::window::resources
