/*
 * Runs benchmark commands as child processes under time(1) and reads each child's own peak memory
 * and CPU time from the file time(1) writes. run does the work, run_self_to and run_in_turn build
 * on it, and median and print_pair turn lists of Run into printed rows with ratios. in_session
 * runs the program again inside a fresh session bus with its own home and runtime folders; an
 * environment mark makes that second pass run the body directly. The remaining helpers read load,
 * CPU time and memory from the system and from /proc.
 */
#include "bench_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

namespace ostrel::bench {

Run run(const std::vector<std::string>& argv, const std::string& output) {
  // A child forked from this process counts our pages in its peak until it
  // runs its program; started by time(1), a small process, it counts only
  // its own.
  char usage_file[] = "/tmp/ostrel-bench-usage-XXXXXX";
  const int usage_fd = ::mkstemp(usage_file);
  if (usage_fd < 0) throw Failed("mkstemp failed");
  ::close(usage_fd);
  // The format makes time(1) write peak resident KiB, user seconds and system seconds on one line
  // of the usage file, which is parsed after the child ends.
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M %U %S", "-o", usage_file};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  // execv takes char* but does not write through it; the pointers stay valid because `full` is not
  // changed after this.
  for (const auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The clock starts before the fork, so the wall time includes forking, exec and time(1)'s own
  // start-up.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::unlink(usage_file);
    throw Failed("fork failed");
  }
  if (pid == 0) {
    if (!output.empty()) {
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Exit code 126 marks an output file that could not be opened or redirected, apart from 127
      // for a failed exec; either way the status check below throws.
      if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // waitpid is repeated until it reports the child.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long peak_kib = 0;
  double user = 0, system = 0;
  if (std::FILE* f = std::fopen(usage_file, "r")) {
    // time(1) puts a "Command exited with non-zero status" line first when it failed.
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      // Only the numbers line yields three fields; if none is found, peak and CPU stay zero.
      if (std::sscanf(line, "%ld %lf %lf", &peak_kib, &user, &system) == 3) break;
    }
    std::fclose(f);
  }
  ::unlink(usage_file);
  // A failed command throws only after the usage file is removed, so a Run is returned only for a
  // clean exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string what = "failed:";
    for (const auto& a : argv) what += " " + a;
    throw Failed(what);
  }
  return {seconds, user + system, peak_kib};
}

Run run_self_to(const std::vector<std::string>& args, const std::string& output) {
  char self[4096];
  // readlink writes no terminating NUL, so the path is built from its length n.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw Failed("readlink /proc/self/exe failed");
  std::vector<std::string> argv{std::string(self, static_cast<std::size_t>(n))};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, output);
}

Run run_self(const std::vector<std::string>& args) { return run_self_to(args, ""); }

Run run_in_turn(const std::vector<std::vector<std::string>>& commands) {
  Run total;
  for (const auto& command : commands) {
    const Run one = run(command);
    total.seconds += one.seconds;
    total.cpu_seconds += one.cpu_seconds;
    total.peak_kib = std::max(total.peak_kib, one.peak_kib);
  }
  return total;
}

// Each field's median is taken on its own, so a summary can mix values from different runs; peaks
// go from KiB to MiB here. An empty list gives an all-zero summary.
Summary median(std::vector<Run> runs) {
  if (runs.empty()) return {};
  std::vector<double> walls, cpus, peaks;
  for (const Run& r : runs) {
    walls.push_back(r.seconds);
    cpus.push_back(r.cpu_seconds);
    peaks.push_back(static_cast<double>(r.peak_kib) / 1024);
  }
  return {median_of(std::move(walls)), median_of(std::move(cpus)), median_of(std::move(peaks))};
}

