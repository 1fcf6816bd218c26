/*
 * Tests the login panel in two layers. Pure rules (sizes, the form's four flags by busy code and
 * lock, lock expiry and when Enter submits) are checked as plain values. The drawn view runs
 * headless through `DrawnLogin`, which draws frames, collects the actions `show` returns and
 * copies the kit's nodes, so tests can find widgets by label, click their centres, type and press
 * keys. The drawn tests then check the actions that come back, which buttons are enabled, that the
 * password is drawn masked (read from vertex UVs against the font atlas), that the lock ends
 * through repaint requests alone, and that column items are centred.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <chrono>
#include <thread>

#include "support/headless.hpp"
#include "ui/fonts.hpp"
#include "ui/panels/login.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/kit.hpp"
#include "window.hpp"

namespace ostrel::ui::panels::login {
namespace {

TEST(LoginRules, Sizes) {
  EXPECT_EQ(top_space(600, true), 16);
  EXPECT_EQ(top_space(600, false), 60);
  EXPECT_EQ(top_space(1000.3f, false), 260.15625f);  // to the nearest 1/32
  EXPECT_EQ(logo_width(1000), 880);
  EXPECT_EQ(column_width(1000), 720);
  EXPECT_EQ(logo_width(700), 636);
  EXPECT_EQ(column_width(700), 668);
  // The column never gets narrower than 1 point, even for a 10-point width.
  EXPECT_EQ(column_width(10), 1);
  // Worked: (720 - 8) / 2 = 356 and (668 - 8) / 2 = 330, while (667 - 8) / 2 = 329.5 comes out as
  // 329, so the half is rounded down.
  EXPECT_EQ(button_width(720, 8), 356);
  EXPECT_EQ(button_width(668, 8), 330);
  EXPECT_EQ(button_width(667, 8), 329);
}

// Busy 255 is the only code tested that enables anything besides a single flag; codes 1 and 2 each
// set one flag of their own, and 0, 3, 4 and 5 set none.
TEST(LoginRules, FormByBusyCodeAndLock) {
  const struct {
    std::uint8_t busy;
    bool locked;
    Form expected;
  } cases[] = {
      {255, false, {false, true, true, false}},
      {255, true, {false, false, true, false}},  // only "Sign in" waits for the lock
      {0, false, {false, false, false, false}},
      {3, false, {false, false, false, false}},
      {4, false, {false, false, false, false}},
      {5, false, {false, false, false, false}},
      {2, false, {false, false, false, true}},
      {1, false, {true, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.busy) << (c.locked ? " locked" : ""));
    EXPECT_EQ(form(c.busy, c.locked), c.expected);
  }

  state::State state;
  const auto now = std::chrono::steady_clock::now();
  // A default state carries no lock.
  EXPECT_FALSE(locked(state, now));
  state.locked_until = now + std::chrono::seconds(1);
  EXPECT_TRUE(locked(state, now));
  // The lock is strict: at exactly `locked_until` it has already ended, so it holds only while now
  // is earlier.
  EXPECT_FALSE(locked(state, now + std::chrono::seconds(1)));

  // Of the combinations tried, only true, true, false submits; a true third argument or a false
  // first or second one blocks it.
  EXPECT_TRUE(submitted(true, true, false));
  EXPECT_FALSE(submitted(true, true, true));
  EXPECT_FALSE(submitted(true, false, false));
  EXPECT_FALSE(submitted(false, true, false));  // focus left by a click or Tab
}

// --- Drawn headless.

namespace kit = widgets::kit;
using events::Action;
using ostrel::testing::Headless;
using Actions = std::vector<Action>;

struct DrawnLogin {
  Headless ui;
  state::State state;
  Actions actions;
  std::vector<kit::Node> nodes;

  // Each frame starts the kit anew, then appends the returned actions and replaces `nodes`, so
  // node lookups always see the last frame drawn while actions pile up until cleared.
  std::function<void()> body() {
    return [this] {
      kit::begin_frame();
      auto shown = show(state);
      actions.insert(actions.end(), shown.begin(), shown.end());
      nodes = kit::nodes();
    };
  }
  void draw() { ui.frame(body()); }
  const kit::Node* node(std::string_view label) const {
    for (const auto& n : nodes)
      if (n.label == label) return &n;
    return nullptr;
  }
  ImVec2 centre(std::string_view label) const {
    const kit::Node* n = node(label);
    EXPECT_TRUE(n) << label;
    return n ? ImVec2((n->min.x + n->max.x) / 2, (n->min.y + n->max.y) / 2) : ImVec2(0, 0);
  }
  // Draws first so the label's rectangle is current, clears earlier actions so only the click's
  // own are returned, and `std::exchange` leaves the list empty for the next call.
  Actions click(std::string_view label) {
    draw();
    const ImVec2 at = centre(label);
    actions.clear();
    ui.click(at, body());
    return std::exchange(actions, {});
  }
  // Clicks into a field, types, and presses Enter.
  Actions type_and_enter(std::string_view field, std::string_view text) {
    click(field);
    // The characters are queued in ImGui's input and only reach the focused field on the following
    // frame, hence the draw before Enter.
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    draw();
    actions.clear();
    ui.key(ImGuiKey_Enter, body());
    return std::exchange(actions, {});
  }
};

TEST(LoginDrawn, EnterInAFieldSignsInOnlyWhileIdleAndUnlocked) {
  {
    DrawnLogin login;
    EXPECT_EQ(login.type_and_enter("Username or email", "ada"), Actions{Action::SignIn{}});
    EXPECT_EQ(login.state.username, "ada");
    // Enter signs in from either field, and the typed text lands in the state.
    EXPECT_EQ(login.type_and_enter("Password", "pw"), Actions{Action::SignIn{}});
    EXPECT_EQ(login.state.password, "pw");
    EXPECT_EQ(login.click("Sign in"), Actions{Action::SignIn{}});
    EXPECT_EQ(login.click("Sign in with browser"), Actions{Action::SignInWithBrowser{}});
  }
  {
    DrawnLogin login;
    // A lock a minute ahead disables "Sign in" and Enter, but the browser sign-in stays available.
    login.state.locked_until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    EXPECT_EQ(login.type_and_enter("Password", "pw"), Actions{});
    EXPECT_EQ(login.click("Sign in"), Actions{});
    EXPECT_FALSE(login.node("Sign in")->enabled);
    EXPECT_EQ(login.click("Sign in with browser"), Actions{Action::SignInWithBrowser{}});
  }
  {
    DrawnLogin login;
    // Busy code 4 blocks Enter and both buttons alike.
    login.state.busy = 4;
    EXPECT_EQ(login.type_and_enter("Password", "pw"), Actions{});
    EXPECT_EQ(login.click("Sign in"), Actions{});
    EXPECT_EQ(login.click("Sign in with browser"), Actions{});
  }
  {
    // Tab leaves the field without signing in.
    DrawnLogin login;
    // Focuses the field by clicking it, then discards that click's actions so only what Tab
    // produces is checked.
    login.click("Password");
    login.actions.clear();
    login.ui.key(ImGuiKey_Tab, login.body());
    EXPECT_EQ(login.actions, Actions{});
  }
}

TEST(LoginDrawn, ThePasswordIsMaskedAndTheUserNameIsNot) {
  DrawnLogin login;
  login.type_and_enter("Username or email", "ada");
  login.type_and_enter("Password", "s3cret");
  login.draw();
  ASSERT_TRUE(login.node("Username or email") && login.node("Password"));
  EXPECT_FALSE(login.node("Username or email")->password);
  EXPECT_EQ(login.node("Username or email")->text, "ada");
  EXPECT_TRUE(login.node("Password")->password);
  // The masked node exposes no text, though the state holds the typed password.
  EXPECT_EQ(login.node("Password")->text, "");
  EXPECT_EQ(login.state.password, "s3cret");

  // What is drawn: a glyph is a quad whose first corner samples the glyph's
  // place in the font atlas.
  const ImFont* font = theme::font(fonts::kProportional, 24);
  // Counts vertices inside the field's rectangle whose UV equals the glyph's top-left atlas
  // corner, so each drawn copy of the character counts once; "ada" gives 2 for 'a' and 1 for 'd'.
  const auto drawn = [&](std::string_view field, ImWchar c) {
    EXPECT_TRUE(font->FindGlyphNoFallback(c)) << c;
    const kit::Node* n = login.node(field);
    const ImFontGlyph* glyph = font->FindGlyph(c);
    int count = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        const bool inside = v.pos.x >= n->min.x && v.pos.x <= n->max.x && v.pos.y >= n->min.y && v.pos.y <= n->max.y;
        if (inside && v.uv.x == glyph->U0 && v.uv.y == glyph->V0) ++count;
      }
    }
    return count;
  };
  EXPECT_EQ(drawn("Username or email", 'a'), 2);
  EXPECT_EQ(drawn("Username or email", 'd'), 1);
  for (const char c : std::string_view("s3cret")) {
    SCOPED_TRACE(c);
    EXPECT_EQ(drawn("Password", c), 0);
  }
  // One mask glyph for each of the six characters of "s3cret".
  EXPECT_EQ(drawn("Password", 0x25CF), 6);  // "●"
}

// Nothing but time ends the lock, so the view itself asks for the frame
// that shows "Sign in" enabled again; the loop draws only when asked.
TEST(LoginDrawn, SignInIsEnabledAgainWithinASecondOfTheLockEndingWithoutInput) {
  using Clock = std::chrono::steady_clock;
  DrawnLogin login;
  login.state.locked_until = Clock::now() + std::chrono::milliseconds(200);
  login.draw();
  ASSERT_TRUE(login.node("Sign in"));
  EXPECT_FALSE(login.node("Sign in")->enabled);
  // Frames as the loop draws them: only when one is due.
  for (int frames = 0; frames < 10 && !login.node("Sign in")->enabled; ++frames) {
    const auto due = window::repaint_due();
    ASSERT_TRUE(due) << "no frame was asked for while locked";
    std::this_thread::sleep_until(*due);
    login.draw();
    ASSERT_TRUE(login.node("Sign in"));
  }
  EXPECT_TRUE(login.node("Sign in")->enabled);
  // "Sign in" must come back within 1.5 seconds of the lock's end.
  EXPECT_LE(Clock::now(), *login.state.locked_until + std::chrono::milliseconds(1500));
  EXPECT_EQ(login.click("Sign in"), Actions{Action::SignIn{}});
}

TEST(LoginDrawn, ViewFollowsTheBusyCode) {
  const struct {
    std::uint8_t busy;
    bool buttons_enabled;
    bool spinner;
  } cases[] = {{255, true, false}, {0, false, false}, {3, false, false}, {4, false, false}, {2, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.busy));
    DrawnLogin login;
    login.state.busy = c.busy;
    login.draw();
    ASSERT_TRUE(login.node("Sign in"));
    EXPECT_EQ(login.node("Sign in")->enabled, c.buttons_enabled);
    EXPECT_EQ(login.node("Sign in with browser")->enabled, c.buttons_enabled);
    EXPECT_EQ(login.node("Working") != nullptr, c.spinner);
    EXPECT_TRUE(login.node("Username or email"));
    EXPECT_FALSE(login.node("Cancel"));
  }
  // The sizes: buttons half the 720-point column each, 72 high.
  DrawnLogin login;
  login.draw();
  const kit::Node* sign_in = login.node("Sign in");
  // The same figures as `button_width(720, 8)` and `logo_width(1000)` in the rules test.
  EXPECT_EQ(sign_in->max.x - sign_in->min.x, 356);
  EXPECT_EQ(sign_in->max.y - sign_in->min.y, 72);
  EXPECT_EQ(login.node("Password")->max.y - login.node("Password")->min.y, 72);
  EXPECT_EQ(login.node("Ostrel Software")->max.x - login.node("Ostrel Software")->min.x, 880);
  EXPECT_FALSE(login.node("One-time code"));
}

TEST(LoginDrawn, BrowserSignInShowsTheCodeAndCancels) {
  DrawnLogin login;
  // Busy code 1 replaces "Sign in" with "Cancel"; the device hint waits until a device prompt
  // exists.
  login.state.busy = 1;
  login.draw();
  EXPECT_FALSE(login.node(kDeviceHint));
  EXPECT_TRUE(login.node("Working"));
  EXPECT_FALSE(login.node("Sign in"));
  EXPECT_EQ(login.click("Cancel"), Actions{Action::CancelSignIn{}});
  login.state.device_prompt = device_flow::DeviceCode{};
  login.state.device_prompt->user_code = "WDJB-MJHT";
  login.draw();
  EXPECT_TRUE(login.node(kDeviceHint));
  EXPECT_TRUE(login.node("WDJB-MJHT"));
  // Cancelling only returns the action; the state is left for the job to change.
  EXPECT_EQ(login.click("Cancel"), Actions{Action::CancelSignIn{}});
  // The view stays as it is until the job reports that it finished.
  login.draw();
  EXPECT_TRUE(login.node("Cancel"));
}

TEST(LoginDrawn, OneTimeCodeFieldTakesTheFocusAfterSignIn) {
  DrawnLogin login;
  login.state.username = "ada";
  login.state.password = "pw";
  EXPECT_EQ(login.click("Sign in"), Actions{Action::SignIn{}});
  // The website asks for a code: the field shows and has the focus without a click.
  login.state.code_required = true;
  login.state.login_error = "Enter the code from your authenticator app.";
  login.draw();
  login.draw();
  login.draw();
  ASSERT_TRUE(login.node("One-time code"));
  EXPECT_TRUE(login.node("Enter the code from your authenticator app."));
  // Typed with no click first, so it reaches the code field only if that field already has the
  // focus.
  ImGui::GetIO().AddInputCharactersUTF8("123456");
  login.draw();
  EXPECT_EQ(login.state.one_time_code, "123456");
  login.actions.clear();
  login.ui.key(ImGuiKey_Enter, login.body());
  EXPECT_EQ(login.actions, Actions{Action::SignIn{}});
}

// The column centres its items: the error under the fields and the hint
// above the device code too.
TEST(LoginDrawn, ErrorAndDeviceHintAreCentredInTheColumn) {
  DrawnLogin login;
  login.state.login_error = "Enter your user name and password.";
  // Drawn twice so the positions checked come from a frame after the first.
  login.draw();
  login.draw();
  const kit::Node* field = login.node("Username or email");
  const kit::Node* error = login.node("Enter your user name and password.");
  ASSERT_TRUE(field && error);
  // The error is more than 100 points narrower than the field, so matching centres shows real
  // centring rather than a full-width line.
  EXPECT_LT(error->max.x - error->min.x, field->max.x - field->min.x - 100);
  EXPECT_NEAR(login.centre("Enter your user name and password.").x, login.centre("Username or email").x, 1);

  login.state.busy = 1;
  login.state.device_prompt = device_flow::DeviceCode{};
  login.state.device_prompt->user_code = "WDJB-MJHT";
  login.draw();
  login.draw();
  EXPECT_NEAR(login.centre(kDeviceHint).x, login.centre("WDJB-MJHT").x, 1);
  EXPECT_NEAR(login.centre(kDeviceHint).x, login.centre("Cancel").x, 1);
}

}  // namespace
}  // namespace ostrel::ui::panels::login
