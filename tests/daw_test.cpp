/*
 * Tests DAW detection: reading version numbers out of free text, normalising names and Exec lines,
 * taking versions from folder names and property lists, and walking folders for bundles, desktop
 * entries and plain files. Scan results follow a table of known DAWs, each flagged by whether
 * every copy found passes that app's version rule. Hostile inputs must not hang or exhaust the
 * walk; deeply nested lists run in a forked child with a capped address space, a fixed thread
 * stack and a pipe for its report.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "daw.hpp"
#include "daw/metadata.hpp"
#include "platform/plist.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using daw::Evidence;
using daw::FoundApp;
using daw::parse::Version;
using testing::TempDir;

// The version goes in verbatim, so callers can pass text no parser accepts, such as "unknown" or
// "beta"; CFBundleName is written only when name is non-empty.
std::string xml_plist(std::string_view version, std::string_view name = "") {
  std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
)";
  if (!name.empty()) text += "  <key>CFBundleName</key>\n  <string>" + std::string(name) + "</string>\n";
  text += "  <key>CFBundleShortVersionString</key>\n  <string>" + std::string(version) + "</string>\n";
  text += "</dict>\n</plist>\n";
  return text;
}

// {"CFBundleName": "Bitwig Studio", "CFBundleShortVersionString": "5.1"} in the binary format.
const std::string kBinaryPlist(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5c\x43\x46\x42\x75\x6e\x64\x6c\x65\x4e\x61\x6d\x65\x5f"
    "\x10\x1a\x43\x46\x42\x75\x6e\x64\x6c\x65\x53\x68\x6f\x72\x74\x56\x65\x72\x73\x69\x6f\x6e\x53\x74\x72\x69\x6e"
    "\x67\x5d\x42\x69\x74\x77\x69\x67\x20\x53\x74\x75\x64\x69\x6f\x53\x35\x2e\x31\x08\x0d\x1a\x37\x45\x00\x00\x00"
    "\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x49",
    110);

// Object references and offsets of a binary property list, big-endian.
std::string big_endian(std::uint64_t value, unsigned size) {
  std::string out(size, '\0');
  // Writes from the last byte backwards, taking the low 8 bits and shifting right each step:
  // big_endian(0x0102, 4) gives 00 00 01 02, and bits beyond size bytes are dropped.
  for (unsigned i = size; i-- > 0; value >>= 8) out[i] = static_cast<char>(value & 0xFF);
  return out;
}

// {"CFBundleShortVersionString": "7.0", "Nested": arrays} in the binary
// format: `levels` arrays, each holding the next one `copies` times.
std::string nested_binary_plist(std::size_t levels, unsigned copies) {
  // Four fixed objects plus one array per level; past 255 objects references widen from one byte
  // to four, so 64 levels give 68 objects with 1-byte references and 90,000 levels give 90,004
  // with 4-byte ones.
  const std::size_t count = 4 + levels;
  const unsigned ref_size = count < 256 ? 1 : 4;
  auto ref = [&](std::size_t index) { return big_endian(index, ref_size); };
  // Object 0 is the top dictionary, referring to its keys at indices 1 and 2 and their values at 3
  // and 4; the arrays start at index 4, so the first array is the Nested value.
  std::vector<std::string> objects = {
      "\xD2" + ref(1) + ref(2) + ref(3) + ref(4),
      std::string("\x5F\x10\x1A") + "CFBundleShortVersionString",
      "\x56Nested",
      "\x53"
      "7.0",
  };
  for (std::size_t level = 0; level < levels; ++level) {
    const bool last = level + 1 == levels;
    // Every array but the last holds copies references to the next one, its count in the marker,
    // and the last is empty; with copies 2 the innermost of 40 levels is named 2^39 times along
    // distinct paths.
    std::string array(1, static_cast<char>(last ? 0xA0 : 0xA0 + copies));
    for (unsigned i = 0; !last && i < copies; ++i) array += ref(4 + level + 1);
    objects.push_back(std::move(array));
  }
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const std::uint64_t table = out.size();
  for (const auto offset : offsets) out += big_endian(offset, 4);
  // The trailer: six unused bytes, the offset width (4) and the reference width, then the object
  // count, the top object's index (0) and the offset table's position, each as 8 big-endian bytes.
  out += std::string(6, '\0') + static_cast<char>(4) + static_cast<char>(ref_size);
  return out + big_endian(count, 8) + big_endian(0, 8) + big_endian(table, 8);
}

// The same in XML, the version readable as text too.
std::string nested_xml_plist(std::size_t levels) {
  // All levels are opened and then closed, so the document stays well-formed at any depth and only
  // its nesting can make a reader refuse it.
  std::string text =
      "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleShortVersionString</key><string>7.0</string><key>Nested</key>";
  for (std::size_t i = 0; i < levels; ++i) text += "<array>";
  for (std::size_t i = 0; i < levels; ++i) text += "</array>";
  return text + "</dict></plist>\n";
}

// A dictionary whose last value is `opening` followed by `levels` nested
// arrays, closed when `closing` is not empty.
std::string deep_behind(std::string_view opening, std::size_t levels, std::string_view closing) {
  std::string text = "<plist><dict><key>CFBundleShortVersionString</key><string>7.0</string><key>k</key>";
  text += opening;
  for (std::size_t i = 0; i < levels; ++i) text += "<array>";
  if (closing.empty()) return text;
  for (std::size_t i = 0; i < levels; ++i) text += "</array>";
  return text + std::string(closing);
}

struct Walked {
  bool ended = false;    // the walk returned, in a child that exited normally
  std::string versions;  // "name=major.minor " for each app found
  long grown_kib = 0;    // the child's peak memory growth during the walk
};

// Runs the walk in a child, on a thread with a 2 MiB stack, so a crash or a runaway allocation ends the
// child, not the tests; a child that runs on is killed after a minute.
Walked walk_in_child(const fs::path& root) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
#ifndef __SANITIZE_ADDRESS__
    // Room for 256 MiB more, so a runaway reader shows as growth without
    // taking the machine's memory.
    long pages = 0;
    // The first field of /proc/self/statm is the virtual size in pages; if it cannot be read,
    // pages stays 0 and no limit is set. The block is left out under AddressSanitizer, whose
    // shadow memory reserves far more address space.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // For example 50,000 pages of 4,096 bytes, about 195 MiB, give a soft and hard cap near 451
    // MiB.
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256UL << 20);
    const rlimit cap{room, room};
    if (pages > 0) ::setrlimit(RLIMIT_AS, &cap);
#endif
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    // On the stack the C library gives a thread when "ulimit -s" is unlimited.
    struct Walk {
      fs::path root;
      std::vector<FoundApp> apps;
    } walk{root, {}};
    // The thread's stack is set to 2 << 20 bytes, 2 MiB, whatever the shell's stack limit, so a
    // reader recursing too deeply overflows it and ends the child.
    pthread_attr_t attr;
    pthread_t thread;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, 2 << 20);
    const auto body = [](void* raw) -> void* {
      auto* w = static_cast<Walk*>(raw);
      w->apps = daw::find_apps_in({w->root});
      return nullptr;
    };
    if (::pthread_create(&thread, &attr, body, &walk) != 0 || ::pthread_join(thread, nullptr) != 0) ::_exit(2);
    ::getrusage(RUSAGE_SELF, &after);
    const auto& apps = walk.apps;
    std::string report = std::to_string(after.ru_maxrss - before.ru_maxrss) + "\n";
    // Each app adds "name=major.minor " or, with no version, "name= ", the form the bound tests
    // compare, such as "REAPER=7.0 ".
    for (const auto& app : apps) {
      report += app.name + "=" +
                (app.version ? std::to_string(app.version->major) + "." + std::to_string(app.version->minor) : "") +
                " ";
    }
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  for (;;) {
    // Each wait allows 60 seconds for more output; silence that long kills the child, and
    // otherwise the loop ends on end of file once the child exits and its write end closes.
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) {
      testing::signal_process(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Walked walked;
  // A killed, crashing or status-2 child leaves ended false and any partial report unread.
  walked.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (const auto lf = report.find('\n'); walked.ended && lf != std::string::npos) {
    walked.grown_kib = std::stol(report.substr(0, lf));
    walked.versions = report.substr(lf + 1);
  }
  return walked;
}

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void bundle(const fs::path& root, const std::string& name, std::string_view info_plist) {
  write_file(root / name / "Contents" / "Info.plist", info_plist);
}

TEST(DawVersion, ReadsTheFirstNumberPastArchitectureTokens) {
  // Architecture words such as x86_64, arm64, win64, x64 and 64-bit are passed over, also when
  // joined by a hyphen or underscore; 2024 reads as 24 but 1999 stays whole; only three parts are
  // kept; a part beyond 32 bits refuses the whole text, even with a later 2.0.
  const struct {
    std::string_view text;
    std::optional<Version> version;
  } cases[] = {
      {"Bitwig Studio 5.1", Version{5, 1, 0}},
      {"REAPER 7.09 arm64", Version{7, 9, 0}},
      {"FL Studio 2024", Version{24, 0, 0}},
      {"2024.0.5", Version{24, 0, 5}},
      {"x86_64", std::nullopt},
      {"Live 12 Suite", Version{12, 0, 0}},
      {"Tool x2 3.0", Version{3, 0, 0}},
      {"Tool X64 2.1", Version{2, 1, 0}},
      {"arm64ec 1.2", Version{1, 2, 0}},
      {"ARM64-1.4", Version{1, 4, 0}},
      {"win64_3.1", Version{3, 1, 0}},
      {"64-bit 32bit i686 x64 9", Version{9, 0, 0}},
      {"x86_64a 5", Version{64, 0, 0}},  // "x86_64" is no token here, "x86" is
      {"Zrythm 1.0.0-beta.4", Version{1, 0, 0}},
      {"1.2.3.4", Version{1, 2, 3}},
      {"5. and 5.x", Version{5, 0, 0}},
      {"v10", Version{10, 0, 0}},
      {"Tool 1999", Version{1999, 0, 0}},
      {"4294967295.4294967295", Version{4294965295u, 4294967295u, 0}},
      {"4294967296", std::nullopt},
      {"1.4294967296 2.0", std::nullopt},
      {"no digits", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(daw::parse::version(c.text), c.version);
  }
}

TEST(DawNames, NormaliseExecAndFolderVersions) {
  // Lower-cases, non-ASCII letters included, and drops spaces, hyphens, underscores and dots.
  EXPECT_EQ(daw::normalize_name("Studio One 6"), "studioone6");
  EXPECT_EQ(daw::normalize_name("N-Track_Studio.9"), "ntrackstudio9");
  EXPECT_EQ(daw::normalize_name("ÄBLETON Live"), "äbletonlive");

  // Exec lines give their first word: double quotes group words and vanish even mid-word, a stray
  // quote is dropped, a lone field code leaves nothing, and a leading space leaves nothing. No
  // wrapper such as env is looked through.
  const struct {
    std::string_view command;
    std::string_view program;
  } execs[] = {
      {"/opt/bitwig-studio/bitwig-studio %U", "/opt/bitwig-studio/bitwig-studio"},
      {R"("/opt/My DAW/run" %f)", "/opt/My DAW/run"},
      {R"("a b"c d)", "a bc"},
      {R"(tool")", "tool"},
      {"%U", ""},
      {"env FOO=1 reaper", "env"},
      {"foo\u00A0bar", "foo"},  // no-break space is white space
      {" leading", ""},
  };
  for (const auto& c : execs) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(daw::exec_program(c.command), c.program);
  }

  // A version comes from the parent folder only when its name is the program's name plus a
  // version; a bare name has no folder to read.
  EXPECT_EQ(daw::folder_version("/opt/bitwig-studio-5.1/bitwig-studio", "bitwig-studio"), (Version{5, 1, 0}));
  EXPECT_EQ(daw::folder_version("/opt/bitwig-studio-5.1/bitwig-studio", "launcher"), std::nullopt);
  EXPECT_EQ(daw::folder_version("/opt/tools-5.1/bitwig-studio", "bitwig-studio"), std::nullopt);
  EXPECT_EQ(daw::folder_version("bitwig-studio", "bitwig-studio"), std::nullopt);

  // Surrounding white space is trimmed; an unclosed string or another key yields nothing.
  EXPECT_EQ(daw::metadata::plist_string("<key>K</key> <string> 1.2 </string>", "K"), "1.2");
  EXPECT_EQ(daw::metadata::plist_string("<key>K</key><string>1.2", "K"), std::nullopt);
  EXPECT_EQ(daw::metadata::plist_string("<key>J</key><string>1.2</string>", "K"), std::nullopt);
}

TEST(DawScan, MatchesTheKnownTableInItsOrder) {
  // The flag is false when any copy's version is unreadable or below the minimum, or for an app
  // such as Ableton Live listed without one; Carla takes any version. A known key may sit inside a
  // bundle's stem, and output follows the table, not the folder.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> bundles;  // bundle name, short version
    std::vector<Evidence> expected;
  } cases[] = {
      {"nothing", {}, {}},
      {"REAPER below 6.71", {{"REAPER.app", "6.70"}}, {{"REAPER", false}}},
      {"REAPER 7", {{"REAPER.app", "7.0"}}, {{"REAPER", true}}},
      {"REAPER without a readable version", {{"REAPER.app", "unknown"}}, {{"REAPER", false}}},
      {"one copy without a readable version",
       {{"REAPER.app", "7.0"}, {"REAPER copy.app", "beta"}},
       {{"REAPER", false}}},
      {"every copy must reach the minimum",
       {{"Bitwig Studio.app", "5.1"}, {"Bitwig Studio 4.app", "4.2"}},
       {{"Bitwig Studio", false}}},
      {"no minimum", {{"Ableton Live 12 Suite.app", "12.0.1"}}, {{"Ableton Live", false}}},
      {"key inside the stem", {{"Studio One 6.app", "6.5"}}, {{"Studio One", false}}},
      {"year versions", {{"FL Studio 2024.app", "24.1.2"}}, {{"FL Studio", true}}},
      {"year versions below", {{"FL Studio 2024.app", "2024.0.5"}}, {{"FL Studio", false}}},
      {"every version", {{"Carla.app", "garbage"}}, {{"Carla", true}}},
      {"table order",
       {{"Zrythm.app", "1.0"}, {"REAPER.app", "7.1"}, {"Ostrelaudio.app", "1.0"}},
       {{"Ostrelaudio", true}, {"REAPER", true}, {"Zrythm", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, version] : c.bundles) bundle(dir.path(), name, xml_plist(version));
    EXPECT_EQ(daw::scan_in({dir.path() / "missing", dir.path()}), c.expected);
  }
}

TEST(DawScan, ReadsBinaryAndDamagedPropertyLists) {
  TempDir dir;
  bundle(dir.path(), "Bitwig Studio.app", kBinaryPlist);
  // Cutting the text before </dict> makes the dictionary reader fail, so REAPER and 7.2 can come
  // only from a plain text search.
  std::string damaged = xml_plist("7.2", "REAPER");
  damaged.resize(damaged.find("</dict>"));
  bundle(dir.path(), "Reaper64.app", damaged);
  ASSERT_EQ(plist::read_dictionary(damaged).error(),
            plist::Unread::NotADictionary);  // only the text fallback can read it
  bundle(dir.path(), "Renamed.app", xml_plist("3.1", "Carla"));
  // Its version comes from the list's 2.5 rather than the 1.0 in its name.
  write_file(dir.path() / "Loose 1.0.app", xml_plist("2.5"));  // a file, read as the property list itself

  auto apps = daw::find_apps_in({dir.path()});
  std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const std::vector<FoundApp> expected = {
      {"Bitwig Studio", Version{5, 1, 0}},  // the name inside a binary list is not searched as text
      {"Carla", Version{3, 1, 0}},         {"Loose 1.0", Version{2, 5, 0}}, {"REAPER", Version{7, 2, 0}},
      {"Reaper64", Version{7, 2, 0}},      {"Renamed", Version{3, 1, 0}},
  };
  EXPECT_EQ(apps, expected);
}

TEST(DawScan, ReadsDesktopEntries) {
  TempDir dir;
  // Only the [Desktop Entry] section counts: CRLF endings work, a commented Name and one with
  // spaces around the key are ignored, the value is trimmed, and the action's Zrythm is not
  // reported. The program's own name is reported too, versioned from its folder.
  write_file(dir.path() / "bitwig.desktop",
             "[Desktop Entry]\r\nType=Application\r\n# Name=Commented\r\nName = ignored\r\n"
             "Name=  Bitwig Studio  \r\nExec=/opt/bitwig-studio-5.1/bitwig-studio %U\r\n"
             "[Desktop Action new]\r\nName=Zrythm\r\nExec=/opt/zrythm-1.0/zrythm\r\n");
  // Without a Name this entry is reported by its program, reaper, versioned from the "REAPER 7.1"
  // folder; the subfolder itself appears as tools.
  write_file(dir.path() / "tools" / "reaper.desktop",
             "[Desktop Action x]\nExec=/elsewhere/carla\n[Desktop Entry]\nExec=\"/opt/REAPER 7.1/reaper\" %F\n");
  std::string long_entry = "[Desktop Entry]\n";
  for (int i = 0; i < 255; ++i) long_entry += "Comment=padding\n";
  long_entry += "Name=Ardour 8\n";  // line 257: not read
  write_file(dir.path() / "long.desktop", long_entry);
  // Qtractor, though on only the second line of this file of over 256 KiB, is not found.
  write_file(dir.path() / "big.desktop", "[Desktop Entry]\nName=Qtractor\n" + std::string(256 * 1024, '#'));
  write_file(dir.path() / "launcher.desktop", "[Desktop Entry]\nName=Launcher\nExec=%u\n");

  auto apps = daw::find_apps_in({dir.path()});
  std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const std::vector<FoundApp> expected = {
      {"Bitwig Studio", Version{5, 1, 0}}, {"Launcher", std::nullopt}, {"bitwig-studio", Version{5, 1, 0}},
      {"reaper", Version{7, 1, 0}},        {"tools", std::nullopt},
  };
  EXPECT_EQ(apps, expected);
}

TEST(DawScan, KeepsToTheDepthAndEntryLimits) {
  TempDir dir;
  const fs::path deep = dir.path() / "a" / "b" / "c";
  write_file(deep / "Zrythm 1.0", "");
  write_file(deep / "d" / "Carla 2", "");
  write_file(dir.path() / "Suite.app" / "Contents" / "Qtractor", "");
  write_file(dir.path() / "Bitwig Studio 5.2" / "Bitwig Studio", "");
  auto apps = daw::find_apps_in({dir.path()});
  std::vector<std::string> names;
  for (const auto& app : apps) names.push_back(app.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Bitwig Studio", "Bitwig Studio 5.2", "Suite", "Zrythm 1.0", "a", "b", "c",
                                             "d"}));
  // A file inside a DAW's folder lends the folder's version.
  EXPECT_NE(std::find(apps.begin(), apps.end(), FoundApp{"Bitwig Studio", Version{5, 2, 0}}), apps.end());

  TempDir crowded, second;
  // 4,200 entries in one root give exactly 4,096 results, and LMMS from the second root still
  // follows.
  for (int i = 0; i < 4200; ++i) write_file(crowded.path() / ("entry " + std::to_string(i)), "");
  write_file(second.path() / "LMMS", "");
  const auto many = daw::find_apps_in({crowded.path(), second.path()});
  ASSERT_EQ(many.size(), 4097u);
  EXPECT_EQ(many.back().name, "LMMS");  // each root has its own budget
}

TEST(DawScan, AFifoInPlaceOfAFileReturnsPromptly) {
  TempDir dir;
  const fs::path plist = dir.path() / "REAPER.app" / "Contents" / "Info.plist";
  fs::create_directories(plist.parent_path());
  const fs::path entry = dir.path() / "carla.desktop";
  // FIFOs take the place of the list and the entry, so any open or read that waits for a writer
  // would block the walk.
  ASSERT_EQ(::mkfifo(plist.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
  auto walk = std::async(std::launch::async, [&] { return daw::find_apps_in({dir.path()}); });
  if (walk.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let a blocked reader go so the test can end.
    for (const auto& fifo : {plist, entry}) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "detection waited on a FIFO";
  }
  EXPECT_EQ(walk.get(), (std::vector<FoundApp>{{"REAPER", std::nullopt}}));
}

TEST(DawScan, PropertyListsAreReadWithinBounds) {
  const struct {
    std::string name;
    std::string info_plist;
    std::string versions;
  } cases[] = {
      {"a shallow binary list", nested_binary_plist(10, 1), "REAPER=7.0 "},
      {"shared references well within the visits", nested_binary_plist(10, 2), "REAPER=7.0 "},
      {"64 levels, the top included", nested_binary_plist(63, 1), "REAPER=7.0 "},
      {"65 levels", nested_binary_plist(64, 1), "REAPER= "},
      {"90,000 levels", nested_binary_plist(90'000, 1), "REAPER= "},
      {"40 levels each naming the next twice", nested_binary_plist(40, 2), "REAPER= "},
      {"shallow XML", nested_xml_plist(10), "REAPER=7.0 "},
      // Refused like an unreadable file: the version is not taken from the text either.
      {"deep XML", nested_xml_plist(60'000), "REAPER= "},
      // The reader takes only a double quote for a quote, so an apostrophe
      // hides nothing from it; unclosed, the levels are never left.
      {"levels after an apostrophe", deep_behind("<array x='>", 69'000, "</array></dict></plist>'>"), "REAPER= "},
      {"unclosed levels after an apostrophe", deep_behind("<array x='>", 149'000, ""), "REAPER= "},
      // "<?>" is a whole instruction to the reader, and a document type with
      // a "[" runs to "]>", past any ">" in between.
      {"levels after a bare instruction", deep_behind("<?>", 69'000, "?></dict></plist>"), "REAPER= "},
      {"levels after a document type", deep_behind("<!DOCTYPE x [ > <!-- ]>", 69'000, "</dict></plist>-->"),
       "REAPER= "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeping every list under the size cap makes depth or visit count, not size, the reason for
    // any refusal.
    ASSERT_LE(c.info_plist.size(), daw::kPlistCap);
    TempDir dir;
    bundle(dir.path() / "Applications", "REAPER.app", c.info_plist);
    const Walked walked = walk_in_child(dir.path() / "Applications");
    EXPECT_TRUE(walked.ended);
    EXPECT_EQ(walked.versions, c.versions);
    EXPECT_LT(walked.grown_kib, 64 * 1024);
  }
}

}  // namespace
}  // namespace ostrel
