#include <gtest/gtest.h>

#include <functional>

#include "install/durable.hpp"
#include "install/journal.hpp"
#include "install/lock.hpp"
#include "install/recovery.hpp"
#include "install/transaction.hpp"
#include "platform/json.hpp"
#include "receipts.hpp"
#include "registry.hpp"
#include "staging.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using fsops::Event;
using fsops::Op;
using install::journal::Journal;
using testing::file_text;
using testing::put_file;

// The three journaled changes, made by the install and remove transactions.
struct Plugins {
  fs::path root, data, stage, clap, vst3;
  explicit Plugins(const fs::path& r)
      : root(r), data(r / "data"), stage(r / "stage"), clap(r / "plugins" / "CLAP"), vst3(r / "plugins" / "VST3") {}
};

bool install_bundle(const Plugins& p) {
  auto guard = install::lock::mutation_guard(p.data);
  if (!guard) return false;
  auto journal = Journal::begin(p.data);
  if (!journal) return false;
  const staging::StagedRelease staged(p.stage, {"Verb.clap", "Verb.vst3"}, false);
  auto placed = install::transaction::install_durable(
      staged, {"Verb.clap", "Verb.vst3"},
      [&](std::string_view name) { return name.ends_with(".clap") ? p.clap : p.vst3; }, *journal);
  if (!placed) return false;
  auto records = registry::load_checked(p.data);
  if (!records) return false;
  std::optional<std::string> previous;
  if (!records->empty()) previous = records->front().version;
  const std::vector<installed_app::InstalledApp> updated = {
      {.key = "verb", .name = "Verb", .version = "2.0", .placed = *placed, .previousVersion = previous}};
  if (!receipts::save(p.data, *placed) || !registry::save(p.data, updated)) return false;
  return std::move(*journal).commit().has_value();
}

bool remove_bundles(const Plugins& p) {
  auto guard = install::lock::mutation_guard(p.data);
  if (!guard) return false;
  auto journal = Journal::begin(p.data);
  if (!journal) return false;
  auto records = registry::load_checked(p.data);
  if (!records || records->empty()) return false;
  std::vector<fs::path> paths;
  for (const auto& placed : records->front().placed) paths.push_back(placed.installed);
  if (!install::transaction::remove_durable(paths, *journal)) return false;
  if (!registry::save(p.data, {}) || !receipts::save(p.data, {})) return false;
  return std::move(*journal).commit().has_value();
}

void bundle(const fs::path& at, const std::string& version) {
  put_file(at / "Contents" / "Info.plist", "<plist>" + version + "</plist>");
  put_file(at / "Contents" / "MacOS" / "Verb", "binary " + version);
}

void stage_new_version(const Plugins& p) {
  bundle(p.stage / "Verb.clap", "2.0");
  bundle(p.stage / "Verb.vst3", "2.0");
}

void installed_old_version(const Plugins& p) {
  bundle(p.clap / "Verb.clap", "1.0");
  bundle(p.vst3 / "Verb.vst3", "1.0");
  ASSERT_TRUE(registry::save(p.data, {{.key = "verb",
                                       .name = "Verb",
                                       .version = "1.0",
                                       .placed = {{p.clap / "Verb.clap", {}}, {p.vst3 / "Verb.vst3", {}}}}}));
  ASSERT_TRUE(receipts::save(p.data, {}));
}

// What the user can see: the plug-in folders and the two state files.
struct State {
  testing::Tree plugins;
  std::optional<std::string> installed, receipt;
  bool operator==(const State&) const = default;
};

// A backup's name holds the second it was made in; any second will do.
std::string any_second(const std::string& text) {
  static constexpr std::string_view kTag = ".ostrel-backup-";
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(kTag, at)) != std::string::npos;) {
    out.append(text, at, found - at).append(kTag).append("S");
    at = found + kTag.size();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  return out.append(text, at);
}

std::optional<std::string> any_second(const std::optional<std::string>& text) {
  if (!text) return text;
  return any_second(*text);
}

// The target folders themselves are made durably but never journaled, so
// they may stay behind, empty, after a roll-back.
State state_of(const Plugins& p) {
  testing::Tree bundles;
  for (const auto& [name, kind] : testing::tree(p.root / "plugins")) {
    if (name != "CLAP" && name != "VST3") bundles[any_second(name)] = kind;
  }
  return {bundles, any_second(file_text(p.data / "installed.json")),
          any_second(file_text(p.data / "last-install.json"))};
}

