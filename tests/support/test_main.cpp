#include <curl/curl.h>
#include <gtest/gtest.h>

#include <csignal>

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
  testing::UnitTest::GetInstance()->listeners().Append(new StandInLsofPerSuite);
  return RUN_ALL_TESTS();
}
