#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/widgets/kit.hpp"

namespace ostrel::ui::widgets::surfaces {

// The outline colour of a notice, 0 to 7: 5 success, 6 warning, 7 error.
using Tone = std::uint8_t;
inline constexpr Tone kSuccessTone = 5;
inline constexpr Tone kErrorTone = 7;
ImU32 tone_colour(Tone tone);

// The dashes of a closed rectangle's outline, starting at its top-left
// corner and running clockwise; each pair is one dash's ends.
std::vector<std::pair<ImVec2, ImVec2>> dashes(ImVec2 min, ImVec2 max, float dash, float gap);

// A dashed square, a title and a sentence, centred: for a view with nothing to list.
void empty_state(std::string_view title, std::string_view body);

// The notice below the title bar, above everything else, with a Close
// button. True when Close was clicked in this frame.
bool toast(Tone tone, std::string_view text);

inline constexpr float kToastWidth = 360;
inline constexpr float kToastTop = 56;

}  // namespace ostrel::ui::widgets::surfaces
