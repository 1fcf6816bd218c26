/*
 * Runs replace_bundle and install_manager_package end to end, with small shell scripts as the new
 * executable. Each script writes its pid to a file, and only a line OSTREL_MANAGER_READY:<token>
 * that echoes the token from OSTREL_MANAGER_UPDATE_READY counts as a confirmation. The Updating
 * fixture builds an old bundle and stages a new one. After each update it reads the new pid, so a
 * test can check the copy's fate and TearDown can kill a copy still running. The cases cover a
 * confirmed copy left running, unconfirmed copies killed with the old bundle restored, failed or
 * uncertain commits forced through fsops hooks, refusals before anything moves, and the smaller
 * pieces: the running-bundle lookup, copy_bundle, the ready-line reader and the Replacement
 * process handle.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "controller/self_update.hpp"
#include "environment.hpp"
#include "install/lock.hpp"
#include "platform/fsops.hpp"
#include "platform/process.hpp"
#include "platform/self_process.hpp"
#include "self_update/bundle.hpp"
#include "self_update/transaction.hpp"
#include "self_update/unix.hpp"
#include "support/archive_builders.hpp"
#include "support/bundles.hpp"
#include "support/child.hpp"
#include "support/fs_tree.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace su = controller::self_update;
using self_update::unix::Replacement;
using testing::bundle_version;
using testing::file_text;
using testing::make_bundle;

// kShort is for updates expected to end without a confirmation; kPatient gives a confirming copy
// ample time.
constexpr std::chrono::milliseconds kShort{600};
constexpr std::chrono::milliseconds kPatient{15000};

// The confirming line: the fixed prefix followed by the token the update put in the environment.
const std::string kReady = "echo \"OSTREL_MANAGER_READY:$OSTREL_MANAGER_UPDATE_READY\"\n";
const std::string kStay = "exec sleep 30\n";

std::string lines(int count) {
  return "i=1; while [ $i -le " + std::to_string(count) + " ]; do echo \"line $i\"; i=$((i+1)); done\n";
}

// Alive and not a zombie: still ours to reap.
bool running(int pid) {
  int status = 0;
  // waitpid with WNOHANG returns 0 only while the child still runs. A child that has ended is
  // reaped by this call and counts as not running.
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Killed and reaped: no such process any more.
bool gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The installed bundle, a staged new one whose executable runs `script`, and the data folder.
struct Updating : ::testing::Test {
  testing::TempDir tmp;
  fs::path apps = tmp.path() / "Applications";
  fs::path bundle = apps / "Ostrel Manager.app";
  fs::path executable = bundle / "Contents" / "MacOS" / "ostrel-updater";
  fs::path staged = tmp.path() / "stage" / "Ostrel Application Manager.app";
  fs::path data = tmp.path() / "data";
  fs::path pid_file = tmp.path() / "new.pid";
  // Stays -1 when no new copy ever wrote its pid; the refusal tests check this.
  int new_pid = -1;

  void SetUp() override { make_bundle(bundle, "old"); }
  void TearDown() override {
    // Kills and reaps only a copy still running, so a test that left a confirmed copy alive does
    // not leave it behind.
    if (new_pid > 0 && running(new_pid)) {
      testing::signal_process(new_pid, SIGKILL);
      ::waitpid(new_pid, nullptr, 0);
    }
  }

  void stage(const std::string& script) {
    // The script's first act is to record its own pid, which lets the test find the copy the
    // update started.
    make_bundle(staged, "new", "echo $$ > '" + pid_file.string() + "'\n" + script);
  }

  Result<void> update(std::chrono::milliseconds deadline) {
    auto r = su::replace_bundle(staged, bundle, executable, data, deadline);
    // The pid is read even when the update fails, so tests can check that the refused copy is
    // gone.
    if (auto text = file_text(pid_file)) new_pid = std::stoi(*text);
    return r;
  }

  // Only the one bundle is left in its folder, with no record beside.
  void expect_settled(const char* version) {
    EXPECT_EQ(bundle_version(bundle), version);
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(data / "manager-update" / "replacement.json"));
  }
};

TEST_F(Updating, AConfirmedCopyKeepsRunningAndTheLockIsFreeAtOnce) {
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"ready at once", kReady + kStay},
      {"ready with a carriage return",
       "printf 'OSTREL_MANAGER_READY:%s\\r\\n' \"$OSTREL_MANAGER_UPDATE_READY\"\n" + kStay},
      {"ready as the 128th line", lines(127) + kReady + kStay},
      {"ready after a wrong token", "echo OSTREL_MANAGER_READY:0\n" + kReady + kStay},
  };
  // Each case starts fresh: TearDown kills the previous copy, the folder is removed, and SetUp
  // makes the old bundle again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove_all(tmp.path());
    SetUp();
    stage(c.script);
    auto r = update(kPatient);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(running(new_pid));
    // Taking the guard at once shows the update gave up its lock before returning, even though the
    // new copy keeps running.
    EXPECT_TRUE(install::lock::mutation_guard(data / "manager-update"));
    expect_settled("new");
  }
}

TEST_F(Updating, ACopyThatDoesNotConfirmIsKilledAndThePreviousBundleRestored) {
  const struct {
    const char* name;
    std::string script;
    // How many times the case is repeated from a fresh folder.
    int rounds = 1;
  } cases[] = {
      {"exits at once", "exit 0\n"},
      {"never answers", kStay},
      {"answers the wrong token", "echo OSTREL_MANAGER_READY:0\n" + kStay},
      {"ready after 128 other lines", lines(128) + kReady + kStay},
      {"a line that is not UTF-8 first", "printf '\\377\\n'\n" + kReady + kStay},
      {"ready, then gone", kReady + "exit 0\n"},
      // The ready line comes from a process it leaves behind, once it has
      // exited. An exit seen in the moment before that line is refused
      // whatever the check after the line does, so a few rounds make sure
      // that check is the one tested.
      {"gone, then ready",
       "f='" + (tmp.path() / "exited.fifo").string() + "'; mkfifo \"$f\"\n(cat \"$f\" >/dev/null; " + kReady +
           ") &\nexec 4>\"$f\"\nexit 0\n",
       4},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round + 1));
      TearDown();
      fs::remove_all(tmp.path());
      SetUp();
      stage(c.script);
      auto r = update(kShort);
      // This case may confirm and then exit; a success skips the round, and only a refusal must
      // pass the checks below.
      if (std::string_view(c.name) == "ready, then gone" && r) continue;  // it may leave after being seen
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "The replacement did not open successfully. Your previous Manager was restored.");
      // An empty code marks an ordinary failure. The indeterminate commit case sets its own code
      // instead.
      EXPECT_TRUE(r.error().code.empty());
      ASSERT_GT(new_pid, 0);
      EXPECT_TRUE(gone(new_pid));
      expect_settled("old");
    }
  }
}

// The wait for the ready line is bounded, and the update lock is free once it ends.
TEST_F(Updating, ACopyThatNeitherConfirmsNorExitsIsGivenUpAtTheDeadline) {
  // The built-in wait is 30 seconds; this test passes its own 2-second deadline instead.
  EXPECT_EQ(self_update::unix::kReadyDeadline, std::chrono::seconds(30));
  // It outlives twice the deadline, so a wait that outlasts the deadline
  // ends late rather than never.
  stage(kStay);
  constexpr std::chrono::seconds kDeadline{2};
  const auto started = std::chrono::steady_clock::now();
  auto r = update(kDeadline);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The replacement did not open successfully. Your previous Manager was restored.");
  // A wait of at least 2 and under 4 seconds means the deadline ended it, well before the copy's
  // 30-second sleep would.
  EXPECT_GE(waited, kDeadline);
  EXPECT_LT(waited, 2 * kDeadline);
  ASSERT_GT(new_pid, 0);
  EXPECT_TRUE(gone(new_pid));
  EXPECT_TRUE(install::lock::mutation_guard(data / "manager-update"));
  expect_settled("old");
}

TEST_F(Updating, AnExecutableThatCannotStartIsUndone) {
  stage(kReady + kStay);
  // With the executable removed, starting the copy itself fails. The OS error text becomes the
  // first sentence of the message.
  fs::remove(staged / "Contents" / "MacOS" / "ostrel-updater");
  auto r = update(kShort);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2). Your previous Manager was restored.");
  expect_settled("old");
}

// Copies earlier attempts were killed while preparing go before the next
// attempt; names that are not exactly a prepared copy's, and anything but a
// folder, stay.
TEST_F(Updating, ANewAttemptRemovesOnlyUnrecordedPreparedCopies) {
  const std::string hex = "0123456789abcdef0123456789abcdef";
  // Names an entry in apps as .ostrel-manager-<digits><tail>, with .new as the default tail.
  auto named = [&](const std::string& digits, const std::string& tail = ".new") {
    return apps / (".ostrel-manager-" + digits + tail);
  };
  // Two folders named exactly like prepared copies, with 32 lowercase hex digits and .new; these
  // are the only entries the update should remove.
  make_bundle(named(hex), "left");
  make_bundle(named(std::string(32, 'f')), "left too");
  // Near misses that must stay: 31 digits, uppercase digits, a longer tail and an .app tail.
  fs::create_directories(named(hex.substr(1)));
  fs::create_directories(named("0123456789ABCDEF0123456789ABCDEF"));
  fs::create_directories(named(hex, ".new.old"));
  fs::create_directories(named(hex, ".app"));
  // A regular file and a link to a folder are named like prepared copies but must also stay, and
  // the link's target must be left untouched.
  testing::put_file(named(std::string(32, 'e')), "a file");
  make_bundle(tmp.path() / "elsewhere", "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", named(std::string(32, 'd')));
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(apps)) out.insert(e.path().filename().string());
    return out;
  };
  // The expected names are every entry before the update minus the two prepared copies. The
  // bundle's own name was already present and stays.
  auto expected = names();
  expected.erase(named(hex).filename().string());
  expected.erase(named(std::string(32, 'f')).filename().string());
  const auto elsewhere = testing::tree(tmp.path() / "elsewhere");

  stage(kReady + kStay);
  auto r = update(kPatient);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(names(), expected);
  EXPECT_TRUE(fs::is_regular_file(named(std::string(32, 'e'))));
  EXPECT_EQ(testing::tree(tmp.path() / "elsewhere"), elsewhere);
  EXPECT_EQ(bundle_version(bundle), "new");
}

// A commit that cannot be written while the record on disk is still the
// uncommitted one: the new copy is stopped before its bundle is moved back.
TEST_F(Updating, AFailedCommitStopsTheNewCopyBeforeSwappingBack) {
  stage(kReady + kStay);
  int record_writes = 0;
  std::optional<bool> alive_at_swap_back;
  fsops::Hooks hooks;
  // Called for each file system operation: returning EIO fails that operation, and returning 0
  // lets it through.
  hooks.fail = [&](long, const fsops::Event& e) {
    // Once the commit has failed, the next exchange swaps the bundles back. At that moment the new
    // copy's pid is probed, recording whether it was still alive.
    if (e.op == fsops::Op::Exchange && record_writes == 2) alive_at_swap_back = !gone(std::stoi(*file_text(pid_file)));
    // Each record write creates replacement.atomic-tmp. The second such write is the commit; the
    // first is the uncommitted record.
    const bool commit = e.op == fsops::Op::Create && e.path.filename() == "replacement.atomic-tmp";
    return commit && ++record_writes == 2 ? EIO : 0;
  };
  fsops::set_hooks(&hooks);
  // Unhook clears the hooks when the scope ends, even if an ASSERT returns early.
  struct Unhook {
    ~Unhook() { fsops::set_hooks(nullptr); }
  } unhook;
  auto r = update(kPatient);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "\"" + (data / "manager-update" / "replacement.json").string() +
                                   "\": Input/output error (os error 5). Your previous Manager was restored.");
  // The value is false rather than nullopt: the swap back happened, and the copy was already gone
  // by then.
  EXPECT_EQ(alive_at_swap_back, false);
  EXPECT_TRUE(gone(new_pid));
  expect_settled("old");
}

// Fails the second write of the replacement record (the commit) with EIO,
// after `meanwhile` has put what a torn or lost write would leave on disk.
void fail_commit_write(testing::FsHooks& hooks, std::function<void()> meanwhile) {
  // Held through a shared pointer so the lambda, which is not mutable, can still count across
  // calls.
  auto record_writes = std::make_shared<int>(0);
  hooks.fail_first(
      [record_writes, meanwhile = std::move(meanwhile)](const fsops::Event& e) {
        // Only the second creation of replacement.atomic-tmp matches. Earlier calls and other
        // operations pass through.
        if (e.op != fsops::Op::Create || e.path.filename() != "replacement.atomic-tmp" || ++*record_writes != 2) {
          return false;
        }
        // meanwhile runs before the failure is reported, so the record on disk is whatever
        // meanwhile leaves.
        meanwhile();
        return true;
      },
      EIO);
}

// The new copy confirmed but nothing tells whether the commit reached the
// disk: it keeps running and both bundles stay for the next start.
TEST_F(Updating, AnIndeterminateCommitLeavesTheConfirmedCopyRunning) {
  stage(kReady + kStay);
  const fs::path record = data / "manager-update" / "replacement.json";
  {
    testing::FsHooks hooks;
    // The record is truncated to an unfinished JSON prefix, which says neither committed nor
    // uncommitted.
    fail_commit_write(hooks, [&] { std::ofstream(record, std::ios::trunc) << "{\"committed\":"; });
    auto r = update(kPatient);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "manager_update_indeterminate");
    EXPECT_EQ(r.error().message,
              "Cannot determine whether the Manager update committed. Both copies were preserved. Restart the "
              "Manager before trying again.");
  }
  // With the outcome unknown, the confirmed copy is not killed.
  EXPECT_TRUE(running(new_pid));
  EXPECT_EQ(bundle_version(bundle), "new");
  // Two entries remain in apps: the new bundle at its place and the preserved old copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 2);
}

// The write failed, yet the file already holds the committed record.
TEST_F(Updating, ACommitOnDiskDespiteAFailedWriteIsSuccess) {
  stage(kReady + kStay);
  const fs::path record = data / "manager-update" / "replacement.json";
  testing::FsHooks hooks;
  fail_commit_write(hooks, [&] {
    // Rewrites the uncommitted record with committed set to true, as if the write had landed
    // before its error was reported.
    auto parsed = json::parse(*file_text(record));
    (*parsed)["committed"] = true;
    std::ofstream(record, std::ios::trunc) << *json::write(*parsed);
  });
  auto r = update(kPatient);
  // Success is expected because the record read back after the failed write says committed.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(running(new_pid));
  EXPECT_EQ(bundle_version(bundle), "new");
}

TEST_F(Updating, RefusalsBeforeTheRecordLeaveTheBundleAlone) {
  // A staged bundle holding a link.
  stage(kReady + kStay);
  // A symbolic link inside the staged bundle is refused with the same message copy_bundle gives
  // for a fifo.
  fs::create_symlink("ostrel-updater", staged / "Contents" / "MacOS" / "alias");
  auto r = update(kShort);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Cannot prepare Manager update: Update contains a link or special file");
  expect_settled("old");
  fs::remove(staged / "Contents" / "MacOS" / "alias");

  // Another update holds the lock.
  {
    // While this guard is held, the update fails with mutation_busy and does not touch the bundle.
    auto held = install::lock::mutation_guard(data / "manager-update");
    ASSERT_TRUE(held);
    r = update(kShort);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "mutation_busy");
    expect_settled("old");
  }

  // The installation is a link.
  fs::rename(bundle, apps / "Real.app");
  fs::create_directory_symlink(apps / "Real.app", bundle);
  r = update(kShort);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The Manager installation is a link. Update it with its installer.");
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 2);
  EXPECT_EQ(new_pid, -1);
}

// Package install: the download staged, the running bundle found from the executable.
struct InstallingPackage : Updating {
  fs::path staging = data / "staging";
  fs::path download = tmp.path() / "download.bin";

  void SetUp() override {
    Updating::SetUp();
    // install_manager_package finds the running bundle from this executable path, so the path
    // points into the old bundle.
    self_process::set_executable_path_for_tests(executable);
  }
  void TearDown() override {
    // Undone before the base TearDown, in the reverse order of SetUp.
    self_process::set_executable_path_for_tests(std::nullopt);
    Updating::TearDown();
  }
  void package(const std::string& script) {
    const std::string app = "Ostrel Application Manager.app/Contents/";
    // Mode 0100755 makes the executable a regular file that can be run; the bundle inside the zip
    // is named Ostrel Application Manager.app.
    testing::write_bytes(
        download, testing::make_zip({{app + "Info.plist", "new"},
                                     {app + "MacOS/ostrel-updater",
                                      "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n" + script, false, 0100755}}));
  }
  Result<void> install(std::string_view name, std::chrono::milliseconds deadline) {
    auto r = su::install_manager_package(download, name, staging, deadline);
    if (auto text = file_text(pid_file)) new_pid = std::stoi(*text);
    return r;
  }
  // True when staging is missing or holds no entry whose name starts with stage-.
  bool no_stage_left() {
    if (!fs::exists(staging)) return true;
    for (const auto& e : fs::directory_iterator(staging)) {
      if (e.path().filename().string().starts_with("stage-")) return false;
    }
    return true;
  }
};

TEST_F(InstallingPackage, ReplacesTheRunningBundleAndLeavesTheNewCopyRunning) {
  package(kReady + kStay);
  auto r = install("ostrel-manager-1.2.0.zip", kPatient);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(running(new_pid));
  EXPECT_TRUE(install::lock::mutation_guard(data / "manager-update"));
  expect_settled("new");
  EXPECT_TRUE(no_stage_left());
}

TEST_F(InstallingPackage, ACopyThatExitsIsUndone) {
  package("exit 0\n");
  auto r = install("ostrel-manager-1.2.0.zip", kShort);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The replacement did not open successfully. Your previous Manager was restored.");
  EXPECT_TRUE(gone(new_pid));
  expect_settled("old");
  EXPECT_TRUE(no_stage_left());
}

TEST_F(InstallingPackage, RefusalsLeaveNoStagedFolder) {
  package(kReady + kStay);
  // Another format, an uppercase extension, an uppercase first letter or a missing prefix: each is
  // refused before the staging folder is even created.
  for (const char* name :
       {"ostrel-manager-1.2.0.tar.gz", "ostrel-manager-1.2.0.ZIP", "Ostrel-manager-1.2.0.zip", "manager-1.2.0.zip"}) {
    SCOPED_TRACE(name);
    auto r = install(name, kShort);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "No supported Manager update package is published for this platform.");
    EXPECT_FALSE(fs::exists(staging));
  }

  // The third ancestor of this path is bin, which lacks .app, so no bundle can be found from it.
  self_process::set_executable_path_for_tests(tmp.path() / "bin" / "Contents" / "MacOS" / "ostrel-updater");
  auto r = install("ostrel-manager-1.2.0.zip", kShort);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Install the official application bundle before updating.");
  EXPECT_TRUE(no_stage_left());
  self_process::set_executable_path_for_tests(executable);

  {
    auto held = install::lock::mutation_guard(data / "manager-update");
    ASSERT_TRUE(held);
    r = install("ostrel-manager-1.2.0.zip", kShort);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "mutation_busy");
    EXPECT_TRUE(no_stage_left());
  }

  // A package without the application bundle in it.
  testing::write_bytes(download, testing::make_zip({{"Other.app/Contents/Info.plist", "x"}}));
  r = install("ostrel-manager-1.2.0.zip", kShort);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Cannot prepare Manager update: ")) << r.error().message;
  expect_settled("old");
  EXPECT_TRUE(no_stage_left());
  EXPECT_EQ(new_pid, -1);
}

// A real program started through a link to its bundle, by an absolute or a
// relative name: the link is refused and what it leads to is left alone.
TEST_F(InstallingPackage, AProgramStartedThroughALinkedBundleRefusesTheUpdate) {
  package("exit 0\n");
  const fs::path real = apps / "Real.app";
  fs::rename(bundle, real);
  // The real update probe program is copied in as the bundle's executable, so the update runs in a
  // separate process started through the link.
  fs::copy_file(OSTREL_PROGRAM_UPDATE_PROBE, real / "Contents" / "MacOS" / "ostrel-updater",
                fs::copy_options::overwrite_existing);
  // A relative link: bundle points to Real.app in the same folder.
  fs::create_directory_symlink("Real.app", bundle);
  const auto before = testing::tree(apps);
  const std::string args = " '" + download.string() + "' ostrel-manager-1.2.0.zip '" + staging.string() + "'";
  // The program is started once by its absolute path through the link, and once from apps by a
  // relative path; both starts must be refused.
  for (const std::string& start :
       {"exec '" + executable.string() + "'" + args,
        "cd '" + apps.string() + "' && exec './Ostrel Manager.app/Contents/MacOS/ostrel-updater'" + args}) {
    SCOPED_TRACE(start);
    const auto ran = testing::run_program("/bin/sh", {"-c", start}, environment::inherited());
    // The probe prints "error " followed by the message. The apps tree, the link and the staging
    // folder must be unchanged, and no copy may have started.
    EXPECT_EQ(ran.output, "error The Manager installation is a link. Update it with its installer.\n");
    EXPECT_EQ(testing::tree(apps), before);
    EXPECT_TRUE(fs::is_symlink(bundle));
    EXPECT_FALSE(fs::exists(pid_file));
    EXPECT_TRUE(no_stage_left());
  }
}

TEST(RunningBundle, IsTheThirdAncestorWithTheAppExtension) {
  // running takes the executable's third ancestor, above MacOS and Contents, and accepts it only
  // if it ends in .app. Paths without .app, or too short to have three ancestors, get the refusal
  // below.
  EXPECT_EQ(self_update::bundle::running("/Applications/Ostrel Manager.app/Contents/MacOS/ostrel-updater"),
            fs::path("/Applications/Ostrel Manager.app"));
  for (const char* exe : {"/Applications/Ostrel Manager/Contents/MacOS/ostrel-updater", "/usr/bin/ostrel-updater",
                          "/MacOS/ostrel-updater", "/ostrel-updater", "ostrel-updater"}) {
    SCOPED_TRACE(exe);
    auto r = self_update::bundle::running(exe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Install the official application bundle before updating.");
  }
}

TEST(CopyBundle, CopiesFilesWithTheirModesAndNeverOverwrites) {
  testing::TempDir tmp;
  make_bundle(tmp.path() / "A.app", "a");
  testing::put_file(tmp.path() / "A.app" / "Contents" / "Resources" / "empty", "");
  // An empty file with mode 0600 checks that empty contents and a non-default mode are both
  // copied.
  fs::permissions(tmp.path() / "A.app" / "Contents" / "Resources" / "empty", fs::perms(0600));
  ASSERT_TRUE(su::copy_bundle(tmp.path() / "A.app", tmp.path() / "B.app"));
  EXPECT_EQ(testing::tree(tmp.path() / "A.app"), testing::tree(tmp.path() / "B.app"));
  // A second copy onto an existing destination fails with EEXIST instead of merging into it.
  auto again = su::copy_bundle(tmp.path() / "A.app", tmp.path() / "B.app");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_error, EEXIST);
  // A pipe is no part of a bundle.
  ASSERT_EQ(::mkfifo((tmp.path() / "A.app" / "fifo").c_str(), 0600), 0);
  auto special = su::copy_bundle(tmp.path() / "A.app", tmp.path() / "C.app");
  ASSERT_FALSE(special);
  EXPECT_EQ(special.error().message, "Update contains a link or special file");
}

// A memory figure of this process from its status, in KiB: "VmRSS", "VmHWM".
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Requiring ':' right after the name keeps a field from matching a longer name that shares its
    // start. stol skips the spaces and stops at " kB". The function returns -1 when the field is
    // missing.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// An endless line is read through, not kept, and the ready line after it still counts.
TEST(ReadyReader, SkipsALineTooLongToBeTheReadyLineWithoutKeepingIt) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  fd::UniqueFd read_end(fds[0]), write_end(fds[1]);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child closes its copy of the write end, or the reader could never see end of file.
    write_end.reset();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long base = status_kib("VmRSS");
    // Exit code 4 means the peak already stands more than 4 MiB above current use, so clear_refs
    // did not reset it, and the parent skips the test.
    if (status_kib("VmHWM") - base > 4096) ::_exit(4);
    auto signal = std::make_shared<self_update::unix::ReadySignal>();
    // Token "7": only OSTREL_MANAGER_READY:7 counts as the ready line.
    self_update::unix::ready_reader(std::move(read_end), "7", signal);
    const long grown = status_kib("VmHWM") - base;
    ::_exit(!signal->ready ? 2 : grown > 8192 ? 3 : 0);
  }
  read_end.reset();
  // 24 chunks of 1 MiB form one line of 24 MiB before the newline and the ready line.
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(fd::write_all(write_end.get(), chunk));
  ASSERT_TRUE(fd::write_all(write_end.get(), "\nOSTREL_MANAGER_READY:7\n"));
  write_end.reset();
  const auto status = testing::wait_child(pid);
  ASSERT_TRUE(status && WIFEXITED(*status)) << "the reading child did not end";
  if (WEXITSTATUS(*status) == 4) GTEST_SKIP() << "the peak memory figure cannot be reset here";
  EXPECT_NE(WEXITSTATUS(*status), 2) << "the ready line was not seen";
  EXPECT_NE(WEXITSTATUS(*status), 3) << "the long line was kept";
}

TEST(ReplacementProcess, DroppedItIsKilledAndReapedReleasedItRuns) {
  auto first = process::spawn({"/bin/sleep", {"30"}, {}, true});
  auto second = process::spawn({"/bin/sleep", {"30"}, {}, false});
  ASSERT_TRUE(first && second);
  const int first_pid = first->pid(), second_pid = second->pid();
  {
    // first is held in an optional, so assigning a new Replacement to slot drops the one holding
    // first.
    std::optional<Replacement> slot{Replacement(std::move(*first))};
    Replacement kept(std::move(*second));
    auto looked = kept.try_wait();
    ASSERT_TRUE(looked);
    EXPECT_FALSE(*looked);
    // After release, dropping kept at the end of the block leaves second running; this is checked
    // after the block.
    kept.release();
    // Putting another in the slot drops the one there.
    auto third = process::spawn({"/bin/sh", {"-c", "exit 4"}, {}, false});
    ASSERT_TRUE(third);
    slot = Replacement(std::move(*third));
    // Assigning over slot dropped the old Replacement, which killed and reaped first.
    EXPECT_TRUE(gone(first_pid));
    // One that has ended is reaped by looking, and never signalled again.
    while (slot->state() == Replacement::State::Running) ASSERT_TRUE(slot->try_wait());
    EXPECT_EQ(slot->exit_status()->code, 4);
  }
  // Only the released process is still alive, so the test kills and reaps it here.
  EXPECT_TRUE(running(second_pid));
  testing::signal_process(second_pid, SIGKILL);
  ::waitpid(second_pid, nullptr, 0);
}

}  // namespace
}  // namespace ostrel
