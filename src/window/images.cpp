/*
 * Decodes PNG bytes with stb_image, and renders SVG text with librsvg and cairo through the
 * function table svg_library::get supplies. Either way the result is a straight-alpha RGBA image,
 * four bytes a pixel, rows top to bottom. Each library object is held by a unique_ptr with the
 * library's own free call, so every early return releases what was made.
 */
#include "window/images.hpp"

#include <stb/stb_image.h>

#include <cstring>
#include <memory>

#include "window/svg_library.hpp"

namespace ostrel::window::images {

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4), stbi_image_free);
  if (!pixels) return std::unexpected(Error::local(std::string("Cannot read image: ") + stbi_failure_reason()));
  Image image{w, h, {}};
  image.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  return image;
}

Result<Image> render_svg(std::string_view svg, int width, int height) {
  // Sizes outside 1 to 16384 on either side are refused before the library is asked for.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    return std::unexpected(Error::local("Cannot render image: bad size"));
  }
  const svg_library::Api& lib = *OSTREL_TRY(svg_library::get());
  GError* error = nullptr;
  RsvgHandle* handle = lib.handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(Error::local("Cannot read image: " + text));
  }
  std::unique_ptr<RsvgHandle, void (*)(gpointer)> handle_owner(handle, g_object_unref);
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
      lib.image_surface_create(CAIRO_FORMAT_ARGB32, width, height), lib.surface_destroy);
  // A failed cairo surface is still an object whose status tells the failure, so the status is
  // checked rather than the pointer.
  if (lib.surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(Error::local("Cannot render image: out of memory"));
  }
  std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(lib.create(surface.get()), lib.destroy);
  // The document is scaled to fill the whole surface.
  const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  if (!lib.handle_render_document(handle, cr.get(), &viewport, &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(Error::local("Cannot render image: " + text));
  }
  // Flushed so that cairo's pending drawing reaches the memory before it is read.
  lib.surface_flush(surface.get());
  const unsigned char* data = lib.image_surface_get_data(surface.get());
  const int stride = lib.image_surface_get_stride(surface.get());
  Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t px;
      // Rows lie stride bytes apart, which may be more than width×4.
      std::memcpy(&px, data + y * stride + x * 4, 4);  // native-endian premultiplied ARGB
      const std::uint32_t a = px >> 24;
      std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      // Undoes premultiplication with rounding: for a = 128 and c = 64, (64×255 + 64) / 128 = 128.
      // A fully transparent pixel gets zero colour.
      auto straight = [a](std::uint32_t c) { return static_cast<std::uint8_t>(a == 0 ? 0 : (c * 255 + a / 2) / a); };
      // ARGB32 keeps alpha in the top byte of the native 32-bit word and red, green and blue below
      // it, so these shifts pick them out whatever the byte order.
      out[0] = straight((px >> 16) & 0xFF);
      out[1] = straight((px >> 8) & 0xFF);
      out[2] = straight(px & 0xFF);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

}  // namespace ostrel::window::images
