#include "ui/widgets/focus.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "ui/theme.hpp"

namespace ostrel::ui::widgets::focus {
namespace {

// Which view a widget belongs to; the highest one drawn is on top.
enum class Layer : std::uint8_t { Base, Dialog, Menu };

struct Stop {
  ImGuiID id = 0;
  ImGuiWindow* window = nullptr;
  ImRect rect;
  Kind kind = Kind::Control;
  Layer layer = Layer::Base;
};

// The stops of the frame being drawn and of the one before it. Tab acts
// before this frame's widgets exist, so it goes by the last frame's.
struct Order {
  ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<Stop> now;
  std::vector<Stop> last;
};
Order g_order;  // UI thread only

void forget(ImGuiContext* context, ImGuiContextHook*) {
  if (g_order.context == context) g_order = Order{};
}

// Starts the frame's list once per frame, keeping the last frame's.
Order& order() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (g_order.context != context) {
    g_order = Order{};
    g_order.context = context;
    // The windows the stops point to go with their context.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget;
    ImGui::AddContextHook(context, &hook);
  }
  const int frame = context->FrameCount;
  if (g_order.frame != frame) {
    if (g_order.frame == frame - 1) {
      g_order.last.swap(g_order.now);
    } else {
      g_order.last.clear();
    }
    g_order.now.clear();
    g_order.frame = frame;
  }
  return g_order;
}

Layer layer_here() {
  const ImGuiWindow* window = GImGui->CurrentWindow;
  if (window && window->RootWindow && (window->RootWindow->Flags & ImGuiWindowFlags_Popup)) return Layer::Menu;
  if (kit::in_dialog()) return Layer::Dialog;
  return Layer::Base;
}

// The last frame's stops of the view on top, in the order they were drawn.
std::vector<const Stop*> top_stops(const std::vector<Stop>& stops) {
  Layer top = Layer::Base;
  for (const Stop& s : stops) top = std::max(top, s.layer);
  std::vector<const Stop*> out;
  for (const Stop& s : stops) {
    if (s.layer == top) out.push_back(&s);
  }
  return out;
}

void move_to(const Stop& stop) {
  ImGuiContext& g = *GImGui;
  // Leaving a field ends its editing; what was typed stays in it.
  if (g.ActiveId != 0 && g.ActiveId != stop.id) ImGui::ClearActiveID();
  if (g.NavWindow != stop.window) ImGui::FocusWindow(stop.window);
  ImGui::SetFocusID(stop.id, stop.window);
  // Arrow keys go on from here.
  stop.window->NavRectRel[g.NavLayer] =
      ImRect(stop.rect.Min.x - stop.window->Pos.x, stop.rect.Min.y - stop.window->Pos.y,
             stop.rect.Max.x - stop.window->Pos.x, stop.rect.Max.y - stop.window->Pos.y);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  ImGui::ScrollToRect(stop.window, stop.rect);
  // A field reached by Tab is ready for typing.
  if (stop.kind == Kind::TextField) {
    g.NavActivateInputId = stop.id;
    g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
  }
}

}  // namespace

void take(const kit::Response& response, Kind kind) {
  if (!response.enabled || response.id == 0) return;
  ImGuiWindow* window = GImGui->CurrentWindow;
  if (!window || (window->Flags & ImGuiWindowFlags_NoNavInputs)) return;
  order().now.push_back({response.id, window, ImRect(response.min, response.max), kind, layer_here()});
}

namespace {

// The light ring inset 1 into the rectangle, the dark one inset 3, each a
// 2-point stroke on the inner side of its outline. ImGui centres a stroke
// half a point inside the corners it is given.
void rings(ImVec2 min, ImVec2 max) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  auto ring = [&](float inset, float radius, ImU32 colour) {
    const float d = inset + 1.0f - 0.5f;
    painter->AddRect(ImVec2(min.x + d, min.y + d), ImVec2(max.x - d, max.y - d), colour, radius, 0, 2.0f);
  };
  ring(1, 4, palette::text);
  ring(3, 3, palette::ink);
}

}  // namespace

void outline(const kit::Response& response, Kind kind) {
  take(response, kind);
  if (response.focused) rings(response.min, response.max);
}

void outline_around(const kit::Response& response) {
  take(response);
  // Grown by both rings' width, so the dark one ends at the widget's edge.
  constexpr float kGrow = 5;
  if (response.focused) {
    rings(ImVec2(response.min.x - kGrow, response.min.y - kGrow), ImVec2(response.max.x + kGrow, response.max.y + kGrow));
  }
}

void keyboard() {
  ImGuiContext& g = *GImGui;
  const Order& o = order();
  if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) &&
      !(g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi)) {
    ImGui::NavMoveRequestCancel();
  }
  const ImGuiIO& io = g.IO;
  const bool tab = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), true) && !io.KeyCtrl && !io.KeyAlt;
  const bool enter = (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)) &&
                     !io.KeyCtrl && !io.KeyAlt;
  // Most frames press neither; the stops are gathered only for one that does.
  if (!tab && !enter) return;
  const std::vector<const Stop*> stops = top_stops(o.last);
  if (stops.empty()) return;
  const auto at_focus = std::find_if(stops.begin(), stops.end(), [&](const Stop* s) { return s->id == g.NavId; });

  if (tab) {
    const auto n = static_cast<std::ptrdiff_t>(stops.size());
    std::ptrdiff_t next = 0;
    if (at_focus == stops.end()) {
      next = io.KeyShift ? n - 1 : 0;
    } else {
      next = ((at_focus - stops.begin()) + (io.KeyShift ? n - 1 : 1)) % n;
    }
    move_to(*stops[static_cast<std::size_t>(next)]);
    return;
  }

  if (g.ActiveId == 0 && !g.NavDisableHighlight && at_focus != stops.end() && (*at_focus)->kind == Kind::Control) {
    g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
    g.NavActivateFlags = ImGuiActivateFlags_None;
  }
}

}  // namespace ostrel::ui::widgets::focus