// Besides the state files the data folder may hold only the lock file and a
// stale "atomic-tmp" sibling that the next write of its target reuses.
void expect_nothing_pending(const Plugins& p) {
  for (const auto& [name, kind] : testing::tree(p.data)) {
    const bool allowed = name == "installed.json" || name == "last-install.json" || name == "mutations.lock" ||
                         fs::path(name).extension() == ".atomic-tmp";
    EXPECT_TRUE(allowed) << name;
  }
}

struct Change {
  const char* name;
  std::function<void(const Plugins&)> setup;
  std::function<bool(const Plugins&)> run;
};

const Change kChanges[] = {
    {"install over an existing copy",
     [](const Plugins& p) {
       installed_old_version(p);
       stage_new_version(p);
     },
     install_bundle},
    {"fresh install", stage_new_version, install_bundle},
    {"removal", installed_old_version, remove_bundles},
};

using testing::kKillStride;

class JournaledChange : public ::testing::TestWithParam<int> {
 protected:
  const Change& change() const { return kChanges[GetParam()]; }

  void reset() {
    fs::remove_all(p.root);
    fs::create_directories(p.root);
    change().setup(p);
  }

  // After whatever was killed: recovery in this process must leave exactly the
  // old or the new state, and a second recovery must change nothing.
  void recover_and_check(const State& before, const State& after, int& olds, int& news) {
    {
      auto guard = install::lock::mutation_guard(p.data);  // the killed holder released it
      ASSERT_TRUE(guard);
      auto recovered = install::recovery::recover_pending(p.data);
      ASSERT_TRUE(recovered) << recovered.error().message;
    }
    const State now = state_of(p);
    ASSERT_TRUE(now == before || now == after);
    (now == before ? olds : news)++;
    expect_nothing_pending(p);
    const auto everything = testing::tree(p.root);
    ASSERT_TRUE(install::recovery::recover_pending(p.data));
    EXPECT_EQ(testing::tree(p.root), everything);
  }

  // How many mutating calls the whole change makes.
  long total_calls() {
    reset();
    testing::FsHooks hooks;
    EXPECT_TRUE(change().run(p));
    return static_cast<long>(hooks.log.size());
  }

  // The last few kill points are always taken: only they end in the new state.
  static bool sampled(long n, long total) { return n % kKillStride == 1 % kKillStride || n > total - 4; }

