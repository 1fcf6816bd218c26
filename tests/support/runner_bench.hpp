#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_controller.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_dir.hpp"
#include "ui/tasks/runner.hpp"

namespace ostrel::testing {

// A job runner over the fake controller (website "https://ostrel.example",
// data folder a fresh temporary one), with the events its jobs send queued for
// the test. Jobs run at once on the test's thread, or wait in `started` until
// the test calls `run_jobs`. The runner's 200 ms steps only count (and may act,
// through `on_step`), so no test waits on them.
class RunnerBench {
 public:
  enum class Jobs { AtOnce, Parked };
  explicit RunnerBench(Jobs jobs = Jobs::AtOnce);
  RunnerBench(const RunnerBench&) = delete;
  RunnerBench& operator=(const RunnerBench&) = delete;

  TempDir data;
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  std::shared_ptr<FakeController> controller;
  std::pair<ui::tasks::runner::Sender, ui::tasks::runner::Receiver> channel =
      ui::tasks::channel::make<ui::events::TaskEvent>();
  std::vector<std::function<void()>> started;  // parked jobs, oldest first
  std::atomic<int> steps{0};
  std::function<void(int)> on_step;
  ui::events::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  const Jobs jobs;  // before `runner`, which is built with it
  ui::tasks::runner::Runner runner;

  // Everything the jobs sent so far, one line each (see `describe`).
  std::vector<std::string> events();
  // Runs the parked jobs, then returns what was sent.
  std::vector<std::string> run_jobs();
};

}  // namespace ostrel::testing
