#include <curl/curl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#ifdef OSTREL_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

#include "environment.hpp"

#include "support/lsof.hpp"
#include "support/test_ca.hpp"
#include "support/test_website.hpp"

namespace {

// Several suites share a process (tests/suites.cmake); none inherits the
// real lsof a suite before it asked for.
class StandInLsofPerSuite : public testing::EmptyTestEventListener {
  void OnTestSuiteStart(const testing::TestSuite&) override { ostrel::testing::answer_lsof_with_none_again(); }
};

// Counts the tests that came back to the framework: a test that exits or
// execs away never does.
class EndedTests : public testing::EmptyTestEventListener {
 public:
  int ended = 0;

 private:
  void OnTestEnd(const testing::TestInfo&) override { ++ended; }
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Before any thread: tests reach the loopback server directly and trust its CA.
  ostrel::testing::clear_proxy_environment();
  ostrel::testing::answer_lsof_with_none();
  ostrel::environment::capture(argc, argv);
  ostrel::testing::trust_test_ca();
  testing::InitGoogleTest(&argc, argv);
  auto& listeners = testing::UnitTest::GetInstance()->listeners();
  listeners.Append(new StandInLsofPerSuite);
  auto* ended = new EndedTests;
  listeners.Append(ended);
  const int status = RUN_ALL_TESTS();
  if (status != 0 || GTEST_FLAG_GET(list_tests)) return status;
#ifdef OSTREL_SANITIZED
  // Leaks are looked for now rather than at exit, so that the closing line
  // below is printed only by a process that has none.
  __lsan_do_leak_check();
#endif
  // The ctest entry passes only on this line with the count of tests it
  // gave (tests/suites.cmake): a process that ended early, by exec or exit
  // with any status, never prints it.
  std::printf("[ RAN ALL  ] %d tests to their end\n", ended->ended);
  std::fflush(stdout);
  return 0;
}
