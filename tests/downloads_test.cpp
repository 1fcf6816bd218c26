/*
 * Tests downloads::download_verified, which checks a release URL against the configured website,
 * sends the bearer token, streams the body into a partial file in the staging folder, verifies
 * size and SHA-256, and keeps the result under a name made from its digest, which also serves as a
 * cache for later requests. The tests also cover cache cleanup after a store and
 * downloads::partial's naming and retain. DownloadsTest pairs a TestWebsite with a temporary
 * staging path that does not exist at first. testing::FsHooks injects errors into chosen
 * file-system calls, and HeldOpen keeps files open in another program.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "downloads.hpp"
#include "downloads/cache.hpp"
#include "downloads/partial.hpp"
#include "platform/fsops.hpp"
#include "platform/sha256.hpp"
#include "quote.hpp"
#include "support/fs_tree.hpp"
#include "support/held_open.hpp"
#include "support/temp_dir.hpp"
#include "support/test_website.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Request;
using testing::Response;
using testing::TempDir;
using testing::TestWebsite;

// Deterministic bytes: the same size and seed always give the same body, and different seeds give
// bodies with different digests.
std::string bytes_of(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string digest_of(std::string_view bytes) { return sha256::hex(sha256::of(bytes).value()); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists only the top level of the folder, by file name.
std::set<std::string> names_in_cache(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

struct DownloadsTest : ::testing::Test {
  TestWebsite site;
  TempDir dir;
  fs::path staging = dir.path() / "data" / "staging";

  // Each call registers a fixed answer for the path and returns the full URL for it.
  std::string serve(const std::string& path, Response response) {
    site.on("GET", path, [response](const Request&) { return response; });
    return site.origin() + path;
  }
  // Every download sends "tok-1" and treats the site's own origin as the configured website.
  Result<fs::path> download(const std::string& url, std::string_view sha, std::optional<std::uint64_t> size,
                            const downloads::stream::DownloadProgress& progress = {}) {
    return downloads::download_verified(url, "tok-1", sha, size, staging, site.origin(), progress);
  }
};

// A disk that takes no more of the partial file: the failure names that file.
// The process's file-size limit stands in for a full disk, whose writes never
// pass through the file-system gate.
TEST_F(DownloadsTest, AFailedWriteNamesThePartialFile) {
  const std::string body = bytes_of(3 * 1024 * 1024, 2);
  const std::string url = serve("/files/big.zip", {.body = body});
  ASSERT_TRUE(fs::create_directories(staging));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = download(url, digest_of(body), body.size());
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().os_error, EFBIG);
  const std::string prefix = "Download failed: \"" + staging.string() + "/";
  EXPECT_EQ(got.error().message.substr(0, prefix.size()), prefix) << got.error().message;
  EXPECT_NE(got.error().message.find("\": " + os_error_text(EFBIG)), std::string::npos) << got.error().message;
}

// The expected digest is passed in capitals and still accepted, while the stored file is named by
// digest_of's form.
TEST_F(DownloadsTest, StreamsVerifiesAndKeepsTheFileByItsDigest) {
  const std::string body = bytes_of(3 * 1024 * 1024 + 123, 1);
  const std::string digest = digest_of(body);
  const std::string url = serve("/files/synth.zip", {.body = body});
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });

  auto path = download(url, upper, body.size(), [&](std::uint64_t done, std::optional<std::uint64_t> total) {
    reports.emplace_back(done, total);
  });
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, staging / (digest + ".bin"));
  EXPECT_EQ(read_file(*path), body);
  EXPECT_EQ(names_in_cache(staging), std::set<std::string>{digest + ".bin"});
  EXPECT_EQ(site.requests().at(0).header("Authorization"), "Bearer tok-1");

  // Progress must rise strictly, move by at most kChunk bytes per report (the first counted from
  // 0), always carry the declared total, and end at the full size.
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
  for (const auto& r : reports) {
    EXPECT_LE(r.first - (&r == &reports[0] ? 0 : (&r)[-1].first), downloads::stream::kChunk);
    EXPECT_EQ(r.second, body.size());
  }
  EXPECT_EQ(reports.back().first, body.size());

  // The same file again: the cached copy is returned and the new one dropped.
  const auto before = fs::last_write_time(*path);
  // The second request omits the size; the unchanged write time shows the cached file was returned
  // and not rewritten.
  auto again = download(url, digest, std::nullopt);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(fs::last_write_time(*path), before);
  EXPECT_EQ(names_in_cache(staging), std::set<std::string>{digest + ".bin"});
}

// Each address differs from the configured website: the same port with another host spelling,
// another port, plain http, or unparseable text. None is contacted, and the token is never sent. A
// declared size of 2147483649 is one byte over the 2147483648 limit and is refused before any
// request too. The staging folder is never even created.
TEST_F(DownloadsTest, RefusesBeforeAnyRequest) {
  const std::string url = serve("/f", {.body = "x"});
  TestWebsite plain(false);
  const std::string off_origin = "Release URL is outside the configured website; the token was not sent.";
  for (const std::string& other : {"https://localhost:" + std::to_string(site.port()) + "/f",
                                   "https://127.0.0.1:" + std::to_string(site.port() + 1) + "/f", plain.origin() + "/f",
                                   std::string("not a url")}) {
    SCOPED_TRACE(other);
    auto result = download(other, digest_of("x"), 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, off_origin);
    EXPECT_EQ(result.error().kind, ErrorKind::Download);
  }
  auto too_big = download(url, digest_of("x"), 2147483649ull);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message, "Download exceeds the 2147483648 byte limit.");
  EXPECT_TRUE(site.requests().empty());
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_FALSE(fs::exists(staging));
}

// Every failure is a Download error and leaves staging empty if it exists at all; only 401 carries
// a code, "unauthorized". A body one byte over the declared 1000 fails on the limit, one byte
// under on the size check, and a wrong digest fails with or without a declared size.
TEST_F(DownloadsTest, FailuresLeaveNoPartialOrCacheFile) {
  const std::string body = bytes_of(1000, 2);
  const std::string digest = digest_of(body);
  const struct {
    std::string name;
    Response response;
    std::optional<std::uint64_t> size;
    std::string sha;
    std::string message;  // a prefix when it ends in ": "
    std::string code;
  } cases[] = {
      {"401",
       {.status = 401, .body = "{}"},
       1000,
       digest,
       "Your sign-in expired or was revoked. Sign in again.",
       "unauthorized"},
      {"404", {.status = 404, .body = "gone"}, 1000, digest, "Download refused (HTTP 404).", ""},
      {"redirect",
       {.status = 302, .headers = {{"Location", "https://elsewhere/f"}}},
       1000,
       digest,
       "Server requested a redirect to \"https://elsewhere/f\". Refusing to follow it.",
       ""},
      {"over the size", {.body = body + "x"}, 1000, digest, "Download exceeds the 1000 byte limit.", ""},
      {"under the size", {.body = body.substr(0, 999)}, 1000, digest, "Size mismatch: got 999, expected 1000.", ""},
      {"wrong digest",
       {.body = body},
       1000,
       digest_of("other"),
       "SHA-256 mismatch. File discarded, nothing installed.",
       ""},
      {"wrong digest, no size",
       {.body = body},
       std::nullopt,
       digest_of("other"),
       "SHA-256 mismatch. File discarded, nothing installed.",
       ""},
      {"dropped body",
       {.body = body, .stall_after = 400, .hang_up = true},
       1000,
       digest,
       "Download failed: Could not read the response: ",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the array gives each case its own path, so later handlers do not replace
    // earlier ones.
    const std::string url = serve("/files/" + std::to_string(&c - cases), c.response);
    auto result = download(url, c.sha, c.size);
    ASSERT_FALSE(result.has_value());
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(result.error().message.starts_with(c.message)) << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().kind, ErrorKind::Download);
    if (fs::exists(staging)) {
      EXPECT_EQ(names_in_cache(staging), std::set<std::string>{});
    }
  }
  // Port 1 on the local host has no listener, so the connection itself fails.
  auto unreachable =
      downloads::download_verified("https://127.0.0.1:1/f", "t", digest, 1000, staging, "https://127.0.0.1:1", {});
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().message.starts_with("Could not reach the website: "));
  EXPECT_EQ(unreachable.error().kind, ErrorKind::Download);
}

// A file already at the digest name with the wrong bytes, and held by nobody, is replaced. The
// same-size cases show that the size alone does not make a cached file pass.
TEST_F(DownloadsTest, ReplacesAnInvalidCacheFileThatNobodyHolds) {
  const std::string body = bytes_of(5000, 3);
  const std::string digest = digest_of(body);
  std::string one_byte_off = body;
  one_byte_off[2500] ^= 1;
  const struct {
    std::string name;
    std::string cached;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"shorter", "damaged", body.size()},
      // Only the digest tells these from the release.
      {"same size, other bytes", one_byte_off, body.size()},
      {"same size, other bytes, size unknown", one_byte_off, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(staging);
    std::ofstream(staging / (digest + ".bin"), std::ios::binary) << c.cached;
    auto path = download(serve("/f", {.body = body}), digest, c.size);
    ASSERT_TRUE(path.has_value()) << path.error().message;
    EXPECT_EQ(*path, staging / (digest + ".bin"));
    EXPECT_TRUE(read_file(*path) == body) << "the cached bytes were kept";
    fs::remove_all(staging);
  }
}

// While another program holds the invalid file open, the new copy goes to "<digest>-<pid>.bin" and
// the held file keeps its bytes.
TEST_F(DownloadsTest, StoresBesideAnInvalidCacheFileThatIsHeldOpen) {
  const std::string body = bytes_of(5000, 4);
  const std::string digest = digest_of(body);
  fs::create_directories(staging);
  const fs::path held = staging / (digest + ".bin");
  std::ofstream(held) << "damaged";
  testing::HeldOpen holder(OSTREL_PROGRAM_HOLD_OPEN, {held});

  auto path = download(serve("/f", {.body = body}), digest, body.size());
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, staging / (digest + "-" + std::to_string(::getpid()) + ".bin"));
  EXPECT_EQ(read_file(*path), body);
  EXPECT_EQ(read_file(held), "damaged");
  // Once the alternative name holds the right bytes it is reused as it is.
  auto again = download(serve("/f", {.body = body}), digest, body.size());
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, *path);
}

// The cache and the partial file fail in their own words, naming the file,
// with the system's cause kept; what stood at the cache name stays, and no
// partial file is left.
TEST_F(DownloadsTest, CacheAndPartialFileFailuresSayWhichAndLeaveNoPartialFile) {
  using fsops::Op;
  const std::string body = bytes_of(3000, 6);
  const std::string digest = digest_of(body);
  const fs::path cache = staging / (digest + ".bin");
  const auto partial = [](const fsops::Event& e) { return e.path.filename().string().starts_with("ostrel-dl-"); };
  const struct {
    const char* name;
    std::function<void()> plant;                     // what stands at the cache name
    std::function<bool(const fsops::Event&)> fails;  // the call failed with `err`; none: the file system's own
    int err;
    std::string before;  // the text before the path
  } cases[] = {
      {"a link to itself at the cache name",
       [&] { fs::create_symlink(cache.filename(), cache); },
       {},
       ELOOP,
       "Could not check verified download cache: "},
      {"a folder at the cache name",
       [&] { fs::create_directory(cache); },
       {},
       EISDIR,
       "Could not check verified download cache: "},
      {"an invalid cached file that cannot go", [&] { std::ofstream(cache) << "damaged"; },
       [&](const fsops::Event& e) { return e.op == Op::Unlink && e.path == cache; }, EACCES,
       "Could not replace invalid download cache: "},
      {"the verified file cannot be linked into the cache", [] {},
       [](const fsops::Event& e) { return e.op == Op::Link; }, EMLINK, "Could not retain verified download: "},
      {"the partial file cannot be made", [] {},
       [&](const fsops::Event& e) { return e.op == Op::Create && partial(e); }, EACCES, "Download failed: "},
      {"the partial file cannot be locked", [] {},
       [&](const fsops::Event& e) { return e.op == Op::Lock && partial(e); }, ENOLCK, "Download failed: "},
  };
  const std::string url = serve("/f", {.body = body});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging);
    fs::create_directories(staging);
    c.plant();
    const auto planted = names_in_cache(staging);
    std::optional<fs::path> named;
    Result<fs::path> got;
    {
      testing::FsHooks hooks;
      hooks.fail_each([&](const fsops::Event& e) {
        // Returning 0 lets the call go ahead; `named` ensures only the first match fails.
        if (named || !c.fails || !c.fails(e)) return 0;
        named = e.op == Op::Link ? e.to : e.path;
        return c.err;
      });
      got = download(url, digest, body.size());
    }
    ASSERT_FALSE(got);
    ASSERT_EQ(named.has_value(), static_cast<bool>(c.fails));
    EXPECT_EQ(got.error().message,
              c.before + quote::literal(named.value_or(cache).string()) + ": " + os_error_text(c.err));
    EXPECT_EQ(got.error().os_error, c.err);
    EXPECT_EQ(got.error().kind, ErrorKind::Download);
    EXPECT_EQ(names_in_cache(staging), planted);
  }
}

// Ten downloads, aged an hour back plus i seconds, the first held open. Eight cached files stay:
// the held stored[0] still counts among the eight, so stored[1] and stored[2] go. Files that are
// not digest-named downloads, like notes.txt and .bin, are left alone.
TEST_F(DownloadsTest, CleanUpKeepsTheNewestEightAndNeverAHeldFile) {
  fs::create_directories(staging);
  std::ofstream(staging / "notes.txt") << "x";
  std::ofstream(staging / ".bin") << "x";
  std::vector<fs::path> stored;
  std::optional<testing::HeldOpen> holder;
  for (unsigned i = 0; i < 10; ++i) {
    const std::string body = bytes_of(100 + i, 10 + i);
    auto path = download(serve("/f" + std::to_string(i), {.body = body}), digest_of(body), body.size());
    ASSERT_TRUE(path.has_value()) << path.error().message;
    stored.push_back(*path);
    // Ages a second apart: file times are too coarse to order quick downloads.
    fs::last_write_time(*path, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(i));
    if (i == 0) holder.emplace(OSTREL_PROGRAM_HOLD_OPEN, std::vector<fs::path>{*path});
  }
  std::set<std::string> expected{"notes.txt", ".bin", stored[0].filename().string()};
  for (unsigned i = 3; i < 10; ++i) expected.insert(stored[i].filename().string());
  EXPECT_EQ(names_in_cache(staging), expected);
}

TEST_F(DownloadsTest, CleanUpNeverDeletesTheDownloadItJustStored) {
  // Eight cached files dated later than the new one (a clock set back, or
  // copied in): by age alone the new download is the one to go.
  fs::create_directories(staging);
  std::set<std::string> expected;
  // kKeep files, each dated hours ahead, so by age every one of them is newer than the download
  // that follows.
  for (unsigned i = 0; i < downloads::cache::kKeep; ++i) {
    const std::string name = digest_of(std::to_string(i)) + ".bin";
    std::ofstream(staging / name) << i;
    fs::last_write_time(staging / name, fs::file_time_type::clock::now() + std::chrono::hours(1 + i));
    expected.insert(name);
  }
  const std::string body = bytes_of(700, 20);
  auto path = download(serve("/f", {.body = body}), digest_of(body), body.size());
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_TRUE(read_file(*path) == body) << "the download is gone";
  // The oldest of the others makes room instead.
  expected.erase(digest_of("0") + ".bin");
  expected.insert(path->filename().string());
  EXPECT_EQ(names_in_cache(staging), expected);
}

// The Timing's 300 ms bound the overall time and the wait between reads.
TEST_F(DownloadsTest, ASlowBodyOutlivesTheOverallTimeButAStalledOneEnds) {
  const http::Timing timing{300ms, 300ms};
  const std::string body = bytes_of(20 * 1000, 5);
  auto pieces = std::make_shared<std::size_t>(0);
  Response slow{.declared_length = body.size()};
  // Forty pieces: a second in all, three times the overall time, each a
  // twelfth of the stall time after the last, so that a loaded machine
  // running the sanitized build still sees no stall between them.
  slow.body_source = [body, pieces](std::string& out) {
    std::this_thread::sleep_for(25ms);
    out = body.substr(*pieces * 500, 500);
    // Returns false on the fortieth call: 40 pieces of 500 bytes give the 20000-byte body.
    return ++*pieces < 40;
  };
  auto path = downloads::download_verified(serve("/slow", slow), "t", digest_of(body), body.size(), staging,
                                           site.origin(), {}, timing);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(read_file(*path), body);

  // The body stops after 100 bytes without closing the connection, so only the stall timer can end
  // the read.
  auto stalled = downloads::download_verified(serve("/stall", {.body = body, .stall_after = 100}), "t", digest_of(body),
                                              body.size(), staging, site.origin(), {}, timing);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().message, "Download failed: Could not read the response: operation timed out after 300 ms");
}

// Two partial files in the same folder get distinct names built from the pid, a hex part and a
// decimal counter.
TEST(PartialDownload, NamesAreUniqueAndRetainNeverReplacesAFile) {
  TempDir dir;
  auto first = downloads::partial::create(dir.path());
  auto second = downloads::partial::create(dir.path());
  ASSERT_TRUE(first && second);
  // "ostrel-dl-{pid}-{ns hex}-{counter}.part"
  const std::string file_name = first->path().filename().string();
  std::string_view name = file_name;
  const std::string prefix = "ostrel-dl-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".part")) << name;
  // Strips the prefix and the five characters of ".part", leaving "{hex}-{counter}".
  name = name.substr(prefix.size(), name.size() - prefix.size() - 5);
  const auto dash = name.find('-');
  ASSERT_NE(dash, std::string_view::npos) << name;
  EXPECT_EQ(name.substr(0, dash).find_first_not_of("0123456789abcdef"), std::string_view::npos) << name;
  EXPECT_EQ(name.substr(dash + 1).find_first_not_of("0123456789"), std::string_view::npos) << name;
  EXPECT_NE(first->path(), second->path());

  std::ofstream(dir.path() / "taken.bin") << "earlier";
  // retain refuses an existing destination and keeps its bytes. Both the refused partial and the
  // one dropped at the end of its scope leave no file behind.
  auto kept = downloads::partial::retain(std::move(*first), dir.path() / "taken.bin");
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().message,
            "Download cache changed during download; discarding the new copy instead of returning an unverified file.");
  EXPECT_EQ(read_file(dir.path() / "taken.bin"), "earlier");
  { auto dropped = std::move(*second); }
  EXPECT_EQ(names_in_cache(dir.path()), std::set<std::string>{"taken.bin"});
}

}  // namespace
}  // namespace ostrel
