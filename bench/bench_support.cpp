#include "bench_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ostrel::bench {

Run run(const std::vector<std::string>& argv, const std::string& output) {
  // A child forked from this process counts our pages in its peak until it
  // runs its program; started by time(1), a small process, it counts only
  // its own.
  char usage_file[] = "/tmp/ostrel-bench-usage-XXXXXX";
  const int usage_fd = ::mkstemp(usage_file);
  if (usage_fd < 0) {
    std::perror("mkstemp");
    std::exit(1);
  }
  ::close(usage_fd);
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", usage_file};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    if (!output.empty()) {
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long peak_kib = 0;
  if (std::FILE* f = std::fopen(usage_file, "r")) {
    if (std::fscanf(f, "%ld", &peak_kib) != 1) peak_kib = 0;
    std::fclose(f);
  }
  ::unlink(usage_file);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed:");
    for (const auto& a : argv) std::fprintf(stderr, " %s", a.c_str());
    std::fprintf(stderr, "\n");
    std::exit(1);
  }
  return {seconds, peak_kib};
}

Run run_self(const std::vector<std::string>& args) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::perror("readlink");
    std::exit(1);
  }
  std::vector<std::string> argv{std::string(self, static_cast<std::size_t>(n))};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, "");
}

Run run_in_turn(const std::vector<std::vector<std::string>>& commands) {
  Run total;
  for (const auto& command : commands) {
    const Run one = run(command);
    total.seconds += one.seconds;
    total.peak_kib = std::max(total.peak_kib, one.peak_kib);
  }
  return total;
}

Summary median(std::vector<Run> runs) {
  if (runs.empty()) return {};
  std::vector<long> peaks;
  for (const Run& r : runs) peaks.push_back(r.peak_kib);
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  std::sort(peaks.begin(), peaks.end());
  return {runs[runs.size() / 2].seconds, static_cast<double>(peaks[peaks.size() / 2]) / 1024};
}

void settle() { ::sync(); }

}  // namespace ostrel::bench
