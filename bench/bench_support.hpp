#pragma once

#include <string>
#include <vector>

namespace ostrel::bench {

// One finished command: its wall time and its own peak resident memory.
struct Run {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs the program (looked up on the PATH) under time(1) and waits;
// its output goes to the file `output` (an empty name leaves it on ours).
// Exits the benchmark when it cannot start or fails.
Run run(const std::vector<std::string>& argv, const std::string& output = "/dev/null");
// This benchmark program itself, started again with these arguments.
Run run_self(const std::vector<std::string>& args);
// The commands one after the other, in this order: times add up, the
// largest peak counts.
Run run_in_turn(const std::vector<std::vector<std::string>>& commands);

// The middle run by time, and the middle peak, of several runs.
struct Summary {
  double seconds = 0;
  double peak_mib = 0;
};
Summary median(std::vector<Run> runs);

// Starts a system-wide flush and waits for it, so that no run pays for the
// write-back of what came before it.
void settle();

}  // namespace ostrel::bench
