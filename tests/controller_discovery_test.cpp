/*
 * Tests how the controller finds copies of a product's plug-in bundles that sit in the plug-in
 * folders without being recorded as installed. The FindExisting fixture publishes a release zip on
 * a test site, stores a session credential and points the settings at CLAP and VST3 folders under
 * a temporary home. Each test places copies, calls find_existing and compares the offered
 * candidates. Cases cover identical copies, copies the registry records under other path
 * spellings, a settings save during the search, a product missing from the manifest, and
 * trusted_bundles refusing a staged bundle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controller.hpp"
#include "controller/discovery.hpp"
#include "registry.hpp"
#include "support/archive_builders.hpp"
#include "support/fs_tree.hpp"
#include "support/memory_token_store.hpp"
#include "support/release_site.hpp"
#include "support/saving_controller.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using discovery::model::Candidate;
using discovery::model::PluginFormat;
using testing::put_file;

// The same list feeds the release zip and place_copies, so the placed copies match the release
// byte for byte.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"Tape.clap/Contents/Info.plist", "<plist>clap</plist>"},
    {"Tape.clap/Contents/x86_64-linux/Tape.so", std::string(70000, 'c')},
    {"Tape.vst3/Contents/Info.plist", "<plist>vst3</plist>"},
    {"Tape.vst3/Contents/x86_64-linux/Tape.so", std::string(70000, 'v')},
};

// A signed-in controller whose account offers one product, "tape", as a zip
// of a CLAP and a VST3 bundle; the plug-in folders are chosen in the settings.
struct FindExisting : ::testing::Test {
  testing::ReleaseSite site;
  testing::TempDir data;
  testing::TempDir home;
  // Members initialise in declaration order, so home exists before these paths are made, and
  // controller is built after them.
  fs::path clap = home.path() / "CLAP";
  fs::path vst3 = home.path() / "VST3";
  std::shared_ptr<testing::MemoryTokenStore> store = std::make_shared<testing::MemoryTokenStore>();
  // Both folders are enabled at the start, and the log callback drops its text.
  controller::Controller controller{site.config(), data.path(), store, [](std::string_view) {},
                                    settings::Settings{{clap, true}, {vst3, true}, false}};
  // The catalog entry passed to find_existing; its key must match the published card id.
  catalog::Entry entry;

  FindExisting() {
    std::vector<testing::ZipMember> members;
    for (const auto& [name, body] : kFiles) members.push_back({.name = name, .data = body});
    site.publish({{.card_id = "tape",
                   .title = "Tape Deck",
                   .version = "1.4",
                   .name = "tape.zip",
                   .bytes = testing::make_zip(members)}});
    // A session token under device-default signs the controller in; the other two credential parts
    // stay unset.
    store->set("device-default", tokens::SessionCredential{"tok-1", std::nullopt, std::nullopt}.encode());
    entry.key = "tape";
    entry.title = "Tape Deck";
    fs::create_directories(clap);
    fs::create_directories(vst3);
  }

  // An unmanaged copy of the release's bundles in the plug-in folders.
  void place_copies() {
    for (const auto& [name, body] : kFiles) put_file((name.starts_with("Tape.clap") ? clap : vst3) / name, body);
  }
  // Expected candidate for a bundle in a folder, carrying the release's card id, title, version
  // 1.4, build b1.4 and channel stable.
  Candidate candidate(const fs::path& folder, const std::string& name, PluginFormat format) const {
    return {folder / name, name, "tape", "Tape Deck", "1.4", "b1.4", "stable", format};
  }
};

TEST_F(FindExisting, OffersIdenticalUnrecordedCopies) {
  place_copies();
  auto found = controller.find_existing(entry);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->first.version, "1.4");
  EXPECT_EQ(found->first.card_id, "tape");
  // Both bundles are offered, CLAP first, each with its full path in the chosen folder.
  EXPECT_EQ(found->second, (std::vector<Candidate>{candidate(clap, "Tape.clap", PluginFormat::Clap),
                                                   candidate(vst3, "Tape.vst3", PluginFormat::Vst3)}));
  // Only the download cache stays; the staged bundles are gone.
  for (const auto& e : fs::directory_iterator(data.path() / "staging")) EXPECT_TRUE(e.is_regular_file()) << e.path();

  // With VST3 off in the format plan, its folder is not looked at.
  controller.replace_settings(settings::Settings{{clap, true}, {vst3, false}, false});
  found = controller.find_existing(entry);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->second, (std::vector<Candidate>{candidate(clap, "Tape.clap", PluginFormat::Clap)}));
}

TEST_F(FindExisting, RecordedCopiesAreNoLongerOffered) {
  place_copies();
  // Recorded under a spelling that differs as text but names the same path.
  installed_app::InstalledApp record{.key = "tape", .name = "Tape Deck", .version = "1.4"};
  record.placed.push_back({home.path() / "CLAP//Tape.clap", std::nullopt});
  // The record is saved in the controller's data folder before the search, so the CLAP copy is
  // left out.
  ASSERT_TRUE(registry::save(data.path(), {record}));
  auto found = controller.find_existing(entry);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->second, (std::vector<Candidate>{candidate(vst3, "Tape.vst3", PluginFormat::Vst3)}));

  // And under one with a trailing separator.
  record.placed.push_back({(vst3 / "Tape.vst3").string() + "/", std::nullopt});
  ASSERT_TRUE(registry::save(data.path(), {record}));
  found = controller.find_existing(entry);
  ASSERT_TRUE(found) << found.error().message;
  // With both bundles recorded nothing is offered, yet the call still succeeds.
  EXPECT_TRUE(found->second.empty());
}

TEST_F(FindExisting, ASettingsSaveDuringTheSearchDoesNotMixWithTheSettingsItStartedWith) {
  place_copies();
  // The search starts with VST3 off, while save holds settings with VST3 on; the expected result
  // shows the search kept the settings it began with.
  testing::SavingWhileDetecting saving{site.config(), data.path(), store, [](std::string_view) {},
                                       settings::Settings{{clap, true}, {vst3, false}, false}};
  saving.save = settings::Settings{{clap, true}, {vst3, true}, false};
  const auto found = saving.find_existing(entry);
  ASSERT_TRUE(found) << found.error().message;
  // VST3 was off when the search began.
  EXPECT_EQ(found->second, (std::vector<Candidate>{candidate(clap, "Tape.clap", PluginFormat::Clap)}));
}

TEST_F(FindExisting, ProductMissingFromTheManifestIsRefusedBeforeAnyDownload) {
  place_copies();
  // No product in the published manifest has this key.
  entry.key = "gone";
  const auto found = controller.find_existing(entry);
  ASSERT_FALSE(found);
  // An empty code and ErrorKind::Local mark a refusal made locally, and the site counts no
  // download request.
  EXPECT_EQ(found.error().code, "");
  EXPECT_EQ(found.error().message, "This product is no longer available to your account.");
  EXPECT_EQ(found.error().kind, ErrorKind::Local);
  EXPECT_EQ(site.count("/downloads/"), 0u);
}

TEST(TrustedBundles, StagedBundleThatCannotBeTrustedEndsTheList) {
  testing::TempDir dir;
  // Three staged bundles: A holds a file, B holds only an empty folder, and C is a symlink.
  put_file(dir.path() / "A.clap/f", "x");
  fs::create_directories(dir.path() / "B.clap/empty");
  fs::create_symlink("f", dir.path() / "C.clap");
  const staging::StagedRelease staged(dir.path(), {"A.clap", "B.clap", "C.clap"}, false);
  const manifest::Release release{.version = "2.0", .build = "9", .channel = "beta"};
  const discovery::model::DiscoveryOptions options;

  // With only A asked for, one candidate is made, taking build and channel from the release.
  const auto one = controller::discovery::trusted_bundles(staged, {"A.clap"}, "k", "T", release, options);
  ASSERT_TRUE(one) << one.error().message;
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].file_name, "A.clap");
  EXPECT_EQ((*one)[0].build, "9");
  EXPECT_EQ((*one)[0].channel, "beta");

  const struct {
    std::string name;
    std::string message;
  } cases[] = {{"B.clap", "verified extraction bundle is empty"},
               {"C.clap", "trusted extraction root must be a real file or directory"}};
  for (const auto& c : cases) {
    // A good bundle listed first does not rescue the call; the whole result is refused with the
    // bad bundle's message.
    const auto refused = controller::discovery::trusted_bundles(staged, {"A.clap", c.name}, "k", "T", release, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_EQ(refused.error().kind, ErrorKind::Local);
  }
}

}  // namespace
}  // namespace ostrel
