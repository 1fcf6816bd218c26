// Downloads 256 MiB and 1 GiB from the loopback test website through
// downloads::download_verified and prints its throughput beside
// `curl -s -o file URL && sha256sum file` and `curl -s -o /dev/null URL`
// against the same server, with the download's peak memory growth. Each
// figure is the best of three runs, so a busy machine disturbs it less.
// The download must reach the device before it counts, so the time to
// write and flush the same bytes is printed too: on a disk slower than the
// loopback network that, not the transfer, bounds the download.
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
#include <memory>
#include <string>

#include "environment.hpp"
#include "downloads.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_website.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 1 << 20;
constexpr int kRounds = 3;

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
  sha256::Hasher h;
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

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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

bool run(const fs::path& program, std::vector<std::string> args) {
  auto child = process::spawn({program, std::move(args), environment::inherited(), false});
  if (!child) return false;
  auto exit = child->wait();
  return exit && exit->success();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::clear_proxy_environment();
  environment::capture(argc, argv);
  testing::trust_test_ca();

  const char* path_env = std::getenv("PATH");
  const auto curl = process::find_in_path("curl", path_env ? path_env : "");
  const auto sha256sum = process::find_in_path("sha256sum", path_env ? path_env : "");
  if (!curl || !sha256sum) {
    std::fprintf(stderr, "curl and sha256sum must be on the PATH\n");
    return 2;
  }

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
  std::printf("%-8s %10s %20s %16s %22s %12s\n", "size", "ours MB/s", "curl+sha256sum MB/s", "curl->null MB/s",
              "write+fsync only MB/s", "peak growth");
  for (std::uint64_t mib : {256u, 1024u}) {
    const std::uint64_t size = mib * kBlock;
    const std::string url = site.origin() + "/blob/" + std::to_string(mib);
    const std::string digest = digest_of_size(size);
    const double mb = static_cast<double>(size) / 1e6;

    const fs::path staging = dir.path() / "staging";
    const fs::path file = dir.path() / "curl.out";
    double ours = 1e9, curl_sha = 1e9, curl_null = 1e9, disk = 1e9;
    long growth_kb = 0;
    for (int round = 0; round < kRounds; ++round) {
      reset_peak();
      const long rss_before = status_kb("VmRSS:");
      auto start = Clock::now();
      auto got = downloads::download_verified(url, "token", digest, size, staging, site.origin(), {});
      ours = std::min(ours, seconds_since(start));
      growth_kb = std::max(growth_kb, status_kb("VmHWM:") - rss_before);
      if (!got) {
        std::fprintf(stderr, "download failed: %s\n", got.error().message.c_str());
        return 1;
      }
      fs::remove_all(staging);

      start = Clock::now();
      const bool curl_ok = run(*curl, {"-s", "--cacert", ca.string(), "-o", file.string(), url}) &&
                           run(*sha256sum, {file.string()});
      curl_sha = std::min(curl_sha, seconds_since(start));
      fs::remove(file);

      start = Clock::now();
      const bool null_ok = run(*curl, {"-s", "--cacert", ca.string(), "-o", "/dev/null", url});
      curl_null = std::min(curl_null, seconds_since(start));
      disk = std::min(disk, disk_seconds(file, size));
      if (!curl_ok || !null_ok) {
        std::fprintf(stderr, "curl failed\n");
        return 1;
      }
    }

    std::printf("%4llu MiB %10.0f %20.0f %16.0f %22.0f %8.1f MiB\n", static_cast<unsigned long long>(mib), mb / ours,
                mb / curl_sha, mb / curl_null, mb / disk, static_cast<double>(growth_kb) / 1024.0);
    const bool faster = ours < curl_sha;
    const bool near_null = curl_null / ours >= 0.8;
    const bool flat = growth_kb < 8 * 1024;
    std::printf("         faster than curl+sha256sum: %s; %.2fx curl->null (>= 0.80): %s; growth < 8 MiB: %s\n",
                faster ? "yes" : "NO", curl_null / ours, near_null ? "yes" : "NO", flat ? "yes" : "NO");
    all_met = all_met && faster && near_null && flat;
  }
  return all_met ? 0 : 1;
}
