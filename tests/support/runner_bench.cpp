/*
 * Builds a runner whose job launcher either runs a job at once on the caller's thread or parks it
 * for run_jobs, and whose step function only checks for 200 ms, counts the step and calls on_step.
 */
#include "support/runner_bench.hpp"

#include <gtest/gtest.h>

#include "support/task_events.hpp"

namespace ostrel::testing {

using namespace std::chrono_literals;

RunnerBench::RunnerBench(Jobs mode)
    : controller(std::make_shared<FakeController>(store, "https://ostrel.example", data.path())),
      jobs(mode),
      runner{channel.first, controller,
             [this](std::function<void()> body) -> std::expected<void, std::string> {
               if (jobs == Jobs::Parked) {
                 started.push_back(std::move(body));
                 return {};
               }
               return run_inline(std::move(body));
             },
             [this](std::chrono::milliseconds d) {
               EXPECT_EQ(d, 200ms);
               const int n = ++steps;
               if (on_step) on_step(n);
             }} {}

std::vector<std::string> RunnerBench::events() { return drain(channel.second); }

std::vector<std::string> RunnerBench::run_jobs() {
  // Taking the list first lets a job park new jobs while these run; those wait for the next call.
  auto parked = std::move(started);
  started.clear();
  for (auto& job : parked) job();
  return events();
}

}  // namespace ostrel::testing
