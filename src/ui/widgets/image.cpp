/*
 * Turns image bytes into textures kept in one map keyed by address, so each address is decoded at
 * most once until clear empties the map. `show` works out a pixel size from the point size, asks
 * `texture` for the id, draws the image or an empty space of the same size, and records the place
 * for accessibility.
 */
#include "ui/widgets/image.hpp"

#include <cmath>
#include <map>
#include <string>

#include "window.hpp"
#include "window/images.hpp"

namespace ostrel::ui::widgets::image {
namespace {

std::map<std::string, window::Texture, std::less<>>& cache() {
  static std::map<std::string, window::Texture, std::less<>> c;
  return c;
}

}  // namespace

ImTextureID texture(std::string_view address, std::span<const std::uint8_t> bytes, ImVec2 pixels) {
  if (!window::has_graphics()) return nullptr;
  auto& c = cache();
  // A hit returns the stored id whatever `pixels` asks now, so an SVG keeps the raster of its
  // first request at that address.
  if (auto found = c.find(address); found != c.end()) return found->second.id();
  Result<window::Image> decoded = std::unexpected(Error::local("unknown image type"));
  // Any address not ending in ".svg" is read as PNG, so the error set above is always replaced.
  if (address.ends_with(".svg")) {
    decoded = window::images::render_svg(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                         static_cast<int>(std::ceil(pixels.x)), static_cast<int>(std::ceil(pixels.y)));
  } else {
    decoded = window::images::decode_png(bytes);
  }
  // A broken image is remembered as none, so it is not decoded again every frame.
  auto& slot = c[std::string(address)];
  if (decoded) slot = window::create_texture(*decoded, {.repeat = false, .linear = true});
  return slot.id();
}

void show(std::string_view address, std::span<const std::uint8_t> bytes, ImVec2 size, ImU32 tint,
          std::string_view alt_text) {
  const float scale = 1.0f / ImGui::GetIO().FontGlobalScale;  // pixels per point
  // With FontGlobalScale 0.5 the scale is 2, so a 32-point icon asks for 64 pixels and the SVG
  // stays sharp.
  ImTextureID id = texture(address, bytes, ImVec2(size.x * scale, size.y * scale));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (id) {
    ImGui::Image(id, size, ImVec2(0, 0), ImVec2(1, 1), ImGui::ColorConvertU32ToFloat4(tint));
  } else {
    // Keeps the layout the same when there is no texture.
    ImGui::Dummy(size);
  }
  kit::record(kit::Role::Image, alt_text, at, ImVec2(at.x + size.x, at.y + size.y));
}

void clear() { cache().clear(); }

}  // namespace ostrel::ui::widgets::image
