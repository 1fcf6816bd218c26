#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ui/widgets/kit.hpp"

// Images given as bytes (SVG or PNG), each made into a texture once per
// address and reused on every later frame.
namespace ostrel::ui::widgets::image {

// The texture for an address; null without a graphics context or for bytes
// that are no image. SVG is rasterised at `pixels` (for PNG it is ignored).
ImTextureID texture(std::string_view address, std::span<const std::uint8_t> bytes, ImVec2 pixels);

// Places the image at `size` points, tinted (white keeps its colours), and
// records it for accessibility with its alternative text.
void show(std::string_view address, std::span<const std::uint8_t> bytes, ImVec2 size, ImU32 tint,
          std::string_view alt_text);

// Forgets every texture (before the graphics context goes).
void clear();

}  // namespace ostrel::ui::widgets::image
