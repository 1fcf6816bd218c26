/*
 * Tests the transaction that replaces the installed bundle with a prepared copy beside it.
 * `begin_replacement` records the device and inode of both folders as an uncommitted JSON record,
 * `swap_recorded` exchanges them, and setting "committed" and rewriting the record marks the new
 * bundle as kept. `recover_replacement` reads that record and either puts the previous bundle
 * back, finds nothing to do, or refuses. When it refuses, the bundles and the record must stay
 * exactly as they were. The `Replacing` fixture builds that layout, and `snapshot` captures the
 * tree, the record text and the target's identity so each refusal can be compared against it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "platform/fsops.hpp"
#include "platform/json.hpp"
#include "self_update/exchange.hpp"
#include "self_update/transaction.hpp"
#include "support/bundles.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace tx = self_update::transaction;
using testing::bundle_version;
using testing::file_text;
using testing::make_bundle;
using testing::put_file;

// (0, 0) when nothing is there.
std::pair<std::uint64_t, std::uint64_t> identity(const fs::path& path) {
  // `lstat` does not follow links, so a link is identified as itself rather than as the folder it
  // points to.
  struct stat st {};
  // Any `lstat` failure, not only a missing path, gives (0, 0).
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// An installed bundle "old", a prepared copy "new" beside it, and the update folder.
struct Replacing : ::testing::Test {
  // Members are initialised in declaration order, so `tmp` must stay first: every path below is
  // built from it.
  testing::TempDir tmp;
  fs::path apps = tmp.path() / "Applications";
  fs::path target = apps / "Ostrel Manager.app";
  // Beside the target in the same folder with a dotted ".ostrel-manager-" name; the record tests
  // refuse a temporary in another folder or without the dot.
  fs::path temporary = apps / ".ostrel-manager-0123456789abcdef0123456789abcdef.new";
  fs::path update = tmp.path() / "data" / "manager-update";
  fs::path record_file = update / "replacement.json";

  // The decision and kill loops call this again after wiping `tmp`, so it must build everything
  // from nothing.
  void SetUp() override {
    make_bundle(target, "old");
    make_bundle(temporary, "new");
  }

  // `EXPECT_TRUE` rather than `ASSERT_TRUE` because gtest's `ASSERT` macros only compile in
  // functions returning void.
  tx::ReplacementRecord begin() {
    auto r = tx::begin_replacement(update, target, temporary);
    EXPECT_TRUE(r) << r.error().message;
    return *r;
  }
  // Marks the in-memory record and rewrites it; the cases call this after `swap` to model an
  // exchange that was kept.
  void commit(tx::ReplacementRecord& r) {
    r.record["committed"] = true;
    ASSERT_TRUE(tx::write_replacement_record(r));
  }
  void swap(const tx::ReplacementRecord& r) { ASSERT_TRUE(tx::swap_recorded(r)); }
  // Made before the bundle goes, so it cannot reuse its inode.
  void third_copy_at(const fs::path& path) {
    // Renaming a fresh bundle into place gives the path an identity that matches neither recorded
    // one.
    make_bundle(apps / "third", "third");
    fs::remove_all(path);
    fs::rename(apps / "third", path);
  }

  // Everything a refusal must leave alone.
  struct Snapshot {
    testing::Tree files;
    // The raw record text, or none, so a refusal that rewrites or deletes the record is caught.
    std::optional<std::string> record;
    std::pair<std::uint64_t, std::uint64_t> target_id;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() { return {testing::tree(tmp.path()), file_text(record_file), identity(target)}; }
};

TEST_F(Replacing, BeginWritesTheUncommittedRecord) {
  // Taken before `begin` so they are the identities the record should hold.
  const auto old_id = identity(target), new_id = identity(temporary);
  begin();
  // Compact JSON with keys in sorted order; each identity is written as [device, inode] and the
  // paths as given.
  const std::string expected = "{\"committed\":false,\"new\":[" + std::to_string(new_id.first) + "," +
                               std::to_string(new_id.second) + "],\"old\":[" + std::to_string(old_id.first) + "," +
                               std::to_string(old_id.second) + "],\"schema\":1,\"target\":\"" + target.string() +
                               "\",\"temporary\":\"" + temporary.string() + "\"}";
  EXPECT_EQ(file_text(record_file), expected);
}

TEST_F(Replacing, BeginRefusesALinkAndWritesNothing) {
  fs::rename(target, apps / "Real.app");
  // The target becomes a directory symlink to the real bundle; `begin` must refuse it before
  // writing any record.
  fs::create_directory_symlink(apps / "Real.app", target);
  auto r = tx::begin_replacement(update, target, temporary);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Manager installation is a link; use its installer.");
  EXPECT_EQ(r.error().kind, ErrorKind::Local);
  EXPECT_TRUE(r.error().code.empty());
  EXPECT_FALSE(fs::exists(record_file));
  // A missing bundle gives the system's text.
  fs::remove(target);
  r = tx::begin_replacement(update, target, temporary);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("No such file or directory"), std::string::npos) << r.error().message;
}

TEST_F(Replacing, SwapExchangesTheFoldersAndFlushesTheirParent) {
  const auto old_id = identity(target), new_id = identity(temporary);
  {
    // While `hooks` lives, every fsops call is logged, so the test sees the exact calls in their
    // order.
    testing::FsHooks hooks;
    ASSERT_TRUE(self_update::exchange::swap(target, temporary));
    // One exchange of the two names, then a flush of their shared parent so the exchange itself is
    // made durable.
    EXPECT_EQ(hooks.log,
              (std::vector<fsops::Event>{{fsops::Op::Exchange, target, temporary}, {fsops::Op::Flush, apps, {}}}));
  }
  // The identities trade places, which shows the folders were exchanged rather than copied.
  EXPECT_EQ(identity(target), new_id);
  EXPECT_EQ(identity(temporary), old_id);
  EXPECT_EQ(bundle_version(target), "new");
  // Without a second name there is nothing to exchange, and nothing changes.
  fs::remove_all(temporary);
  // With the second name gone the exchange fails with the system's text and leaves the target
  // holding "new".
  auto failed = self_update::exchange::swap(target, temporary);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(bundle_version(target), "new");
}

TEST_F(Replacing, NoRecordIsNothingToRecover) {
  const auto before = snapshot();
  auto r = tx::recover_replacement(update);
  ASSERT_TRUE(r) << r.error().message;
  // Success holding an empty optional means there was no record, and nothing was touched.
  EXPECT_FALSE(*r);
  EXPECT_EQ(snapshot(), before);
}

// Each row of the decision: how the record and bundles were left, then what recovery makes of it.
TEST_F(Replacing, RecoveryDecidesFromTheIdentitiesAlone) {
  // `Previous`: recovery returns the target path with the old bundle back. `Nothing`: success with
  // no path, keeping the new bundle. `Refused`: an error with everything left as found.
  enum class End { Previous, Nothing, Refused };
  struct Case {
    const char* name;
    std::function<void(Replacing&)> leave;
    End end;
    std::string message;    // refusals only
    // Empty when the target no longer exists.
    const char* at_target;  // the bundle at the target afterwards
  };
  const Case cases[] = {
      {"uncommitted, exchanged", [](Replacing& f) { f.swap(f.begin()); }, End::Previous, "", "old"},
      {"uncommitted, never exchanged", [](Replacing& f) { f.begin(); }, End::Previous, "", "old"},
      {"uncommitted, never exchanged, copy already deleted",
       [](Replacing& f) {
         f.begin();
         // The target still holds the old identity, so losing the unexchanged copy still counts as
         // rolled back.
         fs::remove_all(f.temporary);
       },
       End::Previous, "", "old"},
      {"committed, old bundle still beside",
       [](Replacing& f) {
         auto r = f.begin();
         f.swap(r);
         f.commit(r);
       },
       End::Nothing, "", "new"},
      {"committed, old bundle already deleted",
       [](Replacing& f) {
         auto r = f.begin();
         f.swap(r);
         f.commit(r);
         fs::remove_all(f.temporary);
       },
       End::Nothing, "", "new"},
      {"committed, target replaced by a third copy",
       [](Replacing& f) {
         auto r = f.begin();
         f.swap(r);
         f.commit(r);
         f.third_copy_at(f.target);
       },
       End::Refused, "Committed Manager update changed; preserve both copies.", "third"},
      {"committed, never exchanged",
       [](Replacing& f) {
         auto r = f.begin();
         // Committed, but the target still holds the old identity, so the identities no longer
         // match what a commit implies and recovery refuses.
         f.commit(r);
       },
       End::Refused, "Committed Manager update changed; preserve both copies.", "old"},
      {"committed, a third copy beside",
       [](Replacing& f) {
         auto r = f.begin();
         f.swap(r);
         f.commit(r);
         f.third_copy_at(f.temporary);
       },
       End::Refused, "Committed Manager update changed; preserve both copies.", "new"},
      {"uncommitted, target replaced by a third copy",
       [](Replacing& f) {
         f.begin();
         f.third_copy_at(f.target);
       },
       End::Refused, "Manager installation changed during recovery; preserve both copies.", "third"},
      {"uncommitted, exchanged, a third copy beside",
       [](Replacing& f) {
         f.swap(f.begin());
         f.third_copy_at(f.temporary);
       },
       End::Refused, "Manager installation changed during recovery; preserve both copies.", "new"},
      {"uncommitted, never exchanged, a third copy beside",
       [](Replacing& f) {
         f.begin();
         f.third_copy_at(f.temporary);
       },
       End::Refused, "Manager installation changed during recovery; preserve both copies.", "old"},
      {"uncommitted, target missing",
       [](Replacing& f) {
         f.begin();
         // A missing target is refused with the system's error text for that path, not one of the
         // fixed messages.
         fs::remove_all(f.target);
       },
       End::Refused, "\"" + target.string() + "\": No such file or directory (os error 2)", ""},
      {"uncommitted, target now a link",
       [](Replacing& f) {
         f.begin();
         fs::rename(f.target, f.apps / "Elsewhere.app");
         fs::create_directory_symlink(f.apps / "Elsewhere.app", f.target);
       },
       End::Refused, "Manager installation is a link; use its installer.", "old"},
      {"uncommitted, copy now a link",
       [](Replacing& f) {
         f.begin();
         fs::rename(f.temporary, f.apps / "Elsewhere.app");
         fs::create_directory_symlink(f.apps / "Elsewhere.app", f.temporary);
       },
       End::Refused, "Manager installation is a link; use its installer.", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh tree, because the previous case's recovery may have moved or
    // deleted bundles.
    fs::remove_all(tmp.path());
    SetUp();
    c.leave(*this);
    // Taken after `leave`, so a refusal must keep the state the case set up.
    const auto before = snapshot();
    auto r = tx::recover_replacement(update);
    switch (c.end) {
      case End::Previous:
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, std::optional<fs::path>(target));
        break;
      case End::Nothing:
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_FALSE(*r);
        break;
      case End::Refused:
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().kind, ErrorKind::Local);
        EXPECT_TRUE(r.error().code.empty());
        EXPECT_EQ(testing::tree(tmp.path()), before.files);
        EXPECT_EQ(file_text(record_file), before.record);
        // Every later recovery refuses the same way.
        EXPECT_EQ(tx::recover_replacement(update).error().message, c.message);
        break;
    }
    EXPECT_EQ(bundle_version(target), c.at_target);
    if (c.end != End::Refused) {
      // `symlink_status` makes a dangling link at the temporary path count as something left
      // behind.
      EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
      EXPECT_FALSE(fs::exists(record_file));
      EXPECT_EQ(fs::directory_iterator(apps)->path(), target);  // nothing else is left beside it
    }
  }
}

TEST_F(Replacing, RecordsThatCannotBeTrustedAreRefusedUntouched) {
  const std::string a = apps.string(), t = target.string();
  const std::string valid_temp = (apps / ".ostrel-manager-x").string();
  // An empty argument leaves that member out; the rest are written in sorted key order with fixed
  // identity arrays.
  auto record = [&](std::string schema, std::string committed, std::string target_text, std::string temp_text) {
    std::string out = "{";
    if (!committed.empty()) out += "\"committed\":" + committed + ",";
    out += "\"new\":[1,2],\"old\":[3,4]";
    if (!schema.empty()) out += ",\"schema\":" + schema;
    if (!target_text.empty()) out += ",\"target\":" + target_text;
    if (!temp_text.empty()) out += ",\"temporary\":" + temp_text;
    return out + "}";
  };
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"schema 2", record("2", "false", q(t), q(valid_temp)), "Invalid Manager replacement record."},
      {"schema 1.0", record("1.0", "false", q(t), q(valid_temp)), "Invalid Manager replacement record."},
      {"no committed", record("1", "", q(t), q(valid_temp)), "Invalid Manager replacement record."},
      {"committed as text", record("1", "\"false\"", q(t), q(valid_temp)), "Invalid Manager replacement record."},
      {"an array", "[]", "Invalid Manager replacement record."},
      {"relative target", record("1", "false", q("Applications/Ostrel Manager.app"), q(valid_temp)),
       "Invalid Manager replacement record; preserve the installation."},
      {"no target", record("1", "false", "", q(valid_temp)),
       "Invalid Manager replacement record; preserve the installation."},
      {"numeric temporary", record("1", "true", q(t), "7"),
       "Invalid Manager replacement record; preserve the installation."},
      {"empty temporary", record("1", "true", q(t), q("")),
       "Invalid Manager replacement record; preserve the installation."},
      {"different folders", record("1", "false", q(t), q(tmp.path().string() + "/.ostrel-manager-x")),
       "Invalid Manager replacement paths; preserve the installation."},
      {"15-byte name", record("1", "false", q(t), q(a + "/.ostrel-manager")),
       "Invalid Manager replacement paths; preserve the installation."},
      {"name without the dot", record("1", "false", q(t), q(a + "/ostrel-manager-12345")),
       "Invalid Manager replacement paths; preserve the installation."},
      {"temporary is the folder's parent", record("1", "false", q(t), q(a + "/.ostrel-manager-x/..")),
       "Invalid Manager replacement paths; preserve the installation."},
      {"both the root", record("1", "false", q("/"), q("/")),
       "Invalid Manager replacement paths; preserve the installation."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(record_file, c.text);
    const auto before = snapshot();
    auto r = tx::recover_replacement(update);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(snapshot(), before);
  }
  // A record that is not JSON at all gives the reader's own text.
  put_file(record_file, "{\"committed\":");
  auto r = tx::recover_replacement(update);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_EQ(file_text(record_file), "{\"committed\":");
}

// Records whose identities would let recovery clean up, but whose temporary
// is the target itself or lies inside it.
TEST_F(Replacing, ARecordNamingOneFolderTwiceIsRefusedUntouched) {
  const fs::path inner = target / "Contents" / ".ostrel-manager-0123456789abcdef0123456789abcdef.new";
  make_bundle(inner, "inner");
  // The path's current identity as a JSON [device, inode] array, the same form `begin` records.
  auto print = [](const fs::path& p) {
    const auto [dev, ino] = identity(p);
    return json::Value::array({dev, ino});
  };
  // `now_new` and `now_old` are the paths whose current identities are written as "new" and "old",
  // so the identities alone would let recovery go ahead; only the path check can stop it.
  const struct {
    const char* name;
    std::string target, temporary;
    fs::path now_new, now_old;
  } cases[] = {
      {"the same path", temporary.string(), temporary.string(), temporary, temporary},
      {"the same path spelt otherwise", apps.string() + "//" + temporary.filename().string(),
       apps.string() + "/./" + temporary.filename().string(), temporary, temporary},
      {"the temporary inside the target", (target / "Contents" / "..").string(), inner.string(), target, inner},
  };
  // The path check must refuse both before and after commit.
  for (const bool committed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (committed ? ", committed" : ", uncommitted"));
      tx::ReplacementRecord r{update, json::Value::object()};
      r.record["schema"] = 1;
      r.record["committed"] = committed;
      r.record["target"] = c.target;
      r.record["temporary"] = c.temporary;
      r.record["new"] = print(c.now_new);
      r.record["old"] = print(c.now_old);
      ASSERT_TRUE(tx::write_replacement_record(r));
      const auto before = snapshot();
      auto recovered = tx::recover_replacement(update);
      ASSERT_FALSE(recovered);
      EXPECT_EQ(recovered.error().message, "Invalid Manager replacement paths; preserve the installation.");
      EXPECT_EQ(snapshot(), before);
      // `swap_recorded` applies the same path check, so a hand-written record cannot drive an
      // exchange either.
      EXPECT_EQ(tx::swap_recorded(r).error().message, "Invalid Manager replacement paths; preserve the installation.");
    }
  }
}

TEST_F(Replacing, SeparatorsAndDotsDoNotMakeAnotherFolder) {
  auto r = begin();
  // "/./", a doubled separator and a trailing slash still name the same two folders, so recovery
  // must treat them as the recorded bundles.
  r.record["temporary"] = apps.string() + "/./" + temporary.filename().string();
  r.record["target"] = apps.string() + "//" + target.filename().string() + "/";
  ASSERT_TRUE(tx::write_replacement_record(r));
  auto recovered = tx::recover_replacement(update);
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_EQ(*recovered, std::optional<fs::path>(target));
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(Replacing, AFailedExchangeBackKeepsTheRecordForTheNextStart) {
  swap(begin());
  {
    testing::FsHooks hooks;
    // Only the first exchange fails, with EIO; a later exchange goes through.
    hooks.fail_first([](const fsops::Event& e) { return e.op == fsops::Op::Exchange; }, EIO);
    auto r = tx::recover_replacement(update);
    ASSERT_FALSE(r);
    // Failures carry the quoted path, the system's text and "(os error N)", and keep the raw errno
    // in `os_error`.
    EXPECT_EQ(r.error().message, "\"" + target.string() + "\": Input/output error (os error 5)");
    EXPECT_EQ(r.error().os_error, EIO);
  }
  // The failed exchange back left the new bundle at the target, and the record is kept so the next
  // start retries.
  EXPECT_EQ(bundle_version(target), "new");
  ASSERT_TRUE(fs::exists(record_file));
  auto r = tx::recover_replacement(update);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(bundle_version(target), "old");
}

// Killed at every file system call of a recovery, the next recovery still ends
// with the previous bundle in place and nothing else left.
TEST_F(Replacing, RecoveryKilledAnywhereFinishesNextTime) {
  // `kill_at` is the file system call at which the run is cut off; it grows by one each pass until
  // a recovery finishes first.
  for (long kill_at = 1;; ++kill_at) {
    SCOPED_TRACE(kill_at);
    fs::remove_all(tmp.path());
    SetUp();
    swap(begin());
    // `killed` tells whether the run was cut off before the recovery finished.
    const bool killed = testing::run_killed_at(kill_at, [&] { return tx::recover_replacement(update).has_value(); });
    auto r = tx::recover_replacement(update);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(bundle_version(target), "old");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_FALSE(fs::exists(record_file));
    // A run that was not killed has passed every call, so each earlier kill point has already been
    // tried.
    if (!killed) break;
  }
}

TEST(ReplacementRemoval, RemovesTreesAndFilesAndAcceptsNothing) {
  testing::TempDir tmp;
  make_bundle(tmp.path() / "A.app", "a");
  // A directory link pointing back to `tmp` sits inside the bundle tree being removed.
  fs::create_directory_symlink(tmp.path(), tmp.path() / "A.app" / "Contents" / "loop");
  put_file(tmp.path() / "file", "x");
  EXPECT_TRUE(tx::remove_existing(tmp.path() / "A.app"));
  EXPECT_TRUE(tx::remove_existing(tmp.path() / "file"));
  // A path that does not exist also counts as success.
  EXPECT_TRUE(tx::remove_existing(tmp.path() / "missing"));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace ostrel