void print_pair(const std::string& ours_label, const std::vector<Run>& ours, const std::string& peer_label,
                const std::vector<Run>& peer, const std::string& target) {
  // The extra 9 fits the " (median)" suffix, the longer of the two added below.
  const std::size_t width = std::max(ours_label.size(), peer_label.size()) + 9;
  auto line = [&](const std::string& label, const Summary& s) {
    std::printf("  %-*s %9.1f ms wall %9.1f ms CPU %8.1f MiB peak\n", static_cast<int>(width), label.c_str(),
                s.seconds * 1000, s.cpu_seconds * 1000, s.peak_mib);
  };
  auto ratios = [](const char* what, const Summary& a, const Summary& b) {
    std::printf("  ratio of %s: wall %.2f, CPU %.2f, peak %.2f", what, b.seconds > 0 ? a.seconds / b.seconds : 0.0,
                b.cpu_seconds > 0 ? a.cpu_seconds / b.cpu_seconds : 0.0,
                b.peak_mib > 0 ? a.peak_mib / b.peak_mib : 0.0);
  };
  // Nothing is printed when either side has no runs.
  if (ours.empty() || peer.empty()) return;
  const Summary ours_median = median(ours), peer_median = median(peer);
  // A one-run median is just that run, so the first runs print through the same path.
  const Summary ours_first = median({ours.front()}), peer_first = median({peer.front()});
  line(ours_label + " (median)", ours_median);
  line(peer_label + " (median)", peer_median);
  ratios("medians", ours_median, peer_median);
  // The target, when given, ends the ratio line; otherwise only the newline is written.
  std::printf("%s%s\n", target.empty() ? "" : "; target ", target.c_str());
  line(ours_label + " (first)", ours_first);
  line(peer_label + " (first)", peer_first);
  ratios("first runs", ours_first, peer_first);
  std::printf("\n");
}

void in_turns(int round, const std::vector<std::function<void()>>& steps) {
  const std::size_t n = steps.size();
  // Round r starts at step r modulo the count: with three steps, round 1 runs 1, 2, 0.
  for (std::size_t i = 0; i < n; ++i) steps[(static_cast<std::size_t>(round) + i) % n]();
}

int guarded(const std::function<int()>& body) {
  try {
    // Any std::exception, such as Failed from run, becomes a message and exit status 1.
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark stopped: %s\n", e.what());
    return 1;
  }
}

int in_session(int argc, char** argv, const std::function<int()>& body) {
  // The mark is set only in the re-executed child, so that pass runs the body instead of starting
  // another session.
  if (const char* mark = std::getenv("OSTREL_BENCH_SESSION"); mark && *mark) return body();
  char scratch[] = "/tmp/ostrel-bench-session-XXXXXX";
  if (!::mkdtemp(scratch)) {
    std::fprintf(stderr, "benchmark stopped: mkdtemp failed\n");
    return 1;
  }
  const std::string home = std::string(scratch) + "/home", runtime = std::string(scratch) + "/runtime";
  ::mkdir(home.c_str(), 0700);
  ::mkdir(runtime.c_str(), 0700);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // An empty line unlocks an empty-password login keyring; the daemon takes
  // its bus name a moment after it returns, and a program that came first
  // would have the bus start a second, locked one.
  const std::string script =
      "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true\n"
      "for _ in $(seq 100); do\n"
      "  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break\n"
      "  sleep 0.05\n"
      "done\n"
      // A desktop starts the accessibility bus at login (its autostart
      // entry) and its first client starts the registry: a window that
      // connects then finds both running.
      "a11y=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "
      "org.a11y.Bus.GetAddress 2>/dev/null) && dbus-send --bus=\"$(echo $a11y)\" --print-reply "
      "--dest=org.a11y.atspi.Registry /org/a11y/atspi/registry org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1\n"
      "exec \"$@\"\n";
  std::vector<std::string> full = {"/usr/bin/dbus-run-session",
                                   "--",
                                   "/bin/sh",
                                   "-c",
                                   script,
                                   "sh",
                                   n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv[0])};
  for (int i = 1; i < argc; ++i) full.emplace_back(argv[i]);
  std::vector<char*> args;
  for (auto& a : full) args.push_back(a.data());
  args.push_back(nullptr);
  // Buffered stdio output is flushed before the fork so the child cannot write it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::filesystem::remove_all(scratch);
    std::fprintf(stderr, "benchmark stopped: fork failed\n");
    return 1;
  }
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("OSTREL_BENCH_SESSION", "1", 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  // A child killed by a signal counts as status 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Pending writes are flushed to disk so a timed run does not pay for an earlier one's write-back.
void settle() { ::sync(); }

double load_average() {
  double load[1] = {0};
  // -1 when the load average cannot be read.
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

double cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the fields after it are plain.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping two characters passes the ")" and the space after it, so the stream starts at the
  // state field.
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  // utime and stime are in clock ticks, turned into seconds by the ticks per second.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the spaces after the field name and stops at " kB"; a missing field or unreadable
    // file gives -1.
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

double own_cpu_seconds() {
  // This clock counts the CPU time of every thread of this process.
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace ostrel::bench
