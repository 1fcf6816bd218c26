/*
 * Tests install::journal::Journal, which writes pending-mutation.json into the data folder and
 * records each change to the plug-in folders there before making it, and
 * install::recovery::recover_pending, which reads that file on a later start. A journal begins by
 * snapshotting installed.json and last-install.json, then logs moves, temporary copies, paths to
 * discard, folders it made and folders to remove once empty. Dropping it uncommitted rolls
 * everything back; commit saves it as committed and then deletes what was discarded. Recovery
 * undoes an uncommitted journal, newest move first, or completes a committed one. FsHooks
 * intercepts file operations, so tests can fail chosen renames, flushes, creates and removals and
 * check every resulting message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "install/journal.hpp"
#include "install/recovery.hpp"
#include "platform/fd.hpp"
#include "platform/json.hpp"
#include "quote.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using install::journal::Journal;
using install::recovery::recover_pending;
using json::Value;
using testing::file_text;
using testing::put_file;

// The exact texts recovery gives for a malformed document and for a path that is empty, relative
// or not text.
constexpr const char* kInvalidJournal = "Invalid transaction journal; no changes were made.";
constexpr const char* kInvalidPath = "Invalid transaction path; recovery needs attention.";

// One journal document's fields; document never writes the optional created and emptied keys,
// which tests add by hand.
struct JournalSpec {
  bool committed = false;
  std::vector<std::pair<fs::path, fs::path>> moves;
  std::vector<fs::path> temporary;
  std::vector<fs::path> discard;
  Value installed = nullptr;  // snapshots, as stored
  // A null snapshot stands for a state file that did not exist, and rolling back then deletes that
  // file, as FirstTextSnapshotsTheStateFiles shows.
  Value last_install = nullptr;
};

Value document(const JournalSpec& spec) {
  Value doc = Value::object();
  doc["before"] = {{"installed.json", spec.installed}, {"last-install.json", spec.last_install}};
  doc["committed"] = spec.committed;
  doc["moves"] = Value::array();
  // Each move becomes an object with from and to; every path is stored as a plain string.
  for (const auto& [from, to] : spec.moves) doc["moves"].push_back({{"from", from.string()}, {"to", to.string()}});
  doc["temporary"] = Value::array();
  for (const auto& p : spec.temporary) doc["temporary"].push_back(p.string());
  doc["discard"] = Value::array();
  for (const auto& p : spec.discard) doc["discard"].push_back(p.string());
  // schema must be the integer 1; InvalidJournalsChangeNothing shows 2, 1.0 and "1" all refused.
  doc["schema"] = 1;
  return doc;
}

void put_journal(const fs::path& data, const Value& doc) {
  // Writes the document straight to the journal file, as if an earlier run had stopped with it
  // pending.
  put_file(data / "pending-mutation.json", *json::write(doc));
}

// A data folder and a plug-in folder side by side.
struct Folders {
  testing::TempDir tmp;
  // data and plugins share one temporary parent, so a tree of tmp covers both, journal included.
  fs::path data = tmp.path() / "data";
  fs::path plugins = tmp.path() / "plugins";
  Folders() {
    fs::create_directories(data);
    fs::create_directories(plugins);
  }
  // An empty optional once the journal file is gone, so EXPECT_FALSE(f.journal()) checks the
  // journal was removed.
  std::optional<std::string> journal() const { return file_text(data / "pending-mutation.json"); }
};

TEST(Journal, RecordReadsBackToTheSameDocument) {
  const JournalSpec spec{.committed = true,
                         .moves = {{"/p/a", "/p/b"}, {"/p/c", "/p/d"}},
                         .temporary = {"/p/t"},
                         .discard = {"/p/x", "/p/y"},
                         .installed = "e30=",
                         .last_install = nullptr};
  // from_json decodes the installed snapshot to {} and turns the null one into an empty optional,
  // and to_json gives back the same document.
  const Value doc = document(spec);
  auto record = install::journal::from_json(doc);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->before[0], "{}");
  EXPECT_FALSE(record->before[1]);
  EXPECT_EQ(install::journal::to_json(*record), doc);
}

TEST(Journal, FirstTextSnapshotsTheStateFiles) {
  Folders f;
  put_file(f.data / "installed.json", "[]");
  {
    auto journal = Journal::begin(f.data);
    ASSERT_TRUE(journal);
    // Keys appear sorted and no step is recorded yet; last-install.json did not exist, so its
    // snapshot is null.
    EXPECT_EQ(f.journal(), R"({"before":{"installed.json":"W10=","last-install.json":null},"committed":false,)"
                           R"("discard":[],"moves":[],"schema":1,"temporary":[]})");
    // These changes are made while the journal is open, so dropping it at the end of the block
    // must undo both.
    put_file(f.data / "installed.json", "changed");
    put_file(f.data / "last-install.json", "new receipt");
  }
  // Dropped uncommitted: the state files are as before and the journal is gone.
  EXPECT_EQ(file_text(f.data / "installed.json"), "[]");
  EXPECT_FALSE(fs::exists(f.data / "last-install.json"));
  EXPECT_FALSE(f.journal());
}

TEST(Journal, RecordsEachStepBeforeItAndCommitCleansUp) {
  Folders f;
  const fs::path dest = f.plugins / "Verb.clap", tmp_copy = f.plugins / "Verb.clap.ostrel-new-1",
                 backup = f.plugins / "Verb.clap.ostrel-backup-1", gone = f.plugins / "Old.clap",
                 gone_aside = f.plugins / "Old.clap.ostrel-delete-1";
  // dest starts as version 1 and ends as version 2; gone is the bundle commit should discard.
  put_file(dest / "v", "1");
  put_file(gone / "v", "old");
  auto journal = Journal::begin(f.data);
  ASSERT_TRUE(journal);
  // false registers tmp_copy as a temporary, true below marks gone_aside for deletion on commit;
  // both are registered before the step that creates them.
  ASSERT_TRUE(journal->cleanup_path(tmp_copy, false));
  put_file(tmp_copy / "v", "2");
  ASSERT_TRUE(journal->move_path(dest, backup));
  ASSERT_TRUE(journal->move_path(tmp_copy, dest));
  ASSERT_TRUE(journal->cleanup_path(gone_aside, true));
  ASSERT_TRUE(journal->move_path(gone, gone_aside));
  JournalSpec spec{.moves = {{dest, backup}, {tmp_copy, dest}, {gone, gone_aside}},
                   .temporary = {tmp_copy},
                   .discard = {gone_aside}};
  // Every step so far is in the saved journal, in order, before commit is called.
  EXPECT_EQ(f.journal(), json::write(document(spec)).value());
  put_file(f.data / "installed.json", "[1]");
  // commit consumes the journal; afterwards the file is gone and installed.json keeps its new text
  // instead of returning to its snapshot.
  ASSERT_TRUE(std::move(*journal).commit());
  EXPECT_FALSE(f.journal());
  EXPECT_EQ(file_text(f.data / "installed.json"), "[1]");
  // Only the new bundle and its backup remain: the temporary was moved into place and the
  // set-aside old bundle deleted.
  EXPECT_EQ(testing::tree(f.plugins), (testing::Tree{{"Verb.clap", "dir"},
                                                     {"Verb.clap/v", testing::tree(dest).at("v")},
                                                     {"Verb.clap.ostrel-backup-1", "dir"},
                                                     {"Verb.clap.ostrel-backup-1/v", testing::tree(backup).at("v")}}));
  EXPECT_EQ(file_text(dest / "v"), "2");
  EXPECT_EQ(file_text(backup / "v"), "1");
}

TEST(Journal, FoldersItMadeGoOnRollBackWhenEmptyAndStayOnCommit) {
  Folders f;
  const fs::path mine = f.plugins / "Mine", filled = f.plugins / "Filled", existing = f.plugins / "Existing";
  const fs::path raced = f.plugins / "Raced";
  // existing is present before the journal starts, so create_folder must not record it as made.
  fs::create_directories(existing);
  {
    auto journal = Journal::begin(f.data);
    ASSERT_TRUE(journal);
    for (const auto& folder : {mine, filled, existing}) ASSERT_TRUE(journal->create_folder(folder));
    {
      // Made by someone else between the look and the mkdir.
      testing::FsHooks hooks;
      hooks.before_each([&](const fsops::Event& e) {
        // Creates raced just before the journal's own mkdir, so that mkdir finds the folder
        // present and it is not recorded as made.
        if (e.op == fsops::Op::MakeDir && e.path == raced) fs::create_directory(raced);
      });
      ASSERT_TRUE(journal->create_folder(raced));
    }
    // Saved, and only the folders it made.
    auto on_disk = install::journal::from_json(json::parse(f.journal().value_or("")).value_or(nullptr));
    ASSERT_TRUE(on_disk);
    // existing and raced are absent: a folder already there, however it got there, is never
    // recorded.
    EXPECT_EQ(on_disk->created, (std::vector<fs::path>{mine, filled}));
    EXPECT_TRUE(fs::is_directory(mine));
    // filled gains a file the journal did not make, so rolling back must leave it.
    put_file(filled / "kept", "someone else's");
  }
  // After the drop, mine is gone because it was empty; Filled stays for its file, Existing and
  // Raced because the journal did not make them.
  EXPECT_EQ(testing::tree(f.plugins), (testing::Tree{{"Existing", "dir"},
                                                     {"Filled", "dir"},
                                                     {"Filled/kept", testing::tree(filled).at("kept")},
                                                     {"Raced", "dir"}}));
  EXPECT_FALSE(f.journal());

  auto journal = Journal::begin(f.data);
  ASSERT_TRUE(journal);
  // On commit a folder the journal made stays.
  ASSERT_TRUE(journal->create_folder(mine));
  ASSERT_TRUE(std::move(*journal).commit());
  EXPECT_TRUE(fs::is_directory(mine));
}

TEST(Journal, MoveRefusesAnOccupiedDestinationAndReportsAFailedRename) {
  Folders f;
  // A dangling link still occupies its name, so the move below must be refused although the link's
  // target does not exist.
  fs::create_symlink(f.plugins / "nowhere", f.plugins / "dangling");
  put_file(f.plugins / "a", "");
  auto journal = Journal::begin(f.data);
  ASSERT_TRUE(journal);
  const auto first = f.journal();
  auto taken = journal->move_path(f.plugins / "a", f.plugins / "dangling");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "Transaction destination already exists: " + (f.plugins / "dangling").string());
  // A refused move leaves the saved journal unchanged, so the check comes before anything is
  // recorded.
  EXPECT_EQ(f.journal(), first);
  auto missing = journal->move_path(f.plugins / "missing", f.plugins / "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Cannot move " + quote::literal((f.plugins / "missing").string()) + ": " + os_error_text(ENOENT));
  // A move whose rename failed is still named in the journal, so it was saved before the rename
  // was tried.
  EXPECT_THAT(*f.journal(), ::testing::HasSubstr(R"("to":")" + (f.plugins / "b").string()));
}

TEST(Journal, DroppedBeforeCommitRollsBack) {
  Folders f;
  put_file(f.plugins / "A" / "x", "a");
  {
    auto journal = Journal::begin(f.data);
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->move_path(f.plugins / "A", f.plugins / "B"));
    // B exists at once: moves happen immediately, and only the drop at the end of the block
    // reverses them.
    EXPECT_TRUE(fs::exists(f.plugins / "B"));
  }
  EXPECT_EQ(file_text(f.plugins / "A" / "x"), "a");
  EXPECT_FALSE(fs::exists(f.plugins / "B"));
  EXPECT_FALSE(f.journal());
}

TEST(Journal, CommitWhoseSaveFailsRollsBack) {
  Folders f;
  put_file(f.plugins / "A", "a");
  auto journal = Journal::begin(f.data);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->move_path(f.plugins / "A", f.plugins / "B"));
  testing::FsHooks hooks;
  // Only the first rename fails, and the message shows it was the commit's save of the journal;
  // the roll-back's own renames then succeed.
  hooks.fail_first([](const fsops::Event& e) { return e.op == fsops::Op::Rename; }, EIO);
  auto committed = std::move(*journal).commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message, "Cannot save transaction: " + os_error_text(EIO));
  EXPECT_EQ(file_text(f.plugins / "A"), "a");
  EXPECT_FALSE(fs::exists(f.plugins / "B"));
  // A failed commit rolls back completely: A returns and the journal is removed.
  EXPECT_FALSE(f.journal());
}

// A full disk refuses the commit and the roll-back alike: the answer says
// so, and the journal stays, uncommitted, for the next start to undo.
TEST(Journal, CommitWhoseSaveAndRollBackFailLeavesItForTheNextStart) {
  Folders f;
  put_file(f.plugins / "A", "a");
  put_file(f.data / "installed.json", "[]");
  auto journal = Journal::begin(f.data);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->move_path(f.plugins / "A", f.plugins / "B"));
  put_file(f.data / "installed.json", "[1]");
  {
    testing::FsHooks hooks;
    // Every create fails with ENOSPC, so neither the committed journal nor the restored
    // installed.json can be written.
    hooks.fail_each([](const fsops::Event& e) { return e.op == fsops::Op::Create ? ENOSPC : 0; });
    auto committed = std::move(*journal).commit();
    ASSERT_FALSE(committed);
    const std::string full = "Cannot save transaction: " + os_error_text(ENOSPC);
    EXPECT_EQ(committed.error().message,
              full + "; recovery needs attention: " + full + ". The change is undone when the Manager next starts.");
    EXPECT_EQ(committed.error().os_error, ENOSPC);
  }
  auto pending = install::recovery::pending_on_disk(f.data);
  ASSERT_TRUE(pending);
  // The uncommitted journal stays on disk, so the next recovery undoes the move and restores
  // installed.json to its snapshot.
  EXPECT_FALSE(pending->committed);
  ASSERT_TRUE(recover_pending(f.data));
  EXPECT_EQ(file_text(f.plugins / "A"), "a");
  EXPECT_FALSE(fs::exists(f.plugins / "B"));
  EXPECT_EQ(file_text(f.data / "installed.json"), "[]");
  EXPECT_FALSE(f.journal());
}

// A journal that moved A to B and deletes D once committed.
Result<Journal> moved_and_discarding(const Folders& f) {
  put_file(f.plugins / "A", "a");
  put_file(f.plugins / "D", "old copy");
  auto journal = OSTREL_TRY(Journal::begin(f.data));
  OSTREL_TRY(journal.move_path(f.plugins / "A", f.plugins / "B"));
  OSTREL_TRY(journal.cleanup_path(f.plugins / "D", true));
  return journal;
}

// Only the flushes of the data folder after the committed journal's rename
// fail: the journal is on disk, so recovery completes the change and the
// answer says it stands, naming the journal with the failure, and the flush
// that failed recovery's last step too.
TEST(Journal, CommitWhoseLastFlushFailsStandsWithItsTrouble) {
  Folders f;
  auto journal = moved_and_discarding(f);
  ASSERT_TRUE(journal);
  testing::FsHooks hooks;
  bool renamed = false;
  hooks.fail_each([&](const fsops::Event& e) {
    if (e.op == fsops::Op::Rename && e.to.filename() == "pending-mutation.json") renamed = true;
    // Flushes of the data folder fail only once the committed journal has been renamed into place,
    // so the save itself succeeds and the change stands.
    return renamed && e.op == fsops::Op::Flush && e.path == f.data ? EIO : 0;
  });
  auto committed = std::move(*journal).commit();
  ASSERT_TRUE(committed);
  ASSERT_TRUE(committed->trouble);
  // Two failures joined with "; ": the journal's flush during commit, then the data folder's flush
  // at recovery's last step.
  EXPECT_EQ(committed->trouble->message, quote::literal((f.data / "pending-mutation.json").string()) +
                                             ": Cannot save transaction: " + os_error_text(EIO) + "; " +
                                             quote::literal(f.data.string()) + ": " + os_error_text(EIO));
  EXPECT_EQ(committed->trouble->os_error, EIO);
  EXPECT_EQ(file_text(f.plugins / "B"), "a");
  EXPECT_FALSE(fs::exists(f.plugins / "A"));
  // D, marked for discard, is gone, so clean-up ran despite the failed flushes.
  EXPECT_FALSE(fs::exists(f.plugins / "D"));
}

// The change stands once the committed journal is saved; a clean-up that
// fails after that is left to the next recovery, not reported as a failure.
TEST(Journal, CommitWhoseCleanupFailsStandsWithItsTrouble) {
  Folders f;
  auto journal = moved_and_discarding(f);
  ASSERT_TRUE(journal);
  testing::FsHooks hooks;
  // Only the deletion of D fails; the move and the committed save are untouched.
  hooks.fail_first([&](const fsops::Event& e) { return e.op == fsops::Op::Unlink && e.path == f.plugins / "D"; },
                   EACCES);
  auto committed = std::move(*journal).commit();
  ASSERT_TRUE(committed);
  ASSERT_TRUE(committed->trouble);
  EXPECT_EQ(committed->trouble->message,
            "Transaction cleanup failed: " + quote::literal((f.plugins / "D").string()) + ": " + os_error_text(EACCES));
  EXPECT_EQ(file_text(f.plugins / "B"), "a");
  // The journal stays while clean-up is unfinished, and the next recovery completes it and removes
  // D.
  EXPECT_TRUE(f.journal());
  ASSERT_TRUE(recover_pending(f.data));
  EXPECT_FALSE(fs::exists(f.plugins / "D"));
  EXPECT_FALSE(f.journal());
}

TEST(Journal, BeginFinishesAnEarlierChangeFirst) {
  Folders f;
  put_file(f.plugins / "B", "moved");
  // A leftover uncommitted journal whose move has happened; begin undoes it, moving B back to A,
  // before writing its own empty journal.
  put_journal(f.data, document({.moves = {{f.plugins / "A", f.plugins / "B"}}}));
  auto journal = Journal::begin(f.data);
  ASSERT_TRUE(journal);
  EXPECT_EQ(file_text(f.plugins / "A"), "moved");
  EXPECT_EQ(f.journal(), json::write(document({})).value());
  journal->mark_finished();
}

// The first save reaches the disk but the data folder's flush fails: the
// journal is undone at once, and when the full disk refuses that too, the
// answer says so and the journal stays for the next recovery.
TEST(Journal, BeginWhoseSaveFailsIsUndoneOrSaysItNeedsAttention) {
  const struct {
    const char* what;
    bool full;  // every later call that needs space fails too
    std::function<std::string(const Folders&)> message;
    bool left;
  } cases[] = {
      {"undone", false, [](const Folders&) { return "Cannot save transaction: " + os_error_text(ENOSPC); }, false},
      {"the undoing refused too", true,
       [](const Folders& f) {
         return "Cannot save transaction: " + os_error_text(ENOSPC) +
                "; recovery needs attention: " + quote::literal((f.data / "installed.json").string()) + ": " +
                os_error_text(ENOSPC) + ". The change is undone when the Manager next starts.";
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    put_file(f.data / "installed.json", "[]");
    {
      testing::FsHooks hooks;
      bool saved = false, refused = false;
      // saved turns on once the journal is renamed into place; from the data folder's next flush
      // on, flushes and creates fail, and when full is false only that first flush is refused.
      hooks.fail_each([&](const fsops::Event& e) {
        if (e.op == fsops::Op::Rename && e.to.filename() == "pending-mutation.json") saved = true;
        if (!saved || (refused && !c.full)) return 0;
        if (e.op == fsops::Op::Flush && e.path == f.data) refused = true;
        return refused && (e.op == fsops::Op::Flush || e.op == fsops::Op::Create) ? ENOSPC : 0;
      });
      auto journal = Journal::begin(f.data);
      ASSERT_FALSE(journal);
      EXPECT_EQ(journal.error().message, c.message(f));
      EXPECT_EQ(journal.error().os_error, ENOSPC);
    }
    EXPECT_EQ(f.journal().has_value(), c.left);
    ASSERT_TRUE(recover_pending(f.data));
    EXPECT_FALSE(f.journal());
    // Either way, after recovery the data folder holds only installed.json with its old text.
    EXPECT_EQ(testing::tree(f.data).size(), 1u);
    EXPECT_EQ(file_text(f.data / "installed.json"), "[]");
  }
}

TEST(Journal, BeginStopsWhenAStateFileCannotBeRead) {
  Folders f;
  // A folder named installed.json cannot be read as a file, so begin stops before writing any
  // journal.
  fs::create_directory(f.data / "installed.json");
  auto journal = Journal::begin(f.data);
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error().message, "Cannot preserve installed.json: " + os_error_text(EISDIR));
  EXPECT_FALSE(f.journal());
}

TEST(Recovery, NothingPendingTouchesNothing) {
  Folders f;
  put_file(f.data / "installed.json", "[]");
  testing::FsHooks hooks;
  EXPECT_TRUE(recover_pending(f.data));
  // With no journal file, recovery performs no hooked file operation at all.
  EXPECT_TRUE(hooks.log.empty());
}

TEST(Recovery, InvalidJournalsChangeNothing) {
  Folders f;
  // Had validation let any of these through, the roll-back would move B,
  // restore installed.json, delete last-install.json and the temporary.
  const JournalSpec base{
      .moves = {{f.plugins / "A", f.plugins / "B"}}, .temporary = {f.plugins / "T"}, .installed = "W10="};
  // Structure is checked before paths: a missing snapshot wins over a relative path in the same
  // document, and each message is matched exactly.
  const struct {
    const char* what;
    std::function<void(Value&)> change;
    std::string message;
  } cases[] = {
      {"top level array", [](Value& d) { d = Value::array(); }, kInvalidJournal},
      {"schema 2", [](Value& d) { d["schema"] = 2; }, kInvalidJournal},
      {"schema 1.0", [](Value& d) { d["schema"] = 1.0; }, kInvalidJournal},
      {"schema text", [](Value& d) { d["schema"] = "1"; }, kInvalidJournal},
      {"no schema", [](Value& d) { d.erase("schema"); }, kInvalidJournal},
      {"committed text", [](Value& d) { d["committed"] = "false"; }, kInvalidJournal},
      {"moves object", [](Value& d) { d["moves"] = Value::object(); }, kInvalidJournal},
      {"temporary null", [](Value& d) { d["temporary"] = nullptr; }, kInvalidJournal},
      {"no discard", [](Value& d) { d.erase("discard"); }, kInvalidJournal},
      {"before array", [](Value& d) { d["before"] = Value::array(); }, kInvalidJournal},
      {"no last-install", [](Value& d) { d["before"].erase("last-install.json"); }, "Missing transaction metadata"},
      {"no installed", [](Value& d) { d["before"].erase("installed.json"); }, "Missing transaction metadata"},
      {"snapshot number", [](Value& d) { d["before"]["installed.json"] = 5; }, "Invalid metadata snapshot"},
      {"snapshot boolean", [](Value& d) { d["before"]["last-install.json"] = true; }, "Invalid metadata snapshot"},
      {"snapshot symbol", [](Value& d) { d["before"]["installed.json"] = "W1@="; }, "Invalid symbol 64, offset 2."},
      {"snapshot length", [](Value& d) { d["before"]["installed.json"] = "W10"; }, "Invalid padding"},
      {"snapshot bits", [](Value& d) { d["before"]["installed.json"] = "W1=="; }, "Invalid last symbol 49, offset 1."},
      {"metadata before paths",
       [](Value& d) {
         d["before"].erase("last-install.json");
         d["moves"][0]["to"] = "rel";
       },
       "Missing transaction metadata"},
      {"relative to", [](Value& d) { d["moves"][0]["to"] = "rel/B"; }, kInvalidPath},
      {"empty to", [](Value& d) { d["moves"][0]["to"] = ""; }, kInvalidPath},
      {"number from", [](Value& d) { d["moves"][0]["from"] = 5; }, kInvalidPath},
      {"no from", [](Value& d) { d["moves"][0].erase("from"); }, kInvalidPath},
      {"move text", [](Value& d) { d["moves"].push_back("/x"); }, kInvalidPath},
      {"relative temporary", [](Value& d) { d["temporary"].push_back("T"); }, kInvalidPath},
      {"empty discard", [](Value& d) { d["discard"].push_back(""); }, kInvalidPath},
      {"created object", [](Value& d) { d["created"] = Value::object(); }, kInvalidJournal},
      {"relative created", [](Value& d) { d["created"] = Value::array({"L"}); }, kInvalidPath},
      {"emptied text", [](Value& d) { d["emptied"] = "/L"; }, kInvalidJournal},
      {"relative emptied", [](Value& d) { d["emptied"] = Value::array({"L"}); }, kInvalidPath},
  };
  put_file(f.plugins / "B", "b");
  put_file(f.plugins / "T", "t");
  put_file(f.data / "installed.json", "new");
  put_file(f.data / "last-install.json", "new receipt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value doc = document(base);
    c.change(doc);
    put_journal(f.data, doc);
    // The whole temporary tree is compared before and after, so a refused journal may change no
    // file, the journal included.
    const auto before = testing::tree(f.tmp.path());
    auto recovered = recover_pending(f.data);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().message, c.message);
    // Every validation failure here carries an empty code.
    EXPECT_EQ(recovered.error().code, "");
    EXPECT_EQ(testing::tree(f.tmp.path()), before);
  }
  // Text that is not complete JSON fails with a parse message under its own prefix.
  put_file(f.data / "pending-mutation.json", "{\"schema\":1");
  const auto before = testing::tree(f.tmp.path());
  auto recovered = recover_pending(f.data);
  ASSERT_FALSE(recovered);
  EXPECT_THAT(recovered.error().message, ::testing::StartsWith("Invalid transaction journal: "));
  EXPECT_EQ(testing::tree(f.tmp.path()), before);
}

TEST(Recovery, RollsBackAMoveThatHappenedAndRestoresTheStateFiles) {
  Folders f;
  put_file(f.plugins / "B" / "x", "bundle");
  put_file(f.plugins / "T" / "y", "copy");
  put_file(f.plugins / "D", "kept: not committed");
  put_file(f.data / "installed.json", "new");
  put_file(f.data / "last-install.json", "new receipt");
  // Uncommitted, so B goes back to A, the temporary T is deleted, D stays though marked for
  // discard, installed.json returns to its snapshot and last-install.json, whose snapshot is null,
  // is removed.
  put_journal(f.data, document({.moves = {{f.plugins / "A", f.plugins / "B"}},
                                .temporary = {f.plugins / "T"},
                                .discard = {f.plugins / "D"},
                                .installed = "W10="}));
  ASSERT_TRUE(recover_pending(f.data));
  EXPECT_EQ(file_text(f.plugins / "A" / "x"), "bundle");
  EXPECT_EQ(testing::tree(f.plugins).size(), 3u);  // A, A/x, D
  EXPECT_EQ(file_text(f.data / "installed.json"), "[]");
  // Only installed.json remains in data: the journal and last-install.json are both gone.
  EXPECT_EQ(testing::tree(f.data).size(), 1u);
}

TEST(Recovery, LeavesAMoveThatNeverHappened) {
  Folders f;
  put_file(f.plugins / "A", "a");
  // A exists and B does not, so the move is taken as never made and left alone.
  put_journal(f.data, document({.moves = {{f.plugins / "A", f.plugins / "B"}}}));
  ASSERT_TRUE(recover_pending(f.data));
  EXPECT_EQ(testing::tree(f.plugins).size(), 1u);
  EXPECT_EQ(file_text(f.plugins / "A"), "a");
  EXPECT_FALSE(f.journal());
}

TEST(Recovery, DropsAVanishedTemporaryCopyAndGoesOn) {
  Folders f;
  put_file(f.plugins / "Backup", "old");
  // Newest first: New to Dest has neither end, but New is a temporary, so it is dropped; then Dest
  // to Backup is undone, giving Dest the old text.
  put_journal(f.data,
              document({.moves = {{f.plugins / "Dest", f.plugins / "Backup"}, {f.plugins / "New", f.plugins / "Dest"}},
                        .temporary = {f.plugins / "New"}}));
  ASSERT_TRUE(recover_pending(f.data));
  EXPECT_EQ(file_text(f.plugins / "Dest"), "old");
  EXPECT_EQ(testing::tree(f.plugins).size(), 1u);
}

TEST(Recovery, AmbiguousMovesStopAndKeepTheJournal) {
  Folders f;
  // Newest first: C to D is undone and saved before A to B, whose ends both exist, stops.
  put_file(f.plugins / "A", "a");
  put_file(f.plugins / "B", "b");
  put_file(f.plugins / "D", "d");
  put_journal(f.data, document({.moves = {{f.plugins / "A", f.plugins / "B"}, {f.plugins / "C", f.plugins / "D"}},
                                .installed = "W10="}));
  const std::string ambiguous =
      "Ambiguous interrupted move " + (f.plugins / "A").string() + ". Preserve these files and retry recovery.";
  auto recovered = recover_pending(f.data);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message, ambiguous);
  EXPECT_EQ(file_text(f.plugins / "C"), "d");
  // The journal is rewritten without the undone C-to-D move, and installed.json is not restored
  // while a move is still pending.
  EXPECT_EQ(f.journal(),
            json::write(document({.moves = {{f.plugins / "A", f.plugins / "B"}}, .installed = "W10="})).value());
  EXPECT_FALSE(fs::exists(f.data / "installed.json"));
  // Neither end there, and not a copy of the change's own: ambiguous too.
  fs::remove(f.plugins / "A");
  fs::remove(f.plugins / "B");
  const auto before = testing::tree(f.tmp.path());
  // With neither end present, A is not a temporary, so the move is still ambiguous and nothing
  // changes.
  EXPECT_EQ(recover_pending(f.data).error().message, ambiguous);
  EXPECT_EQ(testing::tree(f.tmp.path()), before);
}

TEST(Recovery, CompletesACommittedChange) {
  Folders f;
  put_file(f.plugins / "B", "new bundle");
  put_file(f.plugins / "T" / "t", "temp");
  put_file(f.plugins / "D" / "d", "discarded");
  put_file(f.data / "installed.json", "new");
  // Committed, so the move stays, each temporary and discard path is deleted, absent ones are
  // passed over, and installed.json keeps its new text.
  put_journal(f.data, document({.committed = true,
                                .moves = {{f.plugins / "A", f.plugins / "B"}},
                                .temporary = {f.plugins / "T", f.plugins / "missing-temp"},
                                .discard = {f.plugins / "D", f.plugins / "missing-discard"},
                                .installed = "W10="}));
  ASSERT_TRUE(recover_pending(f.data));
  EXPECT_EQ(testing::tree(f.plugins).size(), 1u);
  EXPECT_EQ(file_text(f.plugins / "B"), "new bundle");
  EXPECT_EQ(file_text(f.data / "installed.json"), "new");
  EXPECT_FALSE(f.journal());
}

// The label folders a change emptied go once it is committed, whoever
// finishes it; one that cannot go is reported and keeps no journal alive.
// Whatever else the journal names stays: a folder that held none of the
// bundles the change took away (another product's label folder), a plug-in
// folder itself, or a folder outside the plug-in folders.
TEST(Recovery, OnlyLabelFoldersAChangeEmptiedGoOnceCommitted) {
  Folders f;
  // vst3 is itself a plug-in folder, and elsewhere lies outside both plug-in folders.
  const fs::path vst3 = f.tmp.path() / "vst3", elsewhere = f.tmp.path() / "elsewhere" / "Label";
  const std::vector<fs::path> plugin_folders{f.plugins, vst3};
  const fs::path label = f.plugins / "Label", stuck = f.plugins / "Stuck", filled = f.plugins / "Filled";
  const fs::path other = f.plugins / "Other 1.0";
  for (const auto& folder : {stuck, other, vst3, elsewhere}) fs::create_directories(folder);
  put_file(filled / "kept", "someone else's");
  put_file(label / "Verb.clap" / "v", "1");
  const fs::path aside = label / "Verb.clap.ostrel-delete-1";
  {
    // Rolled back, the change refills its folders, so they stay.
    auto journal = Journal::begin(f.data);
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->cleanup_path(aside, true));
    ASSERT_TRUE(journal->move_path(label / "Verb.clap", aside));
    // Dropped at the end of this block, so Verb.clap moves back and Label is never removed.
    journal->remove_when_empty(label);
  }
  EXPECT_EQ(file_text(label / "Verb.clap" / "v"), "1");

  auto journal = Journal::begin(f.data);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->cleanup_path(aside, true));
  ASSERT_TRUE(journal->move_path(label / "Verb.clap", aside));
  // Bundles taken out of each of these, except the other product's.
  for (const auto& folder : {stuck, filled, vst3, elsewhere, f.plugins / "Missing"}) {
    ASSERT_TRUE(journal->cleanup_path(folder / "Tape.ostrel-delete-1", true));
  }
  // Other 1.0 is asked for too, though nothing was taken out of it, so it must stay.
  for (const auto& folder : {label, stuck, filled, other, vst3, elsewhere, f.plugins / "Missing"}) {
    journal->remove_when_empty(folder);
  }
  testing::FsHooks hooks;
  // Removing Stuck fails once; the trouble names it, yet commit still succeeds and the journal is
  // removed.
  hooks.fail_first([&](const fsops::Event& e) { return e.op == fsops::Op::RemoveDir && e.path == stuck; }, EACCES);
  auto committed = std::move(*journal).commit(plugin_folders);
  ASSERT_TRUE(committed);
  ASSERT_TRUE(committed->trouble);
  EXPECT_EQ(committed->trouble->message,
            "Cannot remove the emptied folder " + quote::literal(stuck.string()) + ": " + os_error_text(EACCES));
  EXPECT_EQ(committed->trouble->os_error, EACCES);
  const std::vector<fsops::Event> removals = [&] {
    std::vector<fsops::Event> out;
    for (const auto& e : hooks.log) {
      // Removals inside label belong to deleting the set-aside bundle, so they are left out and
      // only folder removals remain.
      if (e.op == fsops::Op::RemoveDir && e.path.parent_path() != label) out.push_back(e);
    }
    return out;
  }();
  // Tried (the failed one is not logged): only the label folders.
  EXPECT_EQ(removals, (std::vector<fsops::Event>{{fsops::Op::RemoveDir, label, {}},
                                                 {fsops::Op::RemoveDir, filled, {}},
                                                 {fsops::Op::RemoveDir, f.plugins / "Missing", {}}}));
  // Label and Missing are gone; Filled stays because it is not empty, Other 1.0 because nothing
  // was taken from it, Stuck because its removal failed.
  EXPECT_EQ(testing::tree(f.plugins), (testing::Tree{{"Filled", "dir"},
                                                     {"Filled/kept", testing::tree(filled).at("kept")},
                                                     {"Other 1.0", "dir"},
                                                     {"Stuck", "dir"}}));
  EXPECT_TRUE(fs::is_directory(vst3));
  EXPECT_TRUE(fs::is_directory(elsewhere));
  EXPECT_FALSE(f.journal());

  // Without the plug-in folders, recovery removes no folder at all.
  put_journal(f.data, [&] {
    // A committed journal listing Stuck as emptied, recovered without plug-in folders: the journal
    // goes but Stuck is kept.
    Value doc = document({.committed = true, .discard = {stuck / "Tape.ostrel-delete-1"}});
    doc["emptied"] = Value::array({stuck.string()});
    return doc;
  }());
  ASSERT_TRUE(recover_pending(f.data));
  EXPECT_TRUE(fs::is_directory(stuck));
  EXPECT_FALSE(f.journal());
}

// A side-by-side uninstall whose clean-up fails at its last step, after the
// flush of a removed label folder's parent failed too: both are told.
TEST(Journal, CommitWhoseLastCleanupStepFailsTellsWhatFailedBefore) {
  Folders f;
  const fs::path label = f.plugins / "Label", aside = label / "Verb.clap.ostrel-delete-1";
  put_file(label / "Verb.clap" / "v", "1");
  auto journal = Journal::begin(f.data);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->cleanup_path(aside, true));
  ASSERT_TRUE(journal->move_path(label / "Verb.clap", aside));
  journal->remove_when_empty(label);
  testing::FsHooks hooks;
  bool unlinked = false;
  // Flushes of the plug-in folder always fail, which hits the removal of Label from it; flushes of
  // data fail only after the journal file is unlinked, the last clean-up step.
  hooks.fail_each([&](const fsops::Event& e) {
    if (e.op == fsops::Op::Unlink && e.path.filename() == "pending-mutation.json") unlinked = true;
    if (e.op != fsops::Op::Flush) return 0;
    return e.path == f.plugins || (unlinked && e.path == f.data) ? EIO : 0;
  });
  const std::vector<fs::path> plugin_folders{f.plugins};
  auto committed = std::move(*journal).commit(plugin_folders);
  ASSERT_TRUE(committed);
  ASSERT_TRUE(committed->trouble);
  // Both failures are reported, the data folder's last step first, then the earlier plug-in folder
  // flush.
  EXPECT_EQ(committed->trouble->message, quote::literal(f.data.string()) + ": " + os_error_text(EIO) + "; " +
                                             quote::literal(f.plugins.string()) + ": " + os_error_text(EIO));
  // Despite both failures Label is removed and the journal is gone.
  EXPECT_FALSE(fs::exists(label));
  EXPECT_FALSE(f.journal());
}

TEST(Recovery, AFailedRenameBackKeepsTheSystemsCause) {
  Folders f;
  put_file(f.plugins / "B", "moved");
  put_journal(f.data, document({.moves = {{f.plugins / "A", f.plugins / "B"}}}));
  testing::FsHooks hooks;
  // The first rename is recovery moving B back to A, and it fails with EACCES.
  hooks.fail_first([](const fsops::Event& e) { return e.op == fsops::Op::Rename; }, EACCES);
  auto recovered = recover_pending(f.data);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message,
            "Recovery failed: " + quote::literal((f.plugins / "B").string()) + ": " + os_error_text(EACCES));
  EXPECT_EQ(recovered.error().os_error, EACCES);
  // The error keeps the system call's name as well as its errno.
  EXPECT_EQ(recovered.error().call, "renameat2");
  EXPECT_TRUE(f.journal());
}

TEST(Recovery, FailedCleanupKeepsTheJournalForTheNextRun) {
  Folders f;
  put_file(f.plugins / "T", "temp");
  put_file(f.plugins / "D", "discard");
  // blocker is a file, so the temporary named under it cannot be reached and its removal fails
  // with ENOTDIR.
  put_file(f.plugins / "blocker", "a file where a folder should be");
  const Value doc = document({.committed = true,
                              .temporary = {f.plugins / "T", f.plugins / "blocker" / "copy"},
                              .discard = {f.plugins / "D"}});
  put_journal(f.data, doc);
  auto recovered = recover_pending(f.data);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message,
            "Transaction cleanup failed: " + quote::literal((f.plugins / "blocker" / "copy").string()) + ": " +
                os_error_text(ENOTDIR));
  EXPECT_EQ(recovered.error().os_error, ENOTDIR);
  // The journal is left exactly as written, so the next run retries the whole clean-up.
  EXPECT_EQ(f.journal(), json::write(doc).value());
  fs::remove(f.plugins / "blocker");
  ASSERT_TRUE(recover_pending(f.data));
  // Once the blocker is removed, the retry clears T and D and leaves the plug-in folder empty.
  EXPECT_EQ(testing::tree(f.plugins).size(), 0u);
  EXPECT_FALSE(f.journal());
}

}  // namespace
}  // namespace ostrel
