// Times the install of a staged bundle tree of about 2,000 files and 500 MB
// (every file and folder flushed, moved into place through the journal)
// beside `cp -a` of the same tree followed by `sync`, each in its own
// process, and prints the medians with each command's own peak memory.
// Target: at most 1.5 times.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "install/journal.hpp"
#include "install/transaction.hpp"
#include "staging.hpp"
#include "bench_support.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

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

// The install itself, in a process of its own.
int install_once(const fs::path& stage, const fs::path& plugins, const fs::path& data) {
  const StagedRelease staged(stage, {"Big.clap"}, false);
  auto journal = install::journal::Journal::begin(data);
  must(journal.has_value(), "journal");
  auto placed = install::transaction::install_durable(staged, {"Big.clap"}, [&](std::string_view) { return plugins; },
                                                       *journal);
  must(placed.has_value(), "install");
  must(std::move(*journal).commit().has_value(), "commit");
  return 0;
}

// `work`, started with nothing dirty in the page cache.
bench::Run timed(const std::function<bench::Run()>& work) {
  bench::settle();
  return work();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--install") return install_once(argv[2], argv[3], argv[4]);
  // On the disk, not in memory: the flushes are what is measured.
  testing::TempDir tmp(fs::current_path());
  const fs::path stage = tmp.path() / "stage", data = tmp.path() / "data", plugins = tmp.path() / "plugins";
  const fs::path copied = tmp.path() / "copied";
  const std::uint64_t total = make_bundle(stage / "Big.clap");
  fs::create_directories(data);
  std::printf("bundle: %d files, %.0f MB\n", kSmallFiles + kLargeFiles, static_cast<double>(total) / 1e6);

  auto ours = [&] { return bench::run_self({"--install", stage.string(), plugins.string(), data.string()}); };
  auto copy = [&] {
    return bench::run_in_turn({{"cp", "-a", (stage / "Big.clap").string(), copied.string()}, {"sync"}});
  };

  // Taken in turns, so that a busy moment of the machine hits both alike.
  std::vector<bench::Run> our_runs, peer_runs;
  for (int i = 0; i < kRuns; ++i) {
    fs::remove_all(plugins);
    our_runs.push_back(timed(ours));
    fs::remove_all(copied);
    peer_runs.push_back(timed(copy));
  }
  const auto o = bench::median(our_runs), p = bench::median(peer_runs);
  std::printf("median of %d runs, each in its own process:\n", kRuns);
  std::printf("install_durable: %8.0f ms  peak %.1f MiB\n", o.seconds * 1000, o.peak_mib);
  std::printf("cp -a + sync:    %8.0f ms  peak %.1f MiB (the larger of cp's and sync's own)\n", p.seconds * 1000, p.peak_mib);
  std::printf("ratio: %.2f (target at most 1.5)\n", o.seconds / p.seconds);
  return 0;
}
