/*
 * Exercises the archive-extraction safety layer piece by piece. Name checking splits a member name
 * into components or refuses it with a fixed message. Entry validation checks a whole member list
 * for duplicates, file/folder clashes, sizes and count. The writer creates each file under a
 * per-member byte budget and a running total, then gives it a final permission mode; a Flusher
 * lets that finishing run on a shared worker pool and reports a batch's failures at finish().
 * ExpansionLimit and ReadAhead wrap a byte reader: the first caps how many bytes pass, and the
 * second reads on its own thread while keeping order, end and errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "archive/entries.hpp"
#include "archive/names.hpp"
#include "archive/tar_src.hpp"
#include "archive/write.hpp"
#include "platform/flush_pool.hpp"
#include "platform/fsops.hpp"
#include "quote.hpp"
#include "support/archive_builders.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using archive::ArchiveLimits;
using testing::mode_of;
using ArchiveEntry = archive::entries::Entry;

using testing::kGiB;
using testing::kReleaseLimits;

// Joins `times` copies of `piece` with `sep` between them, so repeat("d", 3, "/") is "d/d/d" and a
// count of 0 gives an empty string.
std::string repeat(std::string_view piece, int times, std::string_view sep = "") {
  std::string out;
  for (int i = 0; i < times; ++i) {
    if (i) out += sep;
    out += piece;
  }
  return out;
}

// A trailing slash only marks a folder and is dropped from the components, even a doubled one at
// the end ("lib//"), though "a//b" is refused. A colon is refused only as a drive prefix, so "1:x"
// and ":" pass. "com0", "lpt10" and "aux1" are not reserved, and DEL (0x7f) is not treated as a
// control character.
TEST(ArchiveNames, AcceptsAndSplitsNames) {
  const struct {
    std::string name;
    std::vector<std::string> components;
  } cases[] = {
      {"a/b/c/", {"a", "b", "c"}},
      {"a/b/c", {"a", "b", "c"}},
      {"lib//", {"lib"}},
      {"1:x", {"1:x"}},
      {":", {":"}},
      {".hidden/..a/a b", {".hidden", "..a", "a b"}},
      {"com0/lpt10/aux1/null/console", {"com0", "lpt10", "aux1", "null", "console"}},
      {"a\x7f"
       "b",
       {"a\x7f"
        "b"}},
      {"b" + repeat(repeat("a", 63), 16, "/"),
       [] {
         // The name is "b" plus 16 components of 63 bytes joined by 15 slashes: 1 + 1008 + 15 =
         // 1024 bytes, the longest accepted, since 1025 bytes is refused in the next test.
         std::vector<std::string> c(16, repeat("a", 63));
         c[0] = "b" + c[0];
         return c;
       }()},
      {repeat("x", 255) + "/y", {repeat("x", 255), "y"}},
      {repeat("d", 16, "/"), std::vector<std::string>(16, "d")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = archive::names::check_name(c.name, kReleaseLimits);
    // ASSERT stops this case before *got is read from a failed result.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.components);
  }
}

TEST(ArchiveNames, RefusesUnsafeNames) {
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"", R"(Archive blocked: unsafe entry name "".)"},
      {std::string("a\0b", 3), R"(Archive blocked: unsafe entry name "a\0b".)"},
      {"a\\b", R"(Archive blocked: unsafe entry name "a\\b".)"},
      {repeat("a", 1025), "Archive blocked: unsafe entry name \"" + repeat("a", 1025) + "\"."},
      {"/etc/passwd", R"(Archive blocked: absolute or control-character entry "/etc/passwd".)"},
      {"C:evil", R"(Archive blocked: absolute or control-character entry "C:evil".)"},
      {"z:", R"(Archive blocked: absolute or control-character entry "z:".)"},
      {"a\tb", R"(Archive blocked: absolute or control-character entry "a\tb".)"},
      {"a\x1b", R"(Archive blocked: absolute or control-character entry "a\u{1b}".)"},
      {"./a", R"(Archive blocked: unsafe path component in "./a".)"},
      {"a/../b", R"(Archive blocked: unsafe path component in "a/../b".)"},
      {"../x", R"(Archive blocked: unsafe path component in "../x".)"},
      {"a//b", R"(Archive blocked: unsafe path component in "a//b".)"},
      {"a /b", R"(Archive blocked: unsafe path component in "a /b".)"},
      {" a", R"(Archive blocked: unsafe path component in " a".)"},
      {"a\u3000", "Archive blocked: unsafe path component in \"a\\u{3000}\"."},
      {"a.", R"(Archive blocked: unsafe path component in "a.".)"},
      {"...", R"(Archive blocked: unsafe path component in "...".)"},
      {"x/" + repeat("y", 256), "Archive blocked: unsafe path component in \"x/" + repeat("y", 256) + "\"."},
      {repeat("d", 17, "/"), "Archive blocked: entry \"" + repeat("d", 17, "/") + "\" is nested too deeply."},
      {"../" + repeat("d", 16, "/"),
       "Archive blocked: entry \"../" + repeat("d", 16, "/") + "\" is nested too deeply."},
      {"nul", R"(Archive blocked: reserved device name in "nul".)"},
      {"a/NUL.txt/", R"(Archive blocked: reserved device name in "a/NUL.txt/".)"},
      {"com1", R"(Archive blocked: reserved device name in "com1".)"},
      {"Lpt9.tar.gz", R"(Archive blocked: reserved device name in "Lpt9.tar.gz".)"},
      {"Aux.tar.gz", R"(Archive blocked: reserved device name in "Aux.tar.gz".)"},
  };
  // The "../" case has 17 components and is reported as too deep rather than as an unsafe
  // component, so depth is checked before the components are examined.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = archive::names::check_name(c.name, kReleaseLimits);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().kind, ErrorKind::Archive);
    // Archive refusals carry no error code, only a kind and a message.
    EXPECT_EQ(got.error().code, "");
  }
}

// Builds an entry as the extractor would from a name: components come from check_name, a name that
// fails the check marks the test failed and gets empty components, and a trailing slash makes it a
// folder. The remaining two numeric fields are left at 0.
ArchiveEntry entry(std::string name, std::uint64_t size = 0) {
  auto components = archive::names::check_name(name, kReleaseLimits);
  EXPECT_TRUE(components) << name;
  const bool folder = name.ends_with('/');
  return ArchiveEntry{std::move(name), components.value_or(std::vector<std::string>{}), size, 0, 0, folder};
}

// Under kReleaseLimits, names clash regardless of case and of a folder's trailing slash, so
// "Docs/" and "docs" are duplicates. A file whose path is also a prefix of another clashes in
// either order, even through an implied folder: "x/y/z" makes "x/y" a folder, so the later file
// "X/y" fails. One member may declare exactly one GiB and all members together four GiB; one byte
// more fails.
TEST(ArchiveEntries, ValidatesTheMemberList) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* what;
    std::vector<ArchiveEntry> entries;
    std::string message;  // empty: passes
  } cases[] = {
      {"case variants", {entry("Read.me"), entry("read.ME")}, R"(Archive blocked: duplicate entry "read.ME".)"},
      {"folder and file", {entry("Docs/"), entry("docs")}, R"(Archive blocked: duplicate entry "docs".)"},
      {"full case mapping",
       {entry("\xC3\x84.txt"), entry("\xC3\xA4.TXT")},
       "Archive blocked: duplicate entry \"\xC3\xA4.TXT\"."},
      {"file as folder", {entry("a"), entry("a/b")}, "Archive blocked: a file is also used as a folder."},
      {"file as deep folder", {entry("x/y/z"), entry("X/y")}, "Archive blocked: a file is also used as a folder."},
      {"folder then member", {entry("a/"), entry("a/b")}, ""},
      {"implied folder", {entry("a/b")}, ""},
      {"one GiB", {entry("a", kGiB)}, ""},
      {"over one GiB", {entry("a", kGiB + 1)}, "Archive blocked: declared size exceeds the safety cap."},
      {"four GiB", {entry("a", kGiB), entry("b", kGiB), entry("c", kGiB), entry("d", kGiB)}, ""},
      {"over four GiB",
       {entry("a", kGiB), entry("b", kGiB), entry("c", kGiB), entry("d", kGiB), entry("e", 1)},
       "Archive blocked: declared size exceeds the safety cap."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = archive::entries::validate(c.entries, kReleaseLimits);
    if (c.message.empty()) {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.message);
    }
  }

  // Sizes near the top of the range saturate instead of wrapping to a small total.
  const ArchiveLimits huge{5000, kMax, kMax - 1, 200, 16};
  // In 64-bit arithmetic (kMax - 1) + 2 wraps to 0, which would pass any cap, so the running sum
  // must stop at the top of the range and be rejected.
  auto wrapped = archive::entries::validate({entry("a", kMax - 1), entry("b", 2)}, huge);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().message, "Archive blocked: declared size exceeds the safety cap.");

  std::vector<ArchiveEntry> many;
  // 5000 members is the most accepted; the 5001st makes the list fail.
  for (int i = 0; i < 5000; ++i) many.push_back(entry("f" + std::to_string(i)));
  EXPECT_TRUE(archive::entries::validate(many, kReleaseLimits));
  many.push_back(entry("f5000"));
  EXPECT_EQ(archive::entries::validate(many, kReleaseLimits).error().message, "Archive blocked: too many entries.");
}

// Any execute bit in the declared mode gives 0755 and none gives 0644, so 0100 and 0001 both
// become 0755. Setuid and file-type bits above 0777 are dropped. The reader is empty, so each file
// ends with size 0.
TEST(ArchiveWrite, GivesFinalModes) {
  testing::TempDir dir;
  const struct {
    std::uint32_t mode;
    mode_t bits;
  } cases[] = {{0755, 0755}, {0700, 0755}, {0100, 0755}, {0001, 0755},  {0111, 0755},   {04755, 0755},
               {0644, 0644}, {0600, 0644}, {0, 0644},    {04644, 0644}, {0100755, 0755}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path path = dir.path() / std::to_string(n++);
    testing::StringReader reader("");
    std::uint64_t total = 10;
    // The last two arguments are the running total, updated in place, and the per-member budget.
    ASSERT_TRUE(archive::write::write_file(path, c.mode, reader, total, 10));
    EXPECT_EQ(mode_of(path), c.bits);
    EXPECT_EQ(fs::file_size(path), 0u);
  }
}

TEST(ArchiveWrite, StopsAtTheBudgets) {
  testing::TempDir dir;
  const std::string kCapped = "Archive blocked: extracted data exceeds the safety cap.";

  // Exactly the member budget is written, in several reads.
  std::uint64_t total = 100;
  // Reads come in chunks of 3, 3, 3 and 1, together exactly the 10-byte member budget, and the
  // total drops from 100 to 90.
  testing::StringReader exact(std::string(10, 'x'), 3);
  ASSERT_TRUE(archive::write::write_file(dir.path() / "exact", 0, exact, total, 10));
  EXPECT_EQ(testing::read_bytes(dir.path() / "exact"), std::string(10, 'x'));
  EXPECT_EQ(total, 90u);

  // The chunk that crosses the member budget is not written; the ones before are.
  testing::StringReader over(std::string(11, 'y'), 4);
  auto got = archive::write::write_file(dir.path() / "over", 0, over, total, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kCapped);
  EXPECT_EQ(testing::read_bytes(dir.path() / "over"), std::string(8, 'y'));
  EXPECT_EQ(mode_of(dir.path() / "over"), 0600);

  // The remaining total may reach 0; the next non-empty chunk fails.
  total = 5;
  testing::StringReader fill("12345");
  ASSERT_TRUE(archive::write::write_file(dir.path() / "fill", 0, fill, total, 10));
  EXPECT_EQ(total, 0u);
  testing::StringReader empty("");
  EXPECT_TRUE(archive::write::write_file(dir.path() / "empty", 0, empty, total, 10));
  testing::StringReader one("1");
  EXPECT_EQ(archive::write::write_file(dir.path() / "one", 0, one, total, 10).error().message, kCapped);
}

// Fails every read with the local error "boom", to show how a reader failure is reported.
class FailingReader final : public io::ByteReader {
 public:
  io::ReadResult read(std::span<unsigned char>) override { return std::unexpected(Error::local("boom")); }
};

// An existing file, a symlink to a folder and a dangling symlink are all refused with EEXIST, and
// no link is followed. The kept contents, the never-created "nowhere" target and the still-empty
// folder show that nothing was written through them.
TEST(ArchiveWrite, RefusesWhatIsInTheWay) {
  testing::TempDir dir;
  const fs::path existing = dir.path() / "existing";
  testing::write_bytes(existing, "keep");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "folder", dir.path() / "link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  for (const char* name : {"existing", "link", "dangling"}) {
    SCOPED_TRACE(name);
    testing::StringReader reader("new");
    std::uint64_t total = 100;
    auto got = archive::write::write_file(dir.path() / name, 0, reader, total, 100);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "Archive could not be written: " + quote::literal((dir.path() / name).string()) +
                                       ": File exists (os error 17)");
  }
  EXPECT_EQ(testing::read_bytes(existing), "keep");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));

  FailingReader failing;
  std::uint64_t total = 100;
  // A reader error keeps its own text, behind the "Archive could not be written: " prefix.
  EXPECT_EQ(archive::write::write_file(dir.path() / "failing", 0, failing, total, 100).error().message,
            "Archive could not be written: boom");

  // create_dir accepts a folder that already exists and creates absent parents. Only an existing
  // non-folder fails, with ENOTDIR.
  EXPECT_TRUE(archive::write::create_dir(dir.path() / "folder"));
  EXPECT_TRUE(archive::write::create_dir(dir.path() / "x/y/z"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "x/y/z"));
  auto over_file = archive::write::create_dir(existing);
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().message,
            "Archive could not be written: " + quote::literal(existing.string()) + ": " + os_error_text(ENOTDIR));
}

// With a Flusher, write_file hands each file to the pool. Only after finish() are all contents and
// final modes (0640 → 0644, 0755 kept) guaranteed to be in place. The block destroys pool and
// flusher before the inline case.
TEST(ArchiveWrite, FlusherFinishesEveryFile) {
  testing::TempDir dir;
  std::uint64_t total = 1000;
  {
    flush_pool::Pool pool(3);
    archive::write::Flusher flusher(pool, 2);
    for (int i = 0; i < 20; ++i) {
      testing::StringReader reader(std::to_string(i));
      ASSERT_TRUE(
          archive::write::write_file(dir.path() / std::to_string(i), i % 2 ? 0755 : 0640, reader, total, 100, flusher));
    }
    ASSERT_TRUE(flusher.finish());
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(mode_of(dir.path() / std::to_string(i)), i % 2 ? 0755 : 0644);
      EXPECT_EQ(testing::read_bytes(dir.path() / std::to_string(i)), std::to_string(i));
    }
  }
  // Without workers the files are finished at once.
  flush_pool::Pool no_workers(0);
  archive::write::Flusher inline_flusher(no_workers, 1);
  testing::StringReader reader("x");
  ASSERT_TRUE(archive::write::write_file(dir.path() / "inline", 0700, reader, total, 100, inline_flusher));
  EXPECT_EQ(mode_of(dir.path() / "inline"), 0755);
  EXPECT_TRUE(inline_flusher.finish());
}

// Extractions and copies share the process's workers; each batch waits for
// and reports only its own files.
TEST(ArchiveWrite, BatchesOnOnePoolKeepTheirOwnFailures) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "one");
  fs::create_directories(dir.path() / "two");
  testing::FsHooks hooks;
  const fs::path bad = dir.path() / "one" / "bad";
  // The hook makes only the flush of one/bad fail with EIO; every other operation proceeds.
  hooks.fail_each([&](const fsops::Event& e) { return e.op == fsops::Op::Flush && e.path == bad ? EIO : 0; });
  flush_pool::Pool pool(2);
  std::uint64_t total = 1000;
  // Both flushers share one pool and their writes alternate, so the failure of one batch must not
  // show up in the other.
  archive::write::Flusher failing(pool, 3), clean(pool, 3);
  for (int i = 0; i < 7; ++i) {
    const std::string name = i == 2 ? "bad" : std::to_string(i);
    testing::StringReader a(name), b(name);
    ASSERT_TRUE(archive::write::write_file(dir.path() / "one" / name, 0600, a, total, 100, failing));
    ASSERT_TRUE(archive::write::write_file(dir.path() / "two" / name, 0600, b, total, 100, clean));
  }
  auto failed = failing.finish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Archive could not be written: " + quote::literal(bad.string()) + ": Input/output error (os error 5)");
  // The failure keeps the OS error number as well as its text.
  EXPECT_EQ(failed.error().os_error, EIO);
  EXPECT_TRUE(clean.finish());
  // The clean batch gives all seven of its files the final 0644 mode even though the other batch
  // failed.
  for (const auto& entry : fs::directory_iterator(dir.path() / "two")) EXPECT_EQ(mode_of(entry.path()), 0644);
}

// The limit counts bytes across reads: a zero-length read returns 0, exactly 10 bytes pass, and
// the read after them sees the end. With an 11th byte present, that next read fails instead. A
// read larger than the remaining allowance is cut to it: 4 asked, 3 given.
TEST(ArchiveExpansionLimit, CapsTheStream) {
  unsigned char buffer[16];
  {
    archive::ExpansionLimit limit(std::make_unique<testing::StringReader>("0123456789"), 10);
    EXPECT_EQ(limit.read(std::span(buffer, 0)).value(), 0u);
    EXPECT_EQ(io::read_full(limit, buffer).value(), 10u);
    EXPECT_EQ(limit.read(buffer).value(), 0u);
  }
  {
    archive::ExpansionLimit limit(std::make_unique<testing::StringReader>("0123456789A"), 10);
    EXPECT_EQ(limit.read(buffer).value(), 10u);
    EXPECT_EQ(limit.read(buffer).error().message, "tar expansion limit exceeded");
  }
  {
    archive::ExpansionLimit limit(std::make_unique<testing::StringReader>("0123456789"), 3);
    EXPECT_EQ(limit.read(std::span(buffer, 4)).value(), 3u);
  }
}

// Gives the text, then fails.
class TextThenFailure final : public io::ByteReader {
 public:
  // Wraps a chunked StringReader and turns its end of stream (a read of 0) into a "boom" error, so
  // the failure comes only after every byte.
  explicit TextThenFailure(std::string text, std::size_t chunk) : text_(std::move(text), chunk) {}
  io::ReadResult read(std::span<unsigned char> buffer) override {
    auto n = text_.read(buffer);
    if (n && *n == 0) return std::unexpected(Error::local("boom"));
    return n;
  }

 private:
  testing::StringReader text_;
};

// Read ahead on its own thread, a stream still reads byte for byte as it
// is, its end or failure after all its bytes; dropped half-read, it stops.
TEST(ArchiveReadAhead, HandsOutTheStreamInOrder) {
  // 3 MiB plus 17 bytes with a position-dependent pattern, so a lost, repeated or reordered chunk
  // changes the content. The odd size leaves a partial final chunk.
  std::string text(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 131 + (i >> 12));
  for (const auto& [chunk, read_size] :
       {std::pair<std::size_t, std::size_t>{SIZE_MAX, 65536}, {1000, 7}, {70000, 300000}}) {
    SCOPED_TRACE(std::to_string(chunk) + " " + std::to_string(read_size));
    for (const bool fails : {false, true}) {
      std::unique_ptr<io::ByteReader> inner = fails ? std::unique_ptr<io::ByteReader>(new TextThenFailure(text, chunk))
                                                    : std::make_unique<testing::StringReader>(text, chunk);
      archive::ReadAhead ahead(std::move(inner));
      std::string got;
      std::vector<unsigned char> buffer(read_size);
      io::ReadResult n;
      while ((n = ahead.read(buffer)) && *n > 0) got.append(reinterpret_cast<const char*>(buffer.data()), *n);
      ASSERT_EQ(got.size(), text.size());
      // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print two 3 MiB strings.
      EXPECT_TRUE(got == text);
      if (fails) {
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().message, "boom");
        // The error repeats on a later read rather than turning into an end of stream.
        EXPECT_EQ(ahead.read(buffer).error().message, "boom");
      } else {
        ASSERT_TRUE(n);
        EXPECT_EQ(ahead.read(buffer).value(), 0u);
      }
    }
  }
  // Dropped after one byte while the reading thread still has most of the text ahead, so the test
  // ends only if destruction stops that thread.
  archive::ReadAhead dropped(std::make_unique<testing::StringReader>(text));
  unsigned char one;
  EXPECT_EQ(dropped.read(std::span(&one, 1)).value(), 1u);
}

}  // namespace
}  // namespace ostrel
