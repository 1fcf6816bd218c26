// A test program whose middle test ends its process early, run through the
// same ctest entries as the real suites (check_entries.py): OSTREL_ENDS_EARLY
// says how it ends.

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
  } else if (how == "leak") {
    // Lost on purpose: the leak check must still fail the entry.
    last_lost = new int[4]{1, 2, 3, 4};
    last_lost = nullptr;
  }
}

}  // namespace

TEST(First, Passes) { SUCCEED(); }
TEST(Middle, EndsAsTold) { end_as_told(); }
TEST(After, Passes) { SUCCEED(); }
TEST(After, AlsoPasses) { SUCCEED(); }
// Kept apart, an entry of its own, as the window tests are.
TEST(Alone, EndsAsTold) { end_as_told(); }
