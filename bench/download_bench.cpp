// Downloads 256 MiB and 1 GiB from the loopback test website through
// downloads::download_verified, in a process of its own, and prints its
// throughput beside `curl -s -o /dev/null URL` (the same bytes, no hashing),
// then beside `curl -s -o file URL` followed by `sha256sum file`, and that
// followed by `sync` (ours flushes what it stores), all against the same
// server. Each figure is the median of five runs, with each command's own
// peak memory and the download's own growth of it. The download must reach
// the device before it counts, so the time to write and flush the same bytes
// is printed too: on a disk slower than the loopback network that, not the
// transfer, bounds the download.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "downloads.hpp"
#include "environment.hpp"
#include "platform/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_website.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 1 << 20;
constexpr int kRounds = 5;

// A 1 MiB pseudo-random block, repeated; the last block's first byte carries
// the block number so no two blocks of a file hash alike.
const std::string& block() {
  static const std::string b = [] {
    std::string out(kBlock, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (auto& c : out) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    return out;
  }();
  return b;
}

std::string piece(std::uint64_t index) {
  std::string p = block();
  p[0] = static_cast<char>(index);
  return p;
}

std::string digest_of_size(std::uint64_t size) {
  auto h = sha256::Hasher::start().value();
  for (std::uint64_t i = 0; i < size / kBlock; ++i) h.update(piece(i));
  return sha256::hex(h.finish());
}

// Kilobytes from /proc/self/status.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds to write `size` bytes to a new file and flush it: the floor for
// any download that must reach the device.
double disk_seconds(const fs::path& file, std::uint64_t size) {
  const auto start = Clock::now();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  for (std::uint64_t i = 0; i < size / kBlock; ++i) {
    if (::write(fd, block().data(), kBlock) != static_cast<ssize_t>(kBlock)) break;
  }
  ::fsync(fd);
  ::close(fd);
  const double seconds = seconds_since(start);
  fs::remove(file);
  return seconds;
}

// The download itself, in a process of its own; prints its own peak growth in KiB.
int download(const std::string& url, const std::string& digest, std::uint64_t size, const fs::path& staging,
             const std::string& origin) {
  reset_peak();
  const long rss_before = status_kb("VmRSS:");
  auto got = downloads::download_verified(url, "token", digest, size, staging, origin, {});
  if (!got) {
    std::fprintf(stderr, "download failed: %s\n", got.error().message.c_str());
    return 1;
  }
  std::printf("%ld\n", status_kb("VmHWM:") - rss_before);
  return 0;
}

int compare();

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::clear_proxy_environment();
  environment::capture(argc, argv);
  if (argc == 8 && std::string_view(argv[1]) == "--download") {
    testing::trust_roots(read_text(argv[7]));  // the serving process's CA
    return download(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), argv[5], argv[6]);
  }
  testing::trust_test_ca();
  return bench::guarded([&] { return compare(); });
}

namespace {

int compare() {
  testing::TempDir dir;
  const fs::path ca = dir.path() / "ca.pem";
  std::ofstream(ca) << testing::test_ca().ca_cert_pem;

  testing::TestWebsite site;
  for (std::uint64_t mib : {256u, 1024u}) {
    site.on("GET", "/blob/" + std::to_string(mib), [mib](const testing::Request&) {
      testing::Response r;
      r.declared_length = mib * kBlock;
      auto next = std::make_shared<std::uint64_t>(0);
      r.body_source = [next, mib](std::string& out) {
        out = piece((*next)++);
        return *next < mib;
      };
      return r;
    });
  }

  bool all_met = true;
  std::printf("median of %d runs, each command in its own process, taking turns at going first\n", kRounds);
  std::printf("%-8s %10s %16s %20s %25s %22s\n", "size", "ours MB/s", "curl->null MB/s", "curl+sha256sum MB/s",
              "curl+sha256sum+sync MB/s", "write+fsync only MB/s");
  for (std::uint64_t mib : {256u, 1024u}) {
    const std::uint64_t size = mib * kBlock;
    const std::string url = site.origin() + "/blob/" + std::to_string(mib);
    const std::string digest = digest_of_size(size);
    const double mb = static_cast<double>(size) / 1e6;

    const fs::path staging = dir.path() / "staging";
    const fs::path file = dir.path() / "curl.out";
    const fs::path growth_file = dir.path() / "growth";
    std::vector<bench::Run> ours, curl_null, curl_sha, curl_sha_sync;
    std::vector<double> disk;
    std::vector<long> growth_kb;
    const std::vector<std::string> fetch = {"curl", "-s", "--cacert", ca.string(), "-o", file.string(), url};
    for (int round = 0; round < kRounds; ++round) {
      // The commands take turns at going first.
      bench::in_turns(
          round, {[&] {
                    bench::settle();
                    ours.push_back(bench::run({fs::read_symlink("/proc/self/exe").string(), "--download", url, digest,
                                               std::to_string(size), staging.string(), site.origin(), ca.string()},
                                              growth_file.string()));
                    growth_kb.push_back(std::strtol(read_text(growth_file).c_str(), nullptr, 10));
                    fs::remove_all(staging);
                  },
                  [&] {
                    bench::settle();
                    curl_sha.push_back(bench::run_in_turn({fetch, {"sha256sum", file.string()}}));
                    fs::remove(file);
                  },
                  [&] {
                    bench::settle();
                    curl_sha_sync.push_back(bench::run_in_turn({fetch, {"sha256sum", file.string()}, {"sync"}}));
                    fs::remove(file);
                  },
                  [&] {
                    bench::settle();
                    curl_null.push_back(bench::run({"curl", "-s", "--cacert", ca.string(), "-o", "/dev/null", url}));
                  }});
      disk.push_back(disk_seconds(file, size));
    }
    std::sort(disk.begin(), disk.end());
    std::sort(growth_kb.begin(), growth_kb.end());
    const auto o = bench::median(ours), n = bench::median(curl_null), c = bench::median(curl_sha),
               cs = bench::median(curl_sha_sync);
    const long growth = growth_kb[growth_kb.size() / 2];

    std::printf("%4llu MiB %10.0f %16.0f %20.0f %25.0f %22.0f\n", static_cast<unsigned long long>(mib), mb / o.seconds,
                mb / n.seconds, mb / c.seconds, mb / cs.seconds, mb / disk[disk.size() / 2]);
    std::printf("         peak memory: ours %.1f MiB (growth %.1f MiB), curl %.1f MiB, curl+sha256sum %.1f MiB\n",
                o.peak_mib, static_cast<double>(growth) / 1024.0, n.peak_mib, c.peak_mib);
    const bool near_null = n.seconds / o.seconds >= 0.8;
    const bool faster = o.seconds < c.seconds;
    const bool flat = growth < 8 * 1024;
    std::printf("         %.2fx curl->null (>= 0.80): %s; faster than curl+sha256sum: %s; growth < 8 MiB: %s\n",
                n.seconds / o.seconds, near_null ? "yes" : "NO", faster ? "yes" : "NO", flat ? "yes" : "NO");
    all_met = all_met && faster && near_null && flat;
    bench::print_pair("ours", ours, "curl + sha256sum + sync", curl_sha_sync, "");
  }
  std::printf("load average %.1f; targets %s\n", bench::load_average(), all_met ? "met" : "NOT all met");
  return 0;
}

}  // namespace
