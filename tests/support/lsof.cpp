#include "support/lsof.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "environment.hpp"
#include "platform/process.hpp"

namespace ostrel::testing {

namespace {

// PATH as the test program found it; unset when it was.
std::optional<std::string> g_real_path;
bool g_stand_in = false;

}  // namespace

void answer_lsof_with_none() {
  if (const char* path = std::getenv("PATH")) g_real_path = path;
  // Without PATH the check searches the system's default: the stand-in goes
  // in front of that.
  const std::string rest = g_real_path ? *g_real_path : process::default_search_path();
  ::setenv("PATH", (std::string(OSTREL_LSOF_STAND_IN_DIR) + ":" + rest).c_str(), 1);
  g_stand_in = true;
}

void answer_lsof_with_none_again() {
  if (g_stand_in) return;
  answer_lsof_with_none();
  environment::capture(0, nullptr);
}

void use_real_lsof() {
  if (!g_stand_in) return;
  g_stand_in = false;
  if (g_real_path)
    ::setenv("PATH", g_real_path->c_str(), 1);
  else
    ::unsetenv("PATH");
  // The program reads its environment once; read it again as a new start would.
  environment::capture(0, nullptr);
}

}  // namespace ostrel::testing
