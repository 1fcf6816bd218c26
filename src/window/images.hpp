#pragma once

#include <span>
#include <string_view>

#include "error.hpp"
#include "window.hpp"

// Images from bytes held in memory: PNG through stb_image, SVG through librsvg.
namespace ostrel::window::images {

// Straight-alpha RGBA pixels of a PNG file.
Result<Image> decode_png(std::span<const std::uint8_t> bytes);

// The SVG document rendered to exactly width x height pixels (the whole
// drawing scaled to fit), straight-alpha RGBA. The first call loads the SVG
// library (svg_library); without it every call fails with why.
Result<Image> render_svg(std::string_view svg, int width, int height);

}  // namespace ostrel::window::images
