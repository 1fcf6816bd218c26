/*
 * Drives the task runner through a test bench and checks the exact event lines each job sends, as
 * strings like "Finished(4)". Most tests script a FakeController's answers, start one runner
 * method, then compare the events, the controller's calls and the bench's count of sleep steps; a
 * case table covers the short jobs. Tests where a host holds a file open use a helper process
 * started from OSTREL_PROGRAM_HOLD_OPEN. The last tests cover thread start failures, the job
 * thread's stack size and a password sign-in against a local test website. Each job kind ends with
 * its own Finished number: 0 start-up, 1 browser sign-in, 2 password sign-in, 3 sign-out, 4 check
 * and find-existing, 5 work.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "controller.hpp"
#include "platform/threads.hpp"
#include "support/fake_controller.hpp"
#include "support/held_open.hpp"
#include "support/memory_token_store.hpp"
#include "support/runner_bench.hpp"
#include "support/task_events.hpp"
#include "support/temp_dir.hpp"
#include "support/test_website.hpp"
#include "ui/tasks/runner.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::entry_of;
using testing::FakeController;
using testing::kExpired;
using testing::kRecordsFailed;
using testing::MemoryTokenStore;
using testing::record;
using testing::release;
using ui::events::Job;
using ui::events::JobKind;
using ui::events::TaskEvent;
using ui::tasks::runner::Runner;
using Lines = std::vector<std::string>;

using Bench = testing::RunnerBench;

// Each case scripts the fake, starts one job and lists every event in order. The poll cases end
// with a Polled line carrying the generation passed in, not with a Finished line.
TEST(JobRunner, StartUpAndCheckJobs) {
  const struct {
    const char* name;
    std::function<void(FakeController&)> script;
    std::function<void(const Runner&)> start;
    Lines expected;
  } cases[] = {
      {"start-up signed in",
       [](FakeController&) {},
       [](const Runner& r) { r.session(); },
       {"Session(true)", "Daws(1)", "Installed(1)", "Catalogue(2 releases, 1 records)", "Finished(0)"}},
      {"start-up signed out",
       [](FakeController& c) { c.is_signed_in = false; },
       [](const Runner& r) { r.session(); },
       {"Session(false)", "Daws(1)", "Finished(0)"}},
      {"start-up, sign-in expired at the fetch",
       [](FakeController& c) { c.checked = std::unexpected(kExpired); },
       [](const Runner& r) { r.session(); },
       {"Session(true)", "Daws(1)", "Installed(1)", "Session(false)",
        "Log(error: Your sign-in expired. Sign in again.)", "Finished(0)"}},
      {"start-up, records unreadable",
       [](FakeController& c) { c.records_script.push_back(std::unexpected(Error::local(kRecordsFailed))); },
       [](const Runner& r) { r.session(); },
       {"Session(true)", "Daws(1)", "Log(error: " + kRecordsFailed + ")", "Finished(0)"}},
      {"check",
       [](FakeController&) {},
       [](const Runner& r) { r.check(); },
       {"Installed(1)", "Catalogue(2 releases, 1 records)", "Finished(4)"}},
      {"check, sign-in expired",
       [](FakeController& c) { c.checked = std::unexpected(kExpired); },
       [](const Runner& r) { r.check(); },
       {"Installed(1)", "Session(false)", "Log(error: Your sign-in expired. Sign in again.)", "Finished(4)"}},
      {"check, offline",
       [](FakeController& c) { c.checked = std::unexpected(Error(ErrorKind::Transport, "", "No connection.")); },
       [](const Runner& r) { r.check(); },
       {"Installed(1)", "Log(error: No connection.)", "Finished(4)"}},
      {"check, records unreadable after the fetch",
       [](FakeController& c) {
         // records_script gives one answer per records read. The first read, before the fetch,
         // gets the normal records, so Installed(1) still appears. The second read, after the
         // fetch, fails, so no Catalogue line follows. In the start-up case above, the single
         // failing answer stops the job before Installed.
         c.records_script.push_back(c.records);
         c.records_script.push_back(std::unexpected(Error::local(kRecordsFailed)));
       },
       [](const Runner& r) { r.check(); },
       {"Installed(1)", "Log(error: " + kRecordsFailed + ")", "Finished(4)"}},
      {"find existing",
       [](FakeController&) {},
       [](const Runner& r) { r.find_existing(entry_of("Alpha"), 7); },
       {"Existing(Alpha 1.1, 2 found, 7)", "Finished(4)"}},
      {"find existing, product gone",
       [](FakeController& c) {
         // The find job reports this failure as a plain error log and sends no Existing line.
         c.found = std::unexpected(Error::local("This product is no longer available to your account."));
       },
       [](const Runner& r) { r.find_existing(entry_of("Alpha"), 7); },
       {"Log(error: This product is no longer available to your account.)", "Finished(4)"}},
      {"sign-out",
       [](FakeController&) {},
       [](const Runner& r) { r.sign_out(); },
       {"Session(false)", "Log(info: Signed out.)", "Finished(3)"}},
      {"sign-out unconfirmed",
       [](FakeController& c) { c.signed_out = "Signed out here, but the website could not confirm it."; },
       [](const Runner& r) { r.sign_out(); },
       {"Session(false)", "Log(error: Signed out here, but the website could not confirm it.)", "Finished(3)"}},
      {"poll", [](FakeController&) {}, [](const Runner& r) { r.poll_catalogue(5); }, {"Polled(1 releases, 5)"}},
      {"poll, expired",
       [](FakeController& c) { c.polled = std::unexpected(kExpired); },
       [](const Runner& r) { r.poll_catalogue(5); },
       {"Polled(unauthorized: Your sign-in expired. Sign in again., 5)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    // A stored token lets the check below see whether the job cleared the sign-in: an empty store
    // afterwards means it did.
    bench.store->set("device-default", R"({"token":"t"})");
    c.script(*bench.controller);
    c.start(bench.runner);
    EXPECT_EQ(bench.events(), c.expected);
    // Only a job's failure rule clears the stored sign-in, never a poll.
    const bool cleared = bench.store->items().empty();
    // Of the names containing "expired", the two job cases must clear the store. "poll, expired"
    // must not, though it also reports unauthorized.
    const bool job_expired =
        std::string(c.name).find("expired") != std::string::npos && !std::string(c.name).starts_with("poll");
    EXPECT_EQ(cleared, job_expired);
  }
}

TEST(JobRunner, BrowserSignIn) {
  Bench bench;
  // The flag is set before the job starts, yet the first wait below must answer true, so the
  // sign-in resets the flag before it waits.
  bench.cancel->store(true);  // left over from an earlier cancel
  // The fake shows the prompt, then waits twice: 0 ms takes no steps and 1 s takes five, which
  // gives the five counted steps.
  bench.controller->signing_in = [&](const controller::DeviceCodePrompt& prompt,
                                     const loopback_flow::CancellableWait& wait) {
    device_flow::DeviceCode code;
    code.user_code = "WXYZ-1234";
    prompt(code);
    EXPECT_TRUE(wait(0ms));
    EXPECT_TRUE(wait(1s));
    return Result<void>{};
  };
  bench.runner.browser_sign_in(bench.cancel);
  EXPECT_EQ(bench.events(),
            (Lines{"Log(info: Check that the browser shows code WXYZ-1234, then approve.)", "DeviceCode(WXYZ-1234)",
                   "SignedIn", "Installed(1)", "Catalogue(2 releases, 1 records)", "Finished(1)"}));
  EXPECT_EQ(bench.steps, 5);

  // Cancelled while it waits: the flow's own error, logged like any other.
  Bench cancelled;
  // Setting the flag at step 2 ends the 10 s wait after two steps. The flow's own error is then
  // logged like any failure, with no extra cancel message.
  cancelled.on_step = [&](int n) {
    if (n == 2) cancelled.cancel->store(true);
  };
  cancelled.controller->signing_in = [](const controller::DeviceCodePrompt&,
                                        const loopback_flow::CancellableWait& wait) {
    if (!wait(10s)) return Result<void>(fail(ErrorKind::SignIn, "Sign-in was cancelled.", "cancelled"));
    return Result<void>{};
  };
  cancelled.runner.browser_sign_in(cancelled.cancel);
  EXPECT_EQ(cancelled.events(), (Lines{"Log(error: Sign-in was cancelled.)", "Finished(1)"}));
  EXPECT_EQ(cancelled.steps, 2);
}

// The table pins the step at 200 ms, rounded up: 1 s takes 5 steps, 201 ms two, 50 ms one and 0 ms
// none. The flag is read before the first step, so an earlier cancel answers false with no steps
// taken. It is read again after each step, so a cancel during the only step of 200 ms still
// answers false.
TEST(JobRunner, CancellableSleepTakesWholeStepsAndTestsTheFlagFirst) {
  const struct {
    std::chrono::milliseconds duration;
    bool cancelled_before;
    int cancel_at_step;  // 0: never
    bool answer;
    int steps;
  } cases[] = {
      {0ms, false, 0, true, 0},  {0ms, true, 0, false, 0},   {1s, true, 0, false, 0},  {1s, false, 0, true, 5},
      {50ms, false, 0, true, 1}, {201ms, false, 0, true, 2}, {1s, false, 3, false, 3}, {200ms, false, 1, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.duration.count()) + " ms, cancel at " + std::to_string(c.cancel_at_step));
    Bench bench;
    bench.cancel->store(c.cancelled_before);
    // on_step gets the number of each step just taken, counted from 1. Setting the flag at step 3
    // of 1 s therefore stops the sleep at 3 steps.
    bench.on_step = [&](int n) {
      if (n == c.cancel_at_step) bench.cancel->store(true);
    };
    EXPECT_EQ(bench.runner.cancellable_sleep(bench.cancel, c.duration), c.answer);
    EXPECT_EQ(bench.steps, c.steps);
  }
}

// Each case runs work() with a stale cancel set and checks the events, the controller's last call
// and that the flag ends cleared. Uninstall cases send no Progress line. The uninstall without a
// record fails before any controller call, so its expected last call is empty.
TEST(JobRunner, WorkJobs) {
  const auto installed_alpha = record("Alpha", "1.0", {});
  const struct {
    const char* name;
    std::function<void(FakeController&)> script;
    Job job;
    Lines expected;
    std::string last_call;
  } cases[] = {
      {"install",
       [](FakeController&) {},
       Job{entry_of("Alpha"), release("Alpha", "1.1"), std::nullopt, false, JobKind::Install},
       {"InUse(none)", "Progress(4/10)", "Installed(1)", "Log(success: Installed Alpha 1.1.)", "Finished(5)"},
       "installed_checked"},
      {"update, a DAW without CLAP",
       [](FakeController& c) {
         // Both DAW names are joined with ", " into one info line, logged before the progress
         // line.
         c.plan.daws_needing_vst3 = {"Ableton Live", "Logic Pro"};
       },
       Job{entry_of("Alpha", installed_alpha), release("Alpha", "1.1"), installed_alpha, false, JobKind::Update},
       {"InUse(none)", "Log(info: Also installing VST3 because Ableton Live, Logic Pro does not support CLAP.)",
        "Progress(4/10)", "Installed(1)", "Log(success: Installed Alpha 1.1.)", "Finished(5)"},
       "installed_checked"},
      {"repair",
       [](FakeController& c) { c.installed = record("Alpha", "1.0"); },
       Job{entry_of("Alpha", installed_alpha), release("Alpha", "1.0"), installed_alpha, false, JobKind::Repair},
       {"InUse(none)", "Progress(4/10)", "Installed(1)", "Log(success: Repaired Alpha 1.0.)", "Finished(5)"},
       "installed_checked"},
      {"install, lock busy",
       [](FakeController& c) {
         // A failed install still sends Installed(1) before its error, so the record list is
         // refreshed after a failure too.
         c.installed = std::unexpected(Error(ErrorKind::Local, "mutation_busy", "Another change is running."));
       },
       Job{entry_of("Alpha"), release("Alpha", "1.1"), std::nullopt, false, JobKind::Install},
       {"InUse(none)", "Progress(4/10)", "Installed(1)", "Log(error: Another change is running.)", "Finished(5)"},
       "installed_checked"},
      {"install, sign-in expired",
       [](FakeController& c) { c.installed = std::unexpected(kExpired); },
       Job{entry_of("Alpha"), release("Alpha", "1.1"), std::nullopt, false, JobKind::Install},
       {"InUse(none)", "Progress(4/10)", "Installed(1)", "Session(false)",
        "Log(error: Your sign-in expired. Sign in again.)", "Finished(5)"},
       "installed_checked"},
      {"install, records unreadable afterwards",
       [](FakeController& c) { c.records_script.push_back(std::unexpected(Error::local(kRecordsFailed))); },
       Job{entry_of("Alpha"), release("Alpha", "1.1"), std::nullopt, true, JobKind::Install},
       {"InUse(none)", "Progress(4/10)", "Log(error: " + kRecordsFailed + ")", "Finished(5)"},
       "installed_checked"},
      {"uninstall",
       [](FakeController& c) { c.records.clear(); },
       Job{entry_of("Alpha", installed_alpha), release("Alpha", "1.1"), installed_alpha, false, JobKind::Uninstall},
       {"InUse(none)", "Installed(0)", "Log(success: Uninstalled Alpha 1.0. Its files were deleted.)", "Finished(5)"},
       "installed_checked"},
      {"uninstall without a record",
       [](FakeController&) {},
       Job{entry_of("Alpha", installed_alpha), release("Alpha", "1.1"), std::nullopt, false, JobKind::Uninstall},
       {"InUse(none)", "Log(error: This software is not installed.)", "Finished(5)"},
       ""},
      {"uninstall refused",
       [](FakeController& c) { c.removed = std::unexpected(Error::local("This software is no longer installed.")); },
       Job{entry_of("Alpha", installed_alpha), release("Alpha", "1.1"), installed_alpha, false, JobKind::Uninstall},
       {"InUse(none)", "Installed(1)", "Log(error: This software is no longer installed.)", "Finished(5)"},
       "installed_checked"},
      {"install done in spite of a failed flush",
       [](FakeController& c) { c.warnings = {"The change was made, but a step after it failed: flush"}; },
       Job{entry_of("Alpha"), release("Alpha", "1.1"), std::nullopt, false, JobKind::Install},
       {"InUse(none)", "Progress(4/10)", "Installed(1)", "Log(success: Installed Alpha 1.1.)",
        "Log(info: Warning: The change was made, but a step after it failed: flush)", "Finished(5)"},
       "installed_checked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    c.script(*bench.controller);
    // Work must clear this flag, checked below, so a cancel left from an earlier job cannot stop
    // this one.
    bench.cancel->store(true);  // a stale cancel never reaches the new job
    bench.runner.work(c.job, bench.cancel);
    EXPECT_EQ(bench.events(), c.expected);
    const auto calls = bench.controller->calls();
    // With no calls at all, the expected last call is the empty string.
    EXPECT_EQ(calls.empty() ? "" : calls.back(), c.last_call);
    EXPECT_FALSE(bench.cancel->load());
    // Nothing here is held open by a host, so no job waits and no sleep step is taken.
    EXPECT_EQ(bench.steps, 0);
  }
}

// An update of the entry marked is_manager takes another path: one update_manager call with the
// version, a progress line with no total, then Exit before Finished. The refused case logs its
// error and sends no Exit.
TEST(JobRunner, ApplicationUpdateEndsWithTheExitEvent) {
  catalog::Entry own = entry_of("Ostrel Manager");
  own.is_manager = true;
  Bench bench;
  bench.runner.work(Job{own, release("Ostrel Manager", "1.1.0"), std::nullopt, false, JobKind::Update}, bench.cancel);
  EXPECT_EQ(bench.events(), (Lines{"Progress(7/?)", "Exit", "Finished(5)"}));
  EXPECT_EQ(bench.controller->calls(), (Lines{"update_manager 1.1.0"}));

  Bench refused;
  refused.controller->updated =
      std::unexpected(Error::local("The Manager update is no longer available. Check for updates again."));
  refused.runner.work(Job{own, release("Ostrel Manager", "1.1.0"), std::nullopt, false, JobKind::Update},
                      refused.cancel);
  EXPECT_EQ(refused.events(),
            (Lines{"Progress(7/?)", "Log(error: The Manager update is no longer available. Check for updates again.)",
                   "Finished(5)"}));
}

// Writes a small bundle into a temporary folder and starts a helper process holding it open, so
// the host check finds it in use.
class HostHoldsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = dir_.path() / "Alpha.clap";
    std::ofstream(bundle_) << "plug-in";
    // holder_ is optional so a test can end the helper process partway by resetting it.
    holder_.emplace(OSTREL_PROGRAM_HOLD_OPEN, std::vector<fs::path>{bundle_});
    // The expected reason names the helper's own process id.
    reason_ = "process " + std::to_string(holder_->pid()) + " has it open";
  }

  // Builds an update whose old record lists a file that does not exist plus the held bundle.
  // keep_old becomes the Job's fourth field.
  Job job(bool keep_old) const {
    const installed_app::InstalledApp old = record("Alpha", "1.0", {dir_.path() / "Gone.clap", bundle_});
    return Job{entry_of("Alpha", old), release("Alpha", "1.1"), old, keep_old, JobKind::Update};
  }

  testing::TempDir dir_;
  fs::path bundle_;
  std::optional<testing::HeldOpen> holder_;
  std::string reason_;
};

// Ten steps over two rounds make each round of the wait five steps, and the hold is checked again
// only when a round ends. It is held at the start and after round one, and free after round two,
// even though the helper quit at step 7. Each check that finds the hold sends InUse again.
TEST_F(HostHoldsFile, WorkWaitsUntilTheHostLetsGo) {
  Bench bench;
  // The host quits during the second round of the wait.
  bench.on_step = [&](int n) {
    if (n == 7) holder_.reset();
  };
  bench.runner.work(job(false), bench.cancel);
  const std::string held = "InUse(Alpha: " + reason_ + ")";
  EXPECT_EQ(bench.events(),
            (Lines{"Log(info: Waiting for Alpha to close: " + reason_ + ")", held, held, "InUse(none)",
                   "Progress(4/10)", "Installed(1)", "Log(success: Installed Alpha 1.1.)", "Finished(5)"}));
  EXPECT_EQ(bench.steps, 10);
}

// Cancelling at step 3 ends the wait within its first round. The job clears the in-use notice,
// logs that nothing changed and makes no controller call.
TEST_F(HostHoldsFile, CancellingTheWaitChangesNothing) {
  Bench bench;
  bench.on_step = [&](int n) {
    if (n == 3) bench.cancel->store(true);
  };
  bench.runner.work(job(false), bench.cancel);
  EXPECT_EQ(bench.events(),
            (Lines{"Log(info: Waiting for Alpha to close: " + reason_ + ")", "InUse(Alpha: " + reason_ + ")",
                   "InUse(none)", "Log(info: Cancelled. Alpha was not changed.)", "Finished(5)"}));
  EXPECT_EQ(bench.steps, 3);
  EXPECT_TRUE(bench.controller->calls().empty());
}

// With keep_old set, the new version goes beside the old one, so the held file is never checked
// and no step is taken; InUse(none) is still sent.
TEST_F(HostHoldsFile, SideBySideInstallNeverWaits) {
  Bench bench;
  bench.runner.work(job(true), bench.cancel);
  EXPECT_EQ(bench.events(), (Lines{"InUse(none)", "Progress(4/10)", "Installed(1)",
                                   "Log(success: Installed Alpha 1.1.)", "Finished(5)"}));
  EXPECT_EQ(bench.steps, 0);
}

// A throw inside the fake is caught and logged with the exception's text, and the job still sends
// its Finished line. A poll folds the same text into its Polled line, with an empty code before
// the colon.
TEST(JobRunner, FailuresInsideAndOutsideTheJobStillEndIt) {
  Bench thrown;
  thrown.controller->throw_in = "check";
  thrown.runner.check();
  EXPECT_EQ(thrown.events(),
            (Lines{"Installed(1)", "Log(error: The task stopped unexpectedly: boom in check)", "Finished(4)"}));

  Bench poll_thrown;
  poll_thrown.controller->throw_in = "poll_catalogue";
  poll_thrown.runner.poll_catalogue(3);
  EXPECT_EQ(poll_thrown.events(), (Lines{"Polled(: The task stopped unexpectedly: boom in poll_catalogue, 3)"}));

  // No thread to be had: the busy code is freed all the same.
  auto [sender, receiver] = ui::tasks::channel::make<TaskEvent>();
  auto store = std::make_shared<MemoryTokenStore>();
  // The third argument replaces how the runner starts its thread; this one always fails with the
  // given text.
  Runner starved(sender, std::make_shared<FakeController>(store),
                 [](std::function<void()>) -> std::expected<void, std::string> {
                   return std::unexpected(std::string("Resource temporarily unavailable"));
                 });
  // Both jobs report the start failure in their usual closing event, so the busy code and the poll
  // in flight can still be freed.
  starved.sign_out();
  starved.poll_catalogue(9);
  EXPECT_EQ(testing::drain(receiver),
            (Lines{"Log(error: A background task could not start: Resource temporarily unavailable)", "Finished(3)",
                   "Polled(: A background task could not start: Resource temporarily unavailable, 9)"}));
}

// The runner is destroyed before the job ends, so the job must hold its own copy. drain_until_end
// reads the thread's events, and the wake hook runs once per event sent, three here.
TEST(JobRunner, JobsRunOnTheirOwnThreads) {
  auto store = std::make_shared<MemoryTokenStore>();
  auto controller = std::make_shared<FakeController>(store);
  auto [sender, receiver] = ui::tasks::channel::make<TaskEvent>();
  std::atomic<int> wakes{0};
  receiver.set_wake([&] { ++wakes; });
  {
    // The job keeps its own copy of the runner.
    Runner runner(sender, controller);
    runner.check();
  }
  EXPECT_EQ(testing::drain_until_end(receiver),
            (Lines{"Installed(1)", "Catalogue(2 releases, 1 records)", "Finished(4)"}));
  EXPECT_EQ(wakes, 3);
}

// With "ulimit -s unlimited" the C library gives every thread 2 MiB; a job's
// stack must not follow.
TEST(JobRunner, JobThreadsHaveTheProgramsOwnStack) {
  // The process default is saved, set to 2 MiB (2 << 20 bytes) and put back right after the spawn,
  // so the thread is created while the default is small.
  pthread_attr_t saved;
  ASSERT_EQ(::pthread_getattr_default_np(&saved), 0);
  pthread_attr_t small;
  ::pthread_attr_init(&small);
  ::pthread_attr_setstacksize(&small, 2 << 20);
  ASSERT_EQ(::pthread_setattr_default_np(&small), 0);
  std::promise<std::size_t> stack;
  // spawn_detached returns whether the thread started. The thread reads its own stack size and
  // hands it back through the promise, 0 if the read fails.
  const auto started = ui::tasks::runner::spawn_detached([&] {
    std::size_t size = 0;
    pthread_attr_t own;
    if (::pthread_getattr_np(::pthread_self(), &own) == 0) {
      ::pthread_attr_getstacksize(&own, &size);
      ::pthread_attr_destroy(&own);
    }
    stack.set_value(size);
  });
  ::pthread_setattr_default_np(&saved);
  ::pthread_attr_destroy(&saved);
  ::pthread_attr_destroy(&small);
  ASSERT_TRUE(started);
  // The thread must get at least threads::kStackBytes, whatever the process default says.
  EXPECT_GE(stack.get_future().get(), threads::kStackBytes);
}

// A local test website answers the login: a body with the right password gets a token, any other
// gets a 401 with invalid_credentials. The runner gets run_inline as its starter, and each drain
// right after a call already holds all of that job's events.
TEST(JobRunner, PasswordSignIn) {
  testing::TestWebsite site;
  site.on("POST", "/api/auth/updater/login", [](const testing::Request& request) {
    if (request.body.find("\"password\":\"right\"") != std::string::npos) {
      return testing::Response{.body = R"({"access_token":"fresh","expires_in":3600})"};
    }
    return testing::Response{.status = 401, .body = R"({"error":"invalid_credentials"})"};
  });
  auto store = std::make_shared<MemoryTokenStore>();
  auto controller = std::make_shared<FakeController>(store, site.origin());
  auto [sender, receiver] = ui::tasks::channel::make<TaskEvent>();
  Runner runner(sender, controller, testing::run_inline);

  runner.password_sign_in("ada", "wrong", "");
  EXPECT_EQ(testing::drain(receiver),
            (Lines{"SignInFailed(invalid_credentials: The username or password is not right.)", "Finished(2)"}));
  // A refused login fails before any controller call. It shows as SignInFailed with the server's
  // code, not as a log line.
  EXPECT_TRUE(controller->calls().empty());

  runner.password_sign_in("ada", "right", "");
  EXPECT_EQ(testing::drain(receiver),
            (Lines{"SignedIn", "Installed(1)", "Catalogue(2 releases, 1 records)", "Finished(2)"}));
  // On success the token from the response is stored first, then records and catalogue are
  // refreshed as in a check.
  EXPECT_EQ(controller->calls().front(), "store_session fresh");

  // A failure to store the token is logged as a plain error, not as SignInFailed, and no SignedIn
  // is sent.
  controller->stored = std::unexpected(Error(ErrorKind::SignIn, "", "The keychain is locked."));
  runner.password_sign_in("ada", "right", "");
  EXPECT_EQ(testing::drain(receiver), (Lines{"Log(error: The keychain is locked.)", "Finished(2)"}));
}

}  // namespace
}  // namespace ostrel
