#pragma once

#include <imgui.h>

#include <cmath>

// Strokes placed exactly where their coordinates say: a 1-point line at
// y = 47.5 covers the pixel row from 47 to 48. (The toolkit's AddLine and
// AddRect move their coordinates by half a pixel first.)
namespace ostrel::ui::widgets::strokes {

inline void line(ImDrawList* painter, ImVec2 a, ImVec2 b, ImU32 colour, float width) {
  painter->PathLineTo(a);
  painter->PathLineTo(b);
  painter->PathStroke(colour, 0, width);
}

// A point moved to the nearest whole point (and so whole pixel at the
// densities 1 and 2), where a stroke must start.
inline ImVec2 snap(ImVec2 p) { return ImVec2(std::floor(p.x + 0.5f), std::floor(p.y + 0.5f)); }

// The outline of a rectangle, centred on its edge.
inline void rect(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 colour, float radius, float width) {
  painter->PathRect(min, max, radius);
  painter->PathStroke(colour, ImDrawFlags_Closed, width);
}

// The outline of a rectangle, kept inside its edge.
inline void inside(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 colour, float radius, float width) {
  const float h = width * 0.5f;
  rect(painter, ImVec2(min.x + h, min.y + h), ImVec2(max.x - h, max.y - h), colour, radius > h ? radius - h : 0, width);
}

}  // namespace ostrel::ui::widgets::strokes
