#pragma once

#include <imgui.h>

#include <cstdint>

#include "ui/palette_rules.hpp"

// The window's colours packed as the toolkit draws them.
namespace ostrel::ui::palette {

// 0xRRGGBB to the toolkit's packed colour, opaque.
constexpr ImU32 rgb(std::uint32_t hex) {
  return 0xFF000000u | ((hex & 0xFFu) << 16) | (hex & 0xFF00u) | ((hex >> 16) & 0xFFu);
}
inline constexpr ImU32 kTransparent = 0;

inline constexpr ImU32 ink = rgb(hex::ink);
inline constexpr ImU32 surface = rgb(hex::surface);
inline constexpr ImU32 raised = rgb(hex::raised);
inline constexpr ImU32 hover = rgb(hex::hover);
inline constexpr ImU32 pressed = rgb(hex::pressed);
inline constexpr ImU32 divider = rgb(hex::divider);
inline constexpr ImU32 border = rgb(hex::border);
inline constexpr ImU32 muted = rgb(hex::muted);
inline constexpr ImU32 subtext = rgb(hex::subtext);
inline constexpr ImU32 accent = rgb(hex::accent);
inline constexpr ImU32 accent_pressed = rgb(hex::accent_pressed);
inline constexpr ImU32 accent_divider = rgb(hex::accent_divider);
inline constexpr ImU32 text = rgb(hex::text);
inline constexpr ImU32 selection = rgb(hex::selection);
inline constexpr ImU32 pale = rgb(hex::pale);
inline constexpr ImU32 pill_fill = rgb(hex::pill_fill);
inline constexpr ImU32 success = rgb(hex::success);
inline constexpr ImU32 warning = rgb(hex::warning);
inline constexpr ImU32 danger = rgb(hex::danger);
inline constexpr ImU32 danger_fill = rgb(hex::danger_fill);
inline constexpr ImU32 danger_hover = rgb(hex::danger_hover);
inline constexpr ImU32 danger_pressed = rgb(hex::danger_pressed);
// The dim behind a modal dialog, its alpha kept.
inline constexpr ImU32 modal_dim = (rgb(hex::modal_dim_argb) & 0x00FFFFFFu) | (hex::modal_dim_argb & 0xFF000000u);
// The light laid over a small button under the pointer.
inline constexpr ImU32 glint = IM_COL32(255, 255, 255, 18);
// The backdrop behind a modal layer.
inline constexpr ImU32 scrim = IM_COL32(0, 0, 0, 100);

}  // namespace ostrel::ui::palette
