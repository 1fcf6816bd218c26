#pragma once

#include <cstdint>

// The window's colours as 0xRRGGBB, free of the toolkit so that pure rules
// and their tests can name them; ui/palette.hpp packs them for the toolkit.
namespace ostrel::ui::palette::hex {

inline constexpr std::uint32_t ink = 0x090C0E;
inline constexpr std::uint32_t surface = 0x0F1417;
inline constexpr std::uint32_t raised = 0x161C20;
inline constexpr std::uint32_t hover = 0x20282D;
inline constexpr std::uint32_t pressed = 0x2C363C;
inline constexpr std::uint32_t divider = 0x232B30;
inline constexpr std::uint32_t border = 0x39444A;
inline constexpr std::uint32_t muted = 0x8D9AA0;
inline constexpr std::uint32_t subtext = 0xB8C3C7;
inline constexpr std::uint32_t accent = 0xD3D4CA;
inline constexpr std::uint32_t accent_pressed = 0xABACA4;
// The line between an update's main action and its arrow, on the accent fill.
inline constexpr std::uint32_t accent_divider = 0xA1A29B;
inline constexpr std::uint32_t text = 0xF2F4EE;
inline constexpr std::uint32_t selection = 0x676A68;
inline constexpr std::uint32_t pale = 0xC8D0D0;
inline constexpr std::uint32_t pill_fill = 0x2A3033;
inline constexpr std::uint32_t success = 0x22C55E;
inline constexpr std::uint32_t warning = 0xF59E0B;
inline constexpr std::uint32_t danger = 0xEF4444;
inline constexpr std::uint32_t danger_fill = 0x401F21;
inline constexpr std::uint32_t danger_hover = 0x642628;
inline constexpr std::uint32_t danger_pressed = 0x7F2C2E;

// Black at 60 % over the window behind a modal dialog, as 0xAARRGGBB.
inline constexpr std::uint32_t modal_dim_argb = 0x99000000;

}  // namespace ostrel::ui::palette::hex
