/*
 * Gathers, frame by frame, a flat list of accessibility nodes that widgets record as they are
 * drawn, then copies it into the platform tree with each node's dialog as its parent.
 * `begin_frame` must come first in each frame: it empties the list, resets the stack of open
 * dialogs and runs the keyboard step before any widget. `begin_modal` draws a backdrop and a
 * dialog window, then pushes the dialog's node so that content recorded until `end_modal` is
 * parented to it. Per-dialog placement survives across frames. The rest are small helpers for
 * focus, animation pacing, cursors, colours and shadows.
 */
#include "ui/widgets/kit.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

#include "ui/theme.hpp"
#include "ui/widgets/focus.hpp"
#include "ui/widgets/titlebar.hpp"
#include "window.hpp"

namespace ostrel::ui::widgets::kit {
namespace {

// Built on first use; `begin_frame` empties it and `publish` reads it.
std::vector<Node>& frame_nodes() {
  static std::vector<Node> n;
  return n;
}
// Cleared by `begin_frame(false)`: every record call then returns at once.
bool g_recording = true;
// Indices into the node list of the dialogs open now; the top one parents every new node.
std::vector<int> g_open_dialogs;  // UI thread only

void add(Node node) {
  if (!g_recording) return;
  // If a dialog was recorded as node 3, a button recorded inside it gets parent 3; outside any
  // dialog the parent is -1.
  node.parent = g_open_dialogs.empty() ? -1 : g_open_dialogs.back();
  frame_nodes().push_back(std::move(node));
}

}  // namespace

// The keyboard step runs after the list is cleared and before any widget draws, so Tab moves
// through the order the last frame drew.
void begin_frame(bool record) {
  frame_nodes().clear();
  g_open_dialogs.clear();
  g_recording = record;
  focus::keyboard();
}

bool recording() { return g_recording; }

// Takes enabled and focused from the response; `add` sets the parent.
void record(Role role, std::string_view label, const Response& response, std::optional<bool> checked) {
  if (!g_recording) return;
  add({role,
       std::string(label),
       response.enabled,
       checked,
       response.min,
       response.max,
       response.focused,
       false,
       -1,
       {},
       0});
}

// A node from a bare rectangle is always enabled, unchecked and unfocused.
void record(Role role, std::string_view label, ImVec2 min, ImVec2 max) {
  if (!g_recording) return;
  add({role, std::string(label), true, std::nullopt, min, max, false, false, -1, {}, 0});
}

// A password field records no text and a caret of 0, so a screen reader learns of the field but
// not what is in it.
void record_text_field(std::string_view hint, const Response& response, bool password, std::string_view text,
                       int caret) {
  if (!g_recording) return;
  add({Role::TextField, std::string(hint), response.enabled, std::nullopt, response.min, response.max, response.focused,
       password, -1, password ? std::string() : std::string(text), password ? 0 : caret});
}

// `publish` passes `showing` on, so the node is in the tree but marked as not showing.
void record_hidden(Role role, std::string_view label, ImVec2 min, ImVec2 max) {
  if (!g_recording) return;
  Node node{role, std::string(label), true, std::nullopt, min, max, false, false, -1, {}, 0};
  node.showing = false;
  add(std::move(node));
}

const std::vector<Node>& nodes() { return frame_nodes(); }

// Nodes go after those already in the tree, so frame-list parent indices are offset by `base`:
// with 5 nodes already there, a button whose dialog is frame node 2 gets parent 7.
void publish(window::a11y_tree::Tree& tree) {
  namespace a11y = window::a11y_tree;
  const std::size_t base = tree.nodes().size();
  for (const Node& n : frame_nodes()) {
    a11y::Node out;
    // Each role maps to the tree role of the same name, except that a password field becomes a
    // password field role.
    switch (n.role) {
      case Role::Button:
        out.role = a11y::Role::Button;
        break;
      case Role::CheckBox:
        out.role = a11y::Role::CheckBox;
        break;
      case Role::TextField:
        out.role = n.password ? a11y::Role::PasswordField : a11y::Role::TextField;
        break;
      case Role::Image:
        out.role = a11y::Role::Image;
        break;
      case Role::Heading:
        out.role = a11y::Role::Heading;
        break;
      case Role::Label:
        out.role = a11y::Role::Label;
        break;
      case Role::Dialog:
        out.role = a11y::Role::Dialog;
        break;
      case Role::ProgressBar:
        out.role = a11y::Role::ProgressBar;
        break;
    }
    out.label = n.label;
    out.x = n.min.x;
    out.y = n.min.y;
    out.width = n.max.x - n.min.x;
    out.height = n.max.y - n.min.y;
    out.enabled = n.enabled;
    out.showing = n.showing;
    out.focused = n.focused;
    out.checked = n.checked;
    out.text = n.text;
    out.caret = n.caret;
    const std::size_t at = tree.add(std::move(out));
    // A negative parent means no open dialog when the node was recorded.
    tree.at(at).parent = n.parent < 0 ? a11y::no_parent : static_cast<int>(base) + n.parent;
  }
}

// The toolkit disables its highlight after mouse use, so this is true only for focus that should
// show rings.
bool item_has_visible_focus() {
  const ImGuiContext& g = *GImGui;
  return ImGui::IsItemFocused() && !g.NavDisableHighlight;
}

// `clicked` comes from the caller; everything else is read from the toolkit's last item, and
// `enabled` follows the disabled flag that `begin_disabled` sets.
Response last_item(bool clicked) {
  Response r;
  r.clicked = clicked;
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.hovered = ImGui::IsItemHovered();
  r.held = ImGui::IsItemActive();
  r.focused = item_has_visible_focus();
  r.enabled = !(ImGui::GetItemFlags() & ImGuiItemFlags_Disabled);
  return r;
}

// Turning the highlight on shows the rings at once, and turning off mouse hover keeps a resting
// cursor from taking the focus back.
void request_focus(ImGuiID id) {
  ImGuiContext& g = *GImGui;
  ImGui::SetFocusID(id, g.CurrentWindow);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

// Seconds until the next repaint: the time one pixel takes at this speed, never sooner than
// 1/kAnimationRate; a speed of zero or less gives that fastest step.
double animation_step(double pixels_per_second) {
  const double fastest = 1.0 / kAnimationRate;
  return pixels_per_second > 0 ? std::max(fastest, 1.0 / pixels_per_second) : fastest;
}

// The speed is turned into pixels first: 10 points per second at scale 2 is 20 pixels per second,
// a step of 1/20 s unless the fastest step is longer.
void animate(double points_per_second) {
  window::request_repaint_after(
      std::chrono::duration<double>(animation_step(points_per_second * window::pixel_scale())));
}

void set_cursor(Cursor cursor) {
  switch (cursor) {
    case Cursor::Arrow:
      ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
      break;
    case Cursor::PointingHand:
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      break;
    case Cursor::Text:
      ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
      break;
    case Cursor::ResizeHorizontal:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
      break;
    case Cursor::ResizeVertical:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
      break;
    case Cursor::ResizeNeSw:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW);
      break;
    case Cursor::ResizeNwSe:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
      break;
  }
}

// Replaces only the alpha byte: alpha 0 gives the same colour, fully transparent.
ImU32 with_alpha(ImU32 colour, std::uint8_t alpha) {
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

void shadow(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, ImVec2 offset, float blur, std::uint8_t alpha) {
  // Layers that grow outwards and fade: a cheap stand-in for a Gaussian blur.
  constexpr int kLayers = 8;
  const ImVec2 a(min.x + offset.x, min.y + offset.y), b(max.x + offset.x, max.y + offset.y);
  // Widest layer first: i = 8 grows by blur/2 and weighs 1/8, i = 1 grows by blur/16 and weighs 1.
  // With alpha 89 the outer layer's alpha is 89 × 1/64 / 3, truncated to 0, and the inner one's is
  // 29; overlapping layers darken the middle.
  for (int i = kLayers; i >= 1; --i) {
    const float grow = blur * 0.5f * static_cast<float>(i) / kLayers;
    const float weight = 1.0f - static_cast<float>(i - 1) / kLayers;
    const auto layer_alpha = static_cast<std::uint8_t>(std::clamp(alpha * weight * weight / 3.0f, 0.0f, 255.0f));
    painter->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                           IM_COL32(0, 0, 0, layer_alpha), radius + grow);
  }
}

void begin_disabled(bool disabled) { ImGui::BeginDisabled(disabled); }

void end_disabled() { ImGui::EndDisabled(); }

// Centred across; down, centred on the height it opened with, then kept inside the viewport.
// Viewport 0..800, opened 300, now 500: y = 250. Now 900: min(250, −100) is lifted to 0.
ImVec2 modal_position(ImVec2 viewport_min, ImVec2 viewport_size, ImVec2 size, float opened_height) {
  const float x = viewport_min.x + (viewport_size.x - size.x) * 0.5f;
  const float centred = viewport_min.y + (viewport_size.y - opened_height) * 0.5f;
  const float y = std::max(viewport_min.y, std::min(centred, viewport_min.y + viewport_size.y - size.y));
  return ImVec2(x, y);
}

namespace {

// A dialog's height once it had found its size after opening, and its size
// in the frame before.
struct Placed {
  std::string name;
  // Starts at −1 so the first real size counts as a resize.
  ImVec2 size{-1, -1};
  float opened_height = 0;
  // Set once the toolkit has finished sizing the dialog; cleared again whenever it reopens.
  bool settled = false;
};
// Only ever grows: one entry per dialog id ever opened.
std::vector<Placed> g_placed;  // UI thread only

}  // namespace

ModalResult begin_modal(std::string_view id, std::string_view title, float width) {
  ModalResult result;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const std::string backdrop_name = std::string("##backdrop-") + std::string(id);
  const std::string dialog_name = std::string("##dialog-") + std::string(id);
  constexpr ImGuiWindowFlags kPlain = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;

  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::scrim);
  // Brought to the front by hand, over every window drawn so far; the dialog is brought above it
  // later.
  ImGui::Begin(backdrop_name.c_str(), nullptr, kPlain | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // The backdrop takes every click that misses the dialog.
  ImGui::SetCursorScreenPos(viewport->Pos);
  ImGui::InvisibleButton("##backdrop", viewport->Size);
  result.backdrop_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  // The dialog's shadow lies on the backdrop, where the dialog was last frame.
  if (const ImGuiWindow* last = ImGui::FindWindowByName(dialog_name.c_str()); last && last->WasActive) {
    kit::shadow(ImGui::GetWindowDrawList(), last->Pos, ImVec2(last->Pos.x + last->Size.x, last->Pos.y + last->Size.y),
                theme::kWindowRadius, ImVec2(0, 8), 24, 89);
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);

  auto placed = std::ranges::find(g_placed, dialog_name, &Placed::name);
  if (placed == g_placed.end()) placed = g_placed.insert(g_placed.end(), Placed{dialog_name});
  const ImGuiWindow* before = ImGui::FindWindowByName(dialog_name.c_str());
  // Opened when the window does not exist or was not drawn last frame.
  result.opened = !before || !before->WasActive;
  if (result.opened) placed->settled = false;
  // A dialog keeps clear of the title bar, whose window buttons stay in
  // sight, and of the window's bottom edge; what does not fit scrolls.
  const float top = viewport->Pos.y + titlebar::kHeight + kDialogMargin;
  const float bottom = viewport->Pos.y + viewport->Size.y - kDialogMargin;
  // At least 1, so the size limits stay valid when the margins leave no room.
  const float tallest = std::max(bottom - top, 1.0f);
  // `before` is not null here: `settled` is cleared whenever the window was missing last frame.
  if (placed->settled) {
    ImVec2 at = modal_position(viewport->Pos, viewport->Size, ImVec2(width, before->Size.y), placed->opened_height);
    // Clamped between the title bar margin and the bottom margin, so a grown dialog slides up and
    // then scrolls.
    at.y = std::max(top, std::min(at.y, bottom - before->Size.y));
    ImGui::SetNextWindowPos(at);
  } else {
    // Until settled it is pinned at the viewport's centre by its own centre.
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f), ImGuiCond_Always,
        ImVec2(0.5f, 0.5f));
  }
  // Exactly this wide, as high as its content up to the room there is: text
  // wraps instead of widening it.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, tallest));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 24));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, theme::kWindowRadius);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::surface);
  ImGui::PushStyleColor(ImGuiCol_Border, palette::border);
  // Unlike the backdrop it keeps navigation and its scrollbar, and sizes itself to its content.
  ImGui::Begin(dialog_name.c_str(), nullptr,
               (kPlain & ~(ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollbar)) | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  ImGuiWindow* dialog = ImGui::GetCurrentWindow();
  // A dialog finds its size from its content over its first frames, and is
  // centred on that size, then stays there: draw until it has settled, or it
  // stays drawn where it was half laid out until the next input.
  const bool settling = dialog->Appearing || dialog->AutoFitFramesX > 0 || dialog->AutoFitFramesY > 0 ||
                        dialog->HiddenFramesCannotSkipItems > 0;
  if (!placed->settled) {
    // Updated on each frame until settling ends, so it holds the height from the first settled
    // frame.
    placed->opened_height = dialog->Size.y;
    placed->settled = !settling;
  }
  const bool resized = placed->size.x != dialog->Size.x || placed->size.y != dialog->Size.y;
  placed->size = dialog->Size;
  // A resize after settling also repaints, so the clamped place follows at once.
  if (settling || resized) window::request_repaint();
  ImGui::BringWindowToDisplayFront(dialog);
  // The keyboard works in the dialog on top, not behind it, whatever was
  // focused before it opened or was clicked since (once no press is held,
  // so a click on the notice above still lands).
  if (const ImGuiWindow* nav = GImGui->NavWindow;
      GImGui->ActiveId == 0 &&
      (!nav || (nav->RootWindow != dialog && !(nav->RootWindow->Flags & ImGuiWindowFlags_Popup) &&
                !focus::is_overlay(nav->RootWindow)))) {
    // A menu or an overlay that has the keyboard keeps it; anything else behind the dialog loses
    // it.
    ImGui::FocusWindow(dialog);
  }
  // The toolkit's own first focus would fall on the dialog's first widget;
  // the dialog chooses its own.
  if (ImGuiContext& g = *GImGui; dialog->Appearing && g.NavWindow == dialog && g.NavInitRequest) {
    g.NavInitRequest = false;
    // Recomputed from the move request still pending, so other pending navigation is not dropped.
    g.NavAnyRequest = g.NavMoveScoringItems;
  }
  record(Role::Dialog, title, dialog->Pos, ImVec2(dialog->Pos.x + dialog->Size.x, dialog->Pos.y + dialog->Size.y));
  // What the dialog's content records belongs to the dialog.
  g_open_dialogs.push_back(g_recording ? static_cast<int>(frame_nodes().size()) - 1 : -1);
  // Escape is not reported while a popup is open, so closing a menu in the dialog does not also
  // close the dialog.
  result.escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) &&
                  !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  return result;
}

void end_modal() {
  // An unmatched call leaves an empty stack empty.
  if (!g_open_dialogs.empty()) g_open_dialogs.pop_back();
  ImGui::End();
}

bool in_dialog() { return !g_open_dialogs.empty(); }

// Keeps the kit's constant equal to the toolkit flag it is passed as.
static_assert(kNoHoverOnFocus == ImGuiButtonFlags_NoHoveredOnFocus);

// Hashes the exact range, so a view without a terminator works; the id depends on the current ID
// stack.
ImGuiID id_of(std::string_view label) { return ImGui::GetID(label.data(), label.data() + label.size()); }

}  // namespace ostrel::ui::widgets::kit
