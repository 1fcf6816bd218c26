// Fingerprints one bundle of about 2,000 files and 500 MB with our inventory
// and with `find | xargs sha256sum`, both on a warm cache, and prints the
// median times side by side.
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
#include <vector>

#include "discovery/fingerprint.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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
    std::uint64_t left = static_cast<std::uint64_t>(weights[static_cast<std::size_t>(i)] / sum *
                                                    static_cast<double>(total_bytes));
    std::ofstream out(dir / ("file" + std::to_string(i) + ".bin"), std::ios::binary);
    while (left > 0) {
      for (auto& word : block) word = next_random(state);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kMiB));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
}

// The median of `runs` timed runs after one untimed run that warms the cache.
double median_seconds(int runs, const std::function<bool()>& work) {
  if (!work()) return -1;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!work()) return -1;
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  ostrel::testing::TempDir dir;
  const fs::path root = dir.path() / "Bench.vst3";
  make_tree(root, megabytes * 1000 * 1000, files);

  std::size_t members = 0;
  const double ours = median_seconds(runs, [&] {
    auto inv = ostrel::discovery::fingerprint::inventory(root, {});
    if (!inv) std::fprintf(stderr, "inventory failed: %s\n", inv.error().c_str());
    members = inv ? inv->size() : 0;
    return inv.has_value();
  });
  const std::string command =
      "find " + shell_quote(root.string()) + " -type f -print0 | xargs -0 sha256sum > /dev/null";
  const double peer = median_seconds(runs, [&] { return std::system(command.c_str()) == 0; });

  std::printf("tree: %d files, %llu MB, %zu members; median of %d warm runs\n", files,
              static_cast<unsigned long long>(megabytes), members, runs);
  std::printf("inventory (ours)              %8.3f s\n", ours);
  std::printf("find | xargs sha256sum        %8.3f s\n", peer);
  if (ours > 0 && peer > 0) std::printf("speed-up                      %8.2fx\n", peer / ours);
  return ours > 0 && peer > 0 ? 0 : 1;
}
