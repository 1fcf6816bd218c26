/*
 * Draws each widget in a headless frame and checks its size, the colours in its draw list, its
 * pointer and key handling, the accessibility nodes the kit records, and the repaint requests
 * animations make. Pure helpers, such as flat-action colours, percentages, progress segments,
 * dashes and dialog placement, are called directly. Most drawn checks read the list one or two
 * frames after an input, since hover and press colours show in the frames after the move or press.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <optional>

#include "support/headless.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/action.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/feedback.hpp"
#include "ui/widgets/input.hpp"
#include "ui/widgets/logo.hpp"
#include "ui/widgets/menu.hpp"
#include "ui/widgets/spinner.hpp"
#include "ui/widgets/surfaces.hpp"
#include "ui/widgets/toggle.hpp"
#include "window.hpp"

namespace ostrel::ui::widgets {
namespace {

using buttons::ButtonKind;
using ostrel::testing::has_colour;
using ostrel::testing::has_colour_in;
using ostrel::testing::Headless;
using palette::kTransparent;
using palette::rgb;

// Halves a colour's alpha and rounds it, as 255 gives 128, to match what a disabled widget paints.
ImU32 faded(ImU32 colour) { return kit::with_alpha(colour, static_cast<std::uint8_t>(((colour >> 24) * 0.5f) + 0.5f)); }

// The button is placed at (100, 100) and is 120 by 40, so (5, 5) is outside it and (150, 120)
// inside; each state is checked on the second frame after the change.
TEST(Buttons, KindsPaintTheirFillsAsThePointerMoves) {
  const struct {
    ButtonKind kind;
    ImU32 idle, hover, pressed, border, label;
  } cases[] = {
      {ButtonKind::Primary, rgb(0xD3D4CA), rgb(0xF2F4EE), rgb(0xABACA4), rgb(0xD3D4CA), rgb(0x090C0E)},
      {ButtonKind::Secondary, rgb(0x161C20), rgb(0x20282D), rgb(0x2C363C), rgb(0x39444A), rgb(0xF2F4EE)},
      {ButtonKind::Danger, rgb(0x401F21), rgb(0x642628), rgb(0x7F2C2E), rgb(0xEF4444), rgb(0xF2F4EE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Headless ui;
    kit::Response r;
    auto body = [&] { r = buttons::button_sized(c.kind, "Install", true, 120, 40, 14); };
    ui.move(ImVec2(5, 5));
    ui.frame(body);
    EXPECT_EQ(r.max.x - r.min.x, 120);
    EXPECT_EQ(r.max.y - r.min.y, 40);
    EXPECT_TRUE(has_colour(ui.last_list(), c.idle));
    EXPECT_TRUE(has_colour(ui.last_list(), c.border));
    EXPECT_TRUE(has_colour(ui.last_list(), c.label));
    ui.move(ImVec2(150, 120));
    ui.frame(body);
    ui.frame(body);
    EXPECT_TRUE(has_colour(ui.last_list(), c.hover));
    ui.press();
    ui.frame(body);
    ui.frame(body);
    EXPECT_TRUE(has_colour(ui.last_list(), c.pressed));
    ui.release();
    ui.frame(body);
    // clicked is true only in the frame where the press ends on the button, and false again in the
    // next.
    EXPECT_TRUE(r.clicked);
    ui.frame(body);
    EXPECT_FALSE(r.clicked);
  }
}

TEST(Buttons, QuietButtonIsBareUntilHovered) {
  Headless ui;
  kit::Response r;
  // Width 0 lets the label set the width; the height is at least the 32 asked for.
  auto body = [&] { r = buttons::button_sized(ButtonKind::Quiet, "Close", true, 0, 32, 14); };
  ui.move(ImVec2(5, 5));
  ui.frame(body);
  // No fill while idle; the raised fill appears only under the pointer.
  EXPECT_FALSE(has_colour(ui.last_list(), palette::raised));
  EXPECT_GE(r.max.y - r.min.y, 32);
  ui.move(ImVec2(r.min.x + 4, r.min.y + 4));
  ui.frame(body);
  ui.frame(body);
  EXPECT_TRUE(has_colour(ui.last_list(), palette::raised));
}

TEST(Buttons, DisabledPrimaryIgnoresClicksAndKeysAndShowsTheFadedQuietLook) {
  Headless ui;
  kit::Response r;
  bool ever_clicked = false;
  auto body = [&] {
    r = buttons::button_sized(ButtonKind::Primary, "Install", false, 120, 40, 14);
    ever_clicked |= r.clicked;
  };
  ui.frame(body);
  ui.click(ImVec2(150, 120), body);
  // Neither a click nor Space nor Enter reaches a disabled button, and it never takes focus.
  ui.key(ImGuiKey_Space, body);
  ui.key(ImGuiKey_Enter, body);
  EXPECT_FALSE(ever_clicked);
  EXPECT_FALSE(r.enabled);
  EXPECT_FALSE(r.focused);
  const ImDrawList* list = ui.last_list();
  EXPECT_TRUE(has_colour(list, faded(palette::raised)));
  EXPECT_TRUE(has_colour(list, faded(palette::divider)));
  EXPECT_TRUE(has_colour(list, faded(palette::muted)));
  // The disabled primary drops its accent fill, faded or not, and uses the quiet look's colours at
  // half alpha.
  EXPECT_FALSE(has_colour(list, palette::accent));
  EXPECT_FALSE(has_colour(list, faded(palette::accent)));
}

// The two rings of a focused widget, checked on its rectangle, or on the
// rectangle 5 points larger for rings around it.
void expect_rings(const ImDrawList* list, const kit::Response& r, bool shown, float grow = 0) {
  // The outer ring, in text colour, is looked for 1 point inside the edges, and the inner ring, in
  // ink, 3 points inside; grow moves both boxes outward, and the result must match shown.
  const ImVec2 a(r.min.x + 1 - grow, r.min.y + 1 - grow), b(r.max.x - 1 + grow, r.max.y - 1 + grow);
  const ImVec2 c(r.min.x + 3 - grow, r.min.y + 3 - grow), d(r.max.x - 3 + grow, r.max.y - 3 + grow);
  EXPECT_EQ(has_colour_in(list, palette::text, a, b) && has_colour_in(list, palette::ink, c, d), shown);
}

TEST(Focus, FocusedWidgetsShowBothRingsAndUnfocusedNone) {
  struct Case {
    const char* name;
    std::function<kit::Response()> draw;
  };
  bool value = false;
  const Case cases[] = {
      {"button", [] { return buttons::button_sized(ButtonKind::Secondary, "Settings", true, 0, 32, 14); }},
      {"menu row", [] { return menu::menu_item("Remove", true); }},
      {"flat action",
       [] {
         return action::flat(ImVec2(100, 100), ImVec2(300, 140), "Install", "Install Product", 14, 1, true,
                             palette::raised, {4, 4, 4, 4});
       }},
      {"switch",
       [&value] {
         toggle::toggle(value, "Enabled");
         kit::Response r;
         r.min = ImGui::GetItemRectMin();
         r.max = ImGui::GetItemRectMax();
         r.id = ImGui::GetItemID();
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless ui;
    kit::Response r;
    ui.frame([&] { r = c.draw(); });
    // Text and ink appear in an unfocused flat action's label only outside the rings' band.
    ui.frame([&] { r = c.draw(); });
    // The flat action's label draws text and ink inside its box, so its unfocused check would find
    // them without any ring and is skipped.
    const bool flat = std::string_view(c.name) == "flat action";
    if (!flat) expect_rings(ui.last_list(), r, false);
    ui.frame([&] {
      r = c.draw();
      // Focus is asked for during the third frame; the rings are checked two frames later.
      kit::request_focus(r.id);
    });
    ui.frame([&] { r = c.draw(); });
    ui.frame([&] { r = c.draw(); });
    // The switch draws its rings around its box rather than inside it, hence the box grown by 5.
    expect_rings(ui.last_list(), r, true, std::string_view(c.name) == "switch" ? 5 : 0);
  }
}

TEST(Toggle, SizeFollowsTheLabelAndAClickAnywhereFlipsOnce) {
  Headless ui;
  bool value = false;
  bool changed = false;
  ImVec2 min, max;
  float label_width = 0;
  auto body = [&] {
    changed = toggle::toggle(value, "Enabled");
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
    ImFont* font = theme::font(fonts::kProportional, 14);
    label_width = font->CalcTextSizeA(14, FLT_MAX, 0, "Enabled").x;
  };
  ui.frame(body);
  // The switch is the label's width plus 48 for the track and the gap, and 22 high.
  EXPECT_FLOAT_EQ(max.x - min.x, label_width + 48);
  EXPECT_FLOAT_EQ(max.y - min.y, 22);
  EXPECT_TRUE(has_colour(ui.last_list(), palette::hover));  // the off track
  // On the label, right of the track.
  ui.move(ImVec2(max.x - 4, min.y + 11));
  ui.frame(body);
  ui.press();
  ui.frame(body);
  EXPECT_FALSE(changed);
  ui.release();
  ui.frame(body);
  // The value flips on release, and changed is true only in that frame.
  EXPECT_TRUE(changed);
  EXPECT_TRUE(value);
  ui.frame(body);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(has_colour(ui.last_list(), palette::accent));  // the on track
  ASSERT_FALSE(kit::nodes().empty());
  EXPECT_EQ(kit::nodes().back().role, kit::Role::CheckBox);
  EXPECT_EQ(kit::nodes().back().label, "Enabled");
  // The kit's last node describes the switch as a checked CheckBox under its label.
  EXPECT_EQ(kit::nodes().back().checked, true);
}

TEST(TextField, PasswordIsMaskedAndTheHintShowsOnlyWhileEmpty) {
  Headless ui;
  std::string text;
  kit::Response r;
  auto body = [&] { r = input::text_field(text, "Password", true, 44, 14); };
  ui.frame(body);
  EXPECT_GE(r.max.y - r.min.y, 44);
  // The field starts at x 100 and stretches to the window's right edge at 1280.
  EXPECT_EQ(r.min.x, 100);
  EXPECT_EQ(r.max.x, 1280);                                 // the whole available width
  EXPECT_TRUE(has_colour(ui.last_list(), palette::muted));  // the hint
  ui.click(ImVec2(200, r.min.y + 10), body);
  // Typed characters are queued in the IO and read by the focused field in the next frames.
  ImGui::GetIO().AddInputCharactersUTF8("secret");
  ui.frame(body);
  ui.frame(body);
  EXPECT_EQ(text, "secret");
  EXPECT_FALSE(has_colour(ui.last_list(), palette::muted));
  // Masked: the mask's glyph is drawn, never the letters'.
  auto drawn = [&](ImWchar c) {
    // A glyph counts as drawn when any vertex has the UV of its top-left texture corner.
    const ImFontGlyph* glyph = theme::font(fonts::kProportional, 14)->FindGlyph(c);
    for (const ImDrawVert& v : ui.last_list()->VtxBuffer) {
      if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0) return true;
    }
    return false;
  };
  EXPECT_TRUE(drawn(0x25CF));  // "●"
  EXPECT_FALSE(drawn('s'));
  EXPECT_FALSE(drawn('c'));
}

// Where a stroke in this colour runs along the top edge of [min, max]: the
// toolkit places each point of a stroke's path midway between an outer and
// an inner vertex.
std::vector<float> top_edge(const ImDrawList* list, ImU32 colour, ImVec2 min, ImVec2 max) {
  // Two neighbouring vertices of the colour with almost the same x and more than a point apart in
  // y are a stroke's outer and inner vertex; their midpoint is kept when it lies 3.5 points clear
  // of the corners and within 3 of the top edge.
  std::vector<float> found;
  const auto& v = list->VtxBuffer;
  for (int i = 0; i + 1 < v.Size; ++i) {
    if (v[i].col != colour || v[i + 1].col != colour) continue;
    const ImVec2 mid((v[i].pos.x + v[i + 1].pos.x) / 2, (v[i].pos.y + v[i + 1].pos.y) / 2);
    if (std::fabs(v[i].pos.x - v[i + 1].pos.x) < 1.0f && std::fabs(v[i].pos.y - v[i + 1].pos.y) > 1 &&
        mid.x > min.x + 3.5f && mid.x < max.x - 3.5f && std::fabs(mid.y - min.y) < 3) {
      found.push_back(mid.y);
    }
  }
  return found;
}

bool any_near(const std::vector<float>& values, float wanted) {
  // Within 0.02 points counts as the same place.
  return std::any_of(values.begin(), values.end(), [&](float v) { return std::fabs(v - wanted) < 0.02f; });
}

// A 1-point stroke runs through pixel centres, a 2-point one between two
// pixel rows: each covers whole pixels, also where the layout put the field
// between pixels.
TEST(TextField, OutlinesCoverWholePixelsInsideTheField) {
  Headless ui;
  std::string text;
  kit::Response r;
  auto body = [&] {
    // A fractional y puts the field between pixel rows on purpose.
    ImGui::SetCursorScreenPos(ImVec2(100, 100.40625f));
    r = input::text_field(text, "Folder", false, 52, 18);
  };
  ui.frame(body);
  ui.frame(body);
  const auto idle = top_edge(ui.last_list(), palette::border, r.min, r.max);
  // With the field at y 100.40625, floor(100.90625) + 0.5 gives 100.5, the centre of row 100, for
  // the 1-point idle border.
  EXPECT_TRUE(any_near(idle, std::floor(r.min.y + 0.5f) + 0.5f)) << ::testing::PrintToString(idle);
  ui.move(ImVec2(200, r.min.y + 20));
  ui.press();
  ui.frame(body);
  const auto held = top_edge(ui.last_list(), palette::text, r.min, r.max);
  ui.release();
  // The 2-point outline of a pressed field runs at 101.0 for that field, between rows 100 and 101.
  EXPECT_TRUE(any_near(held, std::floor(r.min.y + 0.5f) + 1.0f)) << ::testing::PrintToString(held);
}

TEST(Menu, DangerRowIsRedAndHoverFillsTheRow) {
  Headless ui;
  kit::Response r;
  auto body = [&] { r = menu::menu_item("Uninstall", true); };
  ui.move(ImVec2(5, 5));
  ui.frame(body);
  // The danger row's label is red; the hover fill 0x20282D is absent until the pointer is on the
  // row.
  EXPECT_TRUE(has_colour(ui.last_list(), rgb(0xEF4444)));
  EXPECT_FALSE(has_colour(ui.last_list(), rgb(0x20282D)));
  EXPECT_EQ(r.max.y - r.min.y, 32);
  // (300, 110) lies within the 32-high row placed at y 100.
  ui.move(ImVec2(300, 110));
  ui.frame(body);
  ui.frame(body);
  EXPECT_TRUE(has_colour(ui.last_list(), rgb(0x20282D)));
}

TEST(FlatAction, ColoursByLookAndDisabledNeverGetsHot) {
  const struct {
    std::uint8_t look;
    bool hot, enabled;
    ImU32 fill, label;
  } cases[] = {
      {0, false, true, palette::accent, palette::ink},    {0, true, true, palette::text, palette::ink},
      {1, false, true, palette::raised, palette::text},   {1, true, true, palette::pressed, palette::text},
      {2, false, true, kTransparent, palette::muted},     {2, true, true, palette::hover, palette::text},
      {0, false, false, palette::accent, palette::muted}, {7, false, true, kTransparent, palette::muted},
  };
  for (const auto& c : cases) {
    const auto colours = action::flat_colours(c.look, palette::raised, c.hot, c.enabled);
    EXPECT_EQ(colours.fill, c.fill) << int(c.look) << c.hot << c.enabled;
    EXPECT_EQ(colours.label, c.label) << int(c.look) << c.hot << c.enabled;
  }

  Headless ui;
  kit::Response r;
  auto body = [&] {
    // The second string is the accessible name, which the node carries rather than the visible
    // label.
    r = action::flat(ImVec2(100, 100), ImVec2(300, 140), "Install", "Install Product", 14, 2, false, kTransparent,
                     {0, 0, 8, 8});
  };
  ui.move(ImVec2(200, 120));
  ui.frame(body);
  ui.frame(body);
  EXPECT_TRUE(r.hovered);
  // Hovered is reported, but a disabled action draws no hover fill and keeps the arrow cursor.
  EXPECT_FALSE(has_colour(ui.last_list(), palette::hover));
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);
  ASSERT_FALSE(kit::nodes().empty());
  EXPECT_EQ(kit::nodes().back().label, "Install Product");
  EXPECT_FALSE(kit::nodes().back().enabled);
}

TEST(Logo, VariantsWrapAndKeepTheAspect) {
  EXPECT_EQ(logo::file_name(4), "lockup-parentheses.svg");
  EXPECT_EQ(logo::file_name(0), "lockup-square-brackets.svg");
  EXPECT_EQ(logo::file_name(2), "lockup-angle-brackets.svg");
  Headless ui;
  ImVec2 size;
  ui.frame([&] {
    // Variant 4 at 295 wide comes out 40 high.
    logo::logo(4, 295);
    size = ImGui::GetItemRectSize();
  });
  EXPECT_FLOAT_EQ(size.x, 295);
  EXPECT_FLOAT_EQ(size.y, 40);
  EXPECT_EQ(kit::nodes().back().label, "Ostrel Software");
}

TEST(Progress, PercentagesSegmentsAndTrack) {
  const struct {
    float fraction;
    const char* text;
  } percents[] = {{1.7f, "100%"}, {-0.2f, "0%"}, {0.125f, "12%"}, {0.375f, "38%"}, {0.5f, "50%"}, {0.994f, "99%"}};
  for (const auto& p : percents) EXPECT_EQ(feedback::percent_text(p.fraction), p.text) << p.fraction;
  // A known fraction fills from 0 to the clamped fraction, whatever the phase.
  EXPECT_EQ(feedback::segment(1.7f, 0), std::make_pair(0.0f, 1.0f));
  EXPECT_EQ(feedback::segment(-1.0f, 0), std::make_pair(0.0f, 0.0f));
  // Without a fraction the segment is 0.3 long and moves with the phase: phase 0.5 gives 0.4 to
  // 0.7, phase 1.0 gives 0.7 to 1.0.
  auto [a, b] = feedback::segment(std::nullopt, 0.5);
  EXPECT_NEAR(a, 0.4f, 1e-6);
  EXPECT_NEAR(b, 0.7f, 1e-6);
  std::tie(a, b) = feedback::segment(std::nullopt, 1.0);
  EXPECT_NEAR(a, 0.7f, 1e-6);
  EXPECT_NEAR(b, 1.0f, 1e-6);
  EXPECT_EQ(feedback::track_width(100), 80);
  EXPECT_EQ(feedback::track_width(500), 444);
}

// How long after now the next frame is asked for; none for no frame.
std::optional<double> next_frame_in() {
  // The result goes negative when the due time has already passed.
  const auto due = window::repaint_due();
  if (!due) return std::nullopt;
  return std::chrono::duration<double>(*due - std::chrono::steady_clock::now()).count();
}

TEST(Progress, IndeterminateBarKeepsRepaintingAndDeterminateDoesNot) {
  Headless ui;
  ui.frame([] { feedback::progress_bar(0.5f); });
  // A determinate bar asks for no repaint and shows its percentage in subtext colour.
  EXPECT_FALSE(window::repaint_due());
  EXPECT_TRUE(has_colour(ui.last_list(), palette::subtext));  // the percentage
  ui.frame([] { feedback::progress_bar(std::nullopt); });
  ASSERT_TRUE(next_frame_in());
  // An indeterminate bar asks for its next frame one animation step ahead and shows no percentage.
  EXPECT_NEAR(*next_frame_in(), 1 / kit::kAnimationRate, 0.005);
  EXPECT_FALSE(has_colour(ui.last_list(), palette::subtext));
}

// An animation asks for a frame when its fastest point has moved a pixel, and
// no more often than its rate: a turning 16-point spinner, not every frame.
TEST(Progress, AnimationsAskForFramesOnlyAsOftenAsTheyChange) {
  // The step is one pixel's time at the given speed, never shorter than the rate: 10 gives 0.1
  // seconds, 2000 is capped at the rate, and 0 also falls back to it.
  EXPECT_DOUBLE_EQ(kit::animation_step(2000), 1 / kit::kAnimationRate);
  EXPECT_DOUBLE_EQ(kit::animation_step(10), 0.1);
  EXPECT_DOUBLE_EQ(kit::animation_step(0), 1 / kit::kAnimationRate);
  Headless ui;
  ui.frame([] { spinner::spinner(16, palette::text); });
  ASSERT_TRUE(next_frame_in());
  EXPECT_NEAR(*next_frame_in(), 1 / kit::kAnimationRate, 0.005);
}

TEST(EmptyState, DashedSquareOfFourAndThree) {
  const auto dashes = surfaces::dashes(ImVec2(0, 0), ImVec2(40, 40), 4, 3);
  float drawn = 0;
  for (const auto& [a, b] : dashes) drawn += std::hypot(b.x - a.x, b.y - a.y);
  // 160 points of outline: 22 whole periods of 7 and a last dash of 4.
  EXPECT_NEAR(drawn, 23 * 4, 1e-3);
  EXPECT_EQ(dashes.front().first.x, 0);
  EXPECT_EQ(dashes.front().second.x, 4);
  EXPECT_EQ(dashes[1].first.x, 7);
  Headless ui;
  ui.frame([] { surfaces::empty_state("Nothing here", "No products yet."); });
  EXPECT_TRUE(has_colour(ui.last_list(), rgb(0x8D9AA0)));
  EXPECT_TRUE(has_colour(ui.last_list(), palette::subtext));
}

TEST(Toast, ToneOutlineAndCloseClicksOnce) {
  EXPECT_EQ(surfaces::tone_colour(7), rgb(0xEF4444));
  EXPECT_EQ(surfaces::tone_colour(5), rgb(0x22C55E));
  for (surfaces::Tone tone : {5, 7}) {
    Headless ui;
    bool closed = false;
    const ImDrawList* list = nullptr;
    kit::Node close_node;
    auto body = [&] {
      closed = surfaces::toast(tone, "Installed Product 1.2.");
      list = ImGui::FindWindowByName("##toast")->DrawList;
      for (const auto& n : kit::nodes()) {
        if (n.label == "Close") close_node = n;
      }
    };
    // The toast opens a window of its own, ##toast, and its colours are read from that window's
    // list.
    ui.bare_frame(body);
    ui.bare_frame(body);
    EXPECT_TRUE(has_colour(list, surfaces::tone_colour(tone)));
    EXPECT_TRUE(has_colour(list, palette::raised));
    const ImGuiWindow* window = ImGui::FindWindowByName("##toast");
    // The toast sits 56 from the top, centred on x 640 of the 1280-wide window, 360 wide plus 24.
    EXPECT_FLOAT_EQ(window->Pos.y, 56);
    EXPECT_FLOAT_EQ(window->Pos.x + window->Size.x * 0.5f, 640);
    EXPECT_FLOAT_EQ(window->Size.x, 360 + 24);
    const ImVec2 at((close_node.min.x + close_node.max.x) / 2, (close_node.min.y + close_node.max.y) / 2);
    ui.move(at);
    ui.bare_frame(body);
    ui.press();
    ui.bare_frame(body);
    EXPECT_FALSE(closed);
    ui.release();
    ui.bare_frame(body);
    // Closing is reported only in the frame of the release, once.
    EXPECT_TRUE(closed);
    ui.bare_frame(body);
    EXPECT_FALSE(closed);
  }
}

}  // namespace
}  // namespace ostrel::ui::widgets

namespace ostrel::ui::widgets {
namespace {

TEST(Kit, ModalTakesClicksOutsideItsDialogAndTheToastStaysAbove) {
  Headless ui;
  bool backdrop = false, escape = false, ok = false, closed = false;
  kit::Node ok_node, close_node;
  auto body = [&] {
    // A full-window window lies under the modal so clicks outside the dialog have something to
    // land on.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("##under", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::End();
    const kit::ModalResult m = kit::begin_modal("question", "Remove?", 400);
    ok |= buttons::button_sized(ButtonKind::Primary, "OK", true, 0, 32, 14).clicked;
    kit::end_modal();
    closed |= surfaces::toast(7, "Something failed.");
    backdrop |= m.backdrop_clicked;
    escape |= m.escape;
    for (const auto& n : kit::nodes()) {
      if (n.label == "OK") ok_node = n;
      if (n.label == "Close") close_node = n;
    }
  };
  auto centre = [](const kit::Node& n) { return ImVec2((n.min.x + n.max.x) / 2, (n.min.y + n.max.y) / 2); };
  ui.bare_frame(body);
  ui.bare_frame(body);
  EXPECT_TRUE(std::any_of(kit::nodes().begin(), kit::nodes().end(),
                          [](const kit::Node& n) { return n.role == kit::Role::Dialog && n.label == "Remove?"; }));

  ui.move(centre(ok_node));
  ui.bare_frame(body);
  ui.press();
  ui.bare_frame(body);
  ui.release();
  ui.bare_frame(body);
  // A click inside the dialog reaches its button and is not a backdrop click.
  EXPECT_TRUE(ok);
  EXPECT_FALSE(backdrop);

  // (40, 700) is outside the 400-wide dialog, so the click goes to the backdrop.
  ui.move(ImVec2(40, 700));
  ui.bare_frame(body);
  ui.press();
  ui.bare_frame(body);
  ui.release();
  ui.bare_frame(body);
  EXPECT_TRUE(backdrop);

  EXPECT_FALSE(closed);
  ui.move(centre(close_node));
  ui.bare_frame(body);
  ui.press();
  ui.bare_frame(body);
  ui.release();
  ui.bare_frame(body);
  // The toast is drawn above the modal's backdrop, so its Close button still takes the click.
  EXPECT_TRUE(closed);

  EXPECT_FALSE(escape);
  ImGuiIO& io = ImGui::GetIO();
  // Escape is held for one frame through the keys array, offset by the headless key base, then let
  // go.
  io.KeysDown[Headless::kKeyBase + ImGuiKey_Escape] = true;
  ui.bare_frame(body);
  io.KeysDown[Headless::kKeyBase + ImGuiKey_Escape] = false;
  ui.bare_frame(body);
  EXPECT_TRUE(escape);
}

TEST(Kit, ADialogStaysWhereItOpenedAndInsideTheWindow) {
  const struct {
    const char* name;
    ImVec2 viewport_size;
    float height, opened_height;
    ImVec2 at;
  } cases[] = {
      {"as it opened: centred", {1280, 800}, 400, 400, {440, 200}},
      {"grown: the top stays", {1280, 800}, 440, 400, {440, 200}},
      {"shrunk: the top stays", {1280, 800}, 300, 400, {440, 200}},
      {"grown past the bottom: up as far as it must", {1280, 800}, 700, 400, {440, 100}},
      {"taller than the window: at the top", {1280, 800}, 900, 400, {440, 0}},
      {"the window grew: where it opened, in the new middle", {1600, 1000}, 440, 400, {600, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The viewport origin (0, 20) shifts every result down 20. In a 1280 by 800 viewport a
    // 400-wide dialog sits at x 440, and its top stays at (800 - 400) / 2 = 200 from the height it
    // opened with. A 700-high dialog would pass the bottom, so it moves up to 100; one taller than
    // the window goes to the top; in a 1600 by 1000 viewport, x is 600 and y is 300.
    const ImVec2 at = kit::modal_position(ImVec2(0, 20), c.viewport_size, ImVec2(400, c.height), c.opened_height);
    EXPECT_EQ(at.x, c.at.x);
    EXPECT_EQ(at.y, c.at.y + 20);
  }
}

TEST(Kit, DisabledScopeFadesAndSilencesWhatItHolds) {
  Headless ui;
  bool clicked = false;
  kit::Response r;
  auto body = [&] {
    kit::begin_disabled(true);
    // The disabled scope overrides the button's own enabled argument.
    r = buttons::button_sized(ButtonKind::Secondary, "Save", true, 100, 32, 14);
    clicked |= r.clicked;
    kit::end_disabled();
  };
  ui.click(ImVec2(120, 110), body);
  EXPECT_FALSE(clicked);
  EXPECT_FALSE(r.enabled);
  EXPECT_TRUE(has_colour(ui.last_list(), faded(palette::raised)));
  // Only the faded fill is drawn, never the full one.
  EXPECT_FALSE(has_colour(ui.last_list(), palette::raised));
}

}  // namespace
}  // namespace ostrel::ui::widgets
