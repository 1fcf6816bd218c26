#pragma once

#include <string_view>

namespace ostrel::ui::widgets::logo {

inline constexpr float kAspect = 7.375f;  // 2950 / 400

// The embedded lockup of a variant (taken modulo 3).
std::string_view file_name(unsigned variant);

// The wide logo at exactly `width` points, width / 7.375 high.
void logo(unsigned variant, float width);

}  // namespace ostrel::ui::widgets::logo
