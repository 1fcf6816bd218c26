// Times the install of a staged bundle tree of about 2,000 files and 500 MB
// (every file and folder flushed, moved into place through the journal)
// beside `cp -a` of the same tree followed by `sync`. Target: at most 1.5 times.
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

#include "install/journal.hpp"
#include "install/transaction.hpp"
#include "staging.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr int kSmallFiles = 1950;
constexpr std::size_t kSmallBytes = 64 * 1024;
constexpr int kLargeFiles = 50;
constexpr std::size_t kLargeBytes = 7800 * 1024;

// Bytes that no file system stores sparsely or compresses away.
void write_noise(const fs::path& path, std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::copy_n(reinterpret_cast<const char*>(&x), 8, bytes.data() + i);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// "Big.clap/Contents/Resources/{dir}/{file}" in folders of 50 files.
std::uint64_t make_bundle(const fs::path& bundle) {
  std::uint64_t total = 0;
  for (int i = 0; i < kSmallFiles + kLargeFiles; ++i) {
    const fs::path folder = bundle / "Contents" / "Resources" / ("group" + std::to_string(i / 50));
    fs::create_directories(folder);
    const std::size_t size = i < kSmallFiles ? kSmallBytes : kLargeBytes;
    write_noise(folder / ("file" + std::to_string(i)), size, static_cast<std::uint64_t>(i));
    total += size;
  }
  return total;
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Milliseconds of `work`, started with nothing dirty in the page cache.
double timed(const std::function<void()>& work) {
  must(std::system("sync") == 0, "sync");
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  // On the disk, not in memory: the flushes are what is measured.
  testing::TempDir tmp(fs::current_path());
  const fs::path stage = tmp.path() / "stage", data = tmp.path() / "data", plugins = tmp.path() / "plugins";
  const fs::path copied = tmp.path() / "copied";
  const std::uint64_t total = make_bundle(stage / "Big.clap");
  const StagedRelease staged(stage, {"Big.clap"}, false);
  fs::create_directories(data);
  std::printf("bundle: %d files, %.0f MB\n", kSmallFiles + kLargeFiles, static_cast<double>(total) / 1e6);

  auto install = [&] {
    auto journal = install::journal::Journal::begin(data);
    must(journal.has_value(), "journal");
    auto placed = install::transaction::install_durable(staged, {"Big.clap"}, [&](std::string_view) { return plugins; },
                                                         *journal);
    must(placed.has_value(), "install");
    must(std::move(*journal).commit().has_value(), "commit");
  };
  const std::string command = "cp -a '" + (stage / "Big.clap").string() + "' '" + copied.string() + "' && sync";
  auto copy = [&] { must(std::system(command.c_str()) == 0, "cp -a"); };

  // Taken in turns, so that a busy moment of the machine hits both alike.
  std::vector<double> our_times, peer_times;
  for (int i = 0; i < kRuns; ++i) {
    fs::remove_all(plugins);
    our_times.push_back(timed(install));
    fs::remove_all(copied);
    peer_times.push_back(timed(copy));
  }
  const double ours = median(our_times), peer = median(peer_times);
  std::printf("install_durable: %8.0f ms\n", ours);
  std::printf("cp -a + sync:    %8.0f ms\n", peer);
  std::printf("ratio: %.2f (target at most 1.5)\n", ours / peer);
  return 0;
}
