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
constexpr std::size_t kLayers = 3;

struct Stop : Facts {
  ImGuiWindow* window = nullptr;
  ImRect rect;
  Kind kind = Kind::Control;
  Layer layer = Layer::Base;
  bool overlay = false;
};

// Where the focus was: the stops of the view on top then, in order, its
// place among them and the group of the stop it was on.
struct Place {
  std::vector<ImGuiID> stops;
  std::size_t index = 0;
  ImGuiID group = 0;
  ImGuiID id() const { return stops[index]; }
};

// The stops of the frame being drawn and of the one before it. Tab acts
// before this frame's widgets exist, so it goes by the last frame's.
struct Order {
  ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<Stop> now;
  std::vector<Stop> last;
  // Each view's home, as `home` named it in this frame and the last.
  std::array<ImGuiID, kLayers> homes_now{};
  std::array<ImGuiID, kLayers> homes_last{};
  Layer top = Layer::Base;  // the view on top in the last frame
  // The focus in each view, as it was when that view was last on top with
  // the focus on one of its widgets; or where focus given up waits for a
  // widget to take it.
  std::array<std::optional<Place>, kLayers> places;
  // Characters typed in the frame a field was made ready for typing: the
  // toolkit's field takes none in that frame, so they wait for the next.
  std::vector<ImWchar> typed;
};
Order g_order;  // UI thread only
bool g_guarded = false;
bool g_acting = false;
bool g_overlay = false;
ImGuiID g_group = 0;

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
      g_order.homes_last = g_order.homes_now;
    } else {
      g_order.last.clear();
      g_order.homes_last = {};
    }
    g_order.now.clear();
    g_order.homes_now = {};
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

// The view on top in the last frame.
Layer top_layer(const std::vector<Stop>& stops) {
  Layer top = Layer::Base;
  for (const Stop& s : stops) {
    if (!s.overlay) top = std::max(top, s.layer);
  }
  return top;
}

// The last frame's stops of the view on top, in the order they were drawn,
// then those over every view.
std::vector<const Stop*> top_stops(const std::vector<Stop>& stops, Layer top) {
  std::vector<const Stop*> out;
  for (const Stop& s : stops) {
    if (s.layer == top && !s.overlay) out.push_back(&s);
  }
  for (const Stop& s : stops) {
    if (s.overlay) out.push_back(&s);
  }
  return out;
}

// Gives the stop the focus, shown or not as it was unless `show`, and
// brings it into view. A field is made ready for typing, its focus shown or
// not: it reports the focus, so typing goes into it.
void settle_on(const Stop& stop, bool show = false) {
  ImGuiContext& g = *GImGui;
  const bool hidden = !show && g.NavDisableHighlight, still = show || g.NavDisableMouseHover;
  if (g.NavWindow != stop.window) ImGui::FocusWindow(stop.window);
  ImGui::SetFocusID(stop.id, stop.window);
  // Arrow keys go on from here.
  stop.window->NavRectRel[g.NavLayer] =
      ImRect(stop.rect.Min.x - stop.window->Pos.x, stop.rect.Min.y - stop.window->Pos.y,
             stop.rect.Max.x - stop.window->Pos.x, stop.rect.Max.y - stop.window->Pos.y);
  g.NavDisableHighlight = hidden;
  g.NavDisableMouseHover = still;
  if (stop.kind == Kind::TextField && stop.enabled) {
    g.NavActivateInputId = stop.id;
    g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
  }
  ImGui::ScrollToRect(stop.window, stop.rect);
}

void move_to(const Stop& stop) {
  ImGuiContext& g = *GImGui;
  // Leaving a field ends its editing; what was typed stays in it.
  if (g.ActiveId != 0 && g.ActiveId != stop.id) ImGui::ClearActiveID();
  settle_on(stop, true);
}

std::optional<std::size_t> index_of(const std::vector<const Stop*>& stops, ImGuiID id) {
  const auto found = std::find_if(stops.begin(), stops.end(), [&](const Stop* s) { return s->id == id; });
  if (found == stops.end()) return std::nullopt;
  return static_cast<std::size_t>(found - stops.begin());
}

