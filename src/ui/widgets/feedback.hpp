#pragma once

#include <optional>
#include <string>
#include <utility>

namespace ostrel::ui::widgets::feedback {

// The highlighted part of the track, as fractions of its width: up to the
// clamped fraction, or for an unknown total a sweep driven by `time` (s).
std::pair<float, float> segment(std::optional<float> fraction, double time);
// "42%": the clamped fraction in whole percent, halves to the even neighbour.
std::string percent_text(float fraction);
// The track's width in a row `available` points wide.
float track_width(float available);

// A thin bar with the percentage beside it, or an endless sweep that keeps
// the window repainting while it shows.
void progress_bar(std::optional<float> fraction);

}  // namespace ostrel::ui::widgets::feedback
