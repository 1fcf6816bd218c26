/*
 * Checks that environment::capture takes a snapshot of the Manager's variables and arguments, and
 * that home_folder picks HOME or a fallback.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "environment.hpp"

namespace ostrel {
namespace {

TEST(Environment, CapturesOnceAndRemovesTheReadyToken) {
  ::setenv("OSTREL_MANAGER_UPDATE_READY", "token-1", 1);
  ::setenv("OSTREL_MANAGER_HOME", "", 1);
  ::setenv("HOME", "", 1);
  char arg0[] = "prog", arg1[] = "--x", arg2[] = "y z";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  // capture leaves out argv[0], so only the two arguments after it are kept, and it takes the
  // ready token out of the process environment as well as recording it.
  environment::capture(3, argv);
  const auto& s = environment::current();
  EXPECT_EQ(s.update_ready, "token-1");
  EXPECT_EQ(std::getenv("OSTREL_MANAGER_UPDATE_READY"), nullptr);
  EXPECT_EQ(s.manager_home, "");
  EXPECT_EQ(s.arguments, (std::vector<std::string>{"--x", "y z"}));
  // An empty HOME falls back to the user database.
  auto home = environment::home_folder();
  ASSERT_TRUE(home);
  EXPECT_FALSE(home->empty());
  ::setenv("HOME", "/some/home", 1);
  ::unsetenv("OSTREL_MANAGER_HOME");
  // A second capture replaces the first snapshot, so the variables now unset or removed read as
  // absent.
  environment::capture(1, argv);
  EXPECT_EQ(environment::home_folder(), "/some/home");
  EXPECT_FALSE(environment::current().manager_home);
  EXPECT_FALSE(environment::current().update_ready);
}

}  // namespace
}  // namespace ostrel
