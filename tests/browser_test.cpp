/*
 * Checks browser::open_url_with against a recording helper named by OSTREL_PROGRAM_RECORD_ARGS.
 * The helper writes one "pid<TAB>argument" line to the file named in OSTREL_RECORD_FILE. The tests
 * show that only http and https addresses reach the opener, as its single argument. They also show
 * that the call returns without waiting and that the ended opener is reaped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "browser.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until the file has `count` lines.
std::vector<std::string> wait_for_lines(const fs::path& p, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto lines = read_lines(p);
    if (lines.size() >= count) return lines;
    std::this_thread::sleep_for(5ms);
  }
  return read_lines(p);
}

TEST(Browser, PassesOnlyHttpAndHttpsAddressesAsTheOneArgument) {
  testing::TempDir dir;
  const fs::path log = dir.path() / "opened";
  testing::ScopedEnv record("OSTREL_RECORD_FILE", log.string());
  for (const char* refused : {"file:///etc/passwd", "--help", "-a", "/usr/bin/true", "javascript:alert(1)",
                              "mailto:a@b.c", "ftp://example.com/", "not a url", ""}) {
    browser::open_url_with(OSTREL_PROGRAM_RECORD_ARGS, refused);
  }
  browser::open_url_with(OSTREL_PROGRAM_RECORD_ARGS, "https://ostrel.audio/api/auth/updater/authorize?state=a%20b");
  browser::open_url_with(OSTREL_PROGRAM_RECORD_ARGS, "  HTTP://127.0.0.1:8080/account");
  auto lines = wait_for_lines(log, 2);
  // Waits a little more after the two expected lines, so any refused address that was opened
  // anyway would appear as a third line.
  std::this_thread::sleep_for(100ms);
  lines = read_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> args;
  for (const auto& line : lines) args.push_back(line.substr(line.find('\t') + 1));
  // Openers run on their own, so lines may arrive in either order; sorting makes the comparison
  // fixed.
  std::sort(args.begin(), args.end());
  // Leading spaces are dropped and the scheme is lower-cased, while the %20 escape in the query is
  // passed unchanged.
  EXPECT_EQ(args[0], "http://127.0.0.1:8080/account");
  EXPECT_EQ(args[1], "https://ostrel.audio/api/auth/updater/authorize?state=a%20b");
}

TEST(Browser, ReturnsBeforeTheOpenerEndsAndTheOpenerIsReaped) {
  testing::TempDir dir;
  const fs::path log = dir.path() / "opened";
  testing::ScopedEnv record("OSTREL_RECORD_FILE", log.string());
  // With OSTREL_RECORD_HOLD set, the helper stays running until the ".release" file written below
  // appears beside the log.
  testing::ScopedEnv hold("OSTREL_RECORD_HOLD", "1");
  // The opener stays until released, so returning at all shows nobody waited for it.
  browser::open_url_with(OSTREL_PROGRAM_RECORD_ARGS, "https://ostrel.audio/");
  const auto lines = wait_for_lines(log, 1);
  ASSERT_EQ(lines.size(), 1u);
  const std::string pid = lines[0].substr(0, lines[0].find('\t'));
  EXPECT_TRUE(fs::exists("/proc/" + pid));
  std::ofstream(log.string() + ".release") << "";
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (fs::exists("/proc/" + pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(fs::exists("/proc/" + pid)) << "the ended opener was left a zombie";
}

TEST(Browser, AnOpenerThatCannotStartIsIgnored) {
  // Passes as long as the failed start neither throws nor crashes.
  browser::open_url_with("/nonexistent/opener", "https://ostrel.audio/");
}

}  // namespace
}  // namespace ostrel
