/*
 * Tests the durable install and removal of plug-in bundles. install_durable copies each requested
 * staged bundle to a uniquely named sibling of its destination. It moves any existing copy aside
 * as a backup, then moves the new copy into place, recording temporaries and moves in a Journal
 * that is rolled back when dropped uncommitted. remove_durable moves existing paths to delete
 * siblings that are removed only on commit. Snapshots of the plug-in folder taken with tree()
 * before and after show that failures leave it as it was. FsHooks inject failed system calls, and
 * a helper process holds files open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/journal.hpp"
#include "install/transaction.hpp"
#include "quote.hpp"
#include "staging.hpp"
#include "support/fs_tree.hpp"
#include "support/held_open.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using install::journal::Journal;
using install::transaction::copy_tree;
using install::transaction::install_durable;
using install::transaction::remove_durable;
using install::transaction::unique_sibling;
using testing::put_file;
using testing::tree;

// Wall-clock seconds since the epoch, the unit that sibling names carry.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A minimal bundle whose plist and executable both contain the version, so old and new copies
// differ. Mode 0755 lets tests check that permission bits survive the copy.
void bundle(const fs::path& at, const std::string& version) {
  put_file(at / "Contents" / "Info.plist", "<plist>" + version + "</plist>");
  put_file(at / "Contents" / "MacOS" / "Verb", "binary " + version);
  fs::permissions(at / "Contents" / "MacOS" / "Verb", fs::perms(0755));
}

std::vector<std::string> texts(const std::vector<std::filesystem::path>& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.string());
  return out;
}

// The journal's recorded moves as (from, to) strings, in the order recorded.
std::vector<std::pair<std::string, std::string>> moves(const Journal& journal) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : journal.record().moves) out.emplace_back(m.from.string(), m.to.string());
  return out;
}

// "{path}.{tag}-{seconds}" with the seconds of this run, optionally a counter.
::testing::AssertionResult is_sibling(const fs::path& got, const fs::path& of, const std::string& tag,
                                      std::int64_t from, const std::string& counter = "") {
  // The name's seconds come from the clock while the code ran, so every second from `from` up to
  // now is accepted. For example, from=100 and now=101 accept "X.tag-100" and "X.tag-101", each
  // followed by "-counter" when one is given.
  for (std::int64_t s = from; s <= now_seconds(); ++s) {
    std::string want = of.string() + "." + tag + "-" + std::to_string(s);
    if (!counter.empty()) want += "-" + counter;
    if (got.string() == want) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << got << " is not the " << tag << " sibling of " << of;
}

class Transaction : public ::testing::Test {
 protected:
  Transaction() {
    fs::create_directories(data);
    fs::create_directories(stage);
    fs::create_directories(plugins);
  }

  // Only the listed names belong to the release; anything else in the stage folder lies outside
  // it.
  staging::StagedRelease staged(std::vector<std::string> names) {
    return staging::StagedRelease(stage, std::move(names), false);
  }
  // Sends every bundle to the one plug-in folder, whatever its name.
  install::transaction::FolderFor into_plugins() const {
    return [this](std::string_view) { return plugins; };
  }

  testing::TempDir tmp;
  fs::path data = tmp.path() / "data", stage = tmp.path() / "stage-x-1", plugins = tmp.path() / "plugins" / "CLAP";
};

// Each request is refused before anything is copied: an empty request, a bundle not staged, one
// extra name, or a name differing only in case. No temporary or move is recorded, and the plug-in
// folder keeps its 1.0 bundle.
TEST_F(Transaction, RefusesNamesOutsideTheVerifiedDownloadBeforeAnything) {
  bundle(plugins / "Verb.clap", "1.0");
  const auto before = tree(plugins);
  const struct {
    std::vector<std::string> requested, staged;
  } cases[] = {
      {{}, {"Verb.clap"}},
      {{"Verb.clap"}, {}},
      {{"Verb.clap", "Other.clap"}, {"Verb.clap"}},
      {{"verb.clap"}, {"Verb.clap"}},
  };
  for (const auto& c : cases) {
    // Rewritten for each case, since dropping the previous case's release deletes the stage
    // folder.
    bundle(stage / "Verb.clap", "2.0");
    const staging::StagedRelease release(stage, c.staged, false);
    auto journal = Journal::begin(data);
    ASSERT_TRUE(journal);
    auto placed = install_durable(release, c.requested, into_plugins(), *journal);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, "Select bundles that are in the verified download.");
    EXPECT_EQ(placed.error().kind, ErrorKind::Local);
    EXPECT_TRUE(placed.error().code.empty());
    EXPECT_TRUE(journal->record().temporary.empty());
    EXPECT_TRUE(moves(*journal).empty());
    EXPECT_EQ(tree(plugins), before);
  }
}

// A relative or empty folder gets the Settings message. A regular file where the folder should be
// gives the OS error from creating it. A.clap lands first, so entries are installed and recorded
// one at a time before the next entry's folder is checked.
TEST_F(Transaction, StopsAtAFolderThatCannotHoldTheEntry) {
  bundle(stage / "A.clap", "2.0");
  bundle(stage / "B.clap", "2.0");
  put_file(tmp.path() / "a-file", "x");
  const struct {
    fs::path folder;
    std::string message;
  } cases[] = {
      {"Library/Audio/Plug-Ins/CLAP", "Choose an absolute installation folder in Settings."},
      {"", "Choose an absolute installation folder in Settings."},
      {tmp.path() / "a-file", quote::literal((tmp.path() / "a-file").string()) + ": File exists (os error 17)"},
  };
  const auto release = staged({"A.clap", "B.clap"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto journal = Journal::begin(data);
    ASSERT_TRUE(journal);
    // The first entry goes in; the second one's folder stops the install.
    auto placed = install_durable(
        release, {"A.clap", "B.clap"}, [&](std::string_view name) { return name == "A.clap" ? plugins : c.folder; },
        *journal);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, c.message);
    EXPECT_TRUE(fs::exists(plugins / "A.clap"));
    EXPECT_EQ(moves(*journal).size(), 1u);
  }
  // Each journal rolled back when dropped.
  EXPECT_TRUE(fs::is_empty(plugins));
}

TEST_F(Transaction, FreshInstallCopiesBesideThenMovesIntoPlace) {
  bundle(stage / "Verb.clap", "2.0");
  // More files than the copy flushes in one batch.
  for (int i = 0; i < 300; ++i)
    put_file(stage / "Verb.clap" / "Contents" / "Resources" / std::to_string(i), std::to_string(i));
  // readme.txt is listed in the release but not requested, so only the bundle is placed.
  const auto release = staged({"Verb.clap", "readme.txt"});
  // "Sub" does not exist beforehand; the install creates it.
  const fs::path dest = plugins / "Sub" / "Verb.clap";
  const std::int64_t start = now_seconds();
  auto journal = Journal::begin(data);
  ASSERT_TRUE(journal);
  auto placed = install_durable(
      release, {"Verb.clap"}, [&](std::string_view) { return plugins / "Sub"; }, *journal);
  ASSERT_TRUE(placed) << placed.error().message;
  // No backup, since nothing was at the destination.
  EXPECT_EQ(*placed, (std::vector<installed_app::Placed>{{dest, std::nullopt}}));

  const auto temporary = texts(journal->record().temporary);
  ASSERT_EQ(temporary.size(), 1u);
  // The copy was built at "dest.ostrel-new-<seconds>" beside the destination and then moved onto
  // it, so the temporary name no longer exists.
  EXPECT_TRUE(is_sibling(temporary[0], dest, "ostrel-new", start));
  EXPECT_EQ(moves(*journal), (std::vector<std::pair<std::string, std::string>>{{temporary[0], dest.string()}}));
  EXPECT_FALSE(fs::exists(temporary[0]));
  // Content and permission bits as staged.
  EXPECT_EQ(tree(dest), tree(stage / "Verb.clap"));
  // 493 is 0755 in decimal: the executable's mode came through the copy.
  EXPECT_EQ(tree(dest).at("Contents/MacOS/Verb").substr(0, 9), "file:493:");

  // Commit keeps the result, leaving the bundle's entries plus "Sub" and the bundle folder itself.
  ASSERT_TRUE(std::move(*journal).commit());
  EXPECT_EQ(tree(plugins).size(), tree(stage / "Verb.clap").size() + 2);  // "Sub" and the bundle
}

// Runs twice: once with the backup names free, and once with the plain backup names for this and
// the next two seconds already taken.
TEST_F(Transaction, InstallOverAnExistingCopyKeepsItAsBackup) {
  for (bool name_taken : {false, true}) {
    SCOPED_TRACE(name_taken ? "backup name taken" : "backup name free");
    fs::remove_all(plugins);
    bundle(plugins / "Verb.clap", "1.0");
    bundle(stage / "Verb.clap", "2.0");
    const auto old_copy = tree(plugins / "Verb.clap");
    const fs::path dest = plugins / "Verb.clap";
    const std::int64_t start = now_seconds();
    if (name_taken) {
      // Taken in this second, and in the next two in case the clock moves on meanwhile.
      for (std::int64_t s = start; s <= start + 2; ++s)
        put_file(plugins / ("Verb.clap.ostrel-backup-" + std::to_string(s)), "");
    }
    const auto release = staged({"Verb.clap"});
    auto journal = Journal::begin(data);
    ASSERT_TRUE(journal);
    auto placed = install_durable(release, {"Verb.clap"}, into_plugins(), *journal);
    ASSERT_TRUE(placed) << placed.error().message;
    ASSERT_EQ(placed->size(), 1u);
    const installed_app::Placed& p = placed->front();
    EXPECT_EQ(p.installed, dest);
    ASSERT_TRUE(p.backup);
    // With the plain names taken, the backup gets the counter "-2" after the seconds.
    EXPECT_TRUE(is_sibling(*p.backup, dest, "ostrel-backup", start, name_taken ? "2" : ""));

    const auto temporary = texts(journal->record().temporary);
    ASSERT_EQ(temporary.size(), 1u);
    // The existing copy moves to the backup first, and only then does the new copy move onto the
    // destination. After commit the backup still holds the 1.0 tree.
    EXPECT_EQ(moves(*journal), (std::vector<std::pair<std::string, std::string>>{{dest.string(), p.backup->string()},
                                                                                 {temporary[0], dest.string()}}));
    ASSERT_TRUE(std::move(*journal).commit());
    EXPECT_EQ(tree(*p.backup), old_copy);
    EXPECT_EQ(tree(dest), tree(stage / "Verb.clap"));
  }
}

// unique_sibling returns "<path>.<tag>-<seconds>" when that is free, and otherwise appends -2, -3
// and so on, counting from 2. It only picks a name: `free` was not created by it, and `third` does
// not exist. The loop repeats if the second changed between calls.
TEST_F(Transaction, UniqueSiblingCountsFromTwo) {
  const fs::path path = plugins / "Verb.clap";
  for (;;) {
    const std::int64_t s = now_seconds();
    const std::string first = path.string() + ".ostrel-new-" + std::to_string(s);
    const fs::path free = unique_sibling(path, "ostrel-new");
    put_file(first, "");
    const fs::path second = unique_sibling(path, "ostrel-new");
    // A dangling link still counts as taken, so the existence check does not follow links.
    fs::create_symlink("missing", first + "-2");  // a dangling link counts as taken
    const fs::path third = unique_sibling(path, "ostrel-new");
    if (now_seconds() != s) continue;  // the second changed under the test: again
    EXPECT_EQ(free, first);
    EXPECT_EQ(second, first + "-2");
    EXPECT_EQ(third, first + "-3");
    EXPECT_FALSE(fs::exists(third));
    break;
  }
  // A byte that is not valid UTF-8 comes out in the sibling as the UTF-8 replacement character. A
  // trailing slash is dropped, so the sibling sits beside the folder, not inside it. Starting one
  // second early tolerates a clock tick between the call and the check.
  EXPECT_TRUE(is_sibling(unique_sibling(plugins / "Bad\xff.clap", "ostrel-delete"), plugins / "Bad\xEF\xBF\xBD.clap",
                         "ostrel-delete", now_seconds() - 1));
  EXPECT_TRUE(is_sibling(unique_sibling(plugins.string() + "/Dir.vst3/", "ostrel-delete"), plugins / "Dir.vst3",
                         "ostrel-delete", now_seconds() - 1));
}

// A link inside a staged bundle makes the copy fail with "refusing to copy link", after A.clap has
// already been placed.
TEST_F(Transaction, StagedLinkIsRefusedAndRollBackRestoresEverything) {
  bundle(plugins / "Verb.clap", "1.0");
  bundle(stage / "A.clap", "2.0");
  bundle(stage / "Verb.clap", "2.0");
  fs::create_symlink("MacOS/Verb", stage / "Verb.clap" / "Contents" / "Alias");
  const auto before = tree(plugins);
  {
    const auto release = staged({"A.clap", "Verb.clap"});
    auto journal = Journal::begin(data);
    ASSERT_TRUE(journal);
    auto placed = install_durable(release, {"A.clap", "Verb.clap"}, into_plugins(), *journal);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, "refusing to copy link " + (stage / "Verb.clap" / "Contents" / "Alias").string());
    EXPECT_TRUE(fs::exists(plugins / "A.clap"));
  }  // dropped uncommitted: rolled back
  // Rollback removes A.clap, keeps the 1.0 bundle, and leaves no pending journal file in the data
  // folder.
  EXPECT_EQ(tree(plugins), before);
  EXPECT_FALSE(fs::exists(data / "pending-mutation.json"));
}

// A copy, a plug-in folder and a label folder are many files and folders:
// a failed call names the one it acted on, and the install stops before it
// moves anything.
TEST_F(Transaction, AFailedCallStopsBeforeTheMoveNamingItsFileOrFolder) {
  bundle(plugins / "Verb.clap", "1.0");
  // Used as the destination folder in the last two cases; the install creates it inside the
  // plug-in folder.
  const fs::path label = plugins / "Verb 2.0";
  // Events inside the temporary copy, whose name contains ".ostrel-new-".
  const auto in_copy = [](const fsops::Event& e) { return e.path.string().find(".ostrel-new-") != std::string::npos; };
  const struct {
    const char* name;
    fs::path folder;  // where the bundle goes
    std::function<bool(const fsops::Event&)> fails;
    int err;
    const char* call;
  } cases[] = {
      {"the copy's folder", plugins,
       [&](const fsops::Event& e) { return e.op == fsops::Op::MakeDir && in_copy(e) && e.path.filename() == "MacOS"; },
       ENOSPC, "mkdir"},
      {"a copied file's creation", plugins,
       [&](const fsops::Event& e) { return e.op == fsops::Op::Create && in_copy(e); }, ENOSPC, "open"},
      {"a copied file's content", plugins,
       [&](const fsops::Event& e) { return e.op == fsops::Op::Write && in_copy(e) && e.path.filename() == "Verb"; },
       ENOSPC, "copy_file_range"},
      {"a copied file's flush", plugins,
       [&](const fsops::Event& e) {
         return e.op == fsops::Op::Flush && in_copy(e) && e.path.filename() == "Info.plist";
       },
       EIO, "fsync"},
      {"a copied folder's flush", plugins,
       [&](const fsops::Event& e) { return e.op == fsops::Op::Flush && in_copy(e) && e.path.filename() == "Contents"; },
       EIO, "fsync"},
      {"the plug-in folder's flush", plugins,
       [&](const fsops::Event& e) { return e.op == fsops::Op::Flush && e.path == plugins; }, EIO, "fsync"},
      {"the label folder's creation", label,
       [&](const fsops::Event& e) { return e.op == fsops::Op::MakeDir && e.path == label; }, ENOSPC, "mkdir"},
      {"the label folder's flush", label,
       [&](const fsops::Event& e) { return e.op == fsops::Op::Flush && e.path == label; }, EIO, "fsync"},
  };
  const auto before = tree(plugins);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bundle(stage / "Verb.clap", "2.0");
    {
      const auto release = staged({"Verb.clap"});  // deletes the stage folder when dropped
      auto journal = Journal::begin(data);
      ASSERT_TRUE(journal);
      testing::FsHooks hooks;
      std::optional<fs::path> failed_at;
      // Only the first matching event fails, and its path is recorded; every other event returns 0
      // and goes ahead.
      hooks.fail_each([&](const fsops::Event& e) {
        if (failed_at || !c.fails(e)) return 0;
        failed_at = e.path;
        return c.err;
      });
      auto placed = install_durable(
          release, {"Verb.clap"}, [&](std::string_view) { return c.folder; }, *journal);
      ASSERT_FALSE(placed);
      ASSERT_TRUE(failed_at) << placed.error().message;
      // The message quotes the failed path and adds the OS text, while os_error and the call name
      // (mkdir, open, copy_file_range or fsync) identify the failure.
      EXPECT_EQ(placed.error().message, quote::literal(failed_at->string()) + ": " + os_error_text(c.err));
      EXPECT_EQ(placed.error().os_error, c.err);
      EXPECT_EQ(placed.error().call, c.call);
      // Every injected failure comes before any move is recorded.
      EXPECT_TRUE(moves(*journal).empty());
    }
    // Removed whether or not the install left it, so the comparison covers the rest of the plug-in
    // folder.
    fs::remove_all(label);
    EXPECT_EQ(tree(plugins), before);
  }
}

// Another process holds the installed executable open. The install reports the bundle as in use,
// naming that process's pid, before any temporary or move is recorded.
TEST_F(Transaction, HeldOpenDestinationIsRefusedBeforeAnyMove) {
  bundle(plugins / "Verb.clap", "1.0");
  bundle(stage / "Verb.clap", "2.0");
  const auto before = tree(plugins);
  testing::HeldOpen host(OSTREL_PROGRAM_HOLD_OPEN, {plugins / "Verb.clap" / "Contents" / "MacOS" / "Verb"});
  const auto release = staged({"Verb.clap"});
  auto journal = Journal::begin(data);
  ASSERT_TRUE(journal);
  auto placed = install_durable(release, {"Verb.clap"}, into_plugins(), *journal);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message, (plugins / "Verb.clap").string() + " is in use: process " +
                                        std::to_string(host.pid()) + " has it open. Close the host and retry.");
  EXPECT_TRUE(moves(*journal).empty());
  EXPECT_TRUE(journal->record().temporary.empty());
  EXPECT_EQ(tree(plugins), before);
}

// Gone.clap does not exist and is skipped without error. The folder bundle and the single file are
// each renamed to a delete sibling, recorded in discard in input order. The siblings still exist
// until commit deletes them. An empty list succeeds with no moves.
TEST_F(Transaction, RemovalSkipsMissingPathsAndDeletesOnlyOnCommit) {
  const std::vector<fs::path> paths = {plugins / "A.clap", plugins / "Gone.clap", plugins / "B.vst3"};
  bundle(paths[0], "1.0");
  put_file(paths[2], "single file");
  const std::int64_t start = now_seconds();
  auto journal = Journal::begin(data);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(remove_durable(paths, *journal));
  const auto discard = texts(journal->record().discard);
  ASSERT_EQ(discard.size(), 2u);
  EXPECT_TRUE(is_sibling(discard[0], paths[0], "ostrel-delete", start));
  EXPECT_TRUE(is_sibling(discard[1], paths[2], "ostrel-delete", start));
  EXPECT_EQ(moves(*journal), (std::vector<std::pair<std::string, std::string>>{{paths[0].string(), discard[0]},
                                                                               {paths[2].string(), discard[1]}}));
  EXPECT_TRUE(fs::exists(discard[0]));
  EXPECT_TRUE(fs::exists(discard[1]));
  ASSERT_TRUE(std::move(*journal).commit());
  EXPECT_TRUE(fs::is_empty(plugins));

  auto again = Journal::begin(data);
  ASSERT_TRUE(again);
  EXPECT_TRUE(remove_durable({}, *again));
  EXPECT_TRUE(moves(*again).empty());
}

// A file held open in the third path refuses the whole removal before the first two are moved.
TEST_F(Transaction, RemovalRefusesWhileAnyPathIsHeldOpen) {
  const std::vector<fs::path> paths = {plugins / "A.clap", plugins / "B.clap", plugins / "C.clap"};
  for (const auto& p : paths) bundle(p, "1.0");
  const auto before = tree(plugins);
  testing::HeldOpen host(OSTREL_PROGRAM_HOLD_OPEN, {paths[2] / "Contents" / "Info.plist"});
  auto journal = Journal::begin(data);
  ASSERT_TRUE(journal);
  auto removed = remove_durable(paths, *journal);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, paths[2].string() + " is in use: process " + std::to_string(host.pid()) +
                                         " has it open. Close the host and retry.");
  EXPECT_TRUE(moves(*journal).empty());
  EXPECT_EQ(tree(plugins), before);

  // A relative path is refused even though the first path is fine, and still nothing is moved.
  auto relative = remove_durable({paths[0], "plugins/B.clap"}, *journal);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "plugins/B.clap is not an absolute path.");
  EXPECT_TRUE(moves(*journal).empty());
}

// copy_tree refuses three cases: an existing destination (even an empty folder), a missing source,
// and a FIFO. The first two give the OS error, and the FIFO is refused as a special file. Nothing
// is created at the destinations, and "Taken" stays empty.
TEST_F(Transaction, CopyTreeRefusesWhatItMustNotCopy) {
  bundle(stage / "Verb.clap", "2.0");
  ASSERT_EQ(::mkfifo((stage / "pipe").c_str(), 0644), 0);
  fs::create_directories(plugins / "Taken");
  const struct {
    fs::path from, to;
    std::string message;
  } cases[] = {
      {stage / "Verb.clap", plugins / "Taken",
       quote::literal((plugins / "Taken").string()) + ": File exists (os error 17)"},
      {stage / "Missing", plugins / "New",
       quote::literal((stage / "Missing").string()) + ": No such file or directory (os error 2)"},
      {stage / "pipe", plugins / "Pipe", "refusing to copy special file " + (stage / "pipe").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    auto copied = copy_tree(c.from, c.to);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(plugins / "New"));
  EXPECT_FALSE(fs::exists(plugins / "Pipe"));
  EXPECT_TRUE(fs::is_empty(plugins / "Taken"));
}

}  // namespace
}  // namespace ostrel
