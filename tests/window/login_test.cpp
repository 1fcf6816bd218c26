#include <gtest/gtest.h>

#include "ui/panels/login.hpp"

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
  EXPECT_EQ(column_width(10), 1);
  EXPECT_EQ(button_width(720, 8), 356);
  EXPECT_EQ(button_width(668, 8), 330);
  EXPECT_EQ(button_width(667, 8), 329);
}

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
    SCOPED_TRACE(testing::Message() << int(c.busy) << (c.locked ? " locked" : ""));
    EXPECT_EQ(form(c.busy, c.locked), c.expected);
  }

  state::State state;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_FALSE(locked(state, now));
  state.locked_until = now + std::chrono::seconds(1);
  EXPECT_TRUE(locked(state, now));
  EXPECT_FALSE(locked(state, now + std::chrono::seconds(1)));

  EXPECT_TRUE(submitted(true, true, false));
  EXPECT_FALSE(submitted(true, true, true));
  EXPECT_FALSE(submitted(true, false, false));
  EXPECT_FALSE(submitted(false, true, false));  // focus left by a click or Tab
}

}  // namespace
}  // namespace ostrel::ui::panels::login
