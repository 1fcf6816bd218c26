#include <curl/curl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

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

// Counts the tests that came back to the framework (a test that exits or
// execs away never does) and names those that skipped.
class EndedTests : public testing::EmptyTestEventListener {
 public:
  int ended = 0;
  std::vector<std::string> skipped;

 private:
  void OnTestEnd(const testing::TestInfo& test) override {
    ++ended;
    if (test.result()->Skipped()) skipped.push_back(std::string(test.test_suite_name()) + "." + test.name());
  }
  // GTEST_SKIP() in SetUpTestSuite marks only the suite: its tests run on.
  void OnTestSuiteEnd(const testing::TestSuite& suite) override {
    if (suite.ad_hoc_test_result().Skipped()) skipped.push_back(std::string(suite.name()) + " (its set-up)");
  }
};

// The status of a process whose tests all passed but some skipped: the
// entry's SKIP_RETURN_CODE (tests/suites.cmake), so ctest shows it skipped.
constexpr int kSkippedStatus = 77;

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Before any thread: tests reach the loopback server directly and trust its CA.
  ostrel::testing::clear_proxy_environment();
  ostrel::testing::answer_lsof_with_none();
  ostrel::environment::capture(argc, argv);
  // Set by the test command, where everything a test needs is installed: a
  // test that skips there did not test what it names.
  const bool skip_fails = ostrel::environment::inherited_value("OSTREL_SKIP_FAILS") == "1";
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
  // The entry passes only on this line, printed by this process itself (the
  // pid tells it from a forked child's) with the count of tests it gave,
  // followed by status 0 (tests/entry_check/run_entry.cpp): a process that
  // ended early, by exec or exit with any status, never prints it.
  const int skipped = static_cast<int>(ended->skipped.size());
  if (skipped > 0 && skip_fails) {
    std::printf("[ SKIPPED  ] %d skipped where nothing they need is missing, which fails them:\n", skipped);
    for (const auto& name : ended->skipped) std::printf("[ SKIPPED  ] %s\n", name.c_str());
    std::fflush(stdout);
    return 1;
  }
  if (skipped > 0) {
    std::printf("[ RAN ALL  ] %d tests to their end, %d of them skipped, in process %d\n", ended->ended, skipped,
                static_cast<int>(::getpid()));
  } else {
    std::printf("[ RAN ALL  ] %d tests to their end in process %d\n", ended->ended, static_cast<int>(::getpid()));
  }
  std::fflush(stdout);
  return skipped > 0 ? kSkippedStatus : 0;
}
