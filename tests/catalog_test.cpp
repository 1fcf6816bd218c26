/*
 * Checks how catalog::build_entries_for turns manifest releases and installed-app records into one
 * entry per product for a platform and architecture. The tests cover which releases are offered
 * and which one of each version text is kept. They also cover how placeholders stand in for
 * installed versions, which release becomes current, the state that follows and the order of
 * entries. channel_choices and manager_entry::mark are tested on built entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog.hpp"
#include "manager_entry.hpp"

namespace ostrel {
namespace {

using catalog::build_entries_for;
using catalog::Entry;
using manifest::Release;

// Describes a release compactly with defaults; usually only the version is set.
struct R {
  std::string version;
  std::string channel = "stable";
  std::string platform = "macos";
  std::string arch = "x86_64";
  std::string title = "Synth";
  std::string card_id = "synth";
  std::string url = "https://ostrel.test/d";
};

Release rel(const R& r) {
  Release out;
  // The id joins title, version, channel, platform and arch, so tests name expected releases by
  // it, e.g. "Synth-1.0-stable-macos-x86_64".
  out.id = r.title + "-" + r.version + "-" + r.channel + "-" + r.platform + "-" + r.arch;
  out.name = out.id + ".zip";
  out.version = r.version;
  out.title = r.title;
  out.platform = r.platform;
  out.arch = r.arch;
  out.card_id = r.card_id;
  out.channel = r.channel;
  // An empty url gives a release with no download address, which is never chosen as current in the
  // cases below.
  out.url = r.url.empty() ? "" : r.url + "/" + out.id;
  out.size = 10;
  return out;
}

// An installed-app record with name "Installed " + key and build "b" + version; side marks an
// extra copy rather than the main install.
installed_app::InstalledApp record(std::string key, std::string version, bool side = false,
                                   std::string channel = "stable") {
  return {.key = key,
          .name = "Installed " + key,
          .version = version,
          .channel = channel,
          .build = "b" + version,
          .side = side};
}

std::vector<std::string> ids(const std::vector<Release>& releases) {
  std::vector<std::string> out;
  // Placeholders have no id, so they are shown by version, as "placeholder 1.0".
  for (const auto& r : releases) out.push_back(r.id.empty() ? "placeholder " + r.version : r.id);
  return out;
}

// Builds for macOS on the given arch, x86_64 by default.
std::vector<Entry> build(const std::vector<R>& rs, const std::vector<installed_app::InstalledApp>& installed = {},
                         std::string_view arch = "x86_64") {
  std::vector<Release> releases;
  for (const auto& r : rs) releases.push_back(rel(r));
  return build_entries_for(releases, installed, "macos", arch);
}

// Matching ignores case and accepts aliases: "Darwin", "OSX" and "windows-x64" texts, and amd64,
// x64 or x86-64 for x86_64, arm64 for aarch64. A universal build is offered only when its platform
// text says universal too. An arch inside the platform text ("macos-arm64") must agree with the
// arch field. "macosx", "mac", "win", an empty arch and i386 are not offered here.
TEST(Catalog, OffersByPlatformFamilyAndArchitecture) {
  const struct {
    const char* platform;
    const char* arch;
    const char* wanted_platform;
    const char* wanted_arch;
    bool offered;
  } cases[] = {
      {"macos", "arm64", "macos", "aarch64", true},
      {"macos", "arm64", "macos", "x86_64", false},
      {"macos-arm64", "x86_64", "macos", "x86_64", false},
      {"macos-arm64", "x86_64", "macos", "aarch64", false},
      {"macOS", "X86_64", "macos", "x86_64", true},
      {"Darwin x86_64", "amd64", "macos", "x86_64", true},
      {"OSX_10.15", "x64", "darwin", "x86-64", true},
      {"MacOS_Universal", "Universal", "macos", "x86_64", true},
      {"macos-universal", "universal", "mac", "i386", true},
      {"macos", "universal", "macos", "x86_64", false},
      {"macos-universal", "universal", "linux", "x86_64", false},
      {"macosx", "x86_64", "macos", "x86_64", false},
      {"mac", "x86_64", "macos", "x86_64", false},
      {"win", "x86_64", "win", "x86_64", false},
      {"windows-x64", "x64", "win", "amd64", true},
      {"Windows", "x86_64", "windows", "x86_64", true},
      {"windows-arm64", "x86_64", "windows", "x86_64", false},
      {"linux-aarch64", "aarch64", "linux", "arm64", true},
      {"linux", "x86_64", "freebsd", "x86_64", false},
      {"macos", "", "macos", "x86_64", false},
      {"macos", "i386", "macos", "i386", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " / " + c.arch + " for " + c.wanted_platform + " / " + c.wanted_arch);
    const Release r = rel({.version = "1.0", .platform = c.platform, .arch = c.arch});
    EXPECT_EQ(catalog::offered(r, c.wanted_platform, c.wanted_arch), c.offered);
  }
}

// Among releases with the same version text, a stable channel wins first, then an exact
// architecture over universal, then the byte-wise smaller platform text, then the smaller channel
// text. On a full tie the earlier release stays. Versions equal in value but not in text ("1.0.0"
// and "1.0") are both kept, newest first and in manifest order among equals.
TEST(Catalog, KeepsOnePreferredReleasePerVersionText) {
  const struct {
    const char* name;
    std::vector<R> releases;
    std::vector<std::string> kept;
  } cases[] = {
      {"stable beats an exact architecture",
       {{.version = "2.0", .channel = "beta"}, {.version = "2.0", .platform = "macos-universal", .arch = "universal"}},
       {"Synth-2.0-stable-macos-universal-universal"}},
      {"exact architecture beats universal",
       {{.version = "2.0", .platform = "macos-universal", .arch = "universal"}, {.version = "2.0"}},
       {"Synth-2.0-stable-macos-x86_64"}},
      {"smaller platform text",
       {{.version = "2.0"}, {.version = "2.0", .platform = "darwin"}},
       {"Synth-2.0-stable-darwin-x86_64"}},
      {"smaller channel text",
       {{.version = "2.0", .channel = "beta"}, {.version = "2.0", .channel = "alpha"}},
       {"Synth-2.0-alpha-macos-x86_64"}},
      {"a tie keeps the earlier",
       {{.version = "2.0", .arch = "amd64"}, {.version = "2.0", .arch = "x64"}},
       {"Synth-2.0-stable-macos-amd64"}},
      {"equal versions of different texts both stay, in manifest order",
       {{.version = "1.0.0"}, {.version = "1.0"}, {.version = "1.1"}},
       {"Synth-1.1-stable-macos-x86_64", "Synth-1.0.0-stable-macos-x86_64", "Synth-1.0-stable-macos-x86_64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = build(c.releases);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(ids(entries[0].releases), c.kept);
  }
}

// A non-empty card_id is the key, otherwise the lower-cased title with full Unicode lower-casing:
// "ÉCHO İ" becomes "écho i̇" and so joins the entry whose card_id has that text. Each entry takes
// the title of its current release, "Synth Pro" at 2.0 and "Echo" at 1.1.
TEST(Catalog, ProductKeysGroupByCardIdOrLowerCasedTitle) {
  const auto entries = build({{.version = "1.0", .title = "Synth", .card_id = ""},
                              {.version = "2.0", .title = "Synth Pro", .card_id = "synth"},
                              {.version = "1.0", .title = "ÉCHO İ", .card_id = ""},
                              {.version = "1.1", .title = "Echo", .card_id = "écho i̇"}});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, "écho i̇");
  EXPECT_EQ(entries[0].releases.size(), 2u);
  EXPECT_EQ(entries[0].title, "Echo");
  EXPECT_EQ(entries[1].key, "synth");
  EXPECT_EQ(entries[1].releases.size(), 2u);
  EXPECT_EQ(entries[1].title, "Synth Pro");
}

// Installed versions with no release of the same text get placeholders. A version equal only in
// value still gets one ("2.0" beside "2.0.0") and sorts after the release. Current is the newest
// downloadable stable release, otherwise the newest downloadable one, otherwise a placeholder.
// Only the first non-side record counts as installed; later non-side records add nothing. Side
// copies add placeholders but never change the state.
TEST(Catalog, CurrentStateAndPlaceholders) {
  const struct {
    const char* name;
    std::vector<R> releases;
    std::vector<installed_app::InstalledApp> installed;
    std::vector<std::string> releases_kept;
    std::string current;
    catalog::EntryState state;
    bool has_installed;
    std::size_t side_copies;
  } cases[] = {
      {"nothing installed",
       {{.version = "1.0"}},
       {},
       {"Synth-1.0-stable-macos-x86_64"},
       "Synth-1.0-stable-macos-x86_64",
       catalog::EntryState::Installable,
       false,
       0},
      {"update available",
       {{.version = "1.1"}, {.version = "1.0"}},
       {record("synth", "1.0")},
       {"Synth-1.1-stable-macos-x86_64", "Synth-1.0-stable-macos-x86_64"},
       "Synth-1.1-stable-macos-x86_64",
       catalog::EntryState::UpdateAvailable,
       true,
       0},
      {"installed 2.0, current 2.0.0: equal",
       {{.version = "2.0.0"}},
       {record("synth", "2.0")},
       {"Synth-2.0.0-stable-macos-x86_64", "placeholder 2.0"},
       "Synth-2.0.0-stable-macos-x86_64",
       catalog::EntryState::NothingToDo,
       true,
       0},
      {"installed newer than current",
       {{.version = "2.0"}},
       {record("synth", "2.1")},
       {"placeholder 2.1", "Synth-2.0-stable-macos-x86_64"},
       "Synth-2.0-stable-macos-x86_64",
       catalog::EntryState::NothingToDo,
       true,
       0},
      {"no offered release",
       {{.version = "3.0", .arch = "arm64"}},
       {record("synth", "1.0")},
       {"placeholder 1.0"},
       "placeholder 1.0",
       catalog::EntryState::NothingToDo,
       true,
       0},
      {"only a side copy",
       {{.version = "2.0"}},
       {record("synth", "1.0", true)},
       {"Synth-2.0-stable-macos-x86_64", "placeholder 1.0"},
       "Synth-2.0-stable-macos-x86_64",
       catalog::EntryState::Installable,
       false,
       1},
      {"only beta releases",
       {{.version = "1.0", .channel = "beta"}, {.version = "1.2", .channel = "beta"}},
       {},
       {"Synth-1.2-beta-macos-x86_64", "Synth-1.0-beta-macos-x86_64"},
       "Synth-1.2-beta-macos-x86_64",
       catalog::EntryState::Installable,
       false,
       0},
      {"stable preferred over a newer beta",
       {{.version = "1.3", .channel = "beta"}, {.version = "1.2"}},
       {},
       {"Synth-1.3-beta-macos-x86_64", "Synth-1.2-stable-macos-x86_64"},
       "Synth-1.2-stable-macos-x86_64",
       catalog::EntryState::Installable,
       false,
       0},
      {"newest stable cannot be downloaded",
       {{.version = "1.3", .url = ""}, {.version = "1.2", .channel = "beta"}},
       {},
       {"Synth-1.3-stable-macos-x86_64", "Synth-1.2-beta-macos-x86_64"},
       "Synth-1.2-beta-macos-x86_64",
       catalog::EntryState::Installable,
       false,
       0},
      {"side copies never change the state; the main copy is the first non-side record",
       {{.version = "2.0"}},
       {record("synth", "0.8", true), record("synth", "2.0"), record("synth", "1.5"), record("synth", "0.9", true)},
       {"Synth-2.0-stable-macos-x86_64", "placeholder 0.9", "placeholder 0.8"},
       "Synth-2.0-stable-macos-x86_64",
       catalog::EntryState::NothingToDo,
       true,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case builds one product, keyed "synth" by its card_id.
    const auto entries = build(c.releases, c.installed);
    ASSERT_EQ(entries.size(), 1u);
    const Entry& e = entries[0];
    EXPECT_EQ(e.key, "synth");
    EXPECT_EQ(ids(e.releases), c.releases_kept);
    EXPECT_EQ(ids({e.current}), std::vector<std::string>{c.current});
    EXPECT_EQ(e.title, e.current.title);
    EXPECT_EQ(e.state, c.state);
    EXPECT_EQ(e.installed.has_value(), c.has_installed);
    EXPECT_EQ(e.side_copies.size(), c.side_copies);
    EXPECT_FALSE(e.is_manager);
  }
}

// The placeholder takes version, build and channel from the record, its title from the record's
// name and its card_id from the key; id, url, platform and arch stay empty.
TEST(Catalog, PlaceholderCopiesTheRecord) {
  const auto entries = build({}, {record("gone", "1.4", false, "beta")});
  ASSERT_EQ(entries.size(), 1u);
  Release expected;
  expected.version = "1.4";
  expected.build = "b1.4";
  expected.title = "Installed gone";
  expected.card_id = "gone";
  expected.channel = "beta";
  EXPECT_EQ(entries[0].current, expected);
  EXPECT_EQ(entries[0].title, "Installed gone");
  EXPECT_EQ(entries[0].state, catalog::EntryState::NothingToDo);
}

// Side copies are listed newest first (0.3, 0.2, 0.1) whatever their record order.
TEST(Catalog, SideCopiesNewestFirstAndKeysInFirstSeenOrder) {
  const auto entries =
      build({{.version = "1.0", .title = "b", .card_id = "k1"}, {.version = "1.0", .title = "B", .card_id = "k2"}},
            {record("k2", "0.1", true), record("k2", "0.3", true), record("k2", "0.2", true)});
  ASSERT_EQ(entries.size(), 2u);
  // Equal lower-cased titles keep the order of first appearance.
  EXPECT_EQ(entries[0].key, "k1");
  EXPECT_EQ(entries[1].key, "k2");
  std::vector<std::string> versions;
  for (const auto& s : entries[1].side_copies) versions.push_back(s.version);
  EXPECT_EQ(versions, (std::vector<std::string>{"0.3", "0.2", "0.1"}));
}

// Titles are compared lower-cased, byte by byte, so "a" < "ab" < "beta" < "zeta" < "échos".
TEST(Catalog, SortsByUnicodeLowerCasedTitleBytes) {
  const auto entries = build({{.version = "1", .title = "zeta", .card_id = "z"},
                              {.version = "1", .title = "Échos", .card_id = "e"},
                              {.version = "1", .title = "AB", .card_id = "ab"},
                              {.version = "1", .title = "a", .card_id = "a"},
                              {.version = "1", .title = "Beta", .card_id = "b"}});
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.key);
  // "é" is bytes C3 A9, after every ASCII letter; a prefix comes first.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", "b", "z", "e"}));
}

// Choices are the newest release of each channel other than a reference channel. The reference is
// the channel of the kept release or placeholder at the installed version, not the record's own
// channel (case two), or current's channel when nothing is installed. A release whose version
// matches a side copy is skipped, and placeholders are never offered.
TEST(Catalog, ChannelChoices) {
  const struct {
    const char* name;
    std::vector<R> releases;
    std::vector<installed_app::InstalledApp> installed;
    std::vector<std::string> choices;
  } cases[] = {
      {"the newest of every other channel",
       {{.version = "1.3", .channel = "beta"},
        {.version = "1.2"},
        {.version = "1.1", .channel = "beta"},
        {.version = "1.0", .channel = "alpha"}},
       {record("synth", "1.2")},
       {"Synth-1.3-beta-macos-x86_64", "Synth-1.0-alpha-macos-x86_64"}},
      {"reference is the installed version's channel",
       {{.version = "1.3"}, {.version = "1.2", .channel = "beta"}, {.version = "1.1"}},
       {record("synth", "1.2", false, "stable")},
       {"Synth-1.3-stable-macos-x86_64"}},
      {"without an installed copy, current's channel; side copy versions skipped",
       {{.version = "1.4", .channel = "beta"}, {.version = "1.3", .channel = "beta"}, {.version = "1.2"}},
       {record("synth", "1.4", true)},
       {"Synth-1.3-beta-macos-x86_64"}},
      {"a placeholder gives the reference channel and is never offered",
       {{.version = "1.1", .channel = "beta"}, {.version = "1.0"}},
       {record("synth", "2.0", false, "beta"), record("synth", "0.5", true, "alpha")},
       {"Synth-1.0-stable-macos-x86_64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = build(c.releases, c.installed);
    ASSERT_EQ(entries.size(), 1u);
    std::vector<std::string> got;
    for (const Release* r : entries[0].channel_choices()) {
      // Each choice points into the entry's own releases vector, so it stays valid only while that
      // vector is unchanged.
      EXPECT_GE(r, entries[0].releases.data());
      EXPECT_LT(r, entries[0].releases.data() + entries[0].releases.size());
      got.push_back(r->id);
    }
    EXPECT_EQ(got, c.choices);
  }
}

TEST(ManagerEntry, EmptyCatalogueGetsExactlyTheOwnEntry) {
  // Built for the build's own platform and arch, an empty manifest yields no entries before mark.
  auto entries = build_entries_for({}, {}, config::kBuildPlatform, config::kBuildArch);
  EXPECT_TRUE(entries.empty());
  // mark adds the manager's own entry at version 1.0.5 on the stable channel, with nothing
  // installed.
  manager_entry::mark(entries);
  Release own;
  own.version = "1.0.5";
  own.title = "Ostrel Manager";
  own.channel = "stable";
  const Entry expected{.current = own,
                       .key = "ostrel-manager",
                       .title = "Ostrel Manager",
                       .releases = {own},
                       .side_copies = {},
                       .installed = std::nullopt,
                       .is_manager = true,
                       .state = catalog::EntryState::NothingToDo};
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], expected);
}

// The manager is found by its title in any case. Its state compares against version 1.0.5, not the
// installed record, so 1.0.6 is an update while 1.0.5 and 1.0.4 have nothing to do. mark clears
// installed and side copies and moves the entry to the front.
TEST(ManagerEntry, FoundByTitleInAnyCaseAndMovedFirst) {
  const struct {
    const char* title;
    const char* version;
    catalog::EntryState state;
  } cases[] = {
      {"OSTREL MANAGER", "1.0.6", catalog::EntryState::UpdateAvailable},
      {"ostrel manager", "1.0.5", catalog::EntryState::NothingToDo},
      {"Ostrel Manager", "1.0.4", catalog::EntryState::NothingToDo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + std::string(" ") + c.version);
    auto entries = build({{.version = "1.0", .title = "Alpha", .card_id = "alpha"},
                          {.version = c.version, .title = c.title, .card_id = "manager"}},
                         {record("manager", "1.0.0"), record("manager", "0.9", true)});
    manager_entry::mark(entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].is_manager);
    EXPECT_EQ(entries[0].key, "manager");
    EXPECT_EQ(entries[0].title, c.title);
    EXPECT_EQ(entries[0].state, c.state);
    EXPECT_FALSE(entries[0].installed);
    EXPECT_TRUE(entries[0].side_copies.empty());
    EXPECT_EQ(entries[0].releases.size(), 3u);  // the placeholders stay as built
    EXPECT_EQ(entries[1].key, "alpha");
    EXPECT_FALSE(entries[1].is_manager);
  }
}

// Only a whole-title match counts, so "Ostrel Manager Pro" stays an ordinary entry. The own entry
// goes first and the others keep their built order.
TEST(ManagerEntry, AppendedWhenAbsentAndOthersKeepTheirOrder) {
  auto entries = build({{.version = "1", .title = "A", .card_id = "a"},
                        {.version = "1", .title = "Ostrel Manager Pro", .card_id = "p"},
                        {.version = "1", .title = "Z", .card_id = "z"}});
  manager_entry::mark(entries);
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ostrel-manager", "a", "p", "z"}));
}

}  // namespace
}  // namespace ostrel
