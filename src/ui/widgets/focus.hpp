#pragma once

#include <cstdint>

#include "ui/widgets/kit.hpp"

// Keyboard focus: which widgets the keyboard reaches, in which order, and the
// rings that show where it is.
namespace ostrel::ui::widgets::focus {

// How Enter treats the widget: a control is pressed, a text field edits.
enum class Kind : std::uint8_t { Control, TextField };

// Places the widget of the response, just added, in this frame's Tab order
// (the order widgets are drawn in); a disabled one takes no focus.
void take(const kit::Response& response, Kind kind = Kind::Control);

// Takes the widget into the Tab order, then draws the double ring of a widget
// with keyboard focus: light outside, dark inside, so it shows on light and
// dark fills alike. Nothing is drawn otherwise.
void outline(const kit::Response& response, Kind kind = Kind::Control);
// The same two rings just outside the widget, for one whose label reaches
// its edges (a switch, a checkbox, a section header): rings inside would
// cover the label.
void outline_around(const kit::Response& response);

// Once a frame, before any widget: Tab and Shift+Tab move the focus through the
// widgets of the view on top (the menu when one is open, else the dialog when
// one is open, else the title bar and the main view), as the last frame drew
// them; Enter presses the focused control as Space does. The toolkit's own
// Tab, which reaches only text fields and only within one window, is dropped.
// A focused widget that goes away leaves the focus beside it, and a dialog or
// menu that closes gives it back to where it was before.
void keyboard();

}  // namespace ostrel::ui::widgets::focus
