#pragma once

#include <sys/types.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::bench {

// One finished command: its wall time, its CPU time (user and system) and
// its own peak resident memory.
struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
};

// A command that could not start or failed. Thrown, so that the benchmark's
// temporary folders are still cleaned up on the way out of main.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs the program (looked up on the PATH) under time(1) and waits;
// its output goes to the file `output` (an empty name leaves it on ours).
// Throws Failed when it cannot start or fails.
Run run(const std::vector<std::string>& argv, const std::string& output = "/dev/null");
// This benchmark program itself, started again with these arguments; its
// output is ours, or goes to the file `output`.
Run run_self(const std::vector<std::string>& args);
Run run_self_to(const std::vector<std::string>& args, const std::string& output);
// The commands one after the other, in this order: times add up, the
// largest peak counts.
Run run_in_turn(const std::vector<std::vector<std::string>>& commands);

// The median of several runs: of the wall times, of the CPU times and of
// the peaks, each taken apart.
struct Summary {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_mib = 0;
};
Summary median(std::vector<Run> runs);

// "label: wall, CPU, peak" for each side, the medians and then the first
// run (the one that meets the coldest caches), each with its ratio; the
// target goes beside the ratio of the medians.
void print_pair(const std::string& ours_label, const std::vector<Run>& ours, const std::string& peer_label,
                const std::vector<Run>& peer, const std::string& target);

// Runs the steps of round `round` in turn, each round starting one step
// further on, so that no side always goes first and meets a machine warmed
// or tired by the others.
void in_turns(int round, const std::vector<std::function<void()>>& steps);

// The benchmark's body inside a session bus of its own with an unlocked,
// throw-away keyring and the accessibility bus and its registry running, as
// a desktop session gives them: the accessibility bridge and the keyring
// connect as they do for users. When this process
// has no such session yet, it starts itself again inside one
// (dbus-run-session) and answers that run's exit status.
int in_session(int argc, char** argv, const std::function<int()>& body);

// Runs the benchmark's body; a Failed (or any other exception) is printed
// and gives exit status 1 after the body's destructors have run.
int guarded(const std::function<int()>& body);

// Starts a system-wide flush and waits for it, so that no run pays for the
// write-back of what came before it.
void settle();

// The machine's load average over the last minute, for the record.
double load_average();

// The middle value of the figures (the upper of the two middle ones when
// their count is even).
template <class T>
T median_of(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The CPU time (user and system) another process has spent so far, in
// seconds, from /proc/PID/stat; -1 when it cannot be read.
double cpu_seconds_of(pid_t pid);

// A kB line of /proc/PID/status (the field with its colon, e.g. "VmHWM:");
// -1 when it is missing.
long status_kib(pid_t pid, std::string_view field);

// This process's CPU time (all its threads, user and system) in seconds.
double own_cpu_seconds();

}  // namespace ostrel::bench
