#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

// The window's one look: the palette, the text styles and the toolkit style.
namespace ostrel::ui {

// 0xRRGGBB to the toolkit's packed colour, opaque.
constexpr ImU32 rgb(std::uint32_t hex) {
  return 0xFF000000u | ((hex & 0xFFu) << 16) | (hex & 0xFF00u) | ((hex >> 16) & 0xFFu);
}
inline constexpr ImU32 kTransparent = 0;

namespace palette {
inline constexpr ImU32 ink = rgb(0x090C0E);
inline constexpr ImU32 surface = rgb(0x0F1417);
inline constexpr ImU32 raised = rgb(0x161C20);
inline constexpr ImU32 hover = rgb(0x20282D);
inline constexpr ImU32 pressed = rgb(0x2C363C);
inline constexpr ImU32 divider = rgb(0x232B30);
inline constexpr ImU32 border = rgb(0x39444A);
inline constexpr ImU32 muted = rgb(0x8D9AA0);
inline constexpr ImU32 subtext = rgb(0xB8C3C7);
inline constexpr ImU32 accent = rgb(0xD3D4CA);
inline constexpr ImU32 accent_pressed = rgb(0xABACA4);
inline constexpr ImU32 text = rgb(0xF2F4EE);
inline constexpr ImU32 selection = rgb(0x676A68);
inline constexpr ImU32 pale = rgb(0xC8D0D0);
inline constexpr ImU32 success = rgb(0x22C55E);
inline constexpr ImU32 warning = rgb(0xF59E0B);
inline constexpr ImU32 danger = rgb(0xEF4444);
inline constexpr ImU32 danger_fill = rgb(0x401F21);
inline constexpr ImU32 danger_hover = rgb(0x642628);
inline constexpr ImU32 danger_pressed = rgb(0x7F2C2E);
}  // namespace palette

namespace theme {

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

}  // namespace theme
}  // namespace ostrel::ui
