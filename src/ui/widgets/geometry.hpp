#pragma once

#include <cmath>

// Plain geometry for the views' decisions, free of the toolkit so that the
// decisions can be tested without it.
namespace ostrel::ui::widgets::geometry {

struct Rect {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  bool operator==(const Rect&) const = default;
};

// The nearest 1/32 point, halves away from zero; what is not finite stays as it is.
inline float snap(float points) { return std::isfinite(points) ? std::round(points * 32.0f) / 32.0f : points; }

}  // namespace ostrel::ui::widgets::geometry
