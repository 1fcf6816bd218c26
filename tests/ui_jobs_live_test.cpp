#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog.hpp"
#include "config.hpp"
#include "controller.hpp"
#include "registry.hpp"
#include "support/archive_builders.hpp"
#include "support/held_open.hpp"
#include "support/memory_token_store.hpp"
#include "support/release_site.hpp"
#include "support/task_events.hpp"
#include "support/temp_dir.hpp"
#include "support/test_website.hpp"
#include "ui/tasks/runner.hpp"

// The jobs on their own threads against the real controller, the keychain
// stand-in and the website on 127.0.0.1.
namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ui::events::Job;
using ui::events::JobKind;
using ui::tasks::runner::Runner;
using ui::tasks::runner::TaskEvent;
using Lines = std::vector<std::string>;

std::string tape_zip(const std::string& version) {
  return testing::make_zip({{.name = "Tape.clap/Contents/version", .data = "clap " + version}});
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Progress lines depend on the transfer; the rest of the order does not.
Lines without_progress(Lines lines, std::size_t* progress = nullptr) {
  const auto first = std::ranges::remove_if(lines, [](const std::string& l) { return l.starts_with("Progress("); });
  if (progress) *progress = static_cast<std::size_t>(std::distance(first.begin(), first.end()));
  lines.erase(first.begin(), first.end());
  return lines;
}

struct LiveJobs : ::testing::Test {
  testing::ReleaseSite site;
  testing::TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path clap = tmp.path() / "plug" / "CLAP";
  std::shared_ptr<testing::MemoryTokenStore> store = std::make_shared<testing::MemoryTokenStore>();
  std::shared_ptr<Controller> controller =
      std::make_shared<Controller>(site.config(), data, store, [](std::string_view) {}, settings());
  std::pair<ui::tasks::runner::Sender, ui::tasks::runner::Receiver> channel = ui::tasks::channel::make<TaskEvent>();
  std::atomic<int> steps{0};
  std::function<void(int)> on_step;
  ui::tasks::runner::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  Runner runner{channel.first, controller, ui::tasks::runner::spawn_detached, [this](std::chrono::milliseconds) {
                  const int n = ++steps;
                  if (on_step) on_step(n);
                }};
  std::string daws;

  LiveJobs() {
    fs::create_directories(data);
    site.publish({{.version = "1.1", .name = "tape-1.1.zip", .bytes = tape_zip("1.1")},
                  {.version = "1.0", .name = "tape-1.0.zip", .bytes = tape_zip("1.0")}});
    daws = "Daws(" + std::to_string(controller->daws().size()) + ")";
  }

  Settings settings() const {
    Settings s;
    s.clap = {clap, true};
    s.vst3 = {std::nullopt, false};
    s.vst3_auto = false;
    return s;
  }

  void sign_in(std::optional<std::int64_t> expiry_ms = std::nullopt) {
    store->set("device-default", tokens::SessionCredential{"tok-1", expiry_ms, std::nullopt}.encode());
  }

  Lines finish() { return testing::drain_until_end(channel.second); }
};

TEST_F(LiveJobs, StartUpSignedInAndNot) {
  runner.session();
  EXPECT_EQ(finish(), (Lines{"Session(false)", daws, "Finished(0)"}));
  EXPECT_EQ(site.count("/api/updater/manifest"), 0u);

  sign_in();
  runner.session();
  EXPECT_EQ(finish(), (Lines{"Session(true)", daws, "Installed(0)", "Catalogue(2 releases, 0 records)", "Finished(0)"}));
}

TEST_F(LiveJobs, CheckWithAnExpiredSignInSignsOut) {
  sign_in(1'000);
  runner.check();
  EXPECT_EQ(finish(), (Lines{"Installed(0)", "Session(false)", "Log(error: Your sign-in expired. Sign in again.)",
                             "Finished(4)"}));
  EXPECT_TRUE(store->items().empty());
  EXPECT_EQ(site.count("/api/updater/manifest"), 0u);
}

TEST_F(LiveJobs, WrongPasswordOnlyTellsTheLoginForm) {
  testing::TestWebsite login_site;
  login_site.on("POST", "/api/auth/updater/login", [](const testing::Request&) {
    return testing::Response{.status = 401, .body = R"({"error":"invalid_credentials"})"};
  });
  auto config = site.config();
  config.website = login_site.origin();
  auto login_controller = std::make_shared<Controller>(config, data, store, [](std::string_view) {}, settings());
  Runner login_runner(channel.first, login_controller);
  sign_in();
  login_runner.password_sign_in("ada", "wrong", "");
  EXPECT_EQ(finish(), (Lines{"SignInFailed(invalid_credentials: The username or password is not right.)",
                             "Finished(2)"}));
  EXPECT_EQ(store->items().size(), 1u);  // the earlier sign-in is left alone
}

TEST_F(LiveJobs, UpdateWaitsForAHostAndCanBeCancelled) {
  sign_in();
  const fs::path bundle = clap / "Tape.clap";
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents" / "version") << "clap 1.0";
  InstalledApp old{"tape", "Tape Deck", "1.0", "stable", "b1.0", {Placed{bundle, std::nullopt}}, std::nullopt, false};
  ASSERT_TRUE(registry::save(data, {old}));
  auto verified = controller->check(manifest::Channel::All);
  ASSERT_TRUE(verified) << verified.error();
  const auto entries = catalog::build_entries_for(verified->releases, {old}, "macos", "x86_64");
  ASSERT_EQ(entries.size(), 1u);
  const Job update = Job::main(JobKind::Update, entries[0]);
  ASSERT_EQ(update.release.version, "1.1");

  std::optional<testing::HeldOpen> host(std::in_place, OSTREL_PROGRAM_HOLD_OPEN,
                                        std::vector<fs::path>{bundle / "Contents" / "version"});
  const std::string reason = "process " + std::to_string(host->pid()) + " has it open";
  on_step = [&](int n) {
    if (n == 2) cancel->store(true);
  };
  runner.work(update, cancel);
  EXPECT_EQ(finish(), (Lines{"Log(info: Waiting for Tape Deck to close: " + reason + ")",
                             "InUse(Tape Deck: " + reason + ")", "InUse(none)",
                             "Log(info: Cancelled. Tape Deck was not changed.)", "Finished(5)"}));
  EXPECT_EQ(read(bundle / "Contents" / "version"), "clap 1.0");
  EXPECT_EQ(site.count("/downloads/"), 0u);

  // Once the host has quit the same job goes through.
  on_step = nullptr;
  host.reset();
  runner.work(update, cancel);
  std::size_t progress = 0;
  EXPECT_EQ(without_progress(finish(), &progress),
            (Lines{"InUse(none)", "Installed(1)", "Log(success: Installed Tape Deck 1.1.)", "Finished(5)"}));
  EXPECT_GE(progress, 1u);
  EXPECT_EQ(read(bundle / "Contents" / "version"), "clap 1.1");
}

}  // namespace
}  // namespace ostrel
