#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

#include "ui/palette.hpp"

// The window's one look: the text styles and the toolkit style.
namespace ostrel::ui::theme {

enum class TextStyle : std::uint8_t { Small, Body, Monospace, Button, Heading, H3, Caption, Overline };

struct FontSpec {
  std::string_view family;
  float size = 14;
};

// The eight text styles and their fonts.
FontSpec text_style(TextStyle style);
ImFont* font(TextStyle style);
ImFont* font(std::string_view family, float size);

// Spacing, in points.
inline const ImVec2 kItemSpacing{8, 8};
inline const ImVec2 kButtonPadding{16, 8};
inline constexpr float kInteractHeight = 32;
inline constexpr float kScrollBarWidth = 8;
inline constexpr float kWidgetRadius = 4;
inline constexpr float kWindowRadius = 12;
// How much a disabled widget's painting is faded.
inline constexpr float kDisabledAlpha = 0.5f;

// Fonts and look, once, before the first frame.
void apply();
// Spacing and colours into one style.
void apply_style(ImGuiStyle& style);

// A title: the heading family at the heading style's 24 points, in the text colour.
void heading(std::string_view text);

}  // namespace ostrel::ui::theme
