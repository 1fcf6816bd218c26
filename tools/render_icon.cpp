// Build-time tool: renders the application's SVG icon to a PNG of a given size.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <cstdlib>

// Renders the SVG in argv[1] into a square ARGB32 surface of side argv[2] and saves it as a PNG at
// argv[3]; exits 2 on bad usage, 1 on a load, render or write failure, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_icon input.svg size output.png\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(argv[1], &error);
  if (!handle) {
    std::fprintf(stderr, "render_icon: %s\n", error ? error->message : "cannot read");
    return 1;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // The viewport covers the whole surface, so the document is scaled to fill it.
  const RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
  if (!rsvg_handle_render_document(handle, cr, &viewport, &error)) {
    std::fprintf(stderr, "render_icon: %s\n", error ? error->message : "cannot render");
    return 1;
  }
  cairo_destroy(cr);
  // The status is captured before cleanup so it can set the exit code.
  const bool ok = cairo_surface_write_to_png(surface, argv[3]) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return ok ? 0 : 1;
}
