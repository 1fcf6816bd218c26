#pragma once

#include <vector>

#include <imgui.h>

#include "ui/events.hpp"
#include "ui/state.hpp"

// The log since start-up, oldest first, following the newest line.
namespace ostrel::ui::panels::log {

inline constexpr float kMaxHeight = 160;
inline constexpr const char* kDot = "\xe2\x97\x8f";  // "●"
inline constexpr float kDotSize = 8;

ImU32 dot_colour(events::LogLevel level);

// Appends Action::ClearLog when "Clear log" is clicked.
void show(const state::State& state, std::vector<events::Action>& actions);

}  // namespace ostrel::ui::panels::log
