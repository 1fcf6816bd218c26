/*
 * Tests the registry of installed apps kept as installed.json in the data folder, and the install
 * receipt last-install.json that embeds it. Records are saved as an exact JSON text and read back
 * equal. Reading tolerates extra keys and defaults optional fields, but refuses anything else
 * without changing files. receipts::save reads the registry on disk, so a broken registry also
 * blocks the receipt. A path that is not UTF-8 is refused before any file changes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "receipts.hpp"
#include "registry.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::put_file;

// The message expected for any record missing a required field or holding one of the wrong type.
constexpr const char* kInvalidRecord =
    "Invalid installation record; preserve installed.json and repair it before continuing.";

// The first record sets every field, with one placed item that has a backup and one that has none.
// The second leaves the rest at defaults, which kTwoRecordsText shows as channel "stable", an
// empty build and a null previousVersion.
std::vector<installed_app::InstalledApp> two_records() {
  return {
      {.key = "ostrel-reverb",
       .name = "Ostrel Reverb",
       .version = "1.2.0",
       .channel = "beta",
       .build = "42",
       .placed = {{"/p/CLAP/Reverb.clap", fs::path("/p/CLAP/Reverb.clap.ostrel-backup-17")},
                  {"/p/VST3/Reverb.vst3", std::nullopt}},
       .previousVersion = "1.1.0",
       .side = false},
      {.key = "ostrel-delay", .name = "Delay", .version = "2.0", .side = true},
  };
}

// Keys are written in alphabetical order with no spaces, and an absent backup or previousVersion
// is written as null.
constexpr const char* kTwoRecordsText =
    R"([{"build":"42","channel":"beta","key":"ostrel-reverb","name":"Ostrel Reverb","placed":)"
    R"([{"backup":"/p/CLAP/Reverb.clap.ostrel-backup-17","installed":"/p/CLAP/Reverb.clap"},)"
    R"({"backup":null,"installed":"/p/VST3/Reverb.vst3"}],"previousVersion":"1.1.0","side":false,"version":"1.2.0"},)"
    R"({"build":"","channel":"stable","key":"ostrel-delay","name":"Delay","placed":[],"previousVersion":null,)"
    R"("side":true,"version":"2.0"}])";

TEST(Registry, SavesTheExactTextAndReadsItBack) {
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "Library" / "ostrel-updater";
  ASSERT_TRUE(registry::save(data, two_records()));
  EXPECT_EQ(file_text(data / "installed.json"), kTwoRecordsText);
  EXPECT_EQ(registry::load_checked(data), two_records());
  // Only installed.json remains in the data folder, so save leaves nothing else behind there.
  EXPECT_EQ(testing::tree(data).size(), 1u);
}

// Whitespace around the array is allowed and unknown keys are ignored. channel, side,
// previousVersion and build may be missing or of the wrong type, and then read as their defaults.
// A placed item without backup gets none.
TEST(Registry, ReadingRules) {
  const installed_app::InstalledApp plain{.key = "k", .name = "n", .version = "1"};
  auto with = [&](auto change) {
    installed_app::InstalledApp app = plain;
    change(app);
    return std::vector<installed_app::InstalledApp>{app};
  };
  const struct {
    const char* text;
    std::vector<installed_app::InstalledApp> records;
  } valid[] = {
      {"[]", {}},
      {" \n[ ]\t\r\n", {}},
      {R"([{"key":"k","name":"n","version":"1","placed":[]}])", {plain}},
      {R"([{"key":"k","name":"n","version":"1","placed":[],"channel":7,"side":"true","previousVersion":3}])", {plain}},
      {R"([{"key":"k","name":"n","version":"1","placed":[],"build":null,"extra":{"x":1}}])", {plain}},
      {R"([{"key":"k","name":"n","version":"1","placed":[{"installed":"/a","backup":null},{"installed":"/b"}]}])",
       with([](installed_app::InstalledApp& a) {
         a.placed = {{"/a", std::nullopt}, {"/b", std::nullopt}};
       })},
      {R"([{"key":"k","name":"n","version":"1","placed":[],"side":true,"channel":"alpha","build":"7"}])",
       with([](installed_app::InstalledApp& a) {
         a.side = true;
         a.channel = "alpha";
         a.build = "7";
       })},
  };
  testing::TempDir tmp;
  for (const auto& c : valid) {
    SCOPED_TRACE(c.text);
    put_file(tmp.path() / "installed.json", c.text);
    EXPECT_EQ(registry::load_checked(tmp.path()), c.records);
  }
  // A missing file reads as an empty registry rather than an error.
  fs::remove(tmp.path() / "installed.json");
  EXPECT_EQ(registry::load_checked(tmp.path()), std::vector<installed_app::InstalledApp>{});
}

// A record needs key, name, version and a placed array whose items each have a string installed
// and a string or null backup. An empty file, a non-array, trailing text or invalid UTF-8 fail in
// the JSON reader, whose text appears in the message, and the error code stays empty.
TEST(Registry, RefusesUnreadableFilesWithoutTouchingThem) {
  const struct {
    const char* text;
    const char* message;  // a whole message, or a part of the JSON reader's text
  } cases[] = {
      {"", "end of input"},
      {"  \n", "end of input"},
      {"{}", "invalid type: object, expected an array"},
      {"[] x", "expected end of input"},
      {"[1]", kInvalidRecord},
      {R"([{"key":"k","name":"n","version":"1"}])", kInvalidRecord},
      {R"([{"key":"k","name":"n","version":"1","placed":null}])", kInvalidRecord},
      {R"([{"key":"k","name":"n","version":"1","placed":{}}])", kInvalidRecord},
      {R"([{"name":"n","version":"1","placed":[]}])", kInvalidRecord},
      {R"([{"key":"k","name":2,"version":"1","placed":[]}])", kInvalidRecord},
      {R"([{"key":"k","name":"n","version":"1","placed":[{"installed":"/a","backup":5}]}])", kInvalidRecord},
      {R"([{"key":"k","name":"n","version":"1","placed":[{"backup":"/a"}]}])", kInvalidRecord},
      {R"([{"key":"k","name":"n","version":"1","placed":["/a"]}])", kInvalidRecord},
      {R"([{"key":"k","name":"n","version":"1","placed":[]},{}])", kInvalidRecord},
      {"[\"\xff\"]", "UTF-8"},
  };
  testing::TempDir tmp;
  // A receipt file is present so the checks below show that a refused receipt save leaves it as it
  // was.
  put_file(tmp.path() / "last-install.json", "receipt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put_file(tmp.path() / "installed.json", c.text);
    const auto before = testing::tree(tmp.path());
    auto loaded = registry::load_checked(tmp.path());
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().message, ::testing::HasSubstr(c.message));
    EXPECT_EQ(loaded.error().code, "");
    // The receipt embeds the registry, so it cannot be written either.
    auto receipt = receipts::save(tmp.path(), {});
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().message, loaded.error().message);
    // The whole tree, receipt included, is unchanged after both refusals.
    EXPECT_EQ(testing::tree(tmp.path()), before);
  }
}

// The receipt lists the new placements and embeds the registry text exactly as saved, under
// previousRegistry, with schema 1.
TEST(Receipts, RecordsWhatWasPlacedAndTheRegistryOnDisk) {
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  ASSERT_TRUE(registry::save(data, two_records()));
  const std::vector<installed_app::Placed> placed = {
      {"/p/CLAP/New.clap", std::nullopt}, {"/p/VST3/New.vst3", fs::path("/p/VST3/New.vst3.ostrel-backup-9")}};
  ASSERT_TRUE(receipts::save(data, placed));
  EXPECT_EQ(file_text(data / "last-install.json"),
            std::string(R"({"placed":[{"backup":null,"installed":"/p/CLAP/New.clap"},)"
                        R"({"backup":"/p/VST3/New.vst3.ostrel-backup-9","installed":"/p/VST3/New.vst3"}],)"
                        R"("previousRegistry":)") +
                kTwoRecordsText + R"(,"schema":1})");
  // Without a registry, and into a data folder that does not exist yet.
  const fs::path fresh = tmp.path() / "fresh" / "data";
  // With no installed.json the previous registry is an empty array, and save creates the missing
  // data folders.
  ASSERT_TRUE(receipts::save(fresh, {}));
  EXPECT_EQ(file_text(fresh / "last-install.json"), R"({"placed":[],"previousRegistry":[],"schema":1})");
}

// The placed path holds a byte that is not valid UTF-8. save fails, and the existing file still
// holds [].
TEST(Registry, RefusesToWriteAPathThatIsNotUtf8) {
  testing::TempDir tmp;
  put_file(tmp.path() / "installed.json", "[]");
  auto saved = registry::save(tmp.path(), {{.key = "k", .name = "n", .version = "1", .placed = {{"/p/\xff", {}}}}});
  EXPECT_FALSE(saved);
  EXPECT_EQ(file_text(tmp.path() / "installed.json"), "[]");
}

}  // namespace
}  // namespace ostrel
