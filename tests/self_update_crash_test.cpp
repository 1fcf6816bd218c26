/*
 * Kills a whole package install at sampled file system calls, then runs start-up recovery in a
 * separate process. After each kill it checks that the folder holds only the bundle, that the
 * bundle's tree equals either the old or the new one exactly, and that no replacement record is
 * left. A run with kill point 0 is not killed, and its result gives the new tree. total_calls
 * counts the calls of one full install under hooks. The loop stops at the first sampled kill point
 * that no longer kills anything, and both outcomes must have been seen at least once.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <set>

#include "controller/self_update.hpp"
#include "platform/self_process.hpp"
#include "self_update/startup.hpp"
#include "support/archive_builders.hpp"
#include "support/bundles.hpp"
#include "support/child.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::file_text;

using testing::kKillStride;

// A whole package install killed at each file system call, then the next
// start's recovery: the old bundle or the new one, and nothing else beside it.
struct KilledUpdate : ::testing::Test {
  testing::TempDir tmp{fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
  fs::path apps = tmp.path() / "Applications";
  fs::path bundle = apps / "Ostrel Manager.app";
  fs::path data = tmp.path() / "data";
  fs::path staging = data / "staging";
  fs::path download = tmp.path() / "download.bin";
  fs::path pid_file = tmp.path() / "new.pid";

  void SetUp() override {
    // Install finds the running bundle from this executable path, so the path points inside the
    // test's bundle.
    self_process::set_executable_path_for_tests(bundle / "Contents" / "MacOS" / "ostrel-updater");
  }
  void TearDown() override {
    stop_new_copy();
    self_process::set_executable_path_for_tests(std::nullopt);
  }

  void reset() {
    fs::remove_all(apps);
    fs::remove_all(data);
    // Restored at start-up, the previous copy is started in place of the one recovering.
    testing::make_bundle(bundle, "old", "exit 0\n");
    const std::string app = "Ostrel Application Manager.app/Contents/";
    // The package's executable writes its pid to pid_file, prints the ready line with the token it
    // was given, and then sleeps, so an install that completes confirms and leaves it running.
    testing::write_bytes(
        download,
        testing::make_zip({{app + "Info.plist", "new"},
                           {app + "Resources/icon", std::string(20000, 'i')},
                           {app + "MacOS/ostrel-updater",
                            "#!/bin/sh\necho $$ > '" + pid_file.string() +
                                "'\necho \"OSTREL_MANAGER_READY:$OSTREL_MANAGER_UPDATE_READY\"\nexec sleep 30\n",
                            false, 0100755}}));
  }

  bool install() {
    auto r = controller::self_update::install_manager_package(download, "ostrel-manager-1.2.0.zip", staging,
                                                              std::chrono::seconds(15));
    if (!r) std::cerr << r.error().message << "\n";
    return r.has_value();
  }

  // The confirmed copy outlives the killed updater; it is no part of what is checked.
  void stop_new_copy() {
    // A kill is sent only when the pid file exists. Its text is the pid the script wrote with $$.
    if (auto text = file_text(pid_file)) testing::signal_process(std::stoi(*text), SIGKILL);
    fs::remove(pid_file);
  }

  std::set<std::string> beside() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(apps)) names.insert(e.path().filename().string());
    return names;
  }

  // Counts the file system calls of one install that is not killed and must succeed.
  long total_calls() {
    reset();
    testing::FsHooks hooks;
    EXPECT_TRUE(install());
    stop_new_copy();
    return static_cast<long>(hooks.log.size());
  }

  // Samples every kKillStride-th call starting from call 1, plus the last four. For example, with
  // a stride of 10 and a total of 57 it samples calls 1, 11, 21, 31, 41 and 51, then 54 to 57.
  static bool sampled(long n, long total) { return n % kKillStride == 1 % kKillStride || n > total - 4; }
};

TEST_F(KilledUpdate, KilledAtEveryStepStartsWithTheOldBundleOrTheNew) {
  reset();
  const auto old_tree = testing::tree(bundle);
  // Kill point 0 lets the install run to its end, so the tree afterwards is the new bundle.
  ASSERT_FALSE(testing::run_killed_at(0, [&] { return install(); }));
  stop_new_copy();
  const auto new_tree = testing::tree(bundle);
  ASSERT_NE(old_tree, new_tree);

  int olds = 0, news = 0;
  const long total = total_calls();
  // No upper bound is set: every n above total - 4 is sampled, so the first one past the last call
  // is not killed and the break below ends the loop.
  for (long n = 1;; ++n) {
    if (!sampled(n, total)) continue;
    SCOPED_TRACE("killed at call " + std::to_string(n));
    reset();
    const bool killed = testing::run_killed_at(n, [&] { return install(); });
    stop_new_copy();
    if (!killed) break;
    // The next start, in a process of its own: a restored bundle replaces it.
    ASSERT_FALSE(testing::run_killed_at(0, [&] {
      auto r = self_update::startup::recover_before_launch(data);
      if (!r) std::cerr << r.error().message << "\n";
      return r.has_value();
    }));
    // Exactly one entry may remain, so no prepared copy or moved-aside folder is left beside the
    // bundle.
    EXPECT_EQ(beside(), std::set<std::string>{bundle.filename().string()});
    const auto now = testing::tree(bundle);
    ASSERT_TRUE(now == old_tree || now == new_tree);
    (now == old_tree ? olds : news)++;
    EXPECT_FALSE(fs::exists(data / "manager-update" / "replacement.json"));
    // Stops at the first failing kill point rather than repeating the same failure for every later
    // one.
    if (HasFailure()) return;
  }
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
  std::cout << "self-update: " << olds + news << " kills, " << olds << " old, " << news << " new\n";
}

}  // namespace
}  // namespace ostrel
