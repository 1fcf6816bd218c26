/*
 * Tests the install::durable helpers and the mutation lock by logging the filesystem calls they
 * make and comparing that log with the expected order. An FsHooks object records each call as an
 * Event (operation, path, second path). It can also make the first matching call fail with a
 * chosen errno, so one test covers both the order of calls and the failure paths. Writes go
 * through a temporary sibling that is flushed before it is renamed over the target. Lock tests
 * cover busy reporting within one process and from a forked process holding flock. The data-folder
 * test checks that every entry point creates the data folder as owner-only.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/stat.h>

#include <functional>

#include "archive.hpp"
#include "downloads.hpp"
#include "install/durable.hpp"
#include "install/lock.hpp"
#include "platform/fd.hpp"
#include "receipts.hpp"
#include "registry.hpp"
#include "settings.hpp"
#include "staging.hpp"
#include "support/archive_builders.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using fsops::Event;
using fsops::Op;
using testing::file_text;
using testing::FsHooks;
using testing::put_file;

TEST(DurableWrite, CreatesTheFolderThenFlushesTemporaryBeforeRenameAndFolderAfter) {
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "a" / "b";
  const fs::path target = data / "installed.json";
  const fs::path temporary = data / "installed.atomic-tmp";
  FsHooks hooks;
  ASSERT_TRUE(install::durable::write(target, "[]"));
  // The temporary is flushed before the rename so the rename never exposes unflushed content. The
  // folder flush after it makes the rename itself durable. The two missing folders show only as
  // MakeDir, with no flushes of their own.
  const std::vector<Event> expected = {
      {Op::MakeDir, tmp.path() / "a", {}},
      {Op::MakeDir, data, {}},
      {Op::Create, temporary, {}},
      {Op::Write, temporary, {}},
      {Op::Flush, temporary, {}},
      {Op::Rename, temporary, target},
      {Op::Flush, data, {}},
  };
  EXPECT_EQ(hooks.log, expected);
  EXPECT_EQ(file_text(target), "[]");
  // A single entry proves the temporary was renamed away, leaving only installed.json.
  EXPECT_EQ(testing::tree(data).size(), 1u);
}

// A write that fails after its temporary was made leaves the target with
// its old content and the temporary where it is, with the failure that
// stopped it as the answer; the next write reuses the temporary and renames
// it away.
TEST(DurableWrite, AFailedWriteKeepsOldContentAndLeavesTheTemporaryForTheNext) {
  testing::TempDir tmp;
  const fs::path target = tmp.path() / "last-install.json";
  const fs::path temporary = tmp.path() / "last-install.atomic-tmp";
  const struct {
    Op op;
    int err;
    const char* call;
    std::vector<Event> performed;
    std::string left;  // what the temporary holds afterwards
  } cases[] = {
      {Op::Write, ENOSPC, "write", {{Op::Create, temporary, {}}}, ""},
      // Only the failed flush was tried: a retry that "worked" would prove nothing.
      {Op::Flush, EIO, "fsync", {{Op::Create, temporary, {}}, {Op::Write, temporary, {}}}, "new"},
      {Op::Rename,
       EIO,
       "rename",
       {{Op::Create, temporary, {}}, {Op::Write, temporary, {}}, {Op::Flush, temporary, {}}},
       "new"},
  };
  // Each case restores the target to "old". The temporary is gone after the previous case, so
  // every case starts from the same state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    put_file(target, "old");
    {
      FsHooks hooks;
      // Only the first call that matches the operation fails, with the case's errno; later calls
      // go through.
      hooks.fail_first([&](const Event& e) { return e.op == c.op; }, c.err);
      auto written = install::durable::write(target, "new");
      ASSERT_FALSE(written);
      // An OS failure carries the errno's text, the errno and the call's name, with an empty code.
      EXPECT_EQ(written.error().message, os_error_text(c.err));
      EXPECT_EQ(written.error().os_error, c.err);
      EXPECT_EQ(written.error().call, c.call);
      EXPECT_EQ(written.error().code, "");
      // The failed call is absent from the log. For the fsync case the log therefore ends at
      // Write, showing that no flush was retried.
      EXPECT_EQ(hooks.log, c.performed);
    }
    EXPECT_EQ(file_text(target), "old");
    EXPECT_EQ(file_text(temporary), c.left);
    // The rewrite succeeds over a leftover temporary, such as the one holding "new" after the
    // fsync case.
    ASSERT_TRUE(install::durable::write(target, "newer"));
    EXPECT_EQ(file_text(target), "newer");
    // symlink_status is used so that a leftover link at the temporary name would also count.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_EQ(testing::tree(tmp.path()).size(), 1u);
  }
}

// Because the link at the temporary name is not followed, the write stops with ELOOP and both the
// victim and the target keep their content.
TEST(DurableWrite, NeverWritesThroughALinkPlantedAtTheTemporary) {
  testing::TempDir tmp;
  const fs::path target = tmp.path() / "installed.json";
  const fs::path victim = tmp.path() / "victim";
  put_file(target, "old");
  put_file(victim, "victim");
  fs::create_symlink(victim, tmp.path() / "installed.atomic-tmp");
  auto written = install::durable::write(target, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, os_error_text(ELOOP));
  EXPECT_EQ(file_text(victim), "victim");
  EXPECT_EQ(file_text(target), "old");
  EXPECT_FALSE(fs::is_symlink(target));
}

// The failed call is not logged, so after Create (0) and Write (1), entry 2 is the reissued flush.
// The write still succeeds.
TEST(DurableWrite, InterruptedFlushIsIssuedAgain) {
  testing::TempDir tmp;
  const fs::path target = tmp.path() / "installed.json";
  FsHooks hooks;
  hooks.fail_first([](const Event& e) { return e.op == Op::Flush; }, EINTR);
  ASSERT_TRUE(install::durable::write(target, "x"));
  EXPECT_EQ(hooks.log.at(2), (Event{Op::Flush, tmp.path() / "installed.atomic-tmp", {}}));
}

// Only the last extension is replaced: "a.b.c" becomes "a.b.atomic-tmp". A name without one,
// including ".hidden", gets the suffix appended.
TEST(DurableWrite, TemporarySiblingNames) {
  const struct {
    const char* target;
    const char* temporary;
  } cases[] = {
      {"/d/installed.json", "/d/installed.atomic-tmp"},
      {"/d/pending-mutation.json", "/d/pending-mutation.atomic-tmp"},
      {"/d/a.b.c", "/d/a.b.atomic-tmp"},
      {"/d/plain", "/d/plain.atomic-tmp"},
      {"/d/.hidden", "/d/.hidden.atomic-tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(install::durable::temporary_sibling(c.target), fs::path(c.temporary));
  // A bare name has no parent folder, so the write fails before touching the disk.
  EXPECT_EQ(install::durable::write("installed.json", "x").error().message, "metadata has no parent");
}

// A rename within one folder flushes it once, while a move across folders flushes the source
// folder and then the destination.
TEST(DurableRename, FlushesSourceFolderThenDestinationFolder) {
  testing::TempDir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  put_file(a / "x", "1");
  fs::create_directory(b);
  FsHooks hooks;
  ASSERT_TRUE(install::durable::rename(a / "x", a / "y"));
  ASSERT_TRUE(install::durable::rename(a / "y", b / "z"));
  const std::vector<Event> expected = {
      {Op::Rename, a / "x", a / "y"},
      {Op::Flush, a, {}},
      {Op::Rename, a / "y", b / "z"},
      {Op::Flush, a, {}},
      {Op::Flush, b, {}},
  };
  EXPECT_EQ(hooks.log, expected);
  EXPECT_EQ(file_text(b / "z"), "1");
}

// The dangling link also gives EEXIST, so the check does not follow links. The source stays in
// place after each refusal.
TEST(DurableRename, NoReplaceRefusesAnythingAtTheDestination) {
  testing::TempDir tmp;
  put_file(tmp.path() / "x", "1");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  for (const char* taken : {"x", "dangling"}) {
    put_file(tmp.path() / "src", "2");
    auto moved = install::durable::rename_noreplace(tmp.path() / "src", tmp.path() / taken);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message, os_error_text(EEXIST));
    EXPECT_EQ(file_text(tmp.path() / "src"), "2");
  }
  EXPECT_EQ(file_text(tmp.path() / "x"), "1");
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "dangling"));
}

// Each missing level is made top down, then flushed, then its parent is flushed, so its entry
// survives a crash.
TEST(DurableCreateDirAll, CreatesTopDownFlushingEachNewFolderAndItsParent) {
  testing::TempDir tmp;
  const fs::path a = tmp.path() / "a", b = a / "b", c = b / "c";
  {
    FsHooks hooks;
    ASSERT_TRUE(install::durable::create_dir_all(c));
    const std::vector<Event> expected = {
        {Op::MakeDir, a, {}}, {Op::Flush, a, {}}, {Op::Flush, tmp.path(), {}},
        {Op::MakeDir, b, {}}, {Op::Flush, b, {}}, {Op::Flush, a, {}},
        {Op::MakeDir, c, {}}, {Op::Flush, c, {}}, {Op::Flush, b, {}},
    };
    EXPECT_EQ(hooks.log, expected);
  }
  EXPECT_TRUE(fs::is_directory(c));
  FsHooks hooks;
  // An existing folder leads to no calls at all, so repeated calls cost nothing.
  EXPECT_TRUE(install::durable::create_dir_all(c));  // already there: nothing flushed
  EXPECT_TRUE(hooks.log.empty());
  put_file(b / "file", "");
  // A file where a folder is wanted is reported as EEXIST rather than passed over.
  auto blocked = install::durable::create_dir_all(b / "file");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, os_error_text(EEXIST));
}

TEST(DurableRemove, RemovesTreesAndLinksThenFlushesTheParent) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  put_file(root / "bundle.clap" / "Contents" / "x", "1");
  put_file(root / "kept" / "y", "2");
  fs::create_directory_symlink(root / "kept", root / "link");
  FsHooks hooks;
  // Removing a whole tree ends with one flush of its parent.
  ASSERT_TRUE(install::durable::remove(root / "bundle.clap"));
  EXPECT_EQ(hooks.log.back(), (Event{Op::Flush, root, {}}));
  ASSERT_TRUE(install::durable::remove(root / "link"));  // the link goes, never what it points to
  EXPECT_EQ(file_text(root / "kept" / "y"), "2");
  hooks.log.clear();
  // A missing path counts as removed and makes no calls.
  ASSERT_TRUE(install::durable::remove(root / "missing"));
  EXPECT_TRUE(hooks.log.empty());
  // The expected entry for kept/y is read back from the tree itself, so only the set of names is
  // being checked.
  EXPECT_EQ(testing::tree(root), (testing::Tree{{"kept", "dir"}, {"kept/y", testing::tree(root).at("kept/y")}}));
}

// The lock refuses a second guard even within the same process. The error has the mutation_busy
// code and is of Local kind.
TEST(MutationLock, SecondAttemptIsBusyEvenInOneProcessUntilReleased) {
  testing::TempDir tmp;
  const fs::path folder = tmp.path() / "data" / "manager-update";
  {
    auto first = install::lock::mutation_guard(folder);
    ASSERT_TRUE(first);
    auto second = install::lock::mutation_guard(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "mutation_busy");
    EXPECT_EQ(second.error().message, "Another Ostrel Manager operation is running. Try again when it finishes.");
    EXPECT_EQ(second.error().kind, ErrorKind::Local);
    // The moved-to guard still holds the lock, so a third attempt fails. Leaving the scope
    // releases it.
    auto moved = std::move(*first);  // moving the guard keeps the lock held
    EXPECT_FALSE(install::lock::mutation_guard(folder));
  }
  EXPECT_TRUE(install::lock::mutation_guard(folder));
  // The lock is a plain empty file inside the folder.
  EXPECT_TRUE(fs::is_regular_file(folder / "mutations.lock"));
  EXPECT_EQ(fs::file_size(folder / "mutations.lock"), 0u);
}

// The failure names the level that is in the way, which may lie above the
// folder asked for (a file where the data folder should be).
TEST(MutationLock, FolderThatCannotBeMadeIsNotBusyAndNamesWhatIsInTheWay) {
  // A file sits where the data folder should be, so making the folder, or anything below it,
  // fails. The message names that file, quoted, and the code is empty so the failure is not
  // mistaken for busy.
  testing::TempDir tmp;
  const fs::path file = tmp.path() / "ostrel-updater";
  put_file(file, "");
  for (const fs::path& folder : {file, file / "manager-update", file / "manager-update" / "deeper"}) {
    SCOPED_TRACE(folder);
    auto guard = install::lock::mutation_guard(folder);
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().code, "");
    EXPECT_EQ(guard.error().message, "\"" + file.string() + "\": " + os_error_text(EEXIST));
    EXPECT_EQ(guard.error().os_error, EEXIST);
  }
}

TEST(MutationLock, BusyWhileAnotherProcessHoldsItAndFreeAfterItIsKilled) {
  testing::TempDir tmp;
  const fs::path lock_file = tmp.path() / "mutations.lock";
  // Parent and child both call setpgid, so the group exists whichever runs first, and kill(-pid)
  // later reaches flock and the sleep holding its descriptor. If exec fails, the child leaves with
  // 127.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execlp("flock", "flock", lock_file.c_str(), "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // The check is polled for up to 500 × 10 ms, about five seconds, because the child takes the
  // lock at an unknown moment.
  bool busy = false;
  for (int i = 0; i < 500 && !busy; ++i) {
    auto guard = install::lock::mutation_guard(tmp.path());
    busy = !guard && guard.error().code == "mutation_busy";
    if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(busy);
  ::kill(-pid, SIGKILL);
  // The wait reaps flock, but the lock is only free once every descriptor in the group has closed,
  // hence the second poll.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The killed group's last descriptor may close a moment after the wait.
  bool free = false;
  for (int i = 0; i < 500 && !free; ++i) {
    free = install::lock::mutation_guard(tmp.path()).has_value();
    if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(free);
}

// Under a umask that takes nothing away, whichever call makes the data
// folder first, it and the folders kept in it are the user's alone; the
// folder it makes above them keeps the ordinary mode.
TEST(DataFolder, EveryCallThatMakesItMakesItOwnerOnlyAndNothingAbove) {
  // With umask 0 nothing is masked, so the modes seen are exactly those each call asks for.
  struct NoUmask {
    mode_t was = ::umask(0);
    ~NoUmask() { ::umask(was); }
  } no_umask;
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "Application Support" / "ostrel-updater";
  const archive::ArchiveLimits& limits = testing::kReleaseLimits;
  put_file(tmp.path() / "Tape.clap", "plain");
  const struct {
    const char* name;
    // make triggers the creation and ignores its result. folders lists every folder expected at
    // mode 0700 afterwards.
    std::function<void()> make;
    std::vector<fs::path> folders;
  } cases[] = {
      {"mutation lock", [&] { (void)install::lock::mutation_guard(data); }, {data}},
      {"update lock",
       [&] { (void)install::lock::mutation_guard(data / "manager-update"); },
       {data, data / "manager-update"}},
      {"durable write",
       [&] { (void)install::durable::write(data / "manager-update" / "replacement.json", "{}"); },
       {data, data / "manager-update"}},
      {"registry", [&] { (void)registry::save(data, {}); }, {data}},
      {"receipt", [&] { (void)receipts::save(data, {}); }, {data}},
      {"settings", [&] { (void)settings::save(data, settings::Settings{}); }, {data}},
      {"download",
       [&] {
         (void)downloads::download_verified("https://127.0.0.1:9/r.zip", "t", std::string(64, '0'), 1, data / "staging",
                                            "https://127.0.0.1:9", [](auto, auto) {});
       },
       {data, data / "staging"}},
      {"staging",
       [&] { (void)staging::stage_download(tmp.path() / "Tape.clap", data / "staging", "Tape.clap", limits); },
       {data, data / "staging"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing everything first makes the current case the call that creates the data folder.
    fs::remove_all(tmp.path() / "Application Support");
    c.make();
    for (const auto& folder : c.folders) {
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
      // The mask keeps the setuid, setgid and sticky bits, so those must be clear as well.
      EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    struct stat above {};
    ASSERT_EQ(::stat(data.parent_path().c_str(), &above), 0);
    // The folder above data is 0777 under umask 0, showing the restriction applies only to data
    // and the folders in it.
    EXPECT_EQ(above.st_mode & 07777, 0777u);
  }
}

}  // namespace
}  // namespace ostrel
