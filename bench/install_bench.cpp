// Times the install of a staged bundle tree of about 2,000 files and 500 MB
// (every file and folder flushed, moved into place through the journal)
// beside `cp -a` of the same tree followed by `sync`, each in its own
// process, and prints the medians with each command's own CPU time and peak
// memory. Before each run the previous output is deleted and everything
// flushed, untimed, as the application deletes its stage folders; the sides
// take turns. Target: at most 1.0 times the peer's wall time, 1.5 its CPU.
// Usage: install_bench [runs]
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

#include "bench_support.hpp"
#include "install/journal.hpp"
#include "install/transaction.hpp"
#include "staging.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

constexpr int kRuns = 7;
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

int failed(const char* what, const Error& error) {
  std::fprintf(stderr, "%s failed: %s\n", what, error.message.c_str());
  return 1;
}

// The install itself, in a process of its own.
int install_once(const fs::path& stage, const fs::path& plugins, const fs::path& data) {
  // Never dropped: a StagedRelease deletes its folder when it goes, and the
  // stage is every run's input, not part of what an install costs.
  const auto* staged = new staging::StagedRelease(stage, {"Big.clap"}, false);
  auto journal = install::journal::Journal::begin(data);
  if (!journal) return failed("journal", journal.error());
  auto placed = install::transaction::install_durable(
      *staged, {"Big.clap"}, [&](std::string_view) { return plugins; }, *journal);
  if (!placed) return failed("install", placed.error());
  if (auto committed = std::move(*journal).commit(); !committed) return failed("commit", committed.error());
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
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;
  return bench::guarded([&] {
    // On the disk, not in memory: the flushes are what is measured.
    testing::TempDir tmp(fs::current_path());
    const fs::path stage = tmp.path() / "stage", data = tmp.path() / "data", plugins = tmp.path() / "plugins";
    const fs::path copied = tmp.path() / "copied";
    const std::uint64_t total = make_bundle(stage / "Big.clap");
    fs::create_directories(data);
    std::printf("bundle: %d files, %.0f MB; load average at start %.1f\n", kSmallFiles + kLargeFiles,
                static_cast<double>(total) / 1e6, bench::load_average());

    auto ours = [&] { return bench::run_self({"--install", stage.string(), plugins.string(), data.string()}); };
    auto copy = [&] {
      return bench::run_in_turn({{"cp", "-a", (stage / "Big.clap").string(), copied.string()}, {"sync"}});
    };

    // Taken in turns, so that a busy moment of the machine hits both alike.
    std::vector<bench::Run> our_runs, peer_runs;
    for (int i = 0; i < runs; ++i) {
      bench::in_turns(i, {[&] {
                            fs::remove_all(plugins);
                            our_runs.push_back(timed(ours));
                          },
                          [&] {
                            fs::remove_all(copied);
                            peer_runs.push_back(timed(copy));
                          }});
      if (!fs::is_directory(stage / "Big.clap")) throw bench::Failed("the staged bundle went missing");
    }
    std::printf(
        "median of %d runs, each in its own process, taking turns at going first; load average at the end "
        "%.1f\n",
        runs, bench::load_average());
    bench::print_pair("install_durable", our_runs, "cp -a + sync", peer_runs, "wall <= 1.0, CPU <= 1.5");
    return 0;
  });
}
