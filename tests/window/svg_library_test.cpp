/*
 * Draws an SVG through a library loaded at run time, checks that later lookups return the same
 * loaded library, and checks that loading from a file that cannot be opened, or from one lacking a
 * needed function, fails with a Local error naming the file and the function.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "window/images.hpp"
#include "window/svg_library.hpp"

namespace ostrel::window {
namespace {

TEST(SvgLibrary, LoadsOnFirstDrawingOrSaysWhyNot) {
  // Left half opaque red, right half clear: drawn through the loaded library.
  constexpr std::string_view kHalf =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 2"><rect width="2" height="2" fill="#ff0000"/></svg>)";
  auto image = images::render_svg(kHalf, 8, 4);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->rgba.size(), 8u * 4u * 4u);
  EXPECT_EQ(std::string(image->rgba.begin(), image->rgba.begin() + 4), std::string("\xff\x00\x00\xff", 4));
  // (8 * 3 + 7) * 4 + 3 is the alpha byte of the pixel at x 7 on row 3, the bottom-right corner of
  // the 8-by-4 image, inside the clear right half.
  EXPECT_EQ(image->rgba[(8 * 3 + 7) * 4 + 3], 0);
  auto first = svg_library::get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*svg_library::get(), *first);

  const struct {
    const char* svg_file;
    const char* cairo_file;
    std::string message;
  } refusals[] = {
      {"libostrel-no-such-svg.so.2", "libcairo.so.2",
       "Cannot load the SVG image library: libostrel-no-such-svg.so.2: "},
      {"libz.so.1", "libcairo.so.2", "Cannot load the SVG image library: libz.so.1 lacks rsvg_handle_new_from_data"},
      {"librsvg-2.so.2", "libz.so.1", "Cannot load the SVG image library: libz.so.1 lacks cairo_image_surface_create"},
  };
  // Each pairing fails at a different step: a missing file, then libz.so.1 given as the SVG
  // library and lacking rsvg_handle_new_from_data, then libz.so.1 given as the cairo library and
  // lacking cairo_image_surface_create.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.svg_file + std::string(" ") + r.cairo_file);
    auto loaded = svg_library::load(r.svg_file, r.cairo_file);
    ASSERT_FALSE(loaded);
    // Only the start of the message is compared: after the colon the loader's text for a missing
    // file goes on with words from the system.
    EXPECT_TRUE(loaded.error().message.starts_with(r.message)) << loaded.error();
    EXPECT_EQ(loaded.error().kind, ErrorKind::Local);
  }
}

}  // namespace
}  // namespace ostrel::window
