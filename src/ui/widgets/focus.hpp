#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ui/widgets/kit.hpp"

// The toolkit declares its window record only in its internal header.
struct ImGuiWindow;

// Keyboard focus: which widgets the keyboard reaches, in which order, and the
// rings that show where it is.
namespace ostrel::ui::widgets::focus {

// How Enter treats the widget: a control is pressed, a text field edits, an
// area scrolls by the arrows, PageUp, PageDown, Home and End.
enum class Kind : std::uint8_t { Control, TextField, Area };

// Places the widget of the response, just added, in this frame's Tab order
// (the order widgets are drawn in). Tab passes a disabled one by, but one
// that has the focus keeps it: Enter and Space do nothing there, Tab goes on
// from its place, and it acts again once enabled.
void take(const kit::Response& response, Kind kind = Kind::Control);

// Focus that a widget gives up (it went away, or the dialog or menu over it
// closed and what it was on is gone) goes to the first widget of the same
// group, else to the view's home, else to the view's first widget that
// starts nothing; never to a guarded one. Wherever it lands is scrolled into
// view, and a field it lands on takes typing. Tab and a click reach guarded
// widgets as any other.

// The widgets taken while one lives are guarded: a window command, or a
// control that destroys or discards something.
class Guard {
 public:
  explicit Guard(bool on = true);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  bool outer_;
};

// The widgets taken while one lives start work when pressed (an install, an
// update): focus given up lands on one only from within its own group, so
// a second Enter meant for what went away starts nothing.
class Acting {
 public:
  explicit Acting(bool on = true);
  ~Acting();
  Acting(const Acting&) = delete;
  Acting& operator=(const Acting&) = delete;

 private:
  bool outer_;
};

// The widgets taken while one lives belong together (a card, a header and
// what it shows): focus that one of them gives up stays among the rest.
class Group {
 public:
  explicit Group(ImGuiID id);
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

 private:
  ImGuiID outer_;
};

// The widgets taken while one lives lie over every view (the notice): they
// join the Tab order of the view on top, after its own.
class Overlay {
 public:
  Overlay();
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

 private:
  bool outer_;
};
// Whether the window holds such widgets: the keyboard may work there while a
// dialog is open.
bool is_overlay(const ImGuiWindow* window);

// A disabled place in the current group that holds the focus while the
// group's controls are away (a card's progress while its job runs).
void hold(ImGuiID id, ImVec2 min, ImVec2 max);

// The widget of the view being drawn (a dialog's safe button) that takes
// the focus given up when its group has nothing left to take it.
void home(ImGuiID id);

// Takes the widget into the Tab order, then draws the double ring of a widget
// with keyboard focus: light outside, dark inside, so it shows on light and
// dark fills alike. Nothing is drawn otherwise.
void outline(const kit::Response& response, Kind kind = Kind::Control);
// The same two rings just outside the widget, for one whose label reaches
// its edges (a switch, a checkbox, a section header): rings inside would
// cover the label.
void outline_around(const kit::Response& response, Kind kind = Kind::Control);

// What the rules below know of a widget in the Tab order.
struct Facts {
  ImGuiID id = 0;
  bool enabled = true;
  bool guarded = false;
  ImGuiID group = 0;
  bool acting = false;
};
// Where focus given up by a widget of `group` lands among the view's
// widgets, in Tab order; none when none can take it (it waits for one).
std::optional<std::size_t> landing(std::span<const Facts> stops, ImGuiID group, ImGuiID home);
// Where Tab (`forwards`) or Shift+Tab goes from the widget at `from`, or from
// outside the order: the next enabled one, round the end.
std::optional<std::size_t> tab_from(std::span<const Facts> stops, std::optional<std::size_t> from, bool forwards);
// What the rules know of the widget the frame being drawn (or just drawn)
// took at `point`; none when it took none there.
std::optional<Facts> stop_at(ImVec2 point);

// Once a frame, before any widget: Tab and Shift+Tab move the focus through the
// widgets of the view on top (the menu when one is open, else the dialog when
// one is open, else the title bar and the main view), as the last frame drew
// them; Enter presses the focused control as Space does. The toolkit's own
// Tab, which reaches only text fields and only within one window, is dropped.
// A dialog or menu that closes gives the focus back to where it was before;
// focus given up otherwise goes as `Group` says.
void keyboard();

}  // namespace ostrel::ui::widgets::focus
