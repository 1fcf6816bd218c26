#pragma once

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "error.hpp"

// The SVG renderer and the 2D library it draws with, loaded on first use
// rather than at start: with the two dozen libraries they need they would
// otherwise be mapped and relocated before the first frame.
namespace ostrel::window::svg_library {

// The functions this program calls.
struct Api {
  RsvgHandle* (*handle_new_from_data)(const guint8* data, gsize length, GError** error);
  gboolean (*handle_render_document)(RsvgHandle* handle, cairo_t* cr, const RsvgRectangle* viewport, GError** error);
  cairo_surface_t* (*image_surface_create)(cairo_format_t format, int width, int height);
  cairo_status_t (*surface_status)(cairo_surface_t* surface);
  void (*surface_flush)(cairo_surface_t* surface);
  void (*surface_destroy)(cairo_surface_t* surface);
  unsigned char* (*image_surface_get_data)(cairo_surface_t* surface);
  int (*image_surface_get_stride)(cairo_surface_t* surface);
  cairo_t* (*create)(cairo_surface_t* target);
  void (*destroy)(cairo_t* cr);
};

// The libraries of the program's build, loaded once; every later call gives
// the same answer. Safe from any thread.
Result<const Api*> get();

// Loads the renderer from `svg_file` and the 2D library from `cairo_file`
// (names the dynamic loader looks up) and finds every function; for tests.
Result<Api> load(const char* svg_file, const char* cairo_file);

}  // namespace ostrel::window::svg_library
