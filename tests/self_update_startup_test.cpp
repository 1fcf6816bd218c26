/*
 * Covers the start-up side of a self-update: recovering a recorded replacement before the
 * application launches, and printing the ready line for a copy an update started. start_with_token
 * sets or clears the handshake variable and then calls environment::capture. acknowledged collects
 * what acknowledge_startup writes into a pipe. The Starting fixture builds records with
 * begin_replacement and swap_recorded. It checks recovery either in this process or through the
 * startup probe and application programs, where recovery may exec a restored bundle in place of
 * the running process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "environment.hpp"
#include "install/lock.hpp"
#include "platform/fd.hpp"
#include "platform/self_process.hpp"
#include "self_update.hpp"
#include "self_update/startup.hpp"
#include "self_update/transaction.hpp"
#include "support/bundles.hpp"
#include "support/fs_tree.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace tx = self_update::transaction;
using testing::bundle_version;
using testing::file_text;
using testing::make_bundle;

// Captures the environment as a copy started with (or without) the handshake token.
void start_with_token(const char* token) {
  // The variable is set in the real environment before capture, so capture sees it as a started
  // copy would. setenv's last argument overwrites any earlier value.
  if (token) {
    ::setenv(environment::kUpdateReadyVariable, token, 1);
  } else {
    ::unsetenv(environment::kUpdateReadyVariable);
  }
  char name[] = "ostrel-updater";
  char* argv[] = {name, nullptr};
  environment::capture(1, argv);
}

// What acknowledge_startup writes, read back from a pipe.
std::string acknowledged(int calls) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  fd::UniqueFd read_end(fds[0]), write_end(fds[1]);
  // Calling acknowledge_startup several times shows that only the first call prints.
  for (int i = 0; i < calls; ++i) self_update::acknowledge_startup(write_end.get());
  // Closing the write end lets the read loop end at end of file. All writes happen before the
  // reading, which suits the one short line expected.
  write_end.reset();
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

struct Starting : ::testing::Test {
  testing::TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path update = data / "manager-update";
  fs::path apps = tmp.path() / "Applications";
  fs::path target = apps / "Ostrel Manager.app";
  // Named like a prepared copy, with 32 zero digits.
  fs::path temporary = apps / ".ostrel-manager-00000000000000000000000000000000.new";

  // Clears the token so one test's handshake does not carry over into the next.
  void TearDown() override { start_with_token(nullptr); }

  // A replacement that was exchanged and never confirmed: the new copy at the target.
  void leave_unconfirmed_exchange(std::string_view old_script) {
    make_bundle(target, "old", old_script);
    make_bundle(temporary, "new");
    auto record = tx::begin_replacement(update, target, temporary);
    ASSERT_TRUE(record) << record.error().message;
    // swap_recorded exchanges the two folders, so target holds the new bundle and temporary the
    // old one.
    ASSERT_TRUE(tx::swap_recorded(*record));
  }
};

TEST_F(Starting, NothingToRecoverAndNoTokenPrintsNothing) {
  start_with_token(nullptr);
  ASSERT_TRUE(self_update::startup::recover_before_launch(data));
  EXPECT_EQ(acknowledged(3), "");
}

TEST_F(Starting, TheReadyLineIsPrintedOnceAndOnlyForValidText) {
  start_with_token("1765550000123");
  EXPECT_EQ(environment::pending_update_ready(), "1765550000123");
  // Three calls print a single line. Afterwards both the pending token and the variable itself are
  // gone.
  EXPECT_EQ(acknowledged(3), "OSTREL_MANAGER_READY:1765550000123\n");
  EXPECT_FALSE(environment::pending_update_ready());
  EXPECT_EQ(std::getenv(environment::kUpdateReadyVariable), nullptr);
  // A token that is not valid text is never printed and leaves no pending token.
  start_with_token("\xff\xfe");
  EXPECT_EQ(acknowledged(1), "");
  EXPECT_FALSE(environment::pending_update_ready());
}

TEST_F(Starting, AHeldUpdateLockSkipsRecoveryOnlyForTheCopyAnUpdateStarts) {
  make_bundle(target, "old");
  make_bundle(temporary, "new");
  ASSERT_TRUE(tx::begin_replacement(update, target, temporary));
  // The lock is held here the way a running update holds it while its new copy starts.
  auto held = install::lock::mutation_guard(update);
  ASSERT_TRUE(held);

  // Each start is a process of its own: one that recovered regardless would
  // clean up the record, become the bundle at the target and never come back.
  const struct {
    const char* name;
    std::vector<std::string> env;
    int code;
    std::string output;
  } starts[] = {
      {"an ordinary start", {}, 3, "error Another Ostrel Manager operation is running. Try again when it finishes.\n"},
      {"the copy an update starts", {"OSTREL_MANAGER_UPDATE_READY=42"}, 0, "OSTREL_MANAGER_READY:42\ncontinued\n"},
  };
  for (const auto& s : starts) {
    SCOPED_TRACE(s.name);
    const auto ran = testing::run_program(OSTREL_PROGRAM_STARTUP_PROBE, {data.string()}, s.env);
    EXPECT_EQ(ran.exit.code, s.code);
    // The probe's first line is its pid, so only what follows it is compared.
    EXPECT_EQ(ran.output.substr(ran.output.find('\n') + 1), s.output) << ran.output;
    EXPECT_TRUE(fs::exists(update / "replacement.json"));
    EXPECT_EQ(bundle_version(target), "old");
    EXPECT_EQ(bundle_version(temporary), "new");
  }

  // Both recoveries of such a copy come before its first frame; after it, the token is gone.
  start_with_token("42");
  EXPECT_EQ(acknowledged(1), "OSTREL_MANAGER_READY:42\n");
  auto late = self_update::startup::recover_before_launch(data);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "mutation_busy");
  EXPECT_EQ(late.error().message, "Another Ostrel Manager operation is running. Try again when it finishes.");
}

TEST_F(Starting, ACommittedRecordWhoseTargetChangedBlocksStartAndChangesNothing) {
  make_bundle(target, "old");
  make_bundle(temporary, "new");
  auto record = tx::begin_replacement(update, target, temporary);
  ASSERT_TRUE(record);
  ASSERT_TRUE(tx::swap_recorded(*record));
  // Marks the record committed, as it would be after a confirmed update.
  record->record["committed"] = true;
  ASSERT_TRUE(tx::write_replacement_record(*record));
  // Someone put a third copy in place since.
  make_bundle(apps / "third", "third");
  fs::remove_all(target);
  // The target now holds a third bundle, not the one the record expects.
  fs::rename(apps / "third", target);
  const auto before = testing::tree(apps);
  const auto record_text = file_text(update / "replacement.json");
  start_with_token(nullptr);
  auto r = self_update::startup::recover_before_launch(data);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Committed Manager update changed; preserve both copies.");
  // Both the apps tree and the record's text match what they were before, so recovery refused
  // without touching either.
  EXPECT_EQ(testing::tree(apps), before);
  EXPECT_EQ(file_text(update / "replacement.json"), record_text);
}

// Start-up removes the prepared copies no record names beside the running
// bundle, and none while a record is refused.
TEST_F(Starting, UnrecordedPreparedCopiesGoOnceNoRecordIsLeft) {
  const fs::path stray = apps / ".ostrel-manager-22222222222222222222222222222222.new";
  make_bundle(stray, "stray");
  // Start-up looks for unrecorded prepared copies beside the bundle found from this executable
  // path.
  self_process::set_executable_path_for_tests(target / "Contents" / "MacOS" / "ostrel-updater");
  struct Unset {
    ~Unset() { self_process::set_executable_path_for_tests(std::nullopt); }
  } unset;
  start_with_token(nullptr);

  // A record recovery refuses: everything stays for a person to decide.
  make_bundle(target, "old");
  make_bundle(temporary, "new");
  ASSERT_TRUE(tx::begin_replacement(update, target, temporary));
  make_bundle(apps / "third", "third");
  fs::remove_all(target);
  fs::rename(apps / "third", target);
  const auto before = testing::tree(apps);
  // The recorded target was replaced, so recovery refuses, and the stray copy and temporary both
  // stay.
  ASSERT_FALSE(self_update::startup::recover_before_launch(data));
  EXPECT_EQ(testing::tree(apps), before);

  fs::remove(update / "replacement.json");
  // With the record removed, recovery removes both prepared copies, while the third bundle at the
  // target stays.
  ASSERT_TRUE(self_update::startup::recover_before_launch(data));
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_FALSE(fs::exists(temporary));  // no longer named by a record
  EXPECT_EQ(bundle_version(target), "third");
}

TEST_F(Starting, ARestoredBundleThatCannotStartIsTheStartupError) {
  leave_unconfirmed_exchange("");
  // The previous bundle lost its executable meanwhile.
  fs::remove(temporary / "Contents" / "MacOS" / "ostrel-updater");
  start_with_token(nullptr);
  auto r = self_update::startup::recover_before_launch(data);
  ASSERT_FALSE(r);
  // Recovery still swapped the bundles back and removed temporary and the record; only starting
  // the restored program failed.
  EXPECT_EQ(r.error().message,
            "The previous Manager was restored but could not restart: No such file or directory (os error 2). "
            "Close the Manager and open it again.");
  EXPECT_EQ(r.error().kind, ErrorKind::Local);
  EXPECT_EQ(bundle_version(target), "old");
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(update / "replacement.json"));
  // The lock was given up.
  EXPECT_TRUE(install::lock::mutation_guard(update));
}

TEST(RestoredExecutable, IsTheBundlesProgramOrThePathItself) {
  // restored_executable appends Contents/MacOS/ostrel-updater for a bundle name ending in .app. A
  // plain file path, and /A/.app with nothing before the extension, come back unchanged.
  EXPECT_EQ(self_update::startup::restored_executable("/A/Ostrel Manager.app"),
            fs::path("/A/Ostrel Manager.app/Contents/MacOS/ostrel-updater"));
  EXPECT_EQ(self_update::startup::restored_executable("/A/ostrel-updater"), fs::path("/A/ostrel-updater"));
  EXPECT_EQ(self_update::startup::restored_executable("/A/.app"), fs::path("/A/.app"));
}

// Through a real program: the process that finds an unconfirmed exchange
// becomes the previous bundle's executable, keeping its process id and
// arguments and losing the handshake variable.
TEST_F(Starting, AnUnconfirmedExchangeRestartsThePreviousBundleInPlace) {
  leave_unconfirmed_exchange(
      "echo \"restored $$\"\n"
      "for a in \"$@\"; do printf 'arg[%s]\\n' \"$a\"; done\n"
      "echo \"ready ${OSTREL_MANAGER_UPDATE_READY-unset}\"\n");
  // The arguments include one with a space and one that is empty, to check that each reaches the
  // restored program unchanged.
  const auto ran = testing::run_program(OSTREL_PROGRAM_STARTUP_PROBE, {data.string(), "--flag", "two words", ""},
                                        {"PATH=/usr/bin:/bin", "OSTREL_MANAGER_UPDATE_READY=77"});
  EXPECT_EQ(ran.exit.code, 0);
  const auto first_line = ran.output.substr(0, ran.output.find('\n'));
  ASSERT_TRUE(first_line.starts_with("probe ")) << ran.output;
  // The pid after "probe " must match the pid the restored script prints, showing the exec kept
  // the same process.
  const std::string pid = first_line.substr(6);
  // "ready unset" shows the handshake variable was removed before the exec.
  EXPECT_EQ(ran.output, "probe " + pid + "\nrestored " + pid + "\narg[" + data.string() +
                            "]\narg[--flag]\narg[two words]\narg[]\nready unset\n");
  EXPECT_EQ(bundle_version(target), "old");
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(update / "replacement.json"));
}

// The application itself, with its data folder under HOME.
TEST_F(Starting, TheApplicationRestartsThePreviousBundleBeforeAnythingElse) {
  const fs::path home = tmp.path() / "home";
  // The record is placed where this test expects the application to look: its data folder under
  // HOME.
  data = home / "Library" / "Application Support" / "ostrel-updater";
  update = data / "manager-update";
  leave_unconfirmed_exchange(
      "for a in \"$@\"; do printf 'arg[%s]\\n' \"$a\"; done\n"
      "echo \"ready ${OSTREL_MANAGER_UPDATE_READY-unset}\"\n");
  const auto ran = testing::run_program(OSTREL_APP_PATH, {"one", "two words"},
                                        {"HOME=" + home.string(), "OSTREL_MANAGER_UPDATE_READY=5"});
  EXPECT_EQ(ran.exit.code, 0);
  // The output holds only the restored script's lines, so nothing of the application ran before
  // the restart, and its arguments were passed on.
  EXPECT_EQ(ran.output, "arg[one]\narg[two words]\nready unset\n");
  EXPECT_EQ(bundle_version(target), "old");
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(Starting, TheProgramAcknowledgesOnceWhenNothingIsToRecover) {
  const auto ran = testing::run_program(OSTREL_PROGRAM_STARTUP_PROBE, {data.string()},
                                        {"OSTREL_MANAGER_UPDATE_READY=1765550000999"});
  EXPECT_EQ(ran.exit.code, 0);
  const auto after_pid = ran.output.substr(ran.output.find('\n') + 1);
  // With nothing to recover, the probe prints one ready line and then goes on to print
  // "continued".
  EXPECT_EQ(after_pid, "OSTREL_MANAGER_READY:1765550000999\ncontinued\n");
}

}  // namespace
}  // namespace ostrel
