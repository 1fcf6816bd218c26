/*
 * Draws the custom title bar: a Settings button with an optional spinner, a centre icon that opens
 * the account page, caption buttons and a drag area over the rest that moves the window or
 * maximises and restores it on a double click. Window operations go through a WindowCommands set
 * held in a function-local static that defaults to the shell's window functions; set_commands
 * swaps it and hands back the previous set. Requests for the views are appended to the caller's
 * action list, while window commands run at once. frame draws a 1-point border inside the viewport
 * and starts an edge resize when the primary button is pressed near an edge of a window that is
 * not maximised.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/focus.hpp"
#include "ui/widgets/geometry.hpp"
#include "ui/widgets/image.hpp"
#include "ui/widgets/kit.hpp"
#include "ui/widgets/spinner.hpp"
#include "ui/widgets/strokes.hpp"
#include "ui/widgets/titlebar.hpp"
#include "window.hpp"
#include "window/resources.hpp"

namespace ostrel::ui::widgets::titlebar {
namespace {

using events::Action;

// Initialised on first use; set_commands replaces it in place, so every later call sees the new
// set.
WindowCommands& current() {
  static WindowCommands commands = shell_commands();
  return commands;
}

kit::Cursor cursor_of(ResizeCursor cursor) {
  switch (cursor) {
    case ResizeCursor::Horizontal:
      return kit::Cursor::ResizeHorizontal;
    case ResizeCursor::Vertical:
      return kit::Cursor::ResizeVertical;
    case ResizeCursor::NwSe:
      return kit::Cursor::ResizeNwSe;
    case ResizeCursor::NeSw:
      return kit::Cursor::ResizeNeSw;
  }
  // Reached only for a value outside the enumerators.
  return kit::Cursor::Arrow;
}

// A focusable click area; the toolkit's hover, press and focus for it.
kit::Response area(const char* id_text, ImVec2 min, ImVec2 max) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // The id comes from the current ID stack, so the caption loop's PushID turns the shared
  // "##caption" into a distinct id per place.
  const ImGuiID id = w->GetID(id_text);
  const ImRect rect(min, max);
  kit::Response r;
  r.id = id;
  r.min = min;
  r.max = max;
  // Registered before ButtonBehavior so the toolkit's hover, navigation and focus apply to this
  // rectangle.
  ImGui::ItemAdd(rect, id);
  bool hovered = false, held = false;
  r.clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held, kit::kNoHoverOnFocus);
  r.hovered = hovered;
  r.held = held;
  r.focused = kit::item_has_visible_focus();
  return r;
}

// Glyphs are centred on (bx, gy) and drawn through strokes so their coordinates are not shifted by
// half a pixel.
void glyph(ImDrawList* painter, CaptionButton button, float bx, float gy, ImU32 colour) {
  constexpr float kStroke = 1.5f;
  switch (button) {
    case CaptionButton::Minimise:
      strokes::line(painter, ImVec2(bx - 6, gy + 3), ImVec2(bx + 6, gy + 3), colour, kStroke);
      break;
    case CaptionButton::Maximise:
      strokes::rect(painter, ImVec2(bx - 5.5f, gy - 5.5f), ImVec2(bx + 5.5f, gy + 5.5f), colour, 1, kStroke);
      break;
    case CaptionButton::Restore:
      // Restore is a square moved down and left, with two lines for the top and right edges of a
      // second square behind it.
      strokes::rect(painter, ImVec2(bx - 5.5f, gy - 3.5f), ImVec2(bx + 3.5f, gy + 5.5f), colour, 1, kStroke);
      strokes::line(painter, ImVec2(bx - 2, gy - 5), ImVec2(bx + 5.5f, gy - 5), colour, kStroke);
      strokes::line(painter, ImVec2(bx + 5.5f, gy - 5), ImVec2(bx + 5.5f, gy + 3), colour, kStroke);
      break;
    case CaptionButton::Close:
      strokes::line(painter, ImVec2(bx - 5.5f, gy - 5.5f), ImVec2(bx + 5.5f, gy + 5.5f), colour, kStroke);
      strokes::line(painter, ImVec2(bx + 5.5f, gy - 5.5f), ImVec2(bx - 5.5f, gy + 5.5f), colour, kStroke);
      break;
  }
}

void command(CaptionButton button) {
  const WindowCommands& c = current();
  switch (button) {
    case CaptionButton::Minimise:
      c.minimise();
      break;
    case CaptionButton::Maximise:
      c.maximise();
      break;
    case CaptionButton::Restore:
      c.restore();
      break;
    case CaptionButton::Close:
      c.close();
      break;
  }
}

std::string_view icon_file(unsigned variant) {
  const std::string_view id = icon_identifier(variant);
  // Keeps what follows the last slash; with no slash, rfind gives npos and npos + 1 wraps to 0, so
  // the whole identifier is used.
  return id.substr(id.rfind('/') + 1);
}

}  // namespace

// The lambdas follow WindowCommands' member order: maximised, minimise, maximise, restore, close,
// start_drag, begin_resize.
WindowCommands shell_commands() {
  return {
      [] { return window::maximised(); },
      [] { window::minimise(); },
      [] {
        // Maximise and restore check the state first, so each only toggles when it changes
        // something.
        if (!window::maximised()) window::toggle_maximised();
      },
      [] {
        if (window::maximised()) window::toggle_maximised();
      },
      [] { window::close(); },
      [] { window::start_drag(); },
      [](Direction d) { window::begin_resize(static_cast<window::ResizeDirection>(d)); },
  };
}

// The returned previous set can be passed back later to restore it.
WindowCommands set_commands(WindowCommands commands) { return std::exchange(current(), std::move(commands)); }

void show(const TitleBarInputs& inputs, std::vector<Action>& actions) {
  const WindowCommands& commands = current();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float x0 = origin.x;
  // Clamped so a window narrower than its padding gives an empty bar rather than a reversed one.
  const float x1 = std::max(x0, w->Pos.x + w->Size.x - w->WindowPadding.x);
  const float y0 = origin.y;
  const float cx = (x0 + x1) / 2, cy = y0 + 24;
  const bool maximised = commands.maximised();
  // Focus given up never falls on the bar: its window commands act on the
  // whole window, and the rest lies outside the view.
  const focus::Guard guard;

  strokes::line(painter, ImVec2(x0, y0 + 47.5f), ImVec2(x1, y0 + 47.5f), palette::divider, 1.0f);

  // Settings and, while the catalogue is being checked, a spinner beside it.
  if (inputs.show_settings) {
    ImGui::SetCursorScreenPos(ImVec2(x0 + 16, cy - 16));
    ImGui::BeginGroup();
    if (buttons::button_sized(buttons::ButtonKind::Quiet, "Settings", true, 0, 32, 14).clicked) {
      actions.push_back(Action::OpenSettings{});
    }
    if (inputs.checking) {
      ImGui::SameLine();
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, cy - 8));
      spinner::spinner(16, palette::text);
    }
    ImGui::EndGroup();
  }

  // The centre icon opens the account page.
  {
    const kit::Response r = area("##account", ImVec2(cx - 24, cy - 24), ImVec2(cx + 24, cy + 24));
    kit::record(kit::Role::Button, "Ostrel Software website", r);
    const float scale = 1.0f / ImGui::GetIO().FontGlobalScale;  // pixels per point
    // Rounds a point coordinate to a whole pixel: at 2 pixels per point, 10.3 becomes 21 / 2 =
    // 10.5.
    const auto pixel = [&](float p) { return std::round(p * scale) / scale; };
    const ImVec2 a(pixel(cx - 16), pixel(cy - 16)), b(pixel(cx + 16), pixel(cy + 16));
    const std::string_view file = icon_file(inputs.logo_variant);
    const ImTextureID texture = image::texture(icon_identifier(inputs.logo_variant), window::resources::get(file),
                                               ImVec2((b.x - a.x) * scale, (b.y - a.y) * scale));
    // With no texture this frame, the icon is skipped but its click area stays.
    if (texture)
      painter->AddImage(texture, a, b, ImVec2(0, 0), ImVec2(1, 1), r.hovered ? palette::text : palette::subtext);
    if (r.hovered) kit::set_cursor(kit::Cursor::PointingHand);
    focus::outline(r);
    if (r.clicked) actions.push_back(Action::OpenAccount{});
  }

  // The window buttons, placed from the right edge leftwards, drawn from the
  // left so that Tab meets them in reading order.
  const auto buttons = caption_buttons(maximised);
  // The i-- > 0 test counts down to 0 without wrapping below zero; index 0 sits at the right edge,
  // so with three buttons index 2 spans x1 - 3 widths to x1 - 2 widths.
  for (std::size_t i = buttons.size(); i-- > 0;) {
    const CaptionButton button = buttons[i];
    const float right = x1 - kCaptionWidth * static_cast<float>(i);
    // 47 high so the hover fill stops above the divider's pixel row.
    const ImVec2 min(right - kCaptionWidth, y0), max(right, y0 + 47);
    // Known by its place: the keyboard's focus stays on the middle button
    // when it turns from Maximise into Restore.
    ImGui::PushID(static_cast<int>(i));
    const kit::Response r = area("##caption", min, max);
    ImGui::PopID();
    const bool close = button == CaptionButton::Close;
    if (r.hovered) painter->AddRectFilled(min, max, close ? palette::danger : palette::hover);
    glyph(painter, button, (min.x + max.x) / 2, y0 + 23.5f, close && r.hovered ? palette::text : palette::subtext);
    kit::record(kit::Role::Button, caption_label(button), r);
    focus::outline(r);
    // The command runs immediately in this frame, not through the action list.
    if (r.clicked) command(button);
  }

  // The rest of the bar moves the window; added last, so the controls above
  // keep their clicks.
  const ImGuiID drag_id = w->GetID("##drag");
  const ImRect bar(ImVec2(x0, y0), ImVec2(x1, y0 + kHeight));
  // Only the pointer moves the window: the keyboard never lands on the bar itself.
  ImGui::ItemAdd(bar, drag_id, nullptr, ImGuiItemFlags_NoNav);
  bool hovered = false, held = false;
  // Any button, pressed on click, makes the bar the active item from the very frame of the press.
  ImGui::ButtonBehavior(bar, drag_id, &hovered, &held,
                        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                            ImGuiButtonFlags_MouseButtonMiddle | ImGuiButtonFlags_PressedOnClick);
  // Whether the drag has begun is kept in the window's state storage, so it survives from one
  // frame to the next.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID started_key = w->GetID("##drag-started");
  // A double click toggles maximised; the drag state is left untouched on that frame.
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    if (maximised) {
      commands.restore();
    } else {
      commands.maximise();
    }
  } else {
    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    const bool moved = delta.x != 0 || delta.y != 0;
    // Down means the bar is still the active item, held since the press.
    const bool down = ImGui::GetActiveID() == drag_id;
    // drag_step is fed whether the bar is held, whether the pointer moved and the flag stored last
    // frame; its new flag is saved for the next frame.
    const DragStep step = drag_step(down, moved, storage->GetBool(started_key));
    if (step.start_drag) commands.start_drag();
    storage->SetBool(started_key, step.started);
  }

  ImGui::SetCursorScreenPos(origin);
  // Reserves the bar's whole height in the layout, so whatever follows starts below it.
  ImGui::ItemSize(ImVec2(geometry::snap(x1 - x0), geometry::snap(kHeight)));
}

void frame() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 min = viewport->Pos;
  const ImVec2 max(min.x + viewport->Size.x, min.y + viewport->Size.y);
  // The foreground draw list puts the border above every window.
  strokes::inside(ImGui::GetForegroundDrawList(), min, max, palette::border, 0, 1.0f);
  const WindowCommands& commands = current();
  // A maximised window offers no resize edges.
  if (commands.maximised()) return;
  const ImVec2 p = ImGui::GetIO().MousePos;
  // The maximum is exclusive, so a pointer on the last pixel column counts as outside.
  if (!ImGui::IsMousePosValid(&p) || p.x < min.x || p.y < min.y || p.x >= max.x || p.y >= max.y) return;
  // Passed the pointer's distances to the left, right, top and bottom edges; an empty result means
  // no edge is near.
  const auto edge = edge_resize(p.x - min.x, max.x - p.x, p.y - min.y, max.y - p.y);
  if (!edge) return;
  kit::set_cursor(cursor_of(edge->cursor));
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    commands.begin_resize(edge->direction);
    // An edge wins over whatever lies under it, the title bar's drag included.
    ImGui::ClearActiveID();
  }
}

}  // namespace ostrel::ui::widgets::titlebar
