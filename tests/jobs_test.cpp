/*
 * Tests ui::events::Job, the description of one install, update, repair or uninstall of a catalog
 * entry. release, installed and entry build a fixed entry offering three releases, 1.3 current,
 * with an optional installed record. Job::main picks the release for a kind, note gives the
 * sentence about the copy already installed, and ExistingInstallation::job turns copies found on
 * disk into the record an install will replace.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/events.hpp"

namespace ostrel {
namespace {

using ui::events::ExistingInstallation;
using ui::events::Job;
using ui::events::JobKind;

// build and url are derived from the version, so releases of different versions differ in every
// field tied to it.
manifest::Release release(std::string version) {
  manifest::Release r;
  r.version = std::move(version);
  r.title = "Tape Deck";
  r.card_id = "tape";
  r.channel = "beta";
  r.build = "b" + r.version;
  r.url = "https://example.test/" + r.version + ".zip";
  return r;
}

installed_app::InstalledApp installed(std::string version) {
  installed_app::InstalledApp app;
  app.key = "tape";
  app.name = "Tape Deck";
  app.version = std::move(version);
  // The placed copy carries a backup path, so a test can see whether the record is copied whole.
  app.placed = {installed_app::Placed{"/p/Tape.clap", std::filesystem::path("/p/Tape.clap.ostrel-backup-1")}};
  return app;
}

catalog::Entry entry(std::optional<installed_app::InstalledApp> app) {
  catalog::Entry e;
  e.key = "tape";
  e.title = "Tape Deck";
  // Newest first; current is the front, 1.3, which is picked whenever no other rule applies.
  e.releases = {release("1.3"), release("1.2"), release("1.1")};
  e.current = e.releases.front();
  e.installed = std::move(app);
  return e;
}

TEST(Jobs, MainPicksTheReleaseAndCopiesTheRecord) {
  // Only a repair of a version still offered keeps that version: 1.2 repairs to 1.2, while 0.9,
  // not in the list, and every other kind pick 1.3. The record is always the installed app
  // unchanged, and keep_old starts false.
  const struct {
    JobKind kind;
    std::optional<std::string> installed_version;
    std::string expected_release;
  } cases[] = {
      {JobKind::Repair, "1.2", "1.2"},  // repair reinstalls what is installed
      {JobKind::Repair, "0.9", "1.3"},  // no longer offered: current
      {JobKind::Repair, std::nullopt, "1.3"},  {JobKind::Update, "1.2", "1.3"},
      {JobKind::Install, std::nullopt, "1.3"}, {JobKind::Uninstall, "1.1", "1.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    std::optional<installed_app::InstalledApp> app;
    if (c.installed_version) app = installed(*c.installed_version);
    const Job job = Job::main(c.kind, entry(app));
    EXPECT_EQ(job.release.version, c.expected_release);
    EXPECT_EQ(job.record, app);
    EXPECT_FALSE(job.keep_old);
    EXPECT_EQ(job.kind, c.kind);
  }
}

TEST(Jobs, NoteNamesWhatHappensToTheInstalledCopy) {
  // A note appears for uninstalling, for keeping a different installed version beside a new one,
  // and for replacing a different version; the same version, nothing installed, or a repair gives
  // none.
  const struct {
    JobKind kind;
    std::optional<std::string> installed_version;
    std::string release_version;
    bool keep_old;
    std::optional<std::string> note;
  } cases[] = {
      {JobKind::Uninstall, std::nullopt, "1.3", false, "This deletes the plugin files."},
      {JobKind::Install, std::nullopt, "1.3", true, std::nullopt},
      {JobKind::Install, "1.2", "1.1", true, "Version 1.2 stays installed."},
      {JobKind::Update, "1.2", "1.3", true, "Version 1.2 stays installed."},
      {JobKind::Repair, "1.2", "1.2", true, std::nullopt},
      {JobKind::Install, "1.2", "1.3", false, "Replaces version 1.2. The old copy is kept as a backup."},
      {JobKind::Update, "1.3", "1.3", false, std::nullopt},
      {JobKind::Repair, "1.2", "1.3", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release_version + " " + std::to_string(static_cast<int>(c.kind)));
    std::optional<installed_app::InstalledApp> app;
    if (c.installed_version) app = installed(*c.installed_version);
    Job job = Job::main(c.kind, entry(app));
    // main's choice is overridden so note is tested for release and keep_old pairs main itself
    // would not produce.
    job.release = release(c.release_version);
    job.keep_old = c.keep_old;
    EXPECT_EQ(job.note(), c.note);
  }
}

TEST(Jobs, ExistingCopiesBecomeTheRecordAnInstallReplaces) {
  discovery::model::Candidate first;
  first.path = "/custom/clap/Tape.clap";
  discovery::model::Candidate second;
  second.path = "/vst3/Tape.vst3";
  second.format = discovery::model::PluginFormat::Vst3;
  // The installed record says 1.1 but the release is 1.3; the job's record takes version, channel
  // and build from the release.
  const ExistingInstallation found{entry(installed("1.1")), release("1.3"), {first, second}};

  const Job job = found.job();
  EXPECT_EQ(job.kind, JobKind::Install);
  EXPECT_FALSE(job.keep_old);
  EXPECT_EQ(job.release, release("1.3"));
  ASSERT_TRUE(job.record);
  EXPECT_EQ(job.record->key, "tape");
  EXPECT_EQ(job.record->name, "Tape Deck");
  EXPECT_EQ(job.record->version, "1.3");
  EXPECT_EQ(job.record->channel, "beta");
  EXPECT_EQ(job.record->build, "b1.3");
  // Found copies carry no backup path, unlike the installed record's placed entry.
  EXPECT_EQ(job.record->placed, (std::vector<installed_app::Placed>{{"/custom/clap/Tape.clap", std::nullopt},
                                                                    {"/vst3/Tape.vst3", std::nullopt}}));
  // previousVersion and side stay unset even though a 1.1 record existed.
  EXPECT_FALSE(job.record->previousVersion);
  EXPECT_FALSE(job.record->side);
  // A copy of the ExistingInstallation gives an equal job, so job depends only on its value.
  EXPECT_EQ(ExistingInstallation(found).job(), job);
}

}  // namespace
}  // namespace ostrel
