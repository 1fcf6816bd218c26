/*
 * Draws a sign-in form, a modal dialog and a window after it in a headless frame, then checks what
 * kit::publish writes into an accessibility tree. The first test checks each node's order, role,
 * label, parent, text and caret, and that the masked field gives away no text. The second test
 * checks that nothing is recorded once begin_frame is told that nobody listens.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/headless.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/input.hpp"
#include "ui/widgets/kit.hpp"
#include "window.hpp"
#include "window/a11y_tree.hpp"

namespace ostrel::ui::widgets {
namespace {

namespace a11y = window::a11y_tree;
using buttons::ButtonKind;

// A sign-in field, a button, then a dialog with one button, then a button
// drawn after the dialog closed.
void form_and_dialog(std::string& user, std::string& password) {
  // A fixed position and size keep the layout the same on every run.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 400));
  ImGui::Begin("form");
  input::text_field(user, "Username or email", false, 40, 14);
  // The true argument makes this field a PasswordField, which carries no text.
  input::text_field(password, "Password", true, 40, 14);
  buttons::button_sized(ButtonKind::Primary, "Sign in", true, 0, 32, 14);
  ImGui::End();
  // Widgets between begin_modal and end_modal are parented to the dialog node.
  kit::begin_modal("confirm", "Uninstall Basalt Comp?", 400);
  buttons::button_sized(ButtonKind::Quiet, "Cancel", true, 0, 32, 14);
  kit::end_modal();
  // A window drawn after the modal checks that its widgets return to top level.
  ImGui::Begin("after");
  buttons::button_sized(ButtonKind::Quiet, "Close window", true, 0, 32, 14);
  ImGui::End();
}

TEST(AccessibilityRecord, DialogContentIsTheDialogsAndOnlyUnmaskedFieldsGiveTheirText) {
  testing::Headless ui;
  std::string user = "ada", password = "s3cret";
  ui.bare_frame([&] {
    kit::begin_frame();
    form_and_dialog(user, password);
  });
  a11y::Tree tree;
  // The published nodes keep the kit's own parents, not the open group: top-level widgets stay
  // no_parent, and Cancel points at the dialog's index in this tree, 4.
  tree.open({a11y::Role::Group, "outer"});  // what the kit adds must keep its own parents
  kit::publish(tree);
  tree.close();
  const auto& nodes = tree.nodes();
  // Seven nodes: the outer group plus the six widgets.
  ASSERT_EQ(nodes.size(), 7u);
  const struct {
    a11y::Role role;
    std::string_view label;
    int parent;
    std::string_view text = {};
    int caret = 0;
  } expected[] = {
      {a11y::Role::Group, "outer", a11y::no_parent},
      {a11y::Role::TextField, "Username or email", a11y::no_parent, "ada", 3},
      {a11y::Role::PasswordField, "Password", a11y::no_parent},
      {a11y::Role::Button, "Sign in", a11y::no_parent},
      {a11y::Role::Dialog, "Uninstall Basalt Comp?", a11y::no_parent},
      {a11y::Role::Button, "Cancel", 4},
      {a11y::Role::Button, "Close window", a11y::no_parent},
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(nodes[i].label);
    EXPECT_EQ(nodes[i].role, expected[i].role);
    EXPECT_EQ(nodes[i].label, expected[i].label);
    EXPECT_EQ(nodes[i].parent, expected[i].parent);
    EXPECT_EQ(nodes[i].text, expected[i].text);
    // Only the unmasked field reports text, with the caret at 3, the end of its three-character
    // value.
    EXPECT_EQ(nodes[i].caret, expected[i].caret);
    // The password text must appear in no label.
    EXPECT_EQ(nodes[i].label.find("s3cret"), std::string::npos);
  }
  // The dialog's button is recorded with a measured size.
  EXPECT_GT(nodes[5].width, 0);
}

TEST(AccessibilityRecord, NothingIsRecordedWhileNobodyListens) {
  testing::Headless ui;
  std::string user, password;
  ui.bare_frame([&] {
    // With false, the kit records nothing this frame.
    kit::begin_frame(false);
    form_and_dialog(user, password);
  });
  EXPECT_TRUE(kit::nodes().empty());
  // Headless, without a window, the views are always recorded.
  EXPECT_TRUE(window::accessibility_wanted());
}

}  // namespace
}  // namespace ostrel::ui::widgets
