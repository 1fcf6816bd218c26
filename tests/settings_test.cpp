/*
 * Tests where application data lives and how settings are read and saved. `load` falls back to
 * defaults whenever no usable file exists, while `load_saved` returns none when there is no
 * regular file to read. Members are read one by one with per-member fallbacks, and an older
 * "installDir" value fills both plugin folders. `save` writes compact, key-sorted JSON and reports
 * system failures as text. It refuses, without waiting, to write through a FIFO or link at the
 * settings path.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "data_dir.hpp"
#include "settings.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Defaults as saved byte for byte: compact, keys sorted, no folders, CLAP on, VST3 off, automatic
// VST3 on.
constexpr std::string_view kDefaultsJson =
    R"({"clap":{"dir":null,"enabled":true},"vst3":{"dir":null,"enabled":false},"vst3Auto":true})";

// Binary mode so test bytes such as a BOM or invalid UTF-8 reach the file unchanged.
void write_file(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A null folder is none.
settings::Settings make(const char* clap_dir, bool clap_on, const char* vst3_dir, bool vst3_on, bool automatic) {
  // A null folder leaves `dir` unset, as in the defaults.
  settings::Settings s;
  if (clap_dir) s.clap.dir = fs::path(clap_dir);
  s.clap.enabled = clap_on;
  if (vst3_dir) s.vst3.dir = fs::path(vst3_dir);
  s.vst3.enabled = vst3_on;
  s.vst3_auto = automatic;
  return s;
}

TEST(DataDir, UnderHomeOrTheUserDatabase) {
  {
    testing::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(data_dir::application_data_dir().value(),
              fs::path("/home/someone/Library/Application Support/ostrel-updater"));
  }
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const fs::path expected = fs::path(entry->pw_dir) / "Library/Application Support/ostrel-updater";
  // Both an empty HOME and an unset HOME fall back to the home folder in the user database.
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    testing::ScopedEnv home("HOME", value);
    EXPECT_EQ(data_dir::application_data_dir().value(), expected);
  }
  // OSTREL_MANAGER_HOME does not move the data folder; HOME still decides.
  testing::ScopedEnv manager_home("OSTREL_MANAGER_HOME", "/elsewhere");
  testing::ScopedEnv home("HOME", "/h");
  EXPECT_EQ(data_dir::application_data_dir().value(), fs::path("/h/Library/Application Support/ostrel-updater"));
}

TEST(Settings, SavesTheDefaultsByteForByte) {
  TempDir dir;
  // Neither folder exists yet, so `save` must create them.
  const fs::path data = dir.path() / "a" / "b";
  ASSERT_TRUE(settings::save(data, settings::Settings{}).has_value());
  EXPECT_EQ(read_file(data / "settings.json"), kDefaultsJson);
  EXPECT_EQ(settings::load_saved(data), settings::Settings{});
}

TEST(Settings, ReadsMemberByMemberWithFallbacks) {
  const settings::Settings defaults;
  // A readable object is taken member by member, so a bad or unknown member falls back alone. Any
  // file that is not a strict JSON object (empty, trailing text, BOM, comment, invalid UTF-8,
  // array) gives the defaults.
  const struct {
    std::string_view name;
    std::string_view json;
    settings::Settings expected;
  } cases[] = {
      {"full", R"({"clap":{"dir":"/c","enabled":false},"vst3":{"dir":"/v","enabled":true},"vst3Auto":false})",
       make("/c", false, "/v", true, false)},
      {"legacy only", R"({"installDir":"/old place"})", make("/old place", true, "/old place", false, true)},
      {"empty dir takes legacy", R"({"installDir":"/old","clap":{"dir":"","enabled":true}})",
       make("/old", true, "/old", false, true)},
      {"null dir takes legacy", R"({"installDir":"/old","vst3":{"dir":null}})",
       make("/old", true, "/old", false, true)},
      {"empty legacy is none", R"({"installDir":"","clap":{"dir":""}})", defaults},
      {"dir kept untrimmed", R"({"clap":{"dir":" rel/dir "}})", make(" rel/dir ", true, nullptr, false, true)},
      {"wrong types", R"({"vst3":{"enabled":"yes","dir":5},"vst3Auto":1,"clap":[],"installDir":7})", defaults},
      {"unknown members", R"({"theme":"dark","clap":{"enabled":false,"x":1}})",
       make(nullptr, false, nullptr, false, true)},
      {"top-level array", R"([{"vst3Auto":false}])", defaults},
      {"empty file", "", defaults},
      {"trailing text", R"({"vst3Auto":false} x)", defaults},
      {"not UTF-8", "{\"clap\":{\"dir\":\"\xff\"},\"vst3Auto\":false}", defaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"vst3Auto\":false}", defaults},
      {"comment", "{\"vst3Auto\":false /* no */}", defaults},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / "settings.json", c.json);
    EXPECT_EQ(settings::load(dir.path()), c.expected);
    // When the file exists, `load_saved` yields the same values as `load`, wrapped in an optional.
    EXPECT_EQ(settings::load_saved(dir.path()), c.expected);
  }
}

