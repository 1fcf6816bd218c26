#include "window/svg_library.hpp"

#include <cstdio>

#include "platform/shared_library.hpp"

namespace ostrel::window::svg_library {
namespace {

// The files of the stable interfaces the headers describe.
constexpr const char* kSvgFile = "librsvg-2.so.2";
constexpr const char* kCairoFile = "libcairo.so.2";
constexpr const char* kWhat = "the SVG image library";

}  // namespace

Result<Api> load(const char* svg_file, const char* cairo_file) {
  Api api{};
  auto svg = OSTREL_TRY(shared_library::Loader::open(svg_file, kWhat));
  svg.find(api.handle_new_from_data, "rsvg_handle_new_from_data");
  svg.find(api.handle_render_document, "rsvg_handle_render_document");
  OSTREL_TRY(svg.done());
  auto cairo = OSTREL_TRY(shared_library::Loader::open(cairo_file, kWhat));
  cairo.find(api.image_surface_create, "cairo_image_surface_create");
  cairo.find(api.surface_status, "cairo_surface_status");
  cairo.find(api.surface_flush, "cairo_surface_flush");
  cairo.find(api.surface_destroy, "cairo_surface_destroy");
  cairo.find(api.image_surface_get_data, "cairo_image_surface_get_data");
  cairo.find(api.image_surface_get_stride, "cairo_image_surface_get_stride");
  cairo.find(api.create, "cairo_create");
  cairo.find(api.destroy, "cairo_destroy");
  OSTREL_TRY(cairo.done());
  return api;
}

Result<const Api*> get() {
  return shared_library::once<Api>([] {
    auto api = load(kSvgFile, kCairoFile);
    // The window draws without the images then; the reason goes where the
    // person who runs the program can read it, once.
    if (!api) std::fprintf(stderr, "Error: %s\n", api.error().message.c_str());
    return api;
  });
}

}  // namespace ostrel::window::svg_library
