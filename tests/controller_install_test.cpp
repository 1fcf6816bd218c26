/*
 * Tests the controller's install, update, repair, version switch, side-by-side install and
 * uninstall against a local release site, temporary plug-in folders and an in-memory token store.
 * The Install fixture builds one controller with CLAP and VST3 folders under a temporary directory
 * and publishes three releases. Its helpers install a version, snapshot the plug-in trees and
 * records, and check that nothing of a change is left in flight. Tests compare installed.json and
 * last-install.json byte for byte with text from record_json and receipt_json, inject file-system
 * failures through FsHooks, and kill child processes at chosen calls before running startup
 * recovery. The standalone tests cover the staging sweep, stage-folder naming and side-by-side
 * label names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive.hpp"
#include "codes.hpp"
#include "controller.hpp"
#include "controller/apps.hpp"
#include "environment.hpp"
#include "install/lock.hpp"
#include "install/recovery.hpp"
#include "platform/fd.hpp"
#include "registry.hpp"
#include "staging.hpp"
#include "support/archive_builders.hpp"
#include "support/child.hpp"
#include "support/env.hpp"
#include "support/fs_tree.hpp"
#include "support/held_open.hpp"
#include "support/memory_token_store.hpp"
#include "support/release_site.hpp"
#include "support/run_program.hpp"
#include "support/saving_controller.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::Published;
using testing::put_file;

// A product with a CLAP and a VST3 bundle whose files name the version.
std::string bundles_zip(const std::string& version, bool clap = true, bool vst3 = true) {
  // Each bundle's only file holds the format and version, so content() can tell which release and
  // format a copy came from: bundles_zip("1.1") gives "clap 1.1" and "vst3 1.1".
  std::vector<testing::ZipMember> members;
  if (clap) members.push_back({.name = "Tape.clap/Contents/version", .data = "clap " + version});
  if (vst3) members.push_back({.name = "Tape.vst3/Contents/version", .data = "vst3 " + version});
  return testing::make_zip(members);
}

// Wraps a path in double quotes, the form used both for JSON strings in expected records and for
// paths named in expected error messages.
std::string q(const fs::path& path) { return "\"" + path.string() + "\""; }

// One entry of a record's "placed" list: the path a bundle occupies, and the path the earlier copy
// was moved to when the change replaced one.
struct Bundle {
  fs::path installed;
  std::optional<fs::path> backup;
};

// Builds the exact text of one expected registry entry, keys in alphabetical order and "build" as
// "b" plus the version. `previous` is raw JSON, so a version must arrive already quoted:
// record_json("1.0", {{c, {}}}) gives {"build":"b1.0","channel":"stable","key":"tape","name":"Tape
// Deck","placed":[{"backup":null,"installed":"<c>"}],"previousVersion":null,"side":false,"version":"1.0"}.
std::string record_json(const std::string& version, const std::vector<Bundle>& placed,
                        const std::string& previous = "null", bool side = false, const std::string& key = "tape",
                        const std::string& name = "Tape Deck") {
  std::string list;
  for (const auto& b : placed) {
    // Commas go only between items, so an empty list yields "placed":[].
    if (!list.empty()) list += ",";
    list += R"({"backup":)" + (b.backup ? q(*b.backup) : "null") + R"(,"installed":)" + q(b.installed) + "}";
  }
  return R"({"build":"b)" + version + R"(","channel":"stable","key":")" + key + R"(","name":")" + name +
         R"(","placed":[)" + list + R"(],"previousVersion":)" + previous + R"(,"side":)" + (side ? "true" : "false") +
         R"(,"version":")" + version + R"("})";
}

// Builds the expected last-install.json: the bundles this one change placed, and the registry text
// as it stood before that change, passed as raw JSON such as "[]" or "[" + r1 + "]".
std::string receipt_json(const std::vector<Bundle>& placed, const std::string& previous_registry) {
  std::string list;
  for (const auto& b : placed) {
    if (!list.empty()) list += ",";
    list += R"({"backup":)" + (b.backup ? q(*b.backup) : "null") + R"(,"installed":)" + q(b.installed) + "}";
  }
  return R"({"placed":[)" + list + R"(],"previousRegistry":)" + previous_registry + R"(,"schema":1})";
}

// The sibling a replaced bundle was moved to; exactly one is expected.
std::vector<fs::path> backups_of(const fs::path& bundle) {
  std::vector<fs::path> found;
  // Scans only the bundle's own folder for siblings named the bundle's file name plus
  // ".ostrel-backup-".
  for (const auto& e : fs::directory_iterator(bundle.parent_path())) {
    if (e.path().filename().string().starts_with(bundle.filename().string() + ".ostrel-backup-")) {
      found.push_back(e.path());
    }
  }
  // Sorting makes repeated calls list in the same order; the tests pick out a new backup by
  // excluding the known ones, not by position.
  std::ranges::sort(found);
  return found;
}

// Members are initialised in declaration order: the paths need tmp, and the controller's
// settings(true) reads clap and vst3, so those must stay declared above `controller`.
struct Install : ::testing::Test {
  testing::ReleaseSite site;
  testing::TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path clap = tmp.path() / "plug" / "CLAP";
  fs::path vst3 = tmp.path() / "plug" / "VST3";
  // Shared with the controller, so credentials set here are the ones it reads.
  std::shared_ptr<testing::MemoryTokenStore> store = std::make_shared<testing::MemoryTokenStore>();
  // Starts with VST3 on; tests that need other settings call replace_settings and restore them
  // afterwards.
  controller::Controller controller{site.config(), data, store, [](std::string_view) {}, settings(true)};
  catalog::Entry entry;

  // Stores a session credential under "device-default" and names the product "tape", titled "Tape
  // Deck". The site publishes two tape releases and an "Echo" card, "only-vst3", whose archive
  // holds only a VST3 bundle; the "nothing matching" refusal uses it.
  Install() {
    store->set("device-default", tokens::SessionCredential{"tok-1", std::nullopt, std::nullopt}.encode());
    entry.key = "tape";
    entry.title = "Tape Deck";
    site.publish({{.version = "1.1", .name = "tape-1.1.zip", .bytes = bundles_zip("1.1")},
                  {.version = "1.0", .name = "tape-1.0.zip", .bytes = bundles_zip("1.0")},
                  {.card_id = "only-vst3",
                   .title = "Echo",
                   .version = "3.0",
                   .name = "echo.zip",
                   .bytes = bundles_zip("3.0", false, true)}});
  }

  // CLAP is always enabled at `clap`; only VST3's enabled flag follows the argument, and vst3_auto
  // is fixed off.
  settings::Settings settings(bool vst3_on) const {
    settings::Settings s;
    s.clap = {clap, true};
    s.vst3 = {vst3, vst3_on};
    s.vst3_auto = false;
    return s;
  }

  // Each call runs a fresh check of every channel against the site. On a missing version it
  // records a failure and returns a default Release, so the caller continues with an empty
  // release.
  manifest::Release release(const std::string& version) {
    auto verified = controller.check(manifest::Channel::All);
    EXPECT_TRUE(verified) << verified.error();
    for (const auto& r : verified->releases) {
      if (r.version == version) return r;
    }
    ADD_FAILURE() << "no release " << version;
    return {};
  }

  // keep_old true asks for a side-by-side copy in a label folder. The fourth argument true answers
  // the hosts-closed question; with false the install is refused (see RefusalsChangeNothing).
  // Progress reports are ignored.
  Result<installed_app::InstalledApp> install(const std::string& version, bool keep_old = false) {
    return controller.install_release(entry, release(version), keep_old, true, [](auto, auto) {});
  }

  // Nothing of the product's but 1.0, installed afresh.
  void start_from_1_0() {
    // Clears the plug-in folders and both record files but leaves data/staging and any journal, so
    // leftovers of an earlier run stay visible to expect_settled.
    fs::remove_all(tmp.path() / "plug");
    fs::remove(data / "installed.json");
    fs::remove(data / "last-install.json");
    ASSERT_TRUE(install("1.0"));
  }

  // The two changes made to 1.0, each with the version recorded once it stands.
  struct Change {
    const char* name;
    std::function<Result<void>()> change;
    std::string after;
  };
  std::vector<Change> update_and_uninstall() {
    return {{"update",
             [this]() -> Result<void> {
               // OSTREL_TRY returns early with the install's error; on success the installed
               // record is dropped.
               OSTREL_TRY(install("1.1"));
               return {};
             },
             "1.1"},
            {"uninstall",
             [this]() -> Result<void> {
               const auto records = controller.installed_checked();
               // Fails as a local error when nothing is recorded, so the caller's assertion
               // catches a missing 1.0 rather than crashing on front().
               if (!records || records->empty()) return std::unexpected(Error::local("nothing recorded"));
               return controller.uninstall_app(records->front(), true);
             },
             "none"}};
  }

  std::string registry() const { return file_text(data / "installed.json").value_or("<none>"); }
  std::string receipt() const { return file_text(data / "last-install.json").value_or("<none>"); }

  // The plug-in folders and the records, as a change leaves them.
  struct Seen {
    testing::Tree plugins;
    std::string registry;
    bool operator==(const Seen&) const = default;
  };
  Seen seen() const { return Seen{testing::tree(tmp.path() / "plug"), registry()}; }

  // Runs `change` in a child killed at every few file-system calls, each
  // time from the state of now, then `restart`s: each run ends exactly as
  // before the change or as after it, and both happen. `check_after` is
  // shown the state the change leaves when it runs to its end.
  void killed_anywhere_ends_old_or_new(const std::function<bool()>& change, const std::function<void()>& restart,
                                       const std::function<void(const Seen&)>& check_after) {
    // Copies data and plug aside once, so each killed run starts from the same state rather than
    // from the previous run's leftovers.
    const fs::path saved = tmp.path() / "saved";
    fs::create_directories(saved);
    for (const char* name : {"data", "plug"}) fs::copy(tmp.path() / name, saved / name, fs::copy_options::recursive);
    const auto restore = [&] {
      for (const char* name : {"data", "plug"}) {
        fs::remove_all(tmp.path() / name);
        fs::copy(saved / name, tmp.path() / name, fs::copy_options::recursive);
      }
    };
    const Seen before = seen();
    // Run with 0 the child is not killed; false is read, as in the loop below, as the change
    // having run to its end.
    ASSERT_FALSE(testing::run_killed_at(0, change));
    const Seen after = seen();
    check_after(after);
    // A failed assertion inside a callback ends only the callback.
    if (HasFatalFailure()) return;
    int olds = 0, news = 0;
    // n steps by kKillStride until a run reaches its end without being killed, which ends the
    // loop.
    for (long n = 1;; n += testing::kKillStride) {
      SCOPED_TRACE("killed at call " + std::to_string(n));
      // Restored first, so each kill begins from the pre-change state.
      restore();
      if (!testing::run_killed_at(n, change)) break;
      // Plays the next start, which must finish or undo the interrupted change.
      restart();
      if (HasFatalFailure()) return;
      const Seen now = seen();
      // Anything between the two states, such as a half-replaced bundle, fails here.
      ASSERT_TRUE(now == before || now == after);
      (now == before ? olds : news)++;
    }
    // The run that broke the loop was not restored or restarted, so the live state must be the
    // uninterrupted result.
    EXPECT_EQ(seen(), after);
    // Both counts must be non-zero, which shows the kills landed on both sides of the change's
    // commit.
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
  }
  std::string content(const fs::path& bundle) const {
    return file_text(bundle / "Contents" / "version").value_or("<none>");
  }

  // 1.1 as the main copy and 1.0 beside it, in its label folders; the side copy's record.
  installed_app::InstalledApp side_by_side() {
    // 1.1 goes in as the main copy first, so 1.0 with keep_old lands in "Tape Deck 1.0" label
    // folders.
    EXPECT_TRUE(install("1.1"));
    auto side = install("1.0", true);
    EXPECT_TRUE(side) << side.error();
    EXPECT_TRUE(fs::is_directory(clap / "Tape Deck 1.0" / "Tape.clap"));
    // A default record is returned on failure so the callers' assertions report it instead of the
    // test throwing.
    return side.value_or(installed_app::InstalledApp{});
  }

  // Nothing of a change is left in flight.
  void expect_settled() const {
    // The journal must be gone once a change settles.
    EXPECT_FALSE(fs::exists(data / "pending-mutation.json"));
    // Iterating throws if data/staging is missing; callers that may not have downloaded check it
    // exists first.
    for (const auto& e : fs::directory_iterator(data / "staging")) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("stage-") || name.ends_with(".part")) << name;
    }
    // Plug-in folders disabled or never made are skipped.
    for (const fs::path& folder : {clap, vst3}) {
      if (!fs::exists(folder)) continue;
      for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".ostrel-new-"), std::string::npos) << name;
        EXPECT_EQ(name.find(".ostrel-delete-"), std::string::npos) << name;
      }
    }
  }
};

TEST_F(Install, InstallUpdateRepairSwitchSideBySideAndUninstall) {
  const fs::path c = clap / "Tape.clap";
  const fs::path v = vst3 / "Tape.vst3";

  // A fresh install over an unmanaged copy moves it aside but records no previous version.
  put_file(c / "Contents" / "version", "unmanaged");
  // The unmanaged CLAP copy is moved to a backup sibling rather than overwritten; the VST3 slot
  // was empty, so its entry has a null backup.
  auto installed = install("1.0");
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ(backups_of(c).size(), 1u);
  const fs::path unmanaged = backups_of(c)[0];
  const std::string r1 = record_json("1.0", {{c, unmanaged}, {v, {}}});
  EXPECT_EQ(registry(), "[" + r1 + "]");
  // The receipt's previous registry is "[]" because nothing was recorded before this install.
  EXPECT_EQ(receipt(), receipt_json({{c, unmanaged}, {v, {}}}, "[]"));
  EXPECT_EQ(content(c), "clap 1.0");
  EXPECT_EQ(content(unmanaged), "unmanaged");
  expect_settled();

  // Update: the old copies become backups; the older backup stays recorded.
  ASSERT_TRUE(install("1.1"));
  auto clap_backups = backups_of(c);
  ASSERT_EQ(clap_backups.size(), 2u);
  // Two CLAP backups now exist; the one that is not the unmanaged copy holds 1.0.
  const fs::path c10 = clap_backups[0] == unmanaged ? clap_backups[1] : clap_backups[0];
  ASSERT_EQ(backups_of(v).size(), 1u);
  const fs::path v10 = backups_of(v)[0];
  // Both 1.0 copies become backups, the unmanaged backup stays as a plain entry with no backup of
  // its own, and previousVersion becomes "1.0".
  const std::string r2 = record_json("1.1", {{c, c10}, {v, v10}, {unmanaged, {}}}, R"("1.0")");
  EXPECT_EQ(registry(), "[" + r2 + "]");
  // The receipt lists only this change's placements, with the registry as the previous install
  // left it.
  EXPECT_EQ(receipt(), receipt_json({{c, c10}, {v, v10}}, "[" + r1 + "]"));
  EXPECT_EQ(content(c), "clap 1.1");
  EXPECT_EQ(content(c10), "clap 1.0");
  EXPECT_EQ(content(v10), "vst3 1.0");
  expect_settled();

  // Repair while VST3 is now off: only the CLAP bundle is replaced; the VST3 path stays recorded.
  controller.replace_settings(settings(false));
  ASSERT_TRUE(install("1.1"));
  clap_backups = backups_of(c);
  // A third CLAP backup, the replaced 1.1 copy, joins the unmanaged and 1.0 ones.
  ASSERT_EQ(clap_backups.size(), 3u);
  fs::path c11;
  for (const auto& b : clap_backups) {
    if (b != unmanaged && b != c10) c11 = b;
  }
  EXPECT_EQ(content(c11), "clap 1.1");
  // previousVersion is "1.1" because the repair reinstalled the same version. Earlier backups c10
  // and v10 stay recorded as entries, and the untouched VST3 path keeps a null backup.
  const std::string r3 = record_json("1.1", {{c, c11}, {c10, {}}, {v, {}}, {v10, {}}, {unmanaged, {}}}, R"("1.1")");
  EXPECT_EQ(registry(), "[" + r3 + "]");
  EXPECT_EQ(receipt(), receipt_json({{c, c11}}, "[" + r2 + "]"));
  expect_settled();
  // VST3 is switched back on for the side-by-side step.
  controller.replace_settings(settings(true));

  // Side by side: version 1.0 in a label folder, the main record untouched.
  ASSERT_TRUE(install("1.0", true));
  const fs::path sc = clap / "Tape Deck 1.0" / "Tape.clap";
  const fs::path sv = vst3 / "Tape Deck 1.0" / "Tape.vst3";
  // A side entry has side true, no previous version and no backups.
  const std::string side = record_json("1.0", {{sc, {}}, {sv, {}}}, "null", true);
  EXPECT_EQ(registry(), "[" + r3 + "," + side + "]");
  // The receipt's previous registry is r3 alone, since the side entry was not yet recorded.
  EXPECT_EQ(receipt(), receipt_json({{sc, {}}, {sv, {}}}, "[" + r3 + "]"));
  EXPECT_EQ(content(sc), "clap 1.0");
  EXPECT_EQ(content(c), "clap 1.1");
  expect_settled();

  // Its removal takes the then empty label folders too.
  installed_app::InstalledApp side_record = *installed;
  side_record.side = true;
  side_record.version = "1.0";
  ASSERT_TRUE(controller.uninstall_app(side_record, true));
  EXPECT_EQ(registry(), "[" + r3 + "]");
  // The receipt of a removal lists nothing placed.
  EXPECT_EQ(receipt(), receipt_json({}, "[" + r3 + "]"));
  EXPECT_FALSE(fs::exists(clap / "Tape Deck 1.0"));
  EXPECT_FALSE(fs::exists(vst3 / "Tape Deck 1.0"));
  expect_settled();

  // Uninstall: every recorded path goes, backups included.
  ASSERT_TRUE(controller.uninstall_app(*installed, true));
  EXPECT_EQ(registry(), "[]");
  EXPECT_EQ(receipt(), receipt_json({}, "[]"));
  // The plug-in folders themselves remain, only emptied.
  EXPECT_TRUE(fs::is_empty(clap));
  EXPECT_TRUE(fs::is_empty(vst3));
  expect_settled();

  // A record already removed is refused with a user-facing message.
  const auto again = controller.uninstall_app(*installed, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "This software is no longer installed.");
}

TEST_F(Install, SwitchingVersionReplacesTheMainCopy) {
  ASSERT_TRUE(install("1.1"));
  // Installing an older version without keep_old replaces the main copy.
  auto switched = install("1.0");
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->version, "1.0");
  EXPECT_EQ(switched->previousVersion, "1.1");
  EXPECT_EQ(content(clap / "Tape.clap"), "clap 1.0");
  // The single backup is the 1.1 copy that was replaced.
  ASSERT_EQ(backups_of(clap / "Tape.clap").size(), 1u);
  EXPECT_EQ(content(backups_of(clap / "Tape.clap")[0]), "clap 1.1");
  EXPECT_EQ(registry(), "[" +
                            record_json("1.0",
                                        {{clap / "Tape.clap", backups_of(clap / "Tape.clap")[0]},
                                         {vst3 / "Tape.vst3", backups_of(vst3 / "Tape.vst3")[0]}},
                                        R"("1.1")") +
                            "]");
  expect_settled();
}

TEST_F(Install, RefusalsChangeNothing) {
  // Other's third bundle lies inside where Tape would go in "Host".
  const fs::path nested = tmp.path() / "plug" / "Host" / "Tape.clap" / "Contents" / "PlugIns" / "Other.clap";
  // Another product's record with three placed paths: two in "Shared" and one nested inside where
  // Tape would go in "Host".
  const std::string other = record_json("2.0",
                                        {{tmp.path() / "plug" / "Shared" / "Other.clap", {}},
                                         {tmp.path() / "plug" / "Shared" / "Tape.clap", {}},
                                         {nested, {}}},
                                        "null", false, "other", "Other");
  // Written directly, so the controller starts with only Other recorded.
  put_file(data / "installed.json", "[" + other + "]");
  // The nested path exists on disk as a file, so an install into "Host" would have to replace a
  // folder that holds it.
  put_file(nested, "other's");
  // Parent folders of the destinations may be made before a refusal; files never change.
  const auto files = [&] {
    auto t = testing::tree(tmp.path() / "plug");
    // Folder entries are dropped, since refusals may create parent folders.
    std::erase_if(t, [](const auto& item) { return item.second == "dir"; });
    return t;
  };
  const auto before = files();

  // A real 1.0 release with its download address cleared.
  manifest::Release placeholder = release("1.0");
  placeholder.url.clear();
  // Each case sets settings, an optional fixed release, the product key, keep_old and the exact
  // refusal message.
  const struct {
    const char* name;
    std::function<void(settings::Settings&)> settings;
    std::optional<manifest::Release> release;
    std::string entry_key;
    bool keep_old;
    std::string message;
  } cases[] = {
      {"no download address", {}, placeholder, "tape", false, "This version is no longer available to download."},
      {"relative folder",
       [](settings::Settings& s) { s.clap.dir = "rel/CLAP"; },
       {},
       "tape",
       false,
       "Choose an absolute installation folder in Settings."},
      {"dot component",
       [&](settings::Settings& s) { s.clap.dir = clap / ".." / "Elsewhere"; },
       {},
       "tape",
       false,
       "Choose an installation folder without \".\" or \"..\" in its path in Settings."},
      {"inside another product, other case",
       [&](settings::Settings& s) { s.clap.dir = tmp.path() / "plug" / "SHARED" / "other.CLAP" / "Inner"; },
       {},
       "tape",
       false,
       "The chosen location overlaps Other 2.0. Choose a separate installation folder."},
      {"around another product",
       [&](settings::Settings& s) { s.clap.dir = tmp.path() / "plug" / "Host"; },
       {},
       "tape",
       false,
       "The chosen location overlaps Other 2.0. Choose a separate installation folder."},
      {"the same bundle path",
       [&](settings::Settings& s) { s.clap.dir = tmp.path() / "plug" / "Shared"; },
       {},
       "tape",
       false,
       "The chosen location overlaps Other 2.0. Choose a separate installation folder."},
      {"a folder name that is not UTF-8",
       [&](settings::Settings& s) { s.clap.dir = tmp.path() / "plug" / "Caf\xFF"; },
       {},
       "tape",
       false,
       "The name of the folder " + (tmp.path() / "plug").string() +
           "/Caf\uFFFD cannot be stored: it is not valid UTF-8. Choose another installation folder in Settings."},
      {"nothing matching", [](settings::Settings& s) { s.vst3.enabled = false; }, std::nullopt, "only-vst3", false,
       "Nothing in this download matches the formats you turned on in Settings."},
  };
  // Settings and entry key are reset on each pass, so one case's changes do not carry into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings s = settings(true);
    if (c.settings) c.settings(s);
    controller.replace_settings(s);
    entry.key = c.entry_key;
    // A case without a fixed release fetches 3.0 for "only-vst3" and 1.0 for the tape product.
    const manifest::Release r = c.release ? *c.release : release(c.entry_key == "only-vst3" ? "3.0" : "1.0");
    const auto downloads_before = site.count("/downloads/");
    // The fourth argument true answers the hosts-closed question, so these refusals come from the
    // cases themselves.
    const auto refused = controller.install_release(entry, r, c.keep_old, true, [](auto, auto) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_EQ(refused.error().kind, ErrorKind::Local);
    EXPECT_EQ(refused.error().code, "");
    // Every case with an address downloads exactly once before refusing; only the empty address is
    // refused with no request.
    if (!c.release || !c.release->url.empty()) {
      EXPECT_EQ(site.count("/downloads/"), downloads_before + 1);
    } else {
      EXPECT_EQ(site.count("/downloads/"), downloads_before);
    }
    // The other product's record, the absent receipt and the plug-in files all stay as they were.
    EXPECT_EQ(registry(), "[" + other + "]");
    EXPECT_FALSE(fs::exists(data / "last-install.json"));
    EXPECT_EQ(files(), before);
    // staging exists only if a download was made.
    if (fs::exists(data / "staging")) expect_settled();
  }
  // With the hosts-closed answer false, both install and uninstall are refused before anything
  // else is looked at.
  const auto closed = controller.install_release(entry, release("1.0"), false, false, [](auto, auto) {});
  EXPECT_EQ(closed.error().message, "Close your DAW and plugin hosts before installing.");
  EXPECT_EQ(controller.uninstall_app({}, false).error().message, "Close your DAW and plugin hosts before removing.");
}

TEST_F(Install, ALockHeldByAnotherProcessIsBusyBeforeAnyDownload) {
  fs::create_directories(data);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child takes the mutation lock, reports whether it got it through the pipe, then pauses
  // forever so the lock stays held until it is killed.
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto guard = install::lock::mutation_guard(data);
    const char byte = guard ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  char byte = 0;
  // Blocks until the child has tried the lock, so the calls below cannot run first.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(byte, 'y');

  // Install, uninstall and startup recovery all meet the held lock.
  const auto busy = install("1.0");
  const auto busy_removal = controller.uninstall_app({.key = "tape", .name = "Tape Deck", .version = "1.0"}, true);
  const auto busy_start = controller.recover_startup();
  // The holder is killed and reaped before the checks, so a failed assertion cannot leave it
  // running.
  testing::signal_process(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);

  for (const Error& e : {busy.error(), busy_removal.error(), busy_start.error()}) {
    EXPECT_EQ(e.code, codes::kMutationBusy);
  }
  // A busy install is refused before it downloads.
  EXPECT_EQ(site.count("/downloads/"), 0u);
  // The lock ends with its holder's process, so the same install now succeeds.
  EXPECT_TRUE(install("1.0"));
}

TEST_F(Install, AHostHoldingABundleRollsTheWholeChangeBack) {
  const auto installed = install("1.0");
  ASSERT_TRUE(installed);
  const std::string registry_before = registry();
  const std::string receipt_before = receipt();
  const auto before = testing::tree(tmp.path() / "plug");

  // The CLAP bundle is already replaced when the VST3 one is found held.
  testing::HeldOpen host(OSTREL_PROGRAM_HOLD_OPEN, {vst3 / "Tape.vst3" / "Contents" / "version"});
  const auto refused = install("1.1");
  ASSERT_FALSE(refused);
  // The refusal names the held bundle and the holder's process id.
  EXPECT_EQ(refused.error().message, (vst3 / "Tape.vst3").string() + " is in use: process " +
                                         std::to_string(host.pid()) + " has it open. Close the host and retry.");
  // Comparing the whole tree shows the already replaced CLAP bundle was put back too.
  EXPECT_EQ(testing::tree(tmp.path() / "plug"), before);
  EXPECT_EQ(registry(), registry_before);
  EXPECT_EQ(receipt(), receipt_before);
  expect_settled();

  // Removal refuses before it moves anything.
  const auto held_removal = controller.uninstall_app(*installed, true);
  ASSERT_FALSE(held_removal);
  EXPECT_EQ(testing::tree(tmp.path() / "plug"), before);
  EXPECT_EQ(registry(), registry_before);
  expect_settled();
}

TEST_F(Install, ADownloadThatCannotBeReadFailsTheUpdateAndChangesNothing) {
  ASSERT_TRUE(install("1.0"));
  const std::string registry_before = registry();
  const std::string receipt_before = receipt();
  const auto before = testing::tree(tmp.path() / "plug");
  const fs::path home = tmp.path() / "home";
  const auto r = release("1.1");

  // In a child, so the home folder a plain file would go to is the test's own.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child carries the environment changes, so they never reach the test process; the report
  // comes back through the pipe.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::setenv("OSTREL_MANAGER_HOME", home.c_str(), 1);
    char name[] = "installer";
    char* argv[] = {name, nullptr};
    // Captures the child's environment and arguments, so the manager home set above takes effect.
    environment::capture(1, argv);
    testing::FsHooks hooks;
    // Only the first read anywhere fails, with EIO.
    hooks.fail_first([](const fsops::Event& e) { return e.op == fsops::Op::Read; }, EIO);
    const auto outcome = controller.install_release(entry, r, false, true, [](auto, auto) {});
    // The report is the error's os_error, a space, then the message, or "installed".
    const std::string report =
        outcome ? "installed" : std::to_string(outcome.error().os_error) + " " + outcome.error().message;
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[1024];
  // Reads until end of file, which comes once the child exits and its write end closes.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  const auto status = testing::wait_child(child);
  ASSERT_TRUE(status) << "the installing child did not end";
  // The child exits 0 whatever the install's outcome; a nonzero status means it crashed.
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  const std::string cause = " " + os_error_text(EIO);
  // The message names the staged download's path and ends with the system's text for EIO.
  EXPECT_TRUE(report.starts_with(std::to_string(EIO) + " Cannot read the download \"" + (data / "staging").string()))
      << report;
  EXPECT_TRUE(report.ends_with(cause)) << report;
  EXPECT_EQ(registry(), registry_before);
  EXPECT_EQ(receipt(), receipt_before);
  EXPECT_EQ(testing::tree(tmp.path() / "plug"), before);
  // The home folder was never created.
  EXPECT_FALSE(fs::exists(home));
  expect_settled();
}

TEST_F(Install, AFailureKeepsTheSystemsCauseAndNamesItsPath) {
  // A plain file, so any folder asked for below it cannot be made.
  const fs::path blocked = tmp.path() / "blocked";
  put_file(blocked, "");
  const fs::path record = data / "manager-update" / "replacement.json";
  // Turns the install result into Result<void> so every case shares one type.
  auto install_fails = [&]() -> Result<void> {
    auto installed = install("1.0");
    if (installed) return {};
    return std::unexpected(installed.error());
  };
  auto text = [](int err) { return os_error_text(err); };
  // Each case restores what it changed and gives the expected os_error, failing call name and
  // message.
  const struct {
    const char* name;
    std::function<Result<void>()> fails;
    int os_error;
    const char* call;
    std::string message;
  } cases[] = {
      // A failure names the level in the way, not the folder asked for below it.
      {"a file where a plug-in folder should be",
       [&]() -> Result<void> {
         // The CLAP folder would be "blocked/CLAP"; the error names "blocked", the level that is a
         // file.
         settings::Settings s = settings(true);
         s.clap.dir = blocked / "CLAP";
         controller.replace_settings(s);
         auto r = install_fails();
         controller.replace_settings(settings(true));
         return r;
       },
       EEXIST, "mkdir", q(blocked) + ": " + text(EEXIST)},
      {"the registry cannot be written",
       [&]() -> Result<void> {
         testing::FsHooks hooks;
         // The registry's temporary file cannot be opened, yet the message names installed.json
         // itself.
         hooks.fail_first([](const fsops::Event& e) { return e.path.filename() == "installed.atomic-tmp"; }, ENOSPC);
         return install_fails();
       },
       ENOSPC, "open", q(data / "installed.json") + ": " + text(ENOSPC)},
      {"the journal cannot be saved",
       [&]() -> Result<void> {
         testing::FsHooks hooks;
         // The journal's message gives only the system's text, with no path.
         hooks.fail_first([](const fsops::Event& e) { return e.path.filename() == "pending-mutation.atomic-tmp"; },
                          EACCES);
         return install_fails();
       },
       EACCES, "open", "Cannot save transaction: " + text(EACCES)},
      {"the download cannot be stored",
       [&]() -> Result<void> {
         // staging is made a file, so storing the download cannot create it.
         fs::remove_all(data / "staging");
         put_file(data / "staging", "");
         auto r = install_fails();
         fs::remove(data / "staging");
         return r;
       },
       EEXIST, "mkdir", "Download failed: " + q(data / "staging") + ": " + text(EEXIST)},
      {"a file where the data folder should be, at start",
       [&]() -> Result<void> {
         // A second controller whose data folder lies below the blocked file fails at its own
         // startup.
         controller::Controller elsewhere{site.config(), blocked / "data", store, [](std::string_view) {},
                                          settings(true)};
         return elsewhere.recover_startup();
       },
       EEXIST, "mkdir", q(blocked) + ": " + text(EEXIST)},
      {"an unreadable replacement record, at start",
       [&]() -> Result<void> {
         // The replacement record is a folder, so reading it fails with EISDIR.
         fs::create_directories(record);
         auto r = controller.recover_startup();
         fs::remove(record);
         return r;
       },
       EISDIR, "read", q(record) + ": " + text(EISDIR)},
      {"unreadable installation records",
       [&]() -> Result<void> {
         // installed.json as a folder makes the records unreadable at start.
         fs::create_directories(data / "installed.json");
         auto r = controller.recover_startup();
         fs::remove(data / "installed.json");
         return r;
       },
       EISDIR, "read", "Installation records could not be read: " + q(data / "installed.json") + ": " + text(EISDIR)},
      // While a change is in flight the records shown are the journal's copy.
      {"a pending change's copy of the records is bad",
       [&]() -> Result<void> {
         // A journal whose saved copy of installed.json does not parse; the error has no os_error
         // or call and carries the registry parser's own message.
         put_file(data / "pending-mutation.json",
                  R"({"before":{"installed.json":"bm90IGpzb24=","last-install.json":null},"committed":false,)"
                  R"("discard":[],"moves":[],"schema":1,"temporary":[]})");
         auto r = controller.installed_checked();
         fs::remove(data / "pending-mutation.json");
         if (r) return {};
         return std::unexpected(r.error());
       },
       0, "",
       "Installation records could not be read: " + q(data / "pending-mutation.json") + ": " +
           registry::from_text("not json").error().message},
      // The text the launch-blocked screen shows.
      {"an unreadable journal, at start",
       [&]() -> Result<void> {
         // The journal itself is a folder, so startup cannot read it.
         fs::create_directories(data / "pending-mutation.json");
         auto r = controller.recover_startup();
         fs::remove(data / "pending-mutation.json");
         return r;
       },
       EISDIR, "read", "Cannot read transaction: " + q(data / "pending-mutation.json") + ": " + text(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failed = c.fails();
    ASSERT_FALSE(failed);
    // Each failure keeps the system error number and the name of the failing call.
    EXPECT_EQ(failed.error().os_error, c.os_error);
    EXPECT_EQ(failed.error().call, c.call);
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_EQ(failed.error().code, "");
  }
  // Every install above failed, so no registry was ever written.
  EXPECT_EQ(registry(), "<none>");
  // With every case undone, a plain install succeeds.
  EXPECT_TRUE(install("1.0"));
}

// A change touches many files and folders: a failure met at any one call
// names the one it is about, the system's cause kept, whether it stops the
// change or comes as the warning of a change that stands.
TEST_F(Install, AFailedCallNamesTheFileOrFolderItIsAbout) {
  using fsops::Op;
  const auto within = [](const fs::path& path, std::string_view tag) {
    // True when the tag appears anywhere in the path, including in a parent folder's name.
    return path.string().find(tag) != std::string::npos;
  };
  // The bundle a clean-up was removing, from a file inside it.
  const auto removed_bundle = [](fs::path path) {
    // Walks up from a file to the first component holding ".ostrel-delete-", the bundle being
    // deleted.
    while (path.has_parent_path() && path.filename().string().find(".ostrel-delete-") == std::string::npos) {
      path = path.parent_path();
    }
    return path;
  };
  // Names exactly the path the failed call acted on.
  const auto itself = [](const fs::path& path) { return path; };
  // Where 1.1 lands when installed side by side over the main 1.0.
  const fs::path label = clap / "Tape Deck 1.1";
  // The prefix a warning carries when the change itself stood.
  const std::string stood = "The change was made, but a step after it failed: ";
  enum class Change { Update, SideBySide, Uninstall };
  const struct {
    const char* name;
    Change change;
    std::function<bool(const fsops::Event&)> fails;
    int err;
    std::function<fs::path(const fs::path&)> named;  // from the path the failed call acted on
    std::string before;                              // the text before the path
    bool stands;                                     // a warning, not a failure
  } cases[] = {
      {"the stage folder's lock", Change::Update,
       [](const fsops::Event& e) { return e.op == Op::Lock && e.path.filename().string().starts_with("stage-"); }, EIO,
       itself, "", false},
      {"the copy into the new sibling", Change::Update,
       [&](const fsops::Event& e) { return e.op == Op::Write && within(e.path, ".ostrel-new-"); }, ENOSPC, itself, "",
       false},
      {"the new sibling's flush", Change::Update,
       [&](const fsops::Event& e) { return e.op == Op::Flush && within(e.path, ".ostrel-new-"); }, EIO, itself, "",
       false},
      {"the plug-in folder's flush", Change::Update,
       [&](const fsops::Event& e) { return e.op == Op::Flush && e.path == clap; }, EIO, itself, "", false},
      {"the label folder's creation", Change::SideBySide,
       [&](const fsops::Event& e) { return e.op == Op::MakeDir && e.path == label; }, ENOSPC, itself, "", false},
      {"the label folder's flush", Change::SideBySide,
       [&](const fsops::Event& e) { return e.op == Op::Flush && e.path == label; }, EIO, itself, "", false},
      {"the clean-up after an uninstall", Change::Uninstall,
       [&](const fsops::Event& e) { return e.op == Op::Unlink && within(e.path, ".ostrel-delete-"); }, EACCES,
       removed_bundle, stood + "Transaction cleanup failed: ", true},
      {"the journal's removal after a commit", Change::Update,
       [](const fsops::Event& e) { return e.op == Op::Unlink && e.path.filename() == "pending-mutation.json"; }, EIO,
       itself, stood, true},
      {"the data folder's flush after a commit", Change::Update,
       [this, gone = false](const fsops::Event& e) mutable {
         // Flushes of the data folder are failed only once the journal's removal has been seen, so
         // earlier flushes of it pass.
         if (e.op == Op::Unlink && e.path.filename() == "pending-mutation.json") gone = true;
         return gone && e.op == Op::Flush && e.path == data;
       },
       EIO, itself, stood, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh 1.0 install with one record.
    fs::remove_all(tmp.path() / "plug");
    fs::remove(data / "installed.json");
    ASSERT_TRUE(install("1.0"));
    const auto records = controller.installed_checked();
    ASSERT_TRUE(records && records->size() == 1u);
    std::optional<fs::path> failed_at;
    Result<void> outcome;
    {
      testing::FsHooks hooks;
      // Only the first matching call fails; later matches return 0 once failed_at is set.
      hooks.fail_each([&](const fsops::Event& e) {
        if (failed_at || !c.fails(e)) return 0;
        failed_at = e.path;
        return c.err;
      });
      if (c.change == Change::Uninstall) {
        outcome = controller.uninstall_app(records->front(), true);
      } else if (auto installed = install("1.1", c.change == Change::SideBySide); !installed) {
        outcome = std::unexpected(installed.error());
      }
    }
    ASSERT_TRUE(failed_at);
    // For example, a failed write into a new sibling expects its quoted path, ": ", then the text
    // for ENOSPC.
    const std::string expected = c.before + q(c.named(*failed_at)) + ": " + os_error_text(c.err);
    const auto warnings = controller.take_warnings();
    if (c.stands) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(warnings, std::vector<std::string>{expected});
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, expected);
      EXPECT_EQ(outcome.error().os_error, c.err);
      // A change that failed raises no warnings as well.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
  }
}

// A flush that fails near the end of a change: the answer is what is on
// disk. A change that stands (recovery completed it) is a success with a
// warning; one that was undone is a failure.
TEST_F(Install, AFailedLateFlushIsAnsweredByWhatIsOnDisk) {
  // "none" stands for no record, and also for records that cannot be read.
  const auto version_recorded = [&] {
    const auto records = controller.installed_checked();
    return records && !records->empty() ? records->front().version : std::string("none");
  };
  const auto cases = update_and_uninstall();
  for (const auto& c : cases) {
    start_from_1_0();
    // A first run without failures counts the flushes the change makes.
    long flushes = 0;
    {
      testing::FsHooks hooks;
      ASSERT_TRUE(c.change());
      flushes = std::ranges::count(hooks.log, fsops::Op::Flush, &fsops::Event::op);
    }
    (void)controller.take_warnings();
    int stood_with_warning = 0;
    // Fails, in turn, each of the last eight flushes or fewer: with 20 flushes, n runs from 13 to
    // 20.
    for (long n = std::max(1L, flushes - 7); n <= flushes; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", flush " + std::to_string(n) + " of " + std::to_string(flushes));
      start_from_1_0();
      Result<void> outcome;
      {
        testing::FsHooks hooks;
        long seen = 0;
        // Only the n-th flush fails, with EIO.
        hooks.fail_each([&](const fsops::Event& e) { return e.op == fsops::Op::Flush && ++seen == n ? EIO : 0; });
        outcome = c.change();
      }
      const auto warnings = controller.take_warnings();
      // A success must record the new version and a failure must leave 1.0: no outcome contradicts
      // the disk.
      EXPECT_EQ(version_recorded(), outcome ? c.after : "1.0") << (outcome ? "" : outcome.error().message);
      if (outcome && !warnings.empty()) {
        ++stood_with_warning;
        EXPECT_THAT(warnings.front(), ::testing::HasSubstr(os_error_text(EIO)));
      }
    }
    // At least one late flush fails after the change stood, giving success with a warning.
    EXPECT_GT(stood_with_warning, 0) << c.name;
  }
}

// The disk fills up as the records are written, and stays full until the
// change has answered: whatever the answer, the records the window reads
// back are the ones the next start leaves, and a change left for that start
// to undo is answered as such.
TEST_F(Install, ADiskFullFromTheRecordsOnShowsWhatTheNextStartLeaves) {
  const auto version_recorded = [&] {
    const auto records = controller.installed_checked();
    // An unreadable registry is shown with its message, so it can be compared with what the next
    // start shows.
    if (!records) return "unreadable: " + records.error().message;
    return records->empty() ? std::string("none") : records->front().version;
  };
  const auto cases = update_and_uninstall();
  const auto needs_space = [](fsops::Op op) {
    using enum fsops::Op;
    // The calls that can need disk space; reads, unlinks and other calls still succeed.
    return op == Create || op == Write || op == Flush || op == Rename || op == MakeDir || op == Link || op == Exchange;
  };
  for (const auto& c : cases) {
    int left_for_the_next_start = 0;
    // Full from the `spared`-th call that needs space, counted from the rename of "installed.json".
    for (long spared = 0;; ++spared) {
      SCOPED_TRACE(std::string(c.name) + ", full after " + std::to_string(spared) + " calls");
      start_from_1_0();
      (void)controller.take_warnings();
      const auto before = testing::tree(tmp.path() / "plug");
      Result<void> outcome;
      bool refused = false;
      {
        testing::FsHooks hooks;
        bool reached = false;
        long seen = 0;
        hooks.fail_each([&](const fsops::Event& e) {
          // Counting starts at the rename onto installed.json, which itself counts as the first
          // call that needs space.
          if (e.op == fsops::Op::Rename && e.to == data / "installed.json") reached = true;
          // With spared 2, the rename and the next space-needing call pass and every one after
          // them fails.
          if (!reached || !needs_space(e.op) || seen++ < spared) return 0;
          refused = true;
          return ENOSPC;
        });
        outcome = c.change();
      }
      // Nothing was failed, so the change ended before the disk filled; later values would only
      // repeat this.
      if (!refused) break;
      const std::string shown = version_recorded();
      // A failure that leaves the journal behind must say so in its message.
      if (!outcome && fs::exists(data / "pending-mutation.json")) {
        ++left_for_the_next_start;
        const std::string& message = outcome.error().message;
        EXPECT_THAT(message, ::testing::HasSubstr("; recovery needs attention: "));
        // Refused at the commit itself.
        if (message.starts_with("Cannot save transaction: ")) {
          EXPECT_THAT(message, ::testing::EndsWith(". The change is undone when the Manager next starts."));
        }
      }
      // Recovery runs with the disk no longer full.
      ASSERT_TRUE(controller.recover_startup());
      // What the records showed before recovery must be what recovery leaves.
      EXPECT_EQ(shown, version_recorded()) << (outcome ? "" : outcome.error().message);
      EXPECT_EQ(version_recorded(), outcome ? c.after : "1.0") << (outcome ? "" : outcome.error().message);
      if (!outcome) {
        // A failed change leaves the plug-in folders as before.
        EXPECT_EQ(testing::tree(tmp.path() / "plug"), before);
      }
      expect_settled();
    }
    // At least one spared count must leave a change for the next start.
    EXPECT_GT(left_for_the_next_start, 0) << c.name;
  }
}

// The journal's first save reaches the disk but its folder's flush fails,
// and the disk stays full: the undoing fails too, and the answer says the
// next start finishes it, which leaves everything as before.
TEST_F(Install, ADiskFullAtTheJournalsFirstSaveIsLeftForTheNextStartAndSaysSo) {
  const std::string full = os_error_text(ENOSPC);
  for (const auto& c : update_and_uninstall()) {
    SCOPED_TRACE(c.name);
    start_from_1_0();
    const auto before = seen();
    Result<void> outcome;
    {
      testing::FsHooks hooks;
      bool saved = false, refused = false;
      hooks.fail_each([&](const fsops::Event& e) {
        // `saved` is set once the journal has been renamed into place.
        if (e.op == fsops::Op::Rename && e.to == data / "pending-mutation.json") saved = true;
        // From the data folder's next flush on, every flush and create fails, so the undoing
        // cannot write either.
        if (saved && e.op == fsops::Op::Flush && e.path == data) refused = true;
        return refused && (e.op == fsops::Op::Flush || e.op == fsops::Op::Create) ? ENOSPC : 0;
      });
      outcome = c.change();
    }
    ASSERT_FALSE(outcome);
    // The message joins the commit failure, the failed undo of installed.json and a promise that
    // the next start undoes the change.
    EXPECT_EQ(outcome.error().message, "Cannot save transaction: " + full +
                                           "; recovery needs attention: " + q(data / "installed.json") + ": " + full +
                                           ". The change is undone when the Manager next starts.");
    EXPECT_TRUE(fs::exists(data / "pending-mutation.json"));
    // Recovery, with space back, returns folders and records to the state before the change.
    ASSERT_TRUE(controller.recover_startup());
    EXPECT_EQ(seen(), before);
    expect_settled();
  }
}

TEST_F(Install, AFailedRegistryWriteIsRolledBackToTheEarlierBytes) {
  ASSERT_TRUE(install("1.0"));
  const std::string registry_before = registry();
  const std::string receipt_before = receipt();
  const auto before = testing::tree(tmp.path() / "plug");
  const auto r = release("1.1");
  {
    testing::FsHooks hooks;
    hooks.fail_first(
        [](const fsops::Event& e) { return e.op == fsops::Op::Rename && e.to.filename() == "installed.json"; }, EIO);
    const auto failed = controller.install_release(entry, r, false, true, [](auto, auto) {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "");
    EXPECT_EQ(failed.error().kind, ErrorKind::Local);
  }
  // The already replaced bundles are restored along with the records.
  EXPECT_EQ(testing::tree(tmp.path() / "plug"), before);
  EXPECT_EQ(registry(), registry_before);
  EXPECT_EQ(receipt(), receipt_before);
  expect_settled();
}

TEST_F(Install, AKillMidUpdateIsUndoneAtTheNextStartAndLeftoversSwept) {
  ASSERT_TRUE(install("1.0"));
  const std::string registry_before = registry();
  const std::string receipt_before = receipt();
  const auto before = testing::tree(tmp.path() / "plug");
  const auto r = release("1.1");

  // An lsof that kills the installing process when asked about the second bundle.
  const fs::path bin = tmp.path() / "bin";
  put_file(
      bin / "lsof",
      "#!/bin/sh\nfor a; do last=$a; done\ncase \"$last\" in *Tape.vst3) kill -KILL $PPID; sleep 5;; esac\nexit 1\n");
  fs::permissions(bin / "lsof", fs::perms::owner_all);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("PATH", (bin.string() + ":" + ::getenv("PATH")).c_str(), 1);
    char name[] = "installer";
    char* argv[] = {name, nullptr};
    environment::capture(1, argv);
    (void)controller.install_release(entry, r, false, true, [](auto, auto) {});
    ::_exit(0);
  }
  const auto status = testing::wait_child(child);
  ASSERT_TRUE(status) << "the installing child did not end";
  // The child must have died by SIGKILL, with the journal left behind.
  ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
  ASSERT_TRUE(fs::exists(data / "pending-mutation.json"));
  EXPECT_EQ(content(clap / "Tape.clap"), "clap 1.1");  // halfway

  // Leftovers of earlier kills: one still held by a running process.
  put_file(data / "staging" / "ostrel-dl-tape-1-2.part", "partial");
  put_file(data / "staging" / "stage-old-1" / "Tape.clap" / "x", "staged");
  put_file(data / "staging" / "stage-held-2" / "x", "held");
  put_file(data / "staging" / "keep.txt", "not ours");
  testing::HeldOpen host(OSTREL_PROGRAM_HOLD_OPEN, {data / "staging" / "stage-held-2" / "x"});

  // The next start undoes the half-made update.
  ASSERT_TRUE(controller.recover_startup());
  EXPECT_EQ(testing::tree(tmp.path() / "plug"), before);
  EXPECT_EQ(registry(), registry_before);
  EXPECT_EQ(receipt(), receipt_before);
  EXPECT_FALSE(fs::exists(data / "pending-mutation.json"));
  // The sweep removes the stale .part and the dead stage folder, keeping the held folder and the
  // unknown file.
  controller.sweep_staging();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data / "staging")) {
    // Names ending in .bin are left out of the comparison.
    if (!e.path().filename().string().ends_with(".bin")) left.push_back(e.path().filename().string());
  }
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"keep.txt", "stage-held-2"}));
}

TEST_F(Install, ASettingsSaveDuringTheInstallDoesNotMixWithTheSettingsItStartedWith) {
  const fs::path elsewhere = tmp.path() / "elsewhere";
  // A controller that saves `later` while the install is running, starting with VST3 off.
  testing::SavingWhileDetecting saving{site.config(), data, store, [](std::string_view) {}, settings(false)};
  settings::Settings later;
  later.clap = {elsewhere / "CLAP", true};
  later.vst3 = {elsewhere / "VST3", true};
  later.vst3_auto = false;
  saving.save = later;
  // The install runs with the settings it started with.
  const auto installed = saving.install_release(entry, release("1.0"), false, true, [](auto, auto) {});
  ASSERT_TRUE(installed) << installed.error();
  // VST3 was off and the CLAP folder was `clap` when the install began.
  EXPECT_EQ(registry(), "[" + record_json("1.0", {{clap / "Tape.clap", {}}}) + "]");
  EXPECT_FALSE(fs::exists(vst3 / "Tape.vst3"));
  EXPECT_FALSE(fs::exists(elsewhere));
  // The saved settings do take effect for later changes.
  EXPECT_EQ(saving.settings().clap.dir, later.clap.dir);
}

TEST_F(Install, AFailedSideBySideInstallTakesAwayTheLabelFoldersItMade) {
  ASSERT_TRUE(install("1.1"));
  // Made by someone else before: not the install's to take away.
  fs::create_directories(vst3 / "Tape Deck 1.0");
  const auto before = testing::tree(tmp.path() / "plug");
  const std::string registry_before = registry();
  const auto r = release("1.0");
  {
    testing::FsHooks hooks;
    // Fails the commit of the registry, after the label folders were made.
    hooks.fail_first(
        [](const fsops::Event& e) { return e.op == fsops::Op::Rename && e.to.filename() == "installed.json"; }, EIO);
    ASSERT_FALSE(controller.install_release(entry, r, true, true, [](auto, auto) {}));
  }
  // The CLAP label folder the install made is gone again.
  EXPECT_EQ(testing::tree(tmp.path() / "plug"), before);
  EXPECT_EQ(registry(), registry_before);
  expect_settled();
}

// Killed at any file system call and recovered, a side-by-side install leaves
// the plug-in folders as they were or with the new copy in place: never an
// empty label folder.
TEST_F(Install, ASideBySideInstallKilledAnywhereLeavesNoEmptyLabelFolder) {
  ASSERT_TRUE(install("1.1"));
  const auto r = release("1.0");
  ASSERT_FALSE(fs::exists(clap / "Tape Deck 1.0"));
  ASSERT_FALSE(fs::exists(vst3 / "Tape Deck 1.0"));
  killed_anywhere_ends_old_or_new(
      [&] { return controller.install_release(entry, r, true, true, [](auto, auto) {}).has_value(); },
      [&] {
        // Recovery is called directly under the mutation lock instead of through recover_startup.
        auto guard = install::lock::mutation_guard(data);
        ASSERT_TRUE(guard);
        ASSERT_TRUE(install::recovery::recover_pending(data));
      },
      [](const Seen& after) { ASSERT_TRUE(after.plugins.contains("CLAP/Tape Deck 1.0/Tape.clap")); });
}

// Killed at any file system call and restarted, a side-by-side uninstall
// leaves its copy in its label folders or takes the folders with it.
TEST_F(Install, ASideBySideUninstallKilledAnywhereLeavesNoEmptyLabelFolder) {
  const installed_app::InstalledApp side = side_by_side();
  killed_anywhere_ends_old_or_new([&] { return controller.uninstall_app(side, true).has_value(); },
                                  [&] { ASSERT_TRUE(controller.recover_startup()); },
                                  [&](const Seen&) {
                                    ASSERT_FALSE(fs::exists(clap / "Tape Deck 1.0"));
                                    ASSERT_FALSE(fs::exists(vst3 / "Tape Deck 1.0"));
                                  });
}

// What keeps a side-by-side uninstall from tidying up is a warning; what the
// next start can finish, it finishes.
TEST_F(Install, ASideBySideUninstallThatCannotTidyUpWarns) {
  const fs::path clap_label = clap / "Tape Deck 1.0";
  const fs::path vst3_label = vst3 / "Tape Deck 1.0";
  const struct {
    const char* name;
    std::function<bool(const fsops::Event&)> fails;
    int err;
    // Matched as a substring of the single warning.
    std::string warning;                           // a part of it
    std::vector<fs::path> left, left_after_start;  // label folders still there
  } cases[] = {
      {"the old copy cannot be deleted",
       [](const fsops::Event& e) {
         // Fails the deletion of a moved-aside copy, leaving both label folders non-empty.
         return e.op == fsops::Op::Unlink && e.path.string().find(".ostrel-delete-") != std::string::npos;
       },
       EIO,
       "Transaction cleanup failed: ",
       {clap_label, vst3_label},
       {}},
      {"a label folder cannot be removed",
       [&](const fsops::Event& e) { return e.op == fsops::Op::RemoveDir && e.path == clap_label; },
       EACCES,
       "Cannot remove the emptied folder " + q(clap_label) + ": " + os_error_text(EACCES),
       {clap_label},
       {clap_label}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the plug-in folders and the data folder are cleared for a fresh side-by-side setup.
    fs::remove_all(tmp.path() / "plug");
    fs::remove_all(data);
    const installed_app::InstalledApp side = side_by_side();
    (void)controller.take_warnings();
    {
      testing::FsHooks hooks;
      hooks.fail_first(c.fails, c.err);
      const auto removed = controller.uninstall_app(side, true);
      // The removal itself stands despite the injected failure.
      ASSERT_TRUE(removed) << removed.error();
    }
    const auto warnings = controller.take_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings.front(), ::testing::HasSubstr(c.warning));
    const auto labels_left = [&] {
      std::vector<fs::path> left;
      for (const auto& label : {clap_label, vst3_label}) {
        if (fs::exists(label)) left.push_back(label);
      }
      return left;
    };
    EXPECT_EQ(labels_left(), c.left);
    ASSERT_TRUE(controller.recover_startup());
    EXPECT_EQ(labels_left(), c.left_after_start);
    // The main record is unchanged whichever step failed.
    EXPECT_EQ(registry(), "[" + record_json("1.1", {{clap / "Tape.clap", {}}, {vst3 / "Tape.vst3", {}}}) + "]");
    expect_settled();
  }
}

std::vector<std::string> names_in(const fs::path& folder) {
  // Sorted, so folder listings compare regardless of directory order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Holds a stage folder's lock from another process, as a running copy of the program does.
struct OtherCopy {
  pid_t pid = -1;
  explicit OtherCopy(const fs::path& folder) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid = ::fork();
    if (pid == 0) {
      auto lock = staging::lock_stage_folder(folder);
      const char byte = lock ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    ::close(ready[0]);
    ::close(ready[1]);
  }
  void end() {
    // Safe to call twice: the pid is cleared after the child is killed and reaped, so the
    // destructor's call does nothing.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~OtherCopy() { end(); }
};

TEST(StagingSweep, RemovesOnlyLeftoversKnownToBeFree) {
  testing::TempDir tmp;
  const fs::path staging = tmp.path() / "staging";
  // A dead stage folder, a stale partial download, a folder locked by another process, one held
  // open and a file the sweep does not own.
  put_file(staging / "stage-dead-1" / "Tape.clap" / "x", "staged");
  put_file(staging / "ostrel-dl-1-2.part", "partial");
  put_file(staging / "stage-other-2" / "x", "another copy's");
  put_file(staging / "stage-opened-3" / "x", "held");
  put_file(staging / "keep.txt", "not ours");
  put_file(tmp.path() / "download.bin", "plain");
  const archive::ArchiveLimits limits{1000, 1 << 20, 1 << 24, 200, 16};
  // Stages the plain download as "Tape.component"; the folder stays locked while `ours` lives.
  auto ours = staging::stage_download(tmp.path() / "download.bin", staging, "Tape.component", limits);
  ASSERT_TRUE(ours) << ours.error();
  OtherCopy other(staging / "stage-other-2");
  testing::HeldOpen host(OSTREL_PROGRAM_HOLD_OPEN, {staging / "stage-opened-3" / "x"});
  const std::vector<std::string> everything = names_in(staging);

  // A check that cannot be made is no answer: nothing goes.
  const fs::path bin = tmp.path() / "bin";
  // An lsof that never answers within the sweep's 300 ms limit.
  put_file(bin / "lsof", "#!/bin/sh\nexec /bin/sleep 60\n");
  fs::permissions(bin / "lsof", fs::perms::owner_all);
  const fs::path no_lsof = tmp.path() / "empty";
  fs::create_directory(no_lsof);
  // Neither a timed-out lsof nor a PATH without one removes anything.
  for (const fs::path& search : {bin, no_lsof}) {
    SCOPED_TRACE(search.filename().string());
    testing::ScopedEnv path("PATH", search.string());
    controller::apps::sweep_staging(staging, std::chrono::milliseconds(300));
    EXPECT_EQ(names_in(staging), everything);
  }

  // With the default limit and the real PATH, the dead folder and the partial download go.
  controller::apps::sweep_staging(staging);
  EXPECT_EQ(names_in(staging), (std::vector<std::string>{"keep.txt", ours->folder().filename().string(),
                                                         "stage-opened-3", "stage-other-2"}));

  // Once the other copy is gone its folder is a leftover like any other.
  other.end();
  // Unlocked now, the other copy's folder is swept.
  controller::apps::sweep_staging(staging);
  EXPECT_EQ(names_in(staging),
            (std::vector<std::string>{"keep.txt", ours->folder().filename().string(), "stage-opened-3"}));
  const fs::path our_folder = ours->folder();
  *ours = staging::StagedRelease({}, {}, false);
  EXPECT_FALSE(fs::exists(our_folder));
}

// A stage folder swept away between its mkdir and its lock is replaced by
// the next name rather than failing the staging.
TEST(StagingSweep, AFreshStageFolderSweptBeforeItsLockTakesTheNextName) {
  testing::TempDir tmp;
  const fs::path staging = tmp.path() / "staging";
  put_file(tmp.path() / "download.bin", "plain");
  const archive::ArchiveLimits limits{1000, 1 << 20, 1 << 24, 200, 16};
  int swept = 0;
  testing::FsHooks hooks;
  hooks.before_each([&](const fsops::Event& e) {
    // The first stage folder is removed just before its lock; every stage lock increments `swept`.
    if (e.op == fsops::Op::Lock && e.path.filename().string().starts_with("stage-") && swept++ == 0) {
      fs::remove_all(e.path);
    }
  });
  auto ours = staging::stage_download(tmp.path() / "download.bin", staging, "Tape.component", limits);
  ASSERT_TRUE(ours) << ours.error();
  // Two lock attempts: the swept folder and its replacement.
  EXPECT_EQ(swept, 2);
  // The replacement takes the name ending in "-2".
  EXPECT_TRUE(ours->folder().filename().string().ends_with("-2"));
  EXPECT_EQ(file_text(ours->folder() / "Tape.component"), "plain");
}

// Another copy sweeps while a finished download waits to be linked into the
// cache: its partial file is still locked, so it stays and the link holds.
TEST_F(Install, AFinishedDownloadIsHeldFromTheSweepUntilLinked) {
  const fs::path staging = data / "staging";
  int sweeps = 0;
  std::string swept_output;
  testing::FsHooks hooks;
  hooks.before_each([&](const fsops::Event& e) {
    // Acts only just before a partial download is linked into place.
    if (e.op != fsops::Op::Link || !e.path.filename().string().ends_with(".part")) return;
    ++sweeps;
    // A separate process sweeps staging, as another running copy would.
    const auto ran = testing::run_program(OSTREL_PROGRAM_SWEEP_STAGING, {staging.string()},
                                          {"PATH=" + std::string(std::getenv("PATH"))});
    EXPECT_TRUE(ran.exit.success()) << ran.output;
    // The partial file survived the sweep, so the link can go ahead.
    EXPECT_TRUE(fs::exists(e.path));
  });
  const auto installed = install("1.0");
  ASSERT_TRUE(installed) << installed.error();
  // One download, linked once.
  EXPECT_EQ(sweeps, 1);
}

TEST(InstallLabels, SideBySideFolderNames) {
  const struct {
    std::string title, version;
    std::optional<std::string> label;
  } cases[] = {
      {"Tape Deck/2", "1.4.0+b7", "Tape Deck_2 1.4.0_b7"},
      {"Écho 日本", "٣.1", "Écho 日本 ٣.1"},
      {"  Tape  ", "1.0 ", "Tape   1.0"},
      {"a\tb", "1", "a_b 1"},
      {" ", " ", std::nullopt},
      {".", " ", std::nullopt},
      {"..", "  ", std::nullopt},
      {". .", " ", ". ."},
      {"..", "/", ".. _"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + "|" + c.version);
    // Compared as an optional string so a missing label and a mismatch show alike.
    const auto label = controller::apps::side_label(c.title, c.version);
    EXPECT_EQ(label ? std::optional<std::string>(*label) : std::nullopt, c.label);
  }
}

}  // namespace
}  // namespace ostrel
