/*
 * Drives archive::extract_archive end to end over zip and tar archives, plain and gzipped, built
 * in memory by the test builders or by real command-line tools. Each case writes the bytes into a
 * fresh Sandbox, extracts, and checks the exact error message and kind, or the written tree,
 * names, contents and modes. Refusal cases also check that nothing escaped the sandbox and, unless
 * writing had begun, that the destination stayed empty. Small ArchiveLimits values let count and
 * size caps be crossed with tiny inputs, and file-system hooks inject errors into single create,
 * write or flush calls.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "archive.hpp"
#include "platform/fd.hpp"
#include "platform/zip.hpp"
#include "quote.hpp"
#include "support/archive_builders.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using archive::ArchiveLimits;
using testing::make_tar;
using testing::make_zip;
using testing::mode_of;
using testing::TarMember;
using testing::ZipMember;
using testing::ZipOptions;

// Sizes below are built from this; 2 * kMiB is 2,097,152 bytes.
constexpr std::uint64_t kMiB = 1024 * 1024;
using testing::kGiB;
using testing::kReleaseLimits;

// An archive file and an extraction folder side by side in a fresh folder,
// so a write outside the destination shows up as a third entry.
struct Sandbox {
  // Owns the folder; both paths below are derived from it, so root must be declared first for the
  // default member initialisers to see it.
  testing::TempDir root;
  fs::path archive = root.path() / "download.bin";
  fs::path destination = root.path() / "out";

  // Overwrites the archive file each call, so one Sandbox can be reused, then extracts into
  // destination, which need not exist yet.
  Result<std::vector<std::string>> extract(const std::string& bytes, const ArchiveLimits& limits = kReleaseLimits) {
    testing::write_bytes(archive, bytes);
    return archive::extract_archive(archive, destination, limits);
  }

  // Lists every entry of root other than the archive and the destination; any name here means
  // extraction wrote outside its folder.
  std::vector<std::string> outside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root.path())) {
      if (e.path() != archive && e.path() != destination) names.push_back(e.path().filename().string());
    }
    return names;
  }
};

// Thin wrapper so case tables can pass braced member lists.
std::string tar_of(std::vector<TarMember> members) { return make_tar(members); }

// Same for zip, with the builder's default options unless a case sets them.
std::string zip_of(std::vector<ZipMember> members, ZipOptions options = {}) { return make_zip(members, options); }

// A stored zip file member whose bytes default to "data".
ZipMember file(std::string name, std::string data = "data") {
  return ZipMember{.name = std::move(name), .data = std::move(data)};
}

// Each long-name record carries 60,000 bytes of name and no file bytes; 40 of them give 2,400,000
// bytes of names before the single file, while gzip keeps the archive itself small.
std::string long_names_then_file(int records) {
  std::vector<TarMember> members;
  for (int i = 0; i < records; ++i) {
    members.push_back({.name = "././@LongLink", .data = std::string(60000, 'n'), .type = 'L'});
  }
  members.push_back({.name = "a.txt", .data = "x"});
  return testing::gzip(make_tar(members));
}

// Two MiB, past the size below which no ratio is checked, that deflates
// at exactly 1:ratio: noise up front, zeros after.
std::string deflates_at(std::uint64_t ratio) {
  // Deterministic noise: a fixed seed and fixed multiplier and increment fill every byte the same
  // way each run.
  std::string data(2 * kMiB, '\0');
  std::uint32_t x = 12345;
  for (auto& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  // Keeps the first `noise` bytes of the noise and zeroes the rest, so the length is always 2 MiB.
  auto with_noise = [&](std::size_t noise) {
    std::string out = data.substr(0, noise);
    out.resize(data.size(), '\0');
    return out;
  };
  // At size / ratio bytes of noise the compressed form is at least that long, so the ratio can be
  // no higher than the target; for 222 the search starts at high = 9,446.
  std::size_t low = 0, high = data.size() / ratio;  // more noise, a lower ratio
  // Binary search for the least noise whose integer ratio is no more than the target; callers
  // assert the ratio then equals it exactly.
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    // Too compressible still: more noise is needed.
    if (data.size() / testing::deflate_raw(with_noise(mid)).size() > ratio) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return with_noise(low);
}

// Integer division, as in deflates_at, so 222.9 counts as 222.
std::uint64_t deflate_ratio(const std::string& data) { return data.size() / testing::deflate_raw(data).size(); }

TEST(ArchiveExtract, RefusesAttackFixtures) {
  // As the cases use them: at most 3 entries, 1 MiB for one member and 2 MiB in all; the last two
  // fields are not exercised here.
  const ArchiveLimits small{3, kMiB, 2 * kMiB, 200, 16};
  const std::string two_mib_zeros(2 * kMiB, '\0');
  // Built once: the search compresses many 2 MiB candidates.
  const std::string ratio_222 = deflates_at(222);
  // Guards the fixture itself, so a ratio failure below is about the extractor, not the data.
  ASSERT_EQ(deflate_ratio(ratio_222), 222u);
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
    // Cases that need the small caps point this at `small`; the rest use the release limits.
    const ArchiveLimits* limits = &kReleaseLimits;
  } cases[] = {
      // Names, zip and tar alike.
      {"zip traversal", zip_of({file("../x")}), R"(Archive blocked: unsafe path component in "../x".)"},
      {"tar traversal", tar_of({{.name = "a/../../x"}}), R"(Archive blocked: unsafe path component in "a/../../x".)"},
      {"zip absolute", zip_of({file("/etc/passwd")}),
       R"(Archive blocked: absolute or control-character entry "/etc/passwd".)"},
      {"tar absolute", tar_of({{.name = "/tmp/x"}}),
       R"(Archive blocked: absolute or control-character entry "/tmp/x".)"},
      {"backslash", zip_of({file("..\\x")}), R"(Archive blocked: unsafe entry name "..\\x".)"},
      {"drive letter", zip_of({file("C:x")}), R"(Archive blocked: absolute or control-character entry "C:x".)"},
      {"trailing dot", zip_of({file("dir./x")}), R"(Archive blocked: unsafe path component in "dir./x".)"},
      {"trailing space", tar_of({{.name = "dir /x"}}), R"(Archive blocked: unsafe path component in "dir /x".)"},
      {"device name", zip_of({file("a/CON.txt")}), R"(Archive blocked: reserved device name in "a/CON.txt".)"},
      {"control character", tar_of({{.name = "a\nb"}}),
       R"(Archive blocked: absolute or control-character entry "a\nb".)"},
      {"too deep", zip_of({file("a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q")}),
       R"(Archive blocked: entry "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q" is nested too deeply.)"},
      {"too long", tar_of({{.name = "././@LongLink", .data = std::string(1025, 'a'), .type = 'L'}, {.name = "x"}}),
       "Archive blocked: unsafe entry name \"" + std::string(1025, 'a') + "\"."},
      {"case duplicates", zip_of({file("Read.me"), file("read.ME")}), R"(Archive blocked: duplicate entry "read.ME".)"},
      {"file as folder", tar_of({{.name = "a"}, {.name = "a/b"}}), "Archive blocked: a file is also used as a folder."},
      {"tar not UTF-8", tar_of({{.name = "caf\xE9"}}), "Archive blocked: entry name is not UTF-8."},
      // Links and special files.
      {"zip symlink", zip_of({{.name = "link", .data = "/etc/passwd", .mode = 0120777}}),
       R"(Archive blocked: link or special entry "link".)"},
      {"zip fifo", zip_of({file("ok"), {.name = "pipe", .data = "", .mode = 0010644}}),
       R"(Archive blocked: link or special entry "pipe".)"},
      {"tar symlink", tar_of({{.name = "link", .type = '2', .linkname = "/etc"}}),
       "Archive blocked: unsupported tar metadata, link, device, or special entry."},
      {"tar hard link", tar_of({{.name = "a"}, {.name = "b", .type = '1', .linkname = "a"}}),
       "Archive blocked: unsupported tar metadata, link, device, or special entry."},
      {"tar fifo", tar_of({{.name = "p", .type = '6'}}),
       "Archive blocked: unsupported tar metadata, link, device, or special entry."},
      {"tar char device", tar_of({{.name = "d", .type = '3'}}),
       "Archive blocked: unsupported tar metadata, link, device, or special entry."},
      {"tar block device", tar_of({{.name = "d", .type = '4'}}),
       "Archive blocked: unsupported tar metadata, link, device, or special entry."},
      {"tar contiguous", tar_of({{.name = "c", .type = '7'}}),
       "Archive blocked: unsupported tar metadata, link, device, or special entry."},
      {"gnu sparse", tar_of({{.name = "s", .data = std::string(512, 's'), .type = 'S'}}),
       "Archive blocked: unsupported tar metadata, link, device, or special entry."},
      {"pax sparse",
       tar_of({{.name = "PaxHeaders/s",
                .data = testing::pax_records({{"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"}}),
                .type = 'x'},
               {.name = "GNUSparseFile.0/s", .data = "1\n0\n4\n"}}),
       "Archive blocked: unsupported tar metadata, link, device, or special entry."},
      {"pax global header",
       tar_of(
           {{.name = "pax_global_header", .data = testing::pax_records({{"path", "x"}}), .type = 'g'}, {.name = "a"}}),
       "Archive blocked: unsupported tar metadata, link, device, or special entry."},
      {"unknown type", tar_of({{.name = "u", .type = 'Z'}}),
       "Archive blocked: unsupported tar metadata, link, device, or special entry."},
      {"zip encrypted", zip_of({{.name = "secret.txt", .data = "xxxx", .flags = 1}}),
       R"(Archive blocked: encrypted entry "secret.txt".)"},
      // Sizes.
      {"ratio bomb", zip_of({{.name = "bomb.bin", .data = two_mib_zeros, .deflate = true}}),
       R"(Archive blocked: "bomb.bin" looks like a decompression bomb.)"},
      {"ratio 1:222", zip_of({{.name = "dense.bin", .data = ratio_222, .deflate = true}}),
       R"(Archive blocked: "dense.bin" looks like a decompression bomb.)"},
      {"zip understated size",
       zip_of({{.name = "big", .data = std::string(100000, 'z'), .deflate = true, .uncompressed_size = 100}}),
       R"(Archive could not be written: "big" is larger than its recorded size)"},
      {"zip crc mismatch", zip_of({{.name = "c.txt", .data = "hello", .crc = 1}}),
       R"(Archive could not be written: CRC-32 mismatch in "c.txt")"},
      {"tar understated size", tar_of({{.name = "a", .data = std::string(2048, 'q'), .size = 10}}),
       "Archive is damaged: tar header checksum mismatch"},
      {"tar declared size", tar_of({{.name = "a", .size = kMiB + 1}}),
       "Archive blocked: declared size exceeds the safety cap.", &small},
      {"gzip past the allowance", long_names_then_file(40), "Archive is damaged: tar expansion limit exceeded", &small},
      {"zip too many", zip_of({file("a"), file("b"), file("c"), file("d")}),
       "Archive blocked: ZIP directory exceeds the safety cap.", &small},
      {"tar too many", tar_of({{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"}}),
       "Archive blocked: too many entries.", &small},
      {"tar too many, then unreadable",
       tar_of({{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d", .bad_checksum = true}}),
       "Archive blocked: too many entries.", &small},
      {"tar bad checksum", tar_of({{.name = "a", .bad_checksum = true}}),
       "Archive is damaged: tar header checksum mismatch"},
      // The end record.
      {"no end record", zip_of({file("a")}).substr(0, 60), "Archive blocked: ZIP directory is missing."},
      {"end record twice", zip_of({file("a")}, {.comment = std::string("PK\x05\x06", 4)}),
       "Archive blocked: ambiguous or truncated ZIP directory."},
      {"end record in data", zip_of({file("a", std::string("PK\x05\x06", 4))}),
       "Archive blocked: ambiguous or truncated ZIP directory."},
      {"end record cut short", zip_of({file("a")}).substr(0, zip_of({file("a")}).size() - 1),
       "Archive blocked: ambiguous or truncated ZIP directory."},
      {"stray byte", zip_of({file("a")}, {.comment = "hello", .suffix = "!"}),
       "Archive blocked: multi-disk or inconsistent ZIP directory."},
      {"zip64 locator", zip_of({file("a")}, {.zip64_locator = true}),
       "Archive blocked: ZIP64 directories are not supported."},
      {"zip64 count", zip_of({file("a")}, {.record_count = 0xFFFF}),
       "Archive blocked: ZIP64 directories are not supported."},
      {"stub in front", zip_of({file("a")}, {.prefix = "PK" + std::string(98, 'S')}),
       "Archive blocked: ZIP directory has an invalid offset or size."},
      {"offset off by one", zip_of({file("a")}, {.directory_offset = 1}),
       "Archive blocked: ZIP directory has an invalid offset or size."},
      // The zip reader's strict refusals.
      {"local name differs", zip_of({{.name = "a.txt", .data = "x", .local_name = "b.txt"}}),
       R"(Archive is damaged: invalid zip: local header disagrees with the directory for "a.txt")"},
      {"directory name differs", zip_of({{.name = "docs/", .data = "", .local_name = "evil/"}}),
       R"(Archive is damaged: invalid zip: local header disagrees with the directory for "docs/")"},
      {"descriptor disagrees", zip_of({{.name = "d.txt", .data = "abc", .descriptor = true, .descriptor_size = 4}}),
       R"(Archive is damaged: invalid zip: data descriptor disagrees with the directory for "d.txt")"},
      {"overlapping data",
       zip_of({file("a", zip_of({file("b", "hi")}).substr(0, 33)), {.name = "b", .data = "hi", .header_offset = 31}}),
       "Archive is damaged: invalid zip: member data overlaps"},
      {"named twice", zip_of({file("a"), {.name = "a", .data = "data", .header_offset = 0}}),
       R"(Archive is damaged: invalid zip: duplicate member name "a")"},
      {"unsupported method", zip_of({{.name = "m", .data = "x", .method = 12}}),
       R"(Archive is damaged: unsupported compression method 12 for "m")"},
  };
  // A fresh Sandbox per case keeps one case's output from affecting another's emptiness checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    // Every case must fail with an archive-kind error and leave nothing beside the archive and the
    // destination.
    auto got = box.extract(c.bytes, *c.limits);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().kind, ErrorKind::Archive);
    EXPECT_TRUE(box.outside().empty());
    // Those failures are found while a member's bytes are being written, so the destination is not
    // required to be empty for them.
    if (!c.message.starts_with("Archive could not be written")) {
      EXPECT_TRUE(fs::is_empty(box.destination));
    }
  }
}

TEST(ArchiveExtract, RecognisesArchivesByTheirFirstBytes) {
  // Anything not recognised by its first bytes gets this one message.
  const std::string unsupported = "Not a supported archive (zip or tar.gz).";
  // 261 bytes cannot hold the five magic bytes at offset 257, so this is not taken as tar.
  std::string short_tar(261, '\0');
  short_tar.replace(257, 4, "usta");
  // A full 512-byte block with the magic is taken as tar, and fails only because its checksum
  // field is zero.
  std::string ustar_only(512, '\0');
  ustar_only.replace(257, 5, "ustar");
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty", "", unsupported},
      {"one byte", "P", unsupported},
      {"text", "hello, world", unsupported},
      {"261-byte tar", short_tar, unsupported},
      {"PK wins", "PK" + make_tar({{.name = "a"}}).substr(2), "Archive blocked: ZIP directory is missing."},
      {"gzip magic, bad stream", std::string("\x1f\x8bgarbage", 9),
       "Archive is damaged: invalid gzip data: unknown compression method"},
      {"ustar header only", ustar_only, "Archive is damaged: tar header checksum mismatch"},
  };
  // Only the message is checked here; the destination is left as extraction left it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    auto got = box.extract(c.bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.message);
  }

  // The archive file is never written, so opening it fails with the operating system's error text.
  Sandbox missing;
  EXPECT_EQ(archive::extract_archive(missing.archive, missing.destination, kReleaseLimits).error().message,
            "Archive is damaged: No such file or directory (os error 2)");
}

TEST(ArchiveExtract, NeedsAnEmptyDestination) {
  Sandbox box;
  fs::create_directories(box.destination);
  // Even a hidden file makes the destination count as non-empty.
  testing::write_bytes(box.destination / ".DS_Store", "");
  auto got = box.extract(zip_of({file("a")}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Extraction folder must be empty.");
  EXPECT_EQ(got.error().kind, ErrorKind::Archive);

  // A destination whose parents do not exist is created, parents included.
  Sandbox nested;
  nested.destination = nested.root.path() / "x/y/out";
  auto made = nested.extract(zip_of({file("a")}));
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, std::vector<std::string>{"a"});
}

TEST(ArchiveExtract, WritesZipMembers) {
  // 129 compresses well yet passes, while the 1:222 case above is blocked, so the bomb threshold
  // lies between them.
  const std::string ratio_129 = deflates_at(129);
  ASSERT_EQ(deflate_ratio(ratio_129), 129u);
  Sandbox box;
  // Members are listed out of order and "b" appears both as a folder and as the parent of a file,
  // so the result's sorting and merging are checked.
  auto got = box.extract(zip_of({
      {.name = "b/c.txt", .data = "inner"},
      {.name = "b/", .data = "", .mode = 040755},
      {.name = "a.txt", .data = "plain", .deflate = true},
      {.name = "run", .data = "#!/bin/sh\n", .mode = 0104755},
      {.name = "caf\x82/x", .data = "cp437"},
      {.name = "\xC3\xA9t\xC3\xA9", .data = "utf8"},
      {.name = "one-mib", .data = std::string(kMiB, '\0'), .deflate = true},
      {.name = "zeta.vst3/", .data = ""},
      {.name = "Alpha.clap", .data = std::string(300000, 'a'), .deflate = true, .descriptor = true},
      {.name = "dense.bin", .data = ratio_129, .deflate = true},
  }));
  ASSERT_TRUE(got) << got.error().message;
  // The result lists each top-level name once, in byte order: upper case before lower, multi-byte
  // UTF-8 names last; the name that was not UTF-8 comes back converted.
  EXPECT_EQ(*got, (std::vector<std::string>{"Alpha.clap", "a.txt", "b", "caf\xC3\xA9", "dense.bin", "one-mib", "run",
                                            "zeta.vst3", "\xC3\xA9t\xC3\xA9"}));
  const fs::path& out = box.destination;
  EXPECT_EQ(testing::read_bytes(out / "b/c.txt"), "inner");
  EXPECT_EQ(testing::read_bytes(out / "a.txt"), "plain");
  EXPECT_EQ(testing::read_bytes(out / "caf\xC3\xA9/x"), "cp437");
  EXPECT_EQ(testing::read_bytes(out / "Alpha.clap"), std::string(300000, 'a'));
  EXPECT_EQ(fs::file_size(out / "one-mib"), kMiB);
  EXPECT_EQ(testing::read_bytes(out / "dense.bin"), ratio_129);
  // The member's extra high mode bits are dropped; only 0755 remains, and a member with no mode
  // gets 0644.
  EXPECT_EQ(mode_of(out / "run"), 0755);
  EXPECT_EQ(mode_of(out / "a.txt"), 0644);
  // A folder member with no mode and no trailing contents is still made as a folder.
  EXPECT_TRUE(fs::is_directory(out / "zeta.vst3"));
  EXPECT_TRUE(box.outside().empty());
}

TEST(ArchiveExtract, ChecksTheZipEndRecord) {
  const std::string cap = "Archive blocked: ZIP directory exceeds the safety cap.";
  // Makes n empty folder members, one directory record each.
  const auto folders = [](int n) {
    std::vector<ZipMember> members;
    for (int i = 0; i < n; ++i) members.push_back({.name = "d" + std::to_string(i) + "/", .data = ""});
    return members;
  };
  // A directory of exactly 8 MiB: 128 records padded with extra fields.
  const auto padded = [](std::size_t extra_bytes) {
    std::vector<ZipMember> members;
    std::size_t total = 0;
    for (int i = 0; i < 128; ++i) {
      ZipMember m{.name = "f" + std::to_string(1000 + i), .data = ""};
      const std::size_t record = 46 + m.name.size();
      // The first 127 records carry a 65,535-byte extra field; the last is sized so the records
      // total 8 MiB plus extra_bytes. With five-character names each record's fixed part is 51
      // bytes, so 127 × 65,586 = 8,329,422 and the last pad for extra_bytes 0 is 8,388,608 −
      // 8,329,422 − 51 = 59,135.
      const std::size_t pad = i < 127 ? 65535 : 8 * kMiB + extra_bytes - total - record;
      m.central_extra.assign(pad, 'e');
      total += record + pad;
      members.push_back(std::move(m));
    }
    return members;
  };
  const struct {
    const char* what;
    std::string bytes;
    std::string message;  // empty: extracts
  } cases[] = {
      {"five-byte comment", zip_of({file("a")}, {.comment = "hello"}), ""},
      {"5000 records", zip_of(folders(5000)), ""},
      {"5001 records", zip_of(folders(5001)), cap},
      {"8 MiB directory", zip_of(padded(0)), ""},
      {"8 MiB and one byte", zip_of(padded(1)), cap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    auto got = box.extract(c.bytes);
    // An empty message marks a case that must extract.
    if (c.message.empty()) {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

TEST(ArchiveExtract, WritesTarMembers) {
  // A path too long for the header's own name field, so only the long-name record can carry it.
  const std::string deep = "zeta.vst3/" + std::string(150, 'l') + "/file.txt";
  // The long-name record renames the next member ("truncated") and the pax header renames "short"
  // to "beta.clap"; "run" gets its folder from the prefix field.
  const std::string tar = make_tar({
      {.name = "Alpha.clap/", .type = '5'},
      {.name = "run", .data = "#!", .mode = "0004755", .prefix = "Alpha.clap"},
      {.name = "././@LongLink", .data = deep + std::string("\0", 1), .type = 'L'},
      {.name = "truncated", .data = "long"},
      {.name = "PaxHeaders/x", .data = testing::pax_records({{"path", "beta.clap"}, {"mtime", "1.5"}}), .type = 'x'},
      {.name = "short", .data = "pax"},
      {.name = "odd-mode", .data = "m", .mode = "garbage"},
  });
  // The same tar, raw and gzipped, must give the same result.
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    Sandbox box;
    auto got = box.extract(compressed ? testing::gzip(tar) : tar);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, (std::vector<std::string>{"Alpha.clap", "beta.clap", "odd-mode", "zeta.vst3"}));
    const fs::path& out = box.destination;
    EXPECT_EQ(testing::read_bytes(out / "Alpha.clap/run"), "#!");
    // The extra high mode bits of "run" are dropped to 0755; an unreadable mode field falls back
    // to 0644 instead of failing.
    EXPECT_EQ(mode_of(out / "Alpha.clap/run"), 0755);
    EXPECT_EQ(testing::read_bytes(out / deep), "long");
    EXPECT_EQ(testing::read_bytes(out / "beta.clap"), "pax");
    EXPECT_EQ(mode_of(out / "beta.clap"), 0644);
    EXPECT_EQ(mode_of(out / "odd-mode"), 0644);
    EXPECT_TRUE(box.outside().empty());
  }
}

TEST(ArchiveExtract, CountsAndSizesTarMembers) {
  // Makes n folder members, optionally with a bad checksum on the last header.
  const auto members = [](int n, bool last_unreadable) {
    std::vector<TarMember> list;
    for (int i = 0; i < n; ++i) list.push_back({.name = "d" + std::to_string(i), .type = '5'});
    if (last_unreadable) list.back().bad_checksum = true;
    return make_tar(list);
  };
  Sandbox full;
  EXPECT_TRUE(full.extract(members(5000, false)));
  Sandbox over;
  // 5,001 members are refused for their count before the bad last header is reported as damage.
  EXPECT_EQ(over.extract(members(5001, true)).error().message, "Archive blocked: too many entries.");

  // Four members at the member cap fill the total; one more byte does not fit.
  const ArchiveLimits small{5000, 1000, 4000, 200, 16};
  std::vector<TarMember> list;
  for (const char* name : {"a", "b", "c", "d"}) list.push_back({.name = name, .data = std::string(1000, 'x')});
  Sandbox fits;
  EXPECT_TRUE(fits.extract(make_tar(list), small));
  list.push_back({.name = "e", .data = "y"});
  // The fifth member brings the total to 4,001 and is refused before anything is written.
  Sandbox overflows;
  EXPECT_EQ(overflows.extract(make_tar(list), small).error().message,
            "Archive blocked: declared size exceeds the safety cap.");
  EXPECT_TRUE(fs::is_empty(overflows.destination));
  // One member over the 1,000-byte member cap is refused by itself.
  Sandbox one_member;
  EXPECT_EQ(one_member.extract(make_tar({{.name = "a", .data = std::string(1001, 'x')}}), small).error().message,
            "Archive blocked: declared size exceeds the safety cap.");
}

// Every path below a folder with its kind and, for files, its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    // The symlink test comes first because is_directory follows a link to its target.
    tree[rel] = e.is_symlink() ? "link" : e.is_directory() ? "folder" : "file:" + testing::read_bytes(e.path());
  }
  return tree;
}

// Runs a shell command in a folder; the tests below need the real tools' output.
void run(const fs::path& folder, const std::string& command) {
  // The folder is wrapped in single quotes so spaces in the temporary path survive the shell.
  const std::string line = "cd '" + folder.string() + "' && " + command;
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// Members are flushed on other threads and finish in any order; the failure
// reported is the first in member order, even when a later member failed first.
TEST(ArchiveExtract, ReportsTheFirstFailureInMemberOrder) {
  // Each case fails a later member's create or flush with ENOSPC while member "a" fails its flush
  // with EIO.
  const struct {
    const char* what;
    fsops::Op later_op;
    int later_err;
  } cases[] = {
      {"a later member cannot be created", fsops::Op::Create, ENOSPC},
      {"a later member's flush fails too", fsops::Op::Flush, ENOSPC},
  };
  const std::vector<std::pair<const char*, std::string>> archives = {
      {"zip", zip_of({file("a"), file("b"), file("c")})},
      {"tar.gz",
       testing::gzip(tar_of({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}, {.name = "c", .data = "3"}}))},
  };
  for (const auto& c : cases) {
    for (const auto& [kind, bytes] : archives) {
      SCOPED_TRACE(std::string(c.what) + ", " + kind);
      Sandbox box;
      testing::FsHooks hooks;
      // The hook returns an errno to inject for the matching call, or 0 to let it run.
      hooks.fail_each([&](const fsops::Event& e) {
        if (e.path.filename() == "a" && e.op == fsops::Op::Flush) return EIO;
        if (e.path.filename() == "c" && e.op == c.later_op) return c.later_err;
        return 0;
      });
      auto got = box.extract(bytes);
      ASSERT_FALSE(got);
      // The error reported is a's EIO, whichever failure happened first in time.
      EXPECT_EQ(got.error().message,
                "Archive could not be written: " + quote::literal((box.destination / "a").string()) +
                    ": Input/output error (os error 5)");
    }
  }
}

// Every write of a member's bytes passes the fault gate, so a full disk is
// met there like anywhere else.
TEST(ArchiveExtract, AFailedMemberWriteFailsTheExtraction) {
  const std::vector<std::pair<const char*, std::string>> archives = {
      {"zip", zip_of({file("a"), file("b")})},
      {"tar.gz", testing::gzip(tar_of({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}}))},
  };
  for (const auto& [kind, bytes] : archives) {
    SCOPED_TRACE(kind);
    Sandbox box;
    testing::FsHooks hooks;
    // Only the first write of "b" fails; the error must carry the errno and the name of the
    // failing call as well as the message.
    hooks.fail_first([](const fsops::Event& e) { return e.op == fsops::Op::Write && e.path.filename() == "b"; },
                     ENOSPC);
    auto got = box.extract(bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "Archive could not be written: " + quote::literal((box.destination / "b").string()) +
                                       ": " + os_error_text(ENOSPC));
    EXPECT_EQ(got.error().os_error, ENOSPC);
    EXPECT_EQ(got.error().call, "write");
  }
}

TEST(ArchiveExtract, ExtractsArchivesFromRealTools) {
  testing::TempDir work;
  const fs::path src = work.path() / "src";
  // A folder name long enough to need the tools' long-path encodings.
  const std::string long_dir = "zeta.vst3/Contents/" + std::string(120, 'r');
  fs::create_directories(src / "Alpha.clap/Contents/MacOS");
  fs::create_directories(src / long_dir);
  testing::write_bytes(src / "Alpha.clap/Contents/MacOS/Alpha", std::string(200000, 'b') + "binary");
  fs::permissions(src / "Alpha.clap/Contents/MacOS/Alpha", fs::perms(0755));
  testing::write_bytes(src / "Alpha.clap/Contents/Info.plist", "<plist/>");
  // Owner-only permissions in the source; extraction gives 0644 all the same.
  fs::permissions(src / "Alpha.clap/Contents/Info.plist", fs::perms(0600));
  testing::write_bytes(src / "beta.clap", "beta");
  testing::write_bytes(src / long_dir / "resource.bin", "deep");
  const std::string items = "Alpha.clap beta.clap zeta.vst3";
  const struct {
    const char* what;
    std::string command;
    // Set for tools writing to a pipe, which cannot seek back and so mark their members as
    // followed by a data descriptor.
    bool descriptors = false;
  } tools[] = {
      {"zip", "zip -qr ../out.zip " + items},
      {"zip to a pipe", "zip -qr - " + items + " | cat > ../out.zip", true},
      {"python zipfile to a pipe",
       "python3 -c 'import os,sys,zipfile\n"
       "z=zipfile.ZipFile(sys.stdout.buffer,\"w\",zipfile.ZIP_DEFLATED)\n"
       "[z.write(os.path.join(d,f)) for d,_,fs in os.walk(\".\") for f in fs]\n"
       "z.close()' | cat > ../out.zip",
       true},
      {"GNU tar", "tar --format=gnu -cf ../out.tar " + items},
      {"pax tar", "tar --format=pax -cf ../out.tar " + items},
      {"tar.gz", "tar -czf ../out.tgz " + items},
      {"python tarfile",
       "python3 -c 'import tarfile\nt=tarfile.open(\"../out.tar\",\"w\",format=tarfile.PAX_FORMAT)\n"
       "[t.add(n) for n in \"" +
           items + "\".split()]\nt.close()'"},
  };
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.what);
    // Earlier tools' outputs are removed so the one found below is this tool's.
    for (const char* old : {"out.zip", "out.tar", "out.tgz"}) fs::remove(work.path() / old);
    run(src, tool.command);
    fs::path made;
    for (const char* name : {"out.zip", "out.tar", "out.tgz"}) {
      if (fs::exists(work.path() / name)) made = work.path() / name;
    }
    // Confirms the pipe-written zip really exercises the descriptor path: each non-folder member
    // must carry the flag bit checked here.
    if (tool.descriptors) {
      auto opened = zip::Archive::open(fd::UniqueFd(::open(made.c_str(), O_RDONLY | O_CLOEXEC)));
      ASSERT_TRUE(opened) << opened.error();
      for (std::size_t i = 0; i < opened->size(); ++i) {
        if (!opened->member(i).raw_name.ends_with('/')) {
          EXPECT_TRUE(opened->member(i).flags & 0x0008);
        }
      }
    }
    const fs::path out = work.path() / "out";
    // The same output folder is reused for every tool, so it is cleared first to meet the
    // empty-destination rule.
    fs::remove_all(out);
    auto got = archive::extract_archive(made, out, kReleaseLimits);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, (std::vector<std::string>{"Alpha.clap", "beta.clap", "zeta.vst3"}));
    EXPECT_EQ(testing::read_bytes(out / "Alpha.clap/Contents/MacOS/Alpha"), std::string(200000, 'b') + "binary");
    EXPECT_EQ(mode_of(out / "Alpha.clap/Contents/MacOS/Alpha"), 0755);
    EXPECT_EQ(testing::read_bytes(out / "Alpha.clap/Contents/Info.plist"), "<plist/>");
    EXPECT_EQ(mode_of(out / "Alpha.clap/Contents/Info.plist"), 0644);
    EXPECT_EQ(testing::read_bytes(out / "beta.clap"), "beta");
    EXPECT_EQ(testing::read_bytes(out / long_dir / "resource.bin"), "deep");
    // The whole extracted tree must match the source, so no entry was added, lost or turned into a
    // link.
    EXPECT_EQ(tree_of(out), tree_of(src));
  }
}

}  // namespace
}  // namespace ostrel
