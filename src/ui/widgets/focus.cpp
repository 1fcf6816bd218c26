#include "ui/widgets/focus.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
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

// Where the focus was: the stops of the view on top then, in order, and its
// place among them.
struct Place {
  Layer layer = Layer::Base;
  std::vector<std::pair<ImGuiID, ImGuiWindow*>> stops;
  std::size_t index = 0;
  ImGuiID id() const { return stops[index].first; }
};

// The stops of the frame being drawn and of the one before it. Tab acts
// before this frame's widgets exist, so it goes by the last frame's.
struct Order {
  ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<Stop> now;
  std::vector<Stop> last;
  Layer top = Layer::Base;  // the view on top in the last frame
  // The focus in each view, as it was when that view was last on top with
  // the focus on one of its widgets.
  std::array<std::optional<Place>, 3> places;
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

// Gives the stop the focus, shown or not as the focus was.
void settle_on(const Stop& stop) {
  ImGuiContext& g = *GImGui;
  const bool hidden = g.NavDisableHighlight, still = g.NavDisableMouseHover;
  if (g.NavWindow != stop.window) ImGui::FocusWindow(stop.window);
  ImGui::SetFocusID(stop.id, stop.window);
  // Arrow keys go on from here.
  stop.window->NavRectRel[g.NavLayer] =
      ImRect(stop.rect.Min.x - stop.window->Pos.x, stop.rect.Min.y - stop.window->Pos.y,
             stop.rect.Max.x - stop.window->Pos.x, stop.rect.Max.y - stop.window->Pos.y);
  g.NavDisableHighlight = hidden;
  g.NavDisableMouseHover = still;
}

void move_to(const Stop& stop) {
  ImGuiContext& g = *GImGui;
  // Leaving a field ends its editing; what was typed stays in it.
  if (g.ActiveId != 0 && g.ActiveId != stop.id) ImGui::ClearActiveID();
  settle_on(stop);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  ImGui::ScrollToRect(stop.window, stop.rect);
  // A field reached by Tab is ready for typing.
  if (stop.kind == Kind::TextField) {
    g.NavActivateInputId = stop.id;
    g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
  }
}

std::optional<std::size_t> index_of(const std::vector<const Stop*>& stops, ImGuiID id) {
  const auto found = std::find_if(stops.begin(), stops.end(), [&](const Stop* s) { return s->id == id; });
  if (found == stops.end()) return std::nullopt;
  return static_cast<std::size_t>(found - stops.begin());
}

// The stop nearest the gone one that is still drawn, looking one way through
// the stops of its time; only those of the same window when `window` is set.
const Stop* surviving(const Place& gone, const std::vector<const Stop*>& stops, bool forwards,
                      const ImGuiWindow* window) {
  const std::size_t n = gone.stops.size();
  for (std::size_t step = 1; step < n; ++step) {
    if (!forwards && step > gone.index) break;
    if (forwards && gone.index + step >= n) break;
    const auto& [id, in] = gone.stops[forwards ? gone.index + step : gone.index - step];
    if (window && in != window) continue;
    if (auto at = index_of(stops, id)) return stops[*at];
  }
  return nullptr;
}

// Where the focus stays when its widget is gone: beside it in the same
// window (before it, else after it), else on what that window holds now,
// else beside it anywhere.
const Stop* neighbour(const Place& gone, const std::vector<const Stop*>& stops) {
  ImGuiWindow* window = gone.stops[gone.index].second;
  if (const Stop* s = surviving(gone, stops, false, window)) return s;
  if (const Stop* s = surviving(gone, stops, true, window)) return s;
  const auto same = std::find_if(stops.begin(), stops.end(), [&](const Stop* s) { return s->window == window; });
  if (same != stops.end()) return *same;
  if (const Stop* s = surviving(gone, stops, false, nullptr)) return s;
  return surviving(gone, stops, true, nullptr);
}

Place place_of(const std::vector<const Stop*>& stops, std::size_t index) {
  Place p;
  p.layer = stops[index]->layer;
  p.stops.reserve(stops.size());
  for (const Stop* s : stops) p.stops.emplace_back(s->id, s->window);
  p.index = index;
  return p;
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
    rings(ImVec2(response.min.x - kGrow, response.min.y - kGrow),
          ImVec2(response.max.x + kGrow, response.max.y + kGrow));
  }
}

void keyboard() {
  ImGuiContext& g = *GImGui;
  Order& o = order();
  if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) &&
      !(g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi)) {
    ImGui::NavMoveRequestCancel();
  }
  const ImGuiIO& io = g.IO;
  const bool tab = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), true) && !io.KeyCtrl && !io.KeyAlt;
  bool enter = (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)) &&
               !io.KeyCtrl && !io.KeyAlt;
  const std::vector<const Stop*> stops = top_stops(o.last);
  if (stops.empty()) return;
  const Layer top = stops.front()->layer;
  const bool closed = top < o.top;  // a dialog or menu that was on top is gone
  o.top = top;
  std::optional<std::size_t> focus = index_of(stops, g.NavId);

  // The focus goes back where it was when what was on top closes, and stays
  // beside a widget that went away; the next Tab goes on from there, not
  // from the top. A press held or a field being edited is left alone.
  std::optional<Place>& here = o.places[static_cast<std::size_t>(top)];
  std::optional<Place> gone;
  if (here && (closed || (!focus && (g.NavId == 0 || g.NavId == here->id())))) gone = std::move(here);
  here.reset();
  for (std::size_t above = static_cast<std::size_t>(top) + 1; above < o.places.size(); ++above) o.places[above].reset();
  if (gone && g.ActiveId == 0) {
    const Stop* to = nullptr;
    if (auto kept = index_of(stops, gone->id())) {
      to = stops[*kept];
    } else if (tab) {
      const Stop* next = surviving(*gone, stops, !io.KeyShift, nullptr);
      move_to(next ? *next : io.KeyShift ? *stops.back() : *stops.front());
      return;
    } else {
      to = neighbour(*gone, stops);
    }
    if (to && to->id != g.NavId) {
      settle_on(*to);
      focus = index_of(stops, to->id);
      // Enter never presses a widget the focus has only just come to.
      enter = false;
    }
  }
  if (focus) here = place_of(stops, *focus);

  if (tab) {
    const std::size_t n = stops.size();
    std::size_t next = 0;
    if (!focus) {
      next = io.KeyShift ? n - 1 : 0;
    } else {
      next = (*focus + (io.KeyShift ? n - 1 : 1)) % n;
    }
    move_to(*stops[next]);
    return;
  }

  if (enter && g.ActiveId == 0 && !g.NavDisableHighlight && focus && stops[*focus]->kind == Kind::Control) {
    g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
    g.NavActivateFlags = ImGuiActivateFlags_None;
  }
}

}  // namespace ostrel::ui::widgets::focus
