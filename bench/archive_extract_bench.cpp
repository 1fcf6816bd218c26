// Extracts a zip and a tar.gz of about 2,000 files and 500 MB with our
// extractor and with bsdtar and unzip, each in its own process, and prints
// the median times side by side with each command's own peak memory. Ours
// flushes every file it writes, so each peer is followed by `sync`, inside
// its time. Every run starts after an untimed sync, so that none pays for
// the previous one's write-back; the runs take turns, so that a busy moment
// of the machine hits all alike.
// Usage: archive_extract_bench [megabytes] [files] [runs]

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

#include "archive.hpp"
#include "bench_support.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::bench::Run;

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
    const fs::path dir =
        root / ("Plugin" + std::to_string(i % 4) + ".vst3") / "Contents" / ("Part" + std::to_string(i % 37));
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

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

int extract(const fs::path& archive, const fs::path& out) {
  const ostrel::archive::ArchiveLimits limits{5000, kGiB, 4 * kGiB, 200, 16};
  auto got = ostrel::archive::extract_archive(archive, out, limits);
  if (!got) {
    std::fprintf(stderr, "extraction failed: %s\n", got.error().message.c_str());
    return 1;
  }
  return 0;
}

// The output folder is emptied and everything flushed before each run, untimed.
Run timed(const fs::path& out, const std::function<Run()>& work) {
  fs::remove_all(out);
  ostrel::bench::settle();
  Run r = work();
  fs::remove_all(out);
  return r;
}

int compare(std::uint64_t megabytes, int files, int runs);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--extract") return extract(argv[2], argv[3]);
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  return ostrel::bench::guarded([&] { return compare(megabytes, files, runs); });
}

namespace {

int compare(std::uint64_t megabytes, int files, int runs) {
  // On the disk, not in memory: the flushes are part of what is measured.
  ostrel::testing::TempDir work(fs::current_path());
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

  auto ours = [&](const fs::path& archive) {
    return [&, archive] { return ostrel::bench::run_self({"--extract", archive.string(), out.string()}); };
  };
  auto then_sync = [&](std::vector<std::string> argv) {
    return [&, argv] {
      fs::create_directories(out);
      return ostrel::bench::run_in_turn({argv, {"sync"}});
    };
  };
  const auto ours_zip = ours(zip), ours_tgz = ours(tgz);
  const auto bsdtar_zip = then_sync({"bsdtar", "-xf", zip.string(), "-C", out.string()});
  const auto unzip_zip = then_sync({"unzip", "-q", zip.string(), "-d", out.string()});
  const auto bsdtar_tgz = then_sync({"bsdtar", "-xf", tgz.string(), "-C", out.string()});

  std::vector<Run> r_ours_zip, r_bsdtar_zip, r_unzip_zip, r_ours_tgz, r_bsdtar_tgz;
  for (int i = 0; i < runs; ++i) {
    // Each format's commands take turns at going first.
    ostrel::bench::in_turns(i, {[&] { r_ours_zip.push_back(timed(out, ours_zip)); },
                                [&] { r_bsdtar_zip.push_back(timed(out, bsdtar_zip)); },
                                [&] { r_unzip_zip.push_back(timed(out, unzip_zip)); }});
    ostrel::bench::in_turns(i, {[&] { r_ours_tgz.push_back(timed(out, ours_tgz)); },
                                [&] { r_bsdtar_tgz.push_back(timed(out, bsdtar_tgz)); }});
  }

  std::printf(
      "\nmedian of %d runs, each command in its own process, taking turns at going first; peers followed by "
      "sync; load average %.1f\n",
      runs, ostrel::bench::load_average());
  std::printf("zip:\n");
  ostrel::bench::print_pair("ours", r_ours_zip, "bsdtar -xf + sync", r_bsdtar_zip, "wall <= 1.0, CPU <= 1.5");
  ostrel::bench::print_pair("ours", r_ours_zip, "unzip + sync", r_unzip_zip, "");
  std::printf("tar.gz:\n");
  ostrel::bench::print_pair("ours", r_ours_tgz, "bsdtar -xf + sync", r_bsdtar_tgz, "wall <= 1.3, CPU <= 1.5");
  return 0;
}

}  // namespace
