/*
 * Tests how plugin formats are planned, which folder each plugin goes to, and how a downloaded
 * release is staged into a folder of its own. The staging tests run stage_download on a file in a
 * temporary folder. They check the reported names, the installable subset and the stage folder's
 * name, and that the folder disappears when the StagedRelease is destroyed. Failure cases inject
 * file errors through FsHooks and require that no stage folder is left behind. Tests that depend
 * on the environment set OSTREL_MANAGER_HOME and HOME through CapturedEnv, which makes the
 * environment module read them again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "archive.hpp"
#include "environment.hpp"
#include "formats.hpp"
#include "manifest.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"
#include "staging.hpp"
#include "support/archive_builders.hpp"
#include "support/env.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::make_tar;
using testing::make_zip;
using testing::write_bytes;

// The first three values are smaller than kReleaseLimits and the last two equal it, so staging
// runs against tighter bounds than a release extraction.
const archive::ArchiveLimits kLimits{1000, 1 << 20, 1 << 24, 200, 16};

// A staged release owns its folder and removes it when destroyed. Being move-only with a nothrow
// move keeps a single owner; a copy would make two.
static_assert(!std::is_copy_constructible_v<staging::StagedRelease> &&
              std::is_nothrow_move_constructible_v<staging::StagedRelease>);

// OSTREL_MANAGER_HOME and HOME set or unset, read again as at start; both
// restored and read again when dropped.
class CapturedEnv {
 public:
  CapturedEnv(const std::optional<std::string>& manager_home, const std::optional<std::string>& home) {
    vars_.emplace(manager_home, home);
    capture();
  }
  // vars_ is reset before capture() so the variables are already restored when the environment is
  // read again. As a plain member they would be restored only after this body had run.
  ~CapturedEnv() {
    vars_.reset();
    capture();
  }

 private:
  struct Vars {
    Vars(const std::optional<std::string>& manager_home, const std::optional<std::string>& home)
        : manager_home("OSTREL_MANAGER_HOME", manager_home), home("HOME", home) {}
    testing::ScopedEnv manager_home, home;
  };
  static void capture() {
    // capture() takes a main()-style argc and argv, so a one-element argv naming a program is
    // built here.
    char program[] = "ostrel_tests";
    char* argv[] = {program, nullptr};
    environment::capture(1, argv);
  }
  std::optional<Vars> vars_;
};

TEST(FormatPlan, FollowsTheDetectedDawsOnlyWithVst3Auto) {
  const std::vector<daw::Evidence> none;
  const std::vector<daw::Evidence> mixed = {{"Reaper", true}, {"Live", false}, {"Logic", false}};
  // Read from the rows, the second plan field follows clap.enabled. Without vst3_auto the third
  // follows vst3.enabled. With it, the third is true only when something is listed: the first row
  // enables VST3 but detects nothing, and gets false. Only names whose evidence flag is false
  // (here Live and Logic) are listed, and only under vst3_auto.
  const struct {
    bool clap, vst3, automatic;
    const std::vector<daw::Evidence>* detected;
    formats::FormatPlan plan;
  } cases[] = {
      {true, true, true, &none, {{}, true, false}},
      {false, false, true, &mixed, {{"Live", "Logic"}, false, true}},
      {true, false, true, &mixed, {{"Live", "Logic"}, true, true}},
      {true, false, false, &mixed, {{}, true, false}},
      {false, true, false, &none, {{}, false, true}},
  };
  for (const auto& c : cases) {
    settings::Settings settings;
    settings.clap.enabled = c.clap;
    settings.vst3.enabled = c.vst3;
    settings.vst3_auto = c.automatic;
    EXPECT_EQ(formats::plan(settings, *c.detected), c.plan);
  }
}

TEST(PluginFolders, FollowManagerHomeAndTheSettings) {
  const struct {
    std::optional<std::string> manager_home;
    std::string clap, vst3, other;
  } cases[] = {
      {"/tmp/x", "/tmp/x/Library/Audio/Plug-Ins/CLAP", "/tmp/x/Library/Audio/Plug-Ins/VST3", "/tmp/x/Ostrel Manager"},
      {"", "Library/Audio/Plug-Ins/CLAP", "Library/Audio/Plug-Ins/VST3", "Ostrel Manager"},
      {std::nullopt, "/home/u/Library/Audio/Plug-Ins/CLAP", "/home/u/Library/Audio/Plug-Ins/VST3",
       "/home/u/Ostrel Manager"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manager_home.value_or("(unset)"));
    // HOME is fixed at /home/u, so only the unset row falls back to it.
    CapturedEnv env(c.manager_home, "/home/u");
    // An empty manager home gives relative paths. Extensions match in any case, and only the last
    // extension counts, so Synth.clap.zip goes to the other folder.
    EXPECT_EQ(staging::default_plugin_dir("Synth.clap"), c.clap);
    EXPECT_EQ(staging::default_plugin_dir("Synth.CLAP"), c.clap);
    EXPECT_EQ(staging::default_plugin_dir("Synth.Vst3"), c.vst3);
    EXPECT_EQ(staging::default_plugin_dir("Tool.app"), c.other);
    EXPECT_EQ(staging::default_plugin_dir("Synth.clap.zip"), c.other);

    settings::Settings settings;
    settings.clap = {"/chosen/clap", false};  // chosen while disabled: still used
    EXPECT_EQ(formats::dir_for(settings, "Synth.CLAP"), "/chosen/clap");
    // With no VST3 folder chosen, the default for the current environment is used.
    EXPECT_EQ(formats::dir_for(settings, "Synth.vst3"), c.vst3);
    EXPECT_EQ(formats::dir_for(settings, "Tool.app"), c.other);
    settings.vst3.dir = "/chosen/vst3";
    EXPECT_EQ(formats::dir_for(settings, "Synth.VST3"), "/chosen/vst3");
  }
}

class Staging : public ::testing::Test {
 protected:
  // stage_folders() iterates this folder, and fs::directory_iterator throws on a missing one, so
  // it is created up front.
  Staging() { fs::create_directories(staging); }

  // The download as the cache names it.
  fs::path download(const std::string& bytes) {
    // The stage folder's name is built from this file's stem; the tests expect stage-0123abcd-
    // followed by a time in milliseconds.
    const fs::path file = tmp.path() / "0123abcd.bin";
    write_bytes(file, bytes);
    return file;
  }

  std::vector<std::string> stage_folders() const {
    std::vector<std::string> out;
    // The listing is unsorted; callers only test for emptiness or count it.
    for (const auto& e : fs::directory_iterator(staging)) out.push_back(e.path().filename().string());
    return out;
  }

  testing::TempDir tmp;
  fs::path staging = tmp.path() / "staging";
};

TEST_F(Staging, StagesZipTarGzAndPlainFiles) {
  const std::string zip = make_zip({{.name = "README.txt", .data = "read me"},
                                    {.name = "Synth.clap/Contents/Info.plist", .data = "<plist/>", .deflate = true},
                                    {.name = "Synth.VST3/Contents/Info.plist", .data = "<plist/>"}});
  const std::string tgz =
      testing::gzip(make_tar({{.name = "Echo.CLAP/Contents/MacOS/Echo", .data = "bin", .mode = "0000755"},
                              {.name = "Echo.app/Contents/Info.plist", .data = "<plist/>"}}));
  // names lists the top-level entries sorted by byte, so Synth.VST3 precedes Synth.clap. From an
  // archive, installable keeps only .clap and .vst3 bundles, in any case. Every plain-file row
  // expects its one name to be installable, even one.bin.
  const struct {
    const char* name;
    std::string bytes;
    std::string release_name;
    std::vector<std::string> names, installable;
    bool plain;
  } cases[] = {
      {"zip", zip, "synth.zip", {"README.txt", "Synth.VST3", "Synth.clap"}, {"Synth.VST3", "Synth.clap"}, false},
      {"tar.gz", tgz, "echo.tar.gz", {"Echo.CLAP", "Echo.app"}, {"Echo.CLAP"}, false},
      {"zip without bundles", make_zip({{.name = "README.txt", .data = "x"}}), "r.zip", {"README.txt"}, {}, false},
      {"plain file", "#!/bin/sh\n", "Synth.component", {"Synth.component"}, {"Synth.component"}, true},
      {"plain bundle file", "clap bytes", "Synth.clap", {"Synth.clap"}, {"Synth.clap"}, true},
      {"one byte", "P", "one.bin", {"one.bin"}, {"one.bin"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = download(c.bytes);
    const std::int64_t before = manifest::now_ms();
    fs::path folder;
    {
      auto staged = staging::stage_download(file, staging, c.release_name, kLimits);
      ASSERT_TRUE(staged) << staged.error().message;
      folder = staged->folder();
      EXPECT_EQ(folder.parent_path(), staging);
      const std::string name = folder.filename().string();
      ASSERT_TRUE(name.starts_with("stage-0123abcd-"));
      // The prefix stage-0123abcd- is 15 characters, so the rest parses as the millisecond stamp.
      // That stamp must fall between the times read before and after staging.
      const std::int64_t ms = std::stoll(name.substr(15));
      EXPECT_GE(ms, before);
      EXPECT_LE(ms, manifest::now_ms());
      EXPECT_EQ(staged->names(), c.names);
      EXPECT_EQ(staged->plain_file(), c.plain);
      EXPECT_EQ(staging::installable(*staged), c.installable);
      if (c.plain) {
        EXPECT_EQ(testing::file_text(folder / c.release_name), c.bytes);
      }

      // Moving hands the folder over. The source then reports an empty path, and the folder lives
      // on until the moved-to release ends at the closing brace.
      const staging::StagedRelease moved = std::move(*staged);
      EXPECT_EQ(moved.folder(), folder);
      EXPECT_TRUE(staged->folder().empty());
      EXPECT_TRUE(fs::is_directory(folder));
    }
    // Destroying the release removed its folder, leaving the staging folder empty for the next
    // row.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(stage_folders().empty());
  }
}

TEST_F(Staging, FailureLeavesNoStageFolder) {
  // Zero bytes with ustar at offset 257 are treated as a tar and then rejected; the message is
  // checked only up to "Archive ".
  std::string fake_tar(300, '\0');
  fake_tar.replace(257, 5, "ustar");
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no downloaded file at all
    std::string release_name;
    std::string message_start;
    int copy_fails = 0;  // the copy of a plain file into its stage folder fails with this errno
  } cases[] = {
      {"not really a zip", "PK and then nothing", "a.zip", "Archive blocked: ZIP directory is missing."},
      {"gzip of no tar", testing::gzip(std::string(2000, 'x')), "a.tar.gz", "Archive is damaged: "},
      {"ustar at 257 is a tar", fake_tar, "a.tar", "Archive "},
      {"unsafe member", make_zip({{.name = "../evil.clap", .data = "x"}}), "a.zip", "Archive blocked: "},
      {"unsafe release name", "plain", "../Synth.clap", "Archive blocked: "},
      {"download missing", std::nullopt, "Synth.component", "Cannot read the download "},
      {"plain file, disk full", "plain", "Synth.component", "", ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = tmp.path() / "absent.bin";
    if (c.bytes) file = download(*c.bytes);
    testing::FsHooks hooks;
    // Fails only writes whose parent folder name starts with stage-, that is, the copy into the
    // stage folder, and only in the row that sets copy_fails.
    hooks.fail_first(
        [&](const fsops::Event& e) {
          return c.copy_fails != 0 && e.op == fsops::Op::Write &&
                 e.path.parent_path().filename().string().starts_with("stage-");
        },
        c.copy_fails);
    auto staged = staging::stage_download(file, staging, c.release_name, kLimits);
    ASSERT_FALSE(staged);
    EXPECT_TRUE(staged.error().message.starts_with(c.message_start)) << staged.error().message;
    // The OS error number is kept on the error, and its text ends the message.
    if (c.copy_fails != 0) {
      EXPECT_EQ(staged.error().os_error, c.copy_fails);
      EXPECT_THAT(staged.error().message, ::testing::EndsWith(os_error_text(c.copy_fails)));
    }
    EXPECT_EQ(staged.error().kind, ErrorKind::Local);
    // A local file failure carries no error code.
    EXPECT_TRUE(staged.error().code.empty());
    EXPECT_TRUE(stage_folders().empty());
  }
}

TEST_F(Staging, ADownloadThatCannotBeReadFailsTheStaging) {
  const fs::path zip = download(make_zip({{.name = "Synth.clap/Contents/Info.plist", .data = "<plist/>"}}));
  // A folder named like a download: it can be opened, but reading it gives EISDIR.
  const fs::path folder = tmp.path() / "fedcba98.bin";
  fs::create_directory(folder);
  const struct {
    const char* name;
    fs::path file;
    int injected;  // errno the read is failed with, 0 for none
    int os_error;
    const char* call;
  } cases[] = {
      {"the open fails", zip, EIO, EIO, "open"},
      {"nothing there", tmp.path() / "absent.bin", 0, ENOENT, "open"},
      {"a folder opens but cannot be read", folder, 0, EISDIR, "read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FsHooks hooks;
    // Only the EIO row injects a failure; the other rows meet real conditions, a missing file and
    // a folder.
    hooks.fail_first([&](const fsops::Event& e) { return c.injected != 0 && e.op == fsops::Op::Read; }, c.injected);
    auto staged = staging::stage_download(c.file, staging, "Synth.zip", kLimits);
    ASSERT_FALSE(staged);
    // The message quotes the path and ends with the OS error text; call names the step that
    // failed, open or read.
    EXPECT_EQ(staged.error().message,
              "Cannot read the download \"" + c.file.string() + "\": " + os_error_text(c.os_error));
    EXPECT_EQ(staged.error().os_error, c.os_error);
    EXPECT_EQ(staged.error().call, c.call);
    EXPECT_EQ(staged.error().kind, ErrorKind::Local);
    EXPECT_TRUE(stage_folders().empty());
  }
}

TEST_F(Staging, NeverFillsOrDeletesAFolderItDidNotMake) {
  // Someone else's stage folders under every name of the next two seconds.
  const std::int64_t now = manifest::now_ms();
  std::vector<fs::path> theirs;
  // One folder per millisecond, each holding a keep file, so any overwrite or removal shows up.
  for (std::int64_t ms = now; ms < now + 2000; ++ms) {
    theirs.push_back(staging / ("stage-0123abcd-" + std::to_string(ms)));
    fs::create_directory(theirs.back());
    write_bytes(theirs.back() / "keep", "theirs");
  }

  for (const std::string_view bytes : {"PK and then nothing", "plain"}) {
    auto staged = staging::stage_download(download(std::string(bytes)), staging, "Synth.clap", kLimits);
    // The broken zip must fail, and the plain file must succeed even though its preferred names
    // are taken.
    EXPECT_EQ(staged.has_value(), bytes == "plain");
    if (staged) {
      // Under a name of theirs it takes the next; a loaded machine may have
      // been slower than the two seconds of names, past which names are free.
      const std::string name = staged->folder().filename().string();
      const bool taken =
          std::ranges::any_of(theirs, [&](const fs::path& f) { return name.starts_with(f.filename().string()); });
      // starts_with also matches the suffixed form, so a release that landed on a taken base name
      // must carry the -2 suffix.
      EXPECT_TRUE(!taken || name.ends_with("-2")) << name;
      EXPECT_EQ(testing::file_text(staged->folder() / "Synth.clap"), "plain");
    }
  }
  // Every foreign folder keeps its file. Each staged release was dropped in the loop, so only the
  // foreign folders remain.
  for (const auto& folder : theirs) ASSERT_EQ(testing::file_text(folder / "keep"), "theirs") << folder;
  EXPECT_EQ(stage_folders().size(), theirs.size());
}

TEST_F(Staging, ConcurrentStagingsOfOneDownloadAllSucceed) {
  const fs::path zip = download(make_zip({{.name = "Synth.clap/Contents/Info.plist", .data = "<plist/>"}}));
  const fs::path plain = tmp.path() / "0123abcd.dat";
  write_bytes(plain, "plain");
  constexpr int kThreads = 8;
  for (int round = 0; round < 10; ++round) {
    std::vector<std::optional<Result<staging::StagedRelease>>> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // Each thread counts itself in and spins until all eight have, so the stagings start as
      // close together as possible.
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        // Odd threads stage the zip and even ones the plain file under Synth.clap, so both kinds
        // report the single name Synth.clap.
        results[i] = i % 2 ? staging::stage_download(zip, staging, "synth.zip", kLimits)
                           : staging::stage_download(plain, staging, "Synth.clap", kLimits);
      });
    }
    for (auto& t : threads) t.join();
    std::set<fs::path> folders;
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(*results[i]) << results[i]->error().message;
      const staging::StagedRelease& staged = **results[i];
      folders.insert(staged.folder());
      EXPECT_EQ(staged.names(), std::vector<std::string>{"Synth.clap"});
      EXPECT_TRUE(fs::exists(staged.folder() / "Synth.clap"));
    }
    // Eight distinct folders means stagings of one download running at once never share a folder.
    EXPECT_EQ(folders.size(), std::size_t{kThreads});
    // Clearing destroys every release, which must remove all eight folders.
    results.clear();
    EXPECT_TRUE(stage_folders().empty());
  }
}

}  // namespace
}  // namespace ostrel
