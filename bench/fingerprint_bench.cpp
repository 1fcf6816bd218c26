// Fingerprints one bundle of about 2,000 files and 500 MB with our inventory
// and with the commands a user would reach for, each in a process of its own
// on a warm cache, taking turns, and prints the medians with each side's CPU
// time and peak memory. The headline peer hashes on every core:
// `find | xargs -P$(nproc) openssl dgst -sha256`, 64 files per command so
// that the cores share the work; `find | xargs sha256sum` follows.
// Usage: fingerprint_bench [megabytes] [files] [runs]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "discovery/fingerprint.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1024 * 1024;

std::uint64_t next_random(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

void make_tree(const fs::path& root, std::uint64_t total_bytes, int files) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<std::uint64_t> block(kMiB / 8);
  std::vector<double> weights(static_cast<std::size_t>(files));
  double sum = 0;
  for (auto& w : weights) {
    w = static_cast<double>(1 + next_random(state) % 1000) * ((next_random(state) % 50 == 0) ? 40.0 : 1.0);
    sum += w;
  }
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / "Contents" / ("Part" + std::to_string(i % 37)) / ("Group" + std::to_string(i % 5));
    fs::create_directories(dir);
    std::uint64_t left =
        static_cast<std::uint64_t>(weights[static_cast<std::size_t>(i)] / sum * static_cast<double>(total_bytes));
    std::ofstream out(dir / ("file" + std::to_string(i) + ".bin"), std::ios::binary);
    while (left > 0) {
      for (auto& word : block) word = next_random(state);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kMiB));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Our inventory of the bundle, in a process of its own.
int inventory(const fs::path& root) {
  auto inv = ostrel::discovery::fingerprint::inventory(root, {});
  if (!inv) {
    std::fprintf(stderr, "inventory failed: %s\n", inv.error().c_str());
    return 1;
  }
  return inv->empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--inventory") return inventory(argv[2]);
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  namespace bench = ostrel::bench;

  return bench::guarded([&] {
    ostrel::testing::TempDir dir;
    const fs::path root = dir.path() / "Bench.vst3";
    make_tree(root, megabytes * 1000 * 1000, files);
    const std::string find = "find " + shell_quote(root.string()) + " -type f -print0 | ";
    const std::vector<std::string> parallel_openssl = {
        "sh", "-c", find + "xargs -0 -n 64 -P\"$(nproc)\" openssl dgst -sha256 > /dev/null"};
    const std::vector<std::string> serial_sha256sum = {"sh", "-c", find + "xargs -0 sha256sum > /dev/null"};
    auto ours = [&] { return bench::run_self({"--inventory", root.string()}); };
    auto peer = [&] { return bench::run(parallel_openssl); };
    auto slow_peer = [&] { return bench::run(serial_sha256sum); };

    // One untimed run of each fills the page cache.
    ours();
    peer();
    slow_peer();
    std::vector<bench::Run> r_ours, r_peer, r_slow;
    for (int i = 0; i < runs; ++i) {
      bench::in_turns(i, {[&] { r_ours.push_back(ours()); }, [&] { r_peer.push_back(peer()); },
                          [&] { r_slow.push_back(slow_peer()); }});
    }
    std::printf(
        "tree: %d files, %llu MB; median of %d warm runs, each in its own process, taking turns; "
        "load average %.1f\n",
        files, static_cast<unsigned long long>(megabytes), runs, bench::load_average());
    bench::print_pair("inventory (ours)", r_ours, "find | xargs -P$(nproc) openssl dgst", r_peer, "wall <= 1.0");
    bench::print_pair("inventory (ours)", r_ours, "find | xargs sha256sum", r_slow, "");
    return 0;
  });
}