// The live stop nearest the gone one that is still drawn, looking one way
// through the stops of its time.
const Stop* surviving(const Place& gone, const std::vector<const Stop*>& stops, bool forwards) {
  const std::size_t n = gone.stops.size();
  for (std::size_t step = 1; step < n; ++step) {
    if (!forwards && step > gone.index) break;
    if (forwards && gone.index + step >= n) break;
    const ImGuiID id = gone.stops[forwards ? gone.index + step : gone.index - step];
    if (auto at = index_of(stops, id); at && stops[*at]->enabled) return stops[*at];
  }
  return nullptr;
}

// What the rules know of the stops.
std::vector<Facts> facts(const std::vector<const Stop*>& stops) {
  std::vector<Facts> out;
  out.reserve(stops.size());
  for (const Stop* s : stops) out.push_back(*s);
  return out;
}

Place place_of(const std::vector<const Stop*>& stops, std::size_t index) {
  Place p;
  p.stops.reserve(stops.size());
  for (const Stop* s : stops) p.stops.push_back(s->id);
  p.index = index;
  p.group = stops[index]->group;
  return p;
}

bool enter_pressed(const ImGuiIO& io) {
  return (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)) &&
         !io.KeyCtrl && !io.KeyAlt;
}

// Enter taken: nothing drawn in this frame sees this press.
void take_enter() {
  ImGuiIO& io = ImGui::GetIO();
  for (const ImGuiKey_ key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
    const int index = io.KeyMap[key];
    if (index >= 0 && ImGui::IsKeyPressed(index, false)) io.KeysDownDuration[index] = 1.0f;
  }
}

}  // namespace

std::optional<std::size_t> landing(std::span<const Facts> stops, ImGuiID group, ImGuiID home) {
  const auto first = [&](auto&& fits) -> std::optional<std::size_t> {
    for (const bool live : {true, false}) {
      for (std::size_t i = 0; i < stops.size(); ++i) {
        const Facts& s = stops[i];
        if (!s.guarded && (s.enabled || !live) && fits(s)) return i;
      }
    }
    return std::nullopt;
  };
  if (group != 0) {
    if (auto at = first([&](const Facts& s) { return s.group == group; })) return at;
  }
  if (home != 0) {
    if (auto at = first([&](const Facts& s) { return s.id == home; })) return at;
  }
  return first([](const Facts& s) { return !s.acting; });
}

std::optional<std::size_t> tab_from(std::span<const Facts> stops, std::optional<std::size_t> from, bool forwards) {
  const std::size_t n = stops.size();
  for (std::size_t step = 1; step <= n; ++step) {
    std::size_t at = 0;
    if (!from) {
      at = forwards ? step - 1 : n - step;
    } else {
      at = forwards ? (*from + step) % n : (*from + n - step % n) % n;
    }
    if (stops[at].enabled) return at;
  }
  return std::nullopt;
}

Guard::Guard(bool on) : outer_(g_guarded) { g_guarded = g_guarded || on; }
Guard::~Guard() { g_guarded = outer_; }

Acting::Acting(bool on) : outer_(g_acting) { g_acting = g_acting || on; }
Acting::~Acting() { g_acting = outer_; }

Overlay::Overlay() : outer_(g_overlay) { g_overlay = true; }
Overlay::~Overlay() { g_overlay = outer_; }

bool is_overlay(const ImGuiWindow* window) {
  const Order& o = order();
  return std::any_of(o.last.begin(), o.last.end(), [&](const Stop& s) { return s.overlay && s.window == window; });
}

Group::Group(ImGuiID id) : outer_(g_group) { g_group = id; }
Group::~Group() { g_group = outer_; }

void take(const kit::Response& response, Kind kind) {
  if (response.id == 0) return;
  ImGuiWindow* window = GImGui->CurrentWindow;
  if (!window || (window->Flags & ImGuiWindowFlags_NoNavInputs)) return;
  Stop stop;
  stop.id = response.id;
  stop.enabled = response.enabled;
  stop.guarded = g_guarded;
  stop.group = g_group;
  stop.acting = g_acting;
  stop.window = window;
  stop.rect = ImRect(response.min, response.max);
  stop.kind = kind;
  stop.layer = layer_here();
  stop.overlay = g_overlay;
  order().now.push_back(stop);
}

void hold(ImGuiID id, ImVec2 min, ImVec2 max) {
  ImGui::ItemAdd(ImRect(min, max), id, nullptr, ImGuiItemFlags_Disabled);
  kit::Response r;
  r.id = id;
  r.min = min;
  r.max = max;
  r.enabled = false;
  r.focused = kit::item_has_visible_focus();
  outline(r);
}

