/*
 * Draws the wide logo of one of three variants as an image, fetching the file from the embedded
 * resources by name and sizing it from the requested width and the fixed aspect.
 */
#include "ui/widgets/logo.hpp"

#include <string>

#include "ui/widgets/image.hpp"
#include "window/resources.hpp"

namespace ostrel::ui::widgets::logo {

std::string_view file_name(unsigned variant) {
  static constexpr std::string_view kFiles[] = {"lockup-square-brackets.svg", "lockup-parentheses.svg",
                                                "lockup-angle-brackets.svg"};
  // The modulo keeps every variant in range: variant 4 picks the second file.
  return kFiles[variant % 3];
}

void logo(unsigned variant, float width) {
  const std::string_view file = file_name(variant);
  const std::string address = "bytes://../../../assets/logos/" + std::string(file);
  image::show(address, window::resources::get(file), ImVec2(width, width / kAspect), IM_COL32_WHITE, "Ostrel Software");
}

}  // namespace ostrel::ui::widgets::logo