TEST(Settings, LegacyFolderIsWrittenIntoBothFormatsAndNeverAgainAsItself) {
  TempDir dir;
  write_file(dir.path() / "settings.json", R"({"installDir":"/Plug-Ins"})");
  // After a load and save, the legacy folder survives only as the two plugin folders, and
  // "installDir" is not written again.
  ASSERT_TRUE(settings::save(dir.path(), settings::load(dir.path())).has_value());
  EXPECT_EQ(
      read_file(dir.path() / "settings.json"),
      R"({"clap":{"dir":"/Plug-Ins","enabled":true},"vst3":{"dir":"/Plug-Ins","enabled":false},"vst3Auto":true})");
}

TEST(Settings, NothingRegularToReadGivesNoneAndTheDefaults) {
  TempDir dir;
  // `load_saved` reports that nothing is there, while `load` gives the defaults even when the data
  // folder itself is missing.
  EXPECT_EQ(settings::load_saved(dir.path()), std::nullopt);
  EXPECT_EQ(settings::load(dir.path() / "missing"), settings::Settings{});

  // A directory named "settings.json" is not regular, so it reads as absent.
  fs::create_directory(dir.path() / "settings.json");
  EXPECT_EQ(settings::load_saved(dir.path()), std::nullopt);
  EXPECT_EQ(settings::load(dir.path()), settings::Settings{});
  fs::remove(dir.path() / "settings.json");

  // A FIFO in its place is read as nothing rather than waited on.
  ASSERT_EQ(::mkfifo((dir.path() / "settings.json").c_str(), 0600), 0);
  EXPECT_EQ(settings::load(dir.path()), settings::Settings{});
}

TEST(Settings, SaveReportsTheSystemsFailure) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  // The data path runs through a regular file, so creating it fails, and the error text includes
  // the system's "os error" form.
  auto saved = settings::save(dir.path() / "file" / "data", settings::Settings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
  fs::create_directory(dir.path() / "data");
  fs::create_directory(dir.path() / "data" / "settings.json");
  saved = settings::save(dir.path() / "data", settings::Settings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("Is a directory"), std::string::npos) << saved.error();
}

// Only a regular "settings.json" is written: a FIFO (read or not) or a link
// in its place is a failure, returned at once and writing nothing.
TEST(Settings, SaveWritesOnlyARegularFileAndNeverWaits) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  const fs::path elsewhere = dir.path() / "elsewhere";
  enum class Plant { Fifo, FifoWithReader, Link };
  for (const Plant plant : {Plant::Fifo, Plant::FifoWithReader, Plant::Link}) {
    SCOPED_TRACE(static_cast<int>(plant));
    fs::remove(file);
    int reader = -1;
    if (plant == Plant::Link) {
      write_file(elsewhere, "untouched");
      fs::create_symlink(elsewhere, file);
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      // With a non-blocking reader open, opening the FIFO for writing would not block, so only
      // `save`'s own check can stop it writing.
      if (plant == Plant::FifoWithReader) reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    // Run on another thread so a `save` stuck opening the FIFO shows up as a timeout rather than a
    // hung test.
    auto saving = std::async(std::launch::async, [&] { return settings::save(dir.path(), settings::Settings{}); });
    if (saving.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let the stuck open through so the test can end.
      const int unblock = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      (void)saving.wait();
      ::close(unblock);
      ADD_FAILURE() << "save waited on the FIFO";
    } else {
      EXPECT_FALSE(saving.get().has_value());
    }
    if (reader >= 0) {
      char byte;
      // 0 or -1 (nothing available) means no bytes reached the FIFO.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "bytes went into the FIFO";
      ::close(reader);
    }
    if (plant == Plant::Link) {
      // The link's destination keeps its text, so `save` did not write through the link.
      EXPECT_EQ(read_file(elsewhere), "untouched");
    }
  }
}

}  // namespace
}  // namespace ostrel
