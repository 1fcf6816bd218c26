#pragma once

#include <cstdint>

// The looks of a flat action, free of the toolkit so that pure rules can pick one.
namespace ostrel::ui::widgets::action {

inline constexpr std::uint8_t kAccentLook = 0;  // the accent fill
inline constexpr std::uint8_t kFilledLook = 1;  // filled on the card's base fill
inline constexpr std::uint8_t kQuietLook = 2;   // no fill until hovered

}  // namespace ostrel::ui::widgets::action