void home(ImGuiID id) { order().homes_now[static_cast<std::size_t>(layer_here())] = id; }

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

void outline_around(const kit::Response& response, Kind kind) {
  take(response, kind);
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
  ImGuiIO& io = g.IO;
  if (!o.typed.empty()) {
    // Before what came since: the toolkit's queue has no insertion of a range.
    o.typed.insert(o.typed.end(), io.InputQueueCharacters.begin(), io.InputQueueCharacters.end());
    io.InputQueueCharacters.resize(0);
    for (const ImWchar c : o.typed) io.InputQueueCharacters.push_back(c);
    o.typed.clear();
  }
  // What was typed in a frame that makes a field ready goes into it next frame.
  struct Carry {
    Order& o;
    ImGuiContext& g;
    ~Carry() {
      if (g.NavActivateInputId != 0 && g.NavActivateInputId != g.ActiveId && !g.IO.InputQueueCharacters.empty()) {
        o.typed.assign(g.IO.InputQueueCharacters.begin(), g.IO.InputQueueCharacters.end());
        g.IO.InputQueueCharacters.resize(0);
      }
    }
  } carry{o, g};
  const bool tab = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), true) && !io.KeyCtrl && !io.KeyAlt;
  bool enter = enter_pressed(io);
  const Layer top = top_layer(o.last);
  const std::vector<const Stop*> stops = top_stops(o.last, top);
  if (stops.empty()) return;
  const bool closed = top < o.top;  // a dialog or menu that was on top is gone
  o.top = top;
  std::optional<std::size_t> focus = index_of(stops, g.NavId);

  // The focus goes back where it was when what was on top closes; focus
  // given up goes as `landing` says, or waits there for a stop to take it.
  // The next Tab goes on from its place, not from the top. A press held or a
  // field being edited is left alone.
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
      const Stop* next = surviving(*gone, stops, !io.KeyShift);
      if (!next) {
        if (auto at = tab_from(facts(stops), std::nullopt, !io.KeyShift)) next = stops[*at];
      }
      if (next) move_to(*next);
      return;
    } else {
      const auto at = landing(facts(stops), gone->group, o.homes_last[static_cast<std::size_t>(top)]);
      if (at) to = stops[*at];
    }
    if (!to) {
      here = std::move(gone);
      return;
    }
    if (to->id != g.NavId) {
      // Enter never presses, nor ends the typing in, a widget the focus has
      // only just come to.
      if (enter) take_enter();
      enter = false;
      settle_on(*to);
      focus = index_of(stops, to->id);
    }
  }
  if (focus) here = place_of(stops, *focus);

  if (tab) {
    if (auto next = tab_from(facts(stops), focus, !io.KeyShift)) move_to(*stops[*next]);
    return;
  }

  if (focus && !stops[*focus]->enabled) {
    // A disabled control keeps the focus and does nothing, by Space either.
    if (g.NavActivateId == g.NavId) g.NavActivateId = 0;
    if (g.NavActivateDownId == g.NavId) g.NavActivateDownId = 0;
    if (g.NavActivatePressedId == g.NavId) g.NavActivatePressedId = 0;
    if (g.NavActivateInputId == g.NavId) g.NavActivateInputId = 0;
    return;
  }
  // The keys that scroll an area are its own while it has the focus.
  if (focus && stops[*focus]->kind == Kind::Area && g.NavMoveSubmitted) ImGui::NavMoveRequestCancel();
  // A field with the focus takes typing, shown or not, also after Enter
  // ended its editing.
  if (focus && stops[*focus]->kind == Kind::TextField && g.ActiveId == 0 && !io.InputQueueCharacters.empty()) {
    // Typing goes on where the caret was, not over a selection of it all.
    g.NavActivateInputId = g.NavId;
    g.NavActivateFlags = ImGuiActivateFlags_PreferInput | ImGuiActivateFlags_TryToPreserveState;
  }
  if (enter && g.ActiveId == 0 && !g.NavDisableHighlight && focus && stops[*focus]->kind == Kind::Control) {
    g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
    g.NavActivateFlags = ImGuiActivateFlags_None;
  }
}

std::optional<Facts> stop_at(ImVec2 point) {
  for (const Stop& s : g_order.now) {
    if (s.rect.Contains(point)) return static_cast<const Facts&>(s);
  }
  return std::nullopt;
}

}  // namespace ostrel::ui::widgets::focus