  // Thousands of flushes: on a memory file system where there is one.
  testing::TempDir tmp{fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
  Plugins p{tmp.path() / "root"};
};

TEST_P(JournaledChange, KilledAtEveryStepEndsOldOrNew) {
  reset();
  const State before = state_of(p);
  ASSERT_FALSE(testing::run_killed_at(0, [&] { return change().run(p); }));
  const State after = state_of(p);
  ASSERT_NE(before, after);
  expect_nothing_pending(p);

  int olds = 0, news = 0;
  long n = 1;
  const long total = total_calls();
  for (;; ++n) {
    if (!sampled(n, total)) continue;
    SCOPED_TRACE("killed at call " + std::to_string(n));
    reset();
    if (!testing::run_killed_at(n, [&] { return change().run(p); })) break;
    recover_and_check(before, after, olds, news);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(state_of(p), after);
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
  std::cout << change().name << ": " << olds + news << " kills, " << olds << " old, " << news << " new\n";
}

TEST_P(JournaledChange, KilledAgainDuringRecovery) {
  reset();
  const State before = state_of(p);
  ASSERT_FALSE(testing::run_killed_at(0, [&] { return change().run(p); }));
  const State after = state_of(p);

  const fs::path saved = tmp.path() / "saved";
  auto restore = [&] {
    fs::remove_all(p.root);
    fs::copy(saved, p.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  int olds = 0, news = 0, kills = 0;
  const long total = total_calls();
  for (long n = 1;; ++n) {
    if (!sampled(n, total)) continue;
    reset();
    if (!testing::run_killed_at(n, [&] { return change().run(p); })) break;
    fs::remove_all(saved);
    fs::copy(p.root, saved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    long calls = 0;
    {
      testing::FsHooks hooks;
      ASSERT_TRUE(install::recovery::recover_pending(p.data));
      calls = static_cast<long>(hooks.log.size());
    }
    if (calls == 0) continue;
    // One of recovery's calls for each first kill, stepping through them all
    // across the loop: every pair would take minutes under the sanitizers.
    const long m = 1 + (n * 7) % calls;
    SCOPED_TRACE("killed at call " + std::to_string(n) + ", then in recovery at call " + std::to_string(m));
    restore();
    ASSERT_TRUE(testing::run_killed_at(m, [&] { return install::recovery::recover_pending(p.data).has_value(); }));
    ++kills;
    recover_and_check(before, after, olds, news);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(kills, 0);
  std::cout << change().name << ": " << kills << " kills during recovery, " << olds << " old, " << news << " new\n";
}

bool ends_with(const fs::path& path, std::string_view tail) { return path.string().ends_with(tail); }

TEST_P(JournaledChange, SavesAndFlushesBeforeEachStepItGuards) {
  reset();
  const fs::path journal = p.data / "pending-mutation.json";
  auto on_disk = [&] { return json::parse(file_text(journal).value_or("null")).value_or(nullptr); };
  std::vector<fsops::Event> log;
  {
    testing::FsHooks hooks;
    hooks.before_each([&](const Event& e) {
      // A bundle moves only once the journal on disk lists the move.
      if (e.op == Op::Rename && !ends_with(e.path, ".atomic-tmp") && fs::exists(journal)) {
        const json::Value last = on_disk()["moves"].back();
        EXPECT_EQ(last["from"], e.path.string());
        EXPECT_EQ(last["to"], e.to.string());
      }
      // A removed bundle is deleted only once the change is committed.
      if ((e.op == Op::Unlink || e.op == Op::RemoveDir) &&
          e.path.string().find(".ostrel-delete-") != std::string::npos) {
        EXPECT_EQ(on_disk()["committed"], true) << e.path;
      }
    });
    ASSERT_TRUE(change().run(p));
    log = hooks.log;
  }
  auto at = [&](std::size_t i) { return i < log.size() ? log[i] : Event{}; };
  int saves = 0, bundle_moves = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const Event& e = log[i];
    SCOPED_TRACE(std::to_string(i) + ": " + e.path.string());
    if (e.op == Op::Rename && ends_with(e.path, ".atomic-tmp")) {
      // The temporary reached the device after its last write, then its folder does after the rename.
      std::size_t j = i;
      while (j > 0 && log[j - 1].path != e.path) --j;
      ASSERT_GT(j, 0u);
      EXPECT_EQ(log[j - 1].op, Op::Flush);
      EXPECT_EQ(at(i + 1), (Event{Op::Flush, e.to.parent_path(), {}}));
      saves += e.to == journal;
    } else if (e.op == Op::Rename) {
      EXPECT_EQ(at(i - 2), (Event{Op::Rename, install::durable::temporary_sibling(journal), journal}));
      EXPECT_EQ(at(i - 1), (Event{Op::Flush, p.data, {}}));
      EXPECT_EQ(at(i + 1), (Event{Op::Flush, e.path.parent_path(), {}}));
      ++bundle_moves;
    } else if (e.op == Op::MakeDir && e.path.string().find(".ostrel-new-") == std::string::npos) {
      // A folder the change needs, not the copy: made durable, itself and then its name.
      EXPECT_EQ(at(i + 1), (Event{Op::Flush, e.path, {}}));
      EXPECT_EQ(at(i + 2), (Event{Op::Flush, e.path.parent_path(), {}}));
    } else if (e.op == Op::Unlink && e.path == journal) {
      EXPECT_EQ(at(i + 1), (Event{Op::Flush, p.data, {}}));
      EXPECT_EQ(i + 2, log.size());
    }
  }
  EXPECT_GE(saves, 4);  // begin, a path, a move, the commit
  EXPECT_GE(bundle_moves, 1);
}

std::string change_name(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"InstallOverExisting", "FreshInstall", "Removal"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Changes, JournaledChange, ::testing::Values(0, 1, 2), change_name);

}  // namespace
}  // namespace ostrel
