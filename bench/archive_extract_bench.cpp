// Extracts a zip and a tar.gz of about 2,000 files and 500 MB with our
// extractor and with bsdtar and unzip, and prints the times side by side with
// peak memory. Each figure is the best of a few runs, each started after a
// sync so that no run pays for the previous one's write-back.
// Usage: archive_extract_bench [megabytes] [files] [runs]
#include <sys/resource.h>
#include <unistd.h>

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

#include "archive/archive.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

std::uint64_t next_random(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// Half noise, half repeated text: compresses about as well as plug-in bundles do.
void fill(std::vector<char>& block, std::uint64_t& state) {
  static const std::string text = "Contents/Resources/Presets/Factory/Warm Pad.preset <gain>0.75</gain> ";
  for (std::size_t i = 0; i < block.size(); i += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, block.size() - i);
    const bool noise = next_random(state) & 1;
    for (std::size_t j = 0; j < n; ++j) {
      block[i + j] = noise ? static_cast<char>(next_random(state)) : text[(i + j) % text.size()];
    }
  }
}

void make_tree(const fs::path& root, std::uint64_t total_bytes, int files) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<char> block(kMiB);
  // Sizes spread from tiny to several MiB, scaled to the total.
  std::vector<double> weights(files);
  double sum = 0;
  for (int i = 0; i < files; ++i) {
    weights[i] = static_cast<double>(1 + next_random(state) % 1000) * ((i % 50 == 0) ? 40.0 : 1.0);
    sum += weights[i];
  }
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / ("Plugin" + std::to_string(i % 4) + ".vst3") / "Contents" / ("Part" + std::to_string(i % 37));
    fs::create_directories(dir);
    std::uint64_t left = static_cast<std::uint64_t>(weights[i] / sum * static_cast<double>(total_bytes));
    std::ofstream out(dir / ("file" + std::to_string(i) + ".bin"), std::ios::binary);
    while (left > 0) {
      fill(block, state);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
}

int g_runs = 3;

// The best time of the runs; the output folder is emptied before each, untimed.
double seconds(const fs::path& out, const std::function<void()>& work) {
  double best = 0;
  for (int i = 0; i < g_runs; ++i) {
    fs::remove_all(out);
    ::sync();
    const auto start = Clock::now();
    work();
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (i == 0 || t < best) best = t;
  }
  return best;
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

double time_ours(const fs::path& archive, const fs::path& out) {
  const ostrel::archive::ArchiveLimits limits{5000, kGiB, 4 * kGiB, 200, 16};
  double t = seconds(out, [&] {
    auto got = ostrel::archive::extract_archive(archive, out, limits);
    if (!got) {
      std::fprintf(stderr, "extraction failed: %s\n", got.error().message.c_str());
      std::exit(1);
    }
  });
  fs::remove_all(out);
  return t;
}

double time_tool(const std::string& command, const fs::path& out) {
  const double t = seconds(out, [&] {
    fs::create_directories(out);
    shell(command);
  });
  fs::remove_all(out);
  return t;
}

long peak_kib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (argc > 3) g_runs = std::max(1, std::atoi(argv[3]));
  ostrel::testing::TempDir work;
  const fs::path tree = work.path() / "tree";
  const fs::path zip = work.path() / "bench.zip";
  const fs::path tgz = work.path() / "bench.tar.gz";
  const fs::path out = work.path() / "out";

  std::printf("generating %d files, %llu MB, in %s\n", files, static_cast<unsigned long long>(megabytes),
              work.path().c_str());
  make_tree(tree, megabytes * 1000 * 1000, files);
  shell("cd '" + tree.string() + "' && zip -qr '" + zip.string() + "' . -x . && tar -czf '" + tgz.string() + "' *");
  std::printf("zip %.1f MB, tar.gz %.1f MB\n", static_cast<double>(fs::file_size(zip)) / 1e6,
              static_cast<double>(fs::file_size(tgz)) / 1e6);
  fs::remove_all(tree);
  shell("sync");

  const long before = peak_kib(RUSAGE_SELF);
  const double ours_zip = time_ours(zip, out);
  const double ours_tgz = time_ours(tgz, out);
  const long ours_peak = peak_kib(RUSAGE_SELF);
  const double bsdtar_zip = time_tool("bsdtar -xf '" + zip.string() + "' -C '" + out.string() + "'", out);
  const double unzip_zip = time_tool("unzip -q '" + zip.string() + "' -d '" + out.string() + "'", out);
  const double bsdtar_tgz = time_tool("bsdtar -xf '" + tgz.string() + "' -C '" + out.string() + "'", out);

  std::printf("\n%-8s %12s %12s %12s %14s\n", "archive", "ours (s)", "bsdtar (s)", "unzip (s)", "ours/bsdtar");
  std::printf("%-8s %12.2f %12.2f %12.2f %14.2f\n", "zip", ours_zip, bsdtar_zip, unzip_zip, ours_zip / bsdtar_zip);
  std::printf("%-8s %12.2f %12.2f %12s %14.2f\n", "tar.gz", ours_tgz, bsdtar_tgz, "-", ours_tgz / bsdtar_tgz);
  std::printf("\npeak memory: ours %.1f MiB (%.1f MiB before extracting), tools %.1f MiB; target: under 64 MiB, "
              "at most 1.5 times bsdtar's time\n",
              static_cast<double>(ours_peak) / 1024, static_cast<double>(before) / 1024,
              static_cast<double>(peak_kib(RUSAGE_CHILDREN)) / 1024);
  return 0;
}
