/*
 * Tests the bundle fingerprint: inventory walks a bundle, either a folder or a single file, and
 * returns its regular files in a fixed order, each with its path relative to the root and its
 * SHA-256 digest; hash_member hashes one file under a byte cap. inventory refuses a bundle that
 * breaks a BundleLimits bound, holds links or special files, or whose root cannot be used, and
 * hash_member refuses anything that is not a plain file. The helpers build trees in a temporary
 * folder, and outcome turns either result into one string, so success and failure compare in the
 * same EXPECT_EQ.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/fingerprint.hpp"
#include "platform/fd.hpp"
#include "platform/sha256.hpp"
#include "support/fs_tree.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace fp = discovery::fingerprint;
using discovery::model::BundleLimits;
using discovery::model::Inventory;
using testing::put_file;

// Used to build the 512 MiB size boundaries.
constexpr std::uint64_t kOneMiB = 1024 * 1024;

// Setting the size by resizing an empty file writes no data, so the 512 MiB cases stay cheap where
// the file system supports sparse files.
void sparse_file(const fs::path& path, std::uint64_t size) {
  put_file(path, "");
  fs::resize_file(path, size);
}

// `levels` folders nested below `root`, one file in the deepest.
void nested(const fs::path& root, int levels) {
  fs::path p = root;
  for (int i = 0; i < levels; ++i) p /= "d";
  put_file(p / "f", "x");
}

// `count` entries under `root`: one folder holding the rest as empty files.
void entries(const fs::path& root, int count) {
  // The folder "sub" is itself one of the entries: count 4096 makes "sub" plus 4095 files, and
  // since only files are listed, the inventory holds 4095 members.
  fs::create_directories(root / "sub");
  for (int i = 1; i < count; ++i) put_file(root / "sub" / std::to_string(i), "");
}

// "ok:" followed by the member count on success, otherwise the error text as it stands.
std::string outcome(const fp::Outcome<Inventory>& inv) {
  return inv ? "ok:" + std::to_string(inv->size()) : inv.error();
}

// Each limit is checked at its value and one past it: the defaults accept 4096 entries, 16 levels
// and a 512 MiB member, and refuse one more. Under small_total, three members totalling 250 bytes
// pass and 251 bytes fail with the bundle size message.
TEST(BundleFingerprint, LimitsAtTheirBoundaries) {
  const BundleLimits defaults;
  const BundleLimits small_total{4096, 100, 250, 16};
  const struct {
    const char* name;
    BundleLimits limits;
    std::function<void(const fs::path&)> build;
    std::string expected;
  } cases[] = {
      {"4096 entries", defaults, [](const fs::path& r) { entries(r, 4096); }, "ok:4095"},
      {"4097 entries", defaults, [](const fs::path& r) { entries(r, 4097); }, "bundle entry-count limit exceeded"},
      {"16 levels", defaults, [](const fs::path& r) { nested(r, 16); }, "ok:1"},
      {"17 levels", defaults, [](const fs::path& r) { nested(r, 17); }, "bundle directory-depth limit exceeded"},
      {"member of 512 MiB", defaults, [](const fs::path& r) { sparse_file(r / "big", 512 * kOneMiB); }, "ok:1"},
      {"member of 512 MiB + 1", defaults, [](const fs::path& r) { sparse_file(r / "big", 512 * kOneMiB + 1); },
       "member size limit exceeded"},
      {"total at the limit", small_total,
       [](const fs::path& r) {
         sparse_file(r / "a", 100);
         sparse_file(r / "b", 100);
         sparse_file(r / "c", 50);
       },
       "ok:3"},
      {"total one byte over", small_total,
       [](const fs::path& r) {
         sparse_file(r / "a", 100);
         sparse_file(r / "b", 100);
         sparse_file(r / "c", 51);
       },
       "bundle size limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path root = dir.path() / "B.clap";
    fs::create_directory(root);
    c.build(root);
    EXPECT_EQ(outcome(fp::inventory(root, c.limits)), c.expected);
  }
}

// A single-file bundle is one member with an empty relative path, and its digest is that of the
// whole file.
TEST(BundleFingerprint, SingleFileBundle) {
  testing::TempDir dir;
  put_file(dir.path() / "one.clap", "payload");
  const auto inv = fp::inventory(dir.path() / "one.clap", {});
  ASSERT_TRUE(inv) << inv.error();
  ASSERT_EQ(inv->size(), 1u);
  EXPECT_EQ((*inv)[0].relative, fs::path{});
  EXPECT_EQ((*inv)[0].digest, sha256::of("payload").value());

  // Too big as a whole file: refused before any byte is read.
  sparse_file(dir.path() / "big.clap", 512 * kOneMiB + 1);
  EXPECT_EQ(outcome(fp::inventory(dir.path() / "big.clap", {})), "bundle size limit exceeded");
}

// Ordering compares path components one at a time, not whole strings: "a-b" sorts after everything
// under "a", because "a" is a prefix of "a-b" and so sorts first, whereas whole-string order would
// put "a-b" ('-') before "a/b" ('/'). Bytes compare unsigned, so the UTF-8 name sorts after "z",
// and "B" before "a". Folder b is filled in reverse and also holds empty folders; its inventory
// must still be equal, since empty folders add no members.
TEST(BundleFingerprint, OrderIsByComponentAndAddingOrderDoesNotMatter) {
  testing::TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  const std::vector<std::pair<std::string, std::string>> files = {{"a-b", "1"}, {"a/b", "2"},   {"a/\xc3\xa9", "3"},
                                                                  {"B", "4"},   {"a/z/y", "5"}, {"a0", "6"}};
  for (const auto& [name, body] : files) put_file(a / name, body);
  for (auto it = files.rbegin(); it != files.rend(); ++it) put_file(b / it->first, it->second);
  fs::create_directories(b / "empty" / "deeper");

  const auto ia = fp::inventory(a, {});
  const auto ib = fp::inventory(b, {});
  ASSERT_TRUE(ia && ib);
  EXPECT_EQ(*ia, *ib);
  std::vector<std::string> order;
  for (const auto& m : *ia) order.push_back(m.relative.string());
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a/b", "a/z/y", "a/\xc3\xa9", "a-b", "a0"}));
}

TEST(BundleFingerprint, DigestsAgreeWithSha256sum) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "B.vst3";
  put_file(root / "empty", "");
  put_file(root / "Contents/x", "hello\n");
  // Files of exactly one 64 KiB chunk and one byte more, beside an empty file, exercise the edges
  // of chunked reading.
  put_file(root / "Contents/chunk", std::string(65536, 'c'));
  put_file(root / "Contents/chunk+1", std::string(65537, 'd'));
  std::string big;
  for (unsigned i = 0; i < 300000; ++i) big.push_back(static_cast<char>(i * 7919u % 251u));
  put_file(root / "Contents/big", big);

  const auto inv = fp::inventory(root, {});
  ASSERT_TRUE(inv) << inv.error();
  std::vector<std::string> args;
  // sha256sum prints one line per argument, in argument order, so each output line pairs with the
  // member at the same position; the paths contain no spaces, so reading with >> splits them
  // correctly.
  for (const auto& m : *inv) args.push_back((root / m.relative).string());
  const auto ran = testing::run_program("/usr/bin/sha256sum", args, {});
  std::istringstream lines(ran.output);
  for (const auto& m : *inv) {
    std::string hex, path;
    lines >> hex >> path;
    EXPECT_EQ(sha256::hex(m.digest), hex) << path;
    EXPECT_EQ(fs::path(path), root / m.relative);
  }
  EXPECT_EQ(inv->size(), 5u);
}

// A link as the root is refused outright, and a link inside a bundle is refused whether it points
// to a file or to "/", so nothing is read through it. A pipe as the root or as a member is refused
// by type, and a missing root gives the system's ENOENT text.
TEST(BundleFingerprint, RefusesLinksAndSpecialFiles) {
  testing::TempDir dir;
  const fs::path real = dir.path() / "real.clap";
  put_file(real / "f", "x");
  fs::create_directory_symlink(real, dir.path() / "link.clap");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.clap").c_str(), 0600), 0);

  const fs::path inner_file = dir.path() / "in1", inner_dir = dir.path() / "in2", inner_pipe = dir.path() / "in3";
  put_file(inner_file / "a/f", "x");
  fs::create_symlink("f", inner_file / "a/g");
  put_file(inner_dir / "f", "x");
  fs::create_directory_symlink("/", inner_dir / "escape");
  put_file(inner_pipe / "f", "x");
  ASSERT_EQ(::mkfifo((inner_pipe / "p").c_str(), 0600), 0);

  const struct {
    fs::path root;
    std::string expected;
  } cases[] = {
      {dir.path() / "link.clap", "trusted extraction root must be a real file or directory"},
      {dir.path() / "fifo.clap", "unsupported bundle filesystem type"},
      {inner_file, "symlink member present"},
      {inner_dir, "symlink member present"},
      {inner_pipe, "unsupported filesystem member"},
      {dir.path() / "missing", os_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root.string());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(fp::inventory(c.root, {})), c.expected);
    // Opening a pipe for reading would wait for a writer; the two-second bound shows no case ever
    // blocks.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(BundleFingerprint, MemberThatIsNoLongerAFileIsRefusedWithoutBlocking) {
  testing::TempDir dir;
  // What a walk meets when a listed file was swapped for a pipe before opening.
  ASSERT_EQ(::mkfifo((dir.path() / "p").c_str(), 0600), 0);
  // A pipe reached by name is refused as a type change without blocking. The link to it fails with
  // ELOOP, so a final link is not followed either.
  EXPECT_EQ(fp::hash_member(dir.path() / "p", 1 << 20).error(), "member changed type during scan");
  fs::create_symlink("p", dir.path() / "l");
  EXPECT_EQ(fp::hash_member(dir.path() / "l", 1 << 20).error(), os_error_text(ELOOP));

  put_file(dir.path() / "f", "12345");
  // The cap is inclusive: a 5-byte file passes with a cap of 5 and fails with 4.
  EXPECT_TRUE(fp::hash_member(dir.path() / "f", 5));
  EXPECT_EQ(fp::hash_member(dir.path() / "f", 4).error(), "member size limit exceeded");
}

// The size a file's status gives is no bound on what reading it yields: a
// file can grow while it is hashed. The kernel's own files report no size at
// all, which makes one a file that always grows.
TEST(BundleFingerprint, TheLimitHoldsForWhatIsReadNotWhatTheSizeSaid) {
  // The file reports size 0, yet its contents are longer than 16 bytes, so refusing it shows that
  // the cap counts the bytes actually read.
  ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
  const auto capped = fp::hash_member("/proc/self/status", 16);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "member size limit exceeded");
  EXPECT_TRUE(fp::hash_member("/proc/self/status", 1 << 20));
}

}  // namespace
}  // namespace ostrel
