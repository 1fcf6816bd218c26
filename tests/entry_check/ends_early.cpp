// A test program whose middle test ends its process early, or skips, run
// through the same ctest entries as the real suites (check_entries.py):
// OSTREL_ENDS_EARLY says how it ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "environment.hpp"

namespace {

// Where a lost allocation last was, cleared so that nothing refers to it.
int* volatile last_lost = nullptr;

std::string how_to_end() { return ostrel::environment::inherited_value("OSTREL_ENDS_EARLY").value_or(""); }

void end_as_told() {
  const std::string how = how_to_end();
  if (how == "exec") {
    // As a start-up test that execs into a restored bundle: the new program
    // succeeds, and nothing after this test runs.
    ::execl("/bin/true", "true", static_cast<char*>(nullptr));
    FAIL() << "exec /bin/true failed";
  } else if (how == "exit") {
    std::exit(0);
  } else if (how == "fail") {
    ADD_FAILURE() << "failed as told";
  } else if (how == "skip") {
    GTEST_SKIP() << "skipped as told";
  } else if (how == "atexit") {
    // The closing line is printed, and then the process fails after all.
    std::atexit([] { std::_Exit(3); });
  } else if (how == "fork") {
    // The child returns into the framework, runs the tests after this one
    // and prints the closing line; the process the entry started execs a
    // program that succeeds.
    const pid_t child = ::fork();
    if (child == 0) return;
    ::execl("/bin/true", "true", static_cast<char*>(nullptr));
    FAIL() << "exec /bin/true failed";
  } else if (how == "leak") {
    // Lost on purpose: the leak check must still fail the entry.
    last_lost = new int[4]{1, 2, 3, 4};
    last_lost = nullptr;
  }
}

class EndingAsTold : public ::testing::Test {
 protected:
  // Marks only the suite skipped: its tests still run.
  static void SetUpTestSuite() {
    if (how_to_end() == "suite_skip") GTEST_SKIP() << "suite skipped as told";
  }
};
using Middle = EndingAsTold;
using Alone = EndingAsTold;

}  // namespace

TEST(First, Passes) { SUCCEED(); }
TEST_F(Middle, EndsAsTold) { end_as_told(); }
TEST(After, Passes) { SUCCEED(); }
TEST(After, AlsoPasses) { SUCCEED(); }
// Kept apart, an entry of its own, as the window tests are.
TEST_F(Alone, EndsAsTold) { end_as_told(); }
