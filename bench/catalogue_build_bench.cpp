// Times one build of the catalogue from a large manifest: 4,000 to 32,000
// products of one release each (32,000 releases fill the 8 MiB a manifest may
// take), and 8,000 products of four releases each, every tenth product
// installed. Each size runs in a process of its own, so that its peak memory
// is its own; the figure is the median of the builds, with the CPU time of
// one build, beside the first, cold build of that process, and beside the
// first build of each of several fresh processes. Target: 32,000 products in under 100 ms, the time growing about
// in step with the count.
// Usage: catalogue_build_bench

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "catalog.hpp"

namespace {

using namespace ostrel;

constexpr int kBuilds = 7;
constexpr int kProcesses = 5;

struct Manifest {
  std::vector<manifest::Release> releases;
  std::vector<installed_app::InstalledApp> installed;
};

// Titles in no particular order, so that the final sort has work to do.
Manifest make(int products, int per_product) {
  Manifest m;
  const char* channels[] = {"stable", "beta", "alpha", "stable"};
  for (int p = 0; p < products; ++p) {
    const std::string id = "product-" + std::to_string((p * 7919) % products);
    for (int r = 0; r < per_product; ++r) {
      manifest::Release release;
      release.id = id + "-" + std::to_string(r);
      release.name = id + ".zip";
      release.sha256 = std::string(64, 'a');
      release.url = "https://downloads.example/" + release.id + ".zip";
      release.version = "1." + std::to_string(r) + "." + std::to_string(p % 13);
      release.title = "Product " + std::to_string((p * 7919) % products);
      release.platform = r == 3 ? "windows" : "macos";
      release.arch = "aarch64";
      release.card_id = id;
      release.channel = channels[r % 4];
      m.releases.push_back(std::move(release));
    }
    if (p % 10 == 0) m.installed.push_back({.key = id, .name = "Product", .version = "0.9", .build = "1"});
  }
  return m;
}

// One size, in this process: prints "wall_ms cpu_ms first_wall_ms first_cpu_ms entries".
int measure(int products, int per_product) {
  const Manifest m = make(products, per_product);
  std::vector<double> wall, cpu;
  std::size_t entries = 0;
  for (int i = 0; i < kBuilds; ++i) {
    const double c0 = bench::own_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const auto built = catalog::build_entries_for(m.releases, m.installed, "macos", "aarch64");
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back((bench::own_cpu_seconds() - c0) * 1000);
    entries = built.size();
  }
  std::printf("%.2f %.2f %.2f %.2f %zu\n", bench::median_of(wall), bench::median_of(cpu), wall.front(), cpu.front(),
              entries);
  return entries == static_cast<std::size_t>(products) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--measure") return measure(std::atoi(argv[2]), std::atoi(argv[3]));
  const struct { int products, per_product; } sizes[] = {{4000, 1}, {8000, 1}, {16000, 1}, {32000, 1}, {8000, 4}};
  std::printf("each size in %d fresh processes of %d builds each; load average %.1f\n", kProcesses, kBuilds,
              bench::load_average());
  std::printf(
      "warm: median over processes of each one's median build; cold: median of each one's first build; "
      "first: the first process's first build\n");
  std::printf("%9s %9s %22s %22s %22s %11s %14s\n", "products", "releases", "warm ms (CPU ms)", "cold ms (CPU ms)",
              "first ms (CPU ms)", "peak MiB", "warm ms/1000");
  double at_32000 = 0, cold_32000 = 0;
  for (const auto& size : sizes) {
    const std::string out = "/tmp/ostrel-catalogue-build-" + std::to_string(::getpid());
    // Per process: the median of its builds and its first, cold build.
    std::vector<double> warm, warm_cpu, cold, cold_cpu;
    std::vector<bench::Run> runs;
    for (int p = 0; p < kProcesses; ++p) {
      runs.push_back(
          bench::run_self_to({"--measure", std::to_string(size.products), std::to_string(size.per_product)}, out));
      double wall = 0, cpu = 0, first = 0, first_cpu = 0;
      std::size_t entries = 0;
      if (std::FILE* f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%lf %lf %lf %lf %zu", &wall, &cpu, &first, &first_cpu, &entries) != 5) wall = cpu = 0;
        std::fclose(f);
      }
      std::remove(out.c_str());
      warm.push_back(wall);
      warm_cpu.push_back(cpu);
      cold.push_back(first);
      cold_cpu.push_back(first_cpu);
    }
    const double wall = bench::median_of(warm), first = bench::median_of(cold);
    if (size.products == 32000 && size.per_product == 1) {
      at_32000 = wall;
      cold_32000 = first;
    }
    std::printf("%9d %9d %11.2f (%7.2f) %11.2f (%7.2f) %11.2f (%7.2f) %11.1f %14.2f\n", size.products,
                size.products * size.per_product, wall, bench::median_of(warm_cpu), first, bench::median_of(cold_cpu),
                cold.front(), cold_cpu.front(), bench::median(runs).peak_mib, wall / size.products * 1000);
  }
  std::printf("32,000 products: warm %.2f ms, cold %.2f ms; target under 100 ms (ratios to target %.2f, %.2f)\n",
              at_32000, cold_32000, at_32000 / 100, cold_32000 / 100);
  return 0;
}
