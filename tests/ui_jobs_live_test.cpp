#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalog.hpp"
#include "config.hpp"
#include "controller.hpp"
#include "environment.hpp"
#include "loopback_flow.hpp"
#include "platform/fd.hpp"
#include "registry.hpp"
#include "support/archive_builders.hpp"
#include "support/bundles.hpp"
#include "support/fs_tree.hpp"
#include "support/held_open.hpp"
#include "support/memory_token_store.hpp"
#include "support/release_site.hpp"
#include "support/run_program.hpp"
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
using ui::events::TaskEvent;
using ui::tasks::runner::Runner;
using Lines = std::vector<std::string>;

// The archive holds only the bundle's version file, so after an install that file's text shows
// which release landed.
std::string tape_zip(const std::string& version) {
  return testing::make_zip({{.name = "Tape.clap/Contents/version", .data = "clap " + version}});
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Progress lines depend on the transfer; the rest of the order does not.
Lines without_progress(Lines lines, std::size_t* progress = nullptr) {
  // remove_if keeps the other lines in order and moves progress lines to the tail, where they are
  // counted and erased; {A, Progress(1), B} becomes {A, B} with a count of 1.
  const auto first = std::ranges::remove_if(lines, [](const std::string& l) { return l.starts_with("Progress("); });
  if (progress) *progress = static_cast<std::size_t>(std::distance(first.begin(), first.end()));
  lines.erase(first.begin(), first.end());
  return lines;
}

// What a browser does at the end of a sign-in: comes back to the loopback
// redirect address with the code and the state of the authorize address.
void return_from_browser(const std::string& authorize_address) {
  const auto page = url::parse(authorize_address);
  ASSERT_TRUE(page);
  // The redirect address needs an explicit port to connect to.
  const auto back = url::parse(loopback_flow::query_param(*page, "redirect_uri").value_or(""));
  ASSERT_TRUE(back && back->port);
  fd::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(*back->port);
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The receive timeout bounds the drain loop below if the flow never closes the connection.
  timeval tv{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The state is copied back from the authorize address so the flow accepts the request; the code
  // is a fixed value.
  const std::string request = "GET " + back->path() +
                              "?code=c0de&state=" + loopback_flow::query_param(*page, "state").value_or("") +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*back->port) +
                              "\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n";
  // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
  ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buf[4096];
  // Reads until the flow closes, fails or times out, so its whole response is taken.
  while (::recv(fd.get(), buf, sizeof buf, 0) > 0) {
  }
}

struct LiveJobs : ::testing::Test {
  testing::ReleaseSite site;
  testing::TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path clap = tmp.path() / "plug" / "CLAP";
  std::shared_ptr<testing::MemoryTokenStore> store = std::make_shared<testing::MemoryTokenStore>();
  // The opener ignores addresses; settings() enables CLAP at the test folder and turns VST3 off.
  std::shared_ptr<controller::Controller> controller = std::make_shared<controller::Controller>(
      site.config(), data, store, [](std::string_view) {}, settings());
  std::pair<ui::tasks::runner::Sender, ui::tasks::runner::Receiver> channel = ui::tasks::channel::make<TaskEvent>();
  std::atomic<int> steps{0};
  std::function<void(int)> on_step;
  ui::events::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // The last argument replaces the runner's waits: it returns at once, counts calls and passes the
  // count to on_step.
  Runner runner{channel.first, controller, ui::tasks::runner::spawn_detached, [this](std::chrono::milliseconds) {
                  const int n = ++steps;
                  if (on_step) on_step(n);
                }};
  std::string daws;

  LiveJobs() {
    fs::create_directories(data);
    site.publish({{.version = "1.1", .name = "tape-1.1.zip", .bytes = tape_zip("1.1")},
                  {.version = "1.0", .name = "tape-1.0.zip", .bytes = tape_zip("1.0")}});
    // The host list comes from this machine, so its event text is computed rather than fixed.
    daws = "Daws(" + std::to_string(controller->daws().size()) + ")";
  }

  settings::Settings settings() const {
    settings::Settings s;
    s.clap = {clap, true};
    s.vst3 = {std::nullopt, false};
    s.vst3_auto = false;
    return s;
  }

  // A small expiry_ms such as 1'000 gives a credential that the check treats as expired.
  void sign_in(std::optional<std::int64_t> expiry_ms = std::nullopt) {
    store->set("device-default", tokens::SessionCredential{"tok-1", expiry_ms, std::nullopt}.encode());
  }

  Lines finish() { return testing::drain_until_end(channel.second); }
};

TEST_F(LiveJobs, StartUpSignedInAndNot) {
  // Signed out, start-up reports the session and hosts and never asks for the manifest; signed in,
  // it also lists installed records and the catalogue.
  runner.session();
  EXPECT_EQ(finish(), (Lines{"Session(false)", daws, "Finished(0)"}));
  EXPECT_EQ(site.count("/api/updater/manifest"), 0u);

  sign_in();
  runner.session();
  EXPECT_EQ(finish(),
            (Lines{"Session(true)", daws, "Installed(0)", "Catalogue(2 releases, 0 records)", "Finished(0)"}));
}

TEST_F(LiveJobs, CheckWithAnExpiredSignInSignsOut) {
  sign_in(1'000);
  // With an expired credential, the check reads installed records, signs out and deletes the
  // credential without fetching the manifest.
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
  auto login_controller = std::make_shared<controller::Controller>(
      config, data, store, [](std::string_view) {}, settings());
  Runner login_runner(channel.first, login_controller);
  sign_in();
  // A 401 with invalid_credentials is reported only as SignInFailed for the form, with no log
  // line.
  login_runner.password_sign_in("ada", "wrong", "");
  EXPECT_EQ(finish(),
            (Lines{"SignInFailed(invalid_credentials: The username or password is not right.)", "Finished(2)"}));
  EXPECT_EQ(store->items().size(), 1u);  // the earlier sign-in is left alone
}

// Every way of signing in refuses a token endpoint that issues an empty
// token: the job fails with the sign-in error and the keychain stays empty.
TEST_F(LiveJobs, AnEmptyIssuedTokenFailsEverySignIn) {
  const std::string refused = "Log(error: The website did not issue a sign-in token. Try signing in again.)";
  const testing::Response empty_token{.headers = {{"Content-Type", "application/json"}},
                                      .body = R"({"access_token":"","expires_in":30})"};
  const struct {
    const char* name;
    std::function<void(const Runner&)> start;
    bool loopback;  // the website offers the browser sign-in with a loopback redirect
    Lines events;
  } cases[] = {
      {"password", [](const Runner& r) { r.password_sign_in("ada", "right", ""); }, false, {refused, "Finished(2)"}},
      {"browser", [this](const Runner& r) { r.browser_sign_in(cancel); }, true, {refused, "Finished(1)"}},
      {"device code",
       [this](const Runner& r) { r.browser_sign_in(cancel); },
       false,
       {"Log(info: Check that the browser shows code ABCD-EFGH, then approve.)", "DeviceCode(ABCD-EFGH)", refused,
        "Finished(1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestWebsite login_site;
    login_site.on("POST", "/api/auth/updater/login", [&](const testing::Request&) { return empty_token; });
    login_site.on("POST", "/api/auth/updater/token", [&](const testing::Request&) { return empty_token; });
    // The authorize route's status picks the browser flow: 400 for the loopback row, 404 for the
    // device-code row, which then asks for a device code.
    login_site.on("GET", "/api/auth/updater/authorize",
                  [&](const testing::Request&) { return testing::Response{.status = c.loopback ? 400 : 404}; });
    login_site.on("POST", "/api/auth/device/code", [&](const testing::Request&) {
      return testing::Response{.headers = {{"Content-Type", "application/json"}},
                               .body = R"({"device_code":"dc","user_code":"ABCD-EFGH","verification_uri":")" +
                                       login_site.origin() + R"(/#account/device","expires_in":15,"interval":5})"};
    });
    auto config = site.config();
    config.website = login_site.origin();
    std::thread browser;
    auto login_controller = std::make_shared<controller::Controller>(
        config, data, store,
        [&](std::string_view address) {
          // In the loopback row the browser is a thread that calls the redirect address; it is
          // joined after the job ends.
          if (c.loopback) browser = std::thread(return_from_browser, std::string(address));
        },
        settings());
    // This runner skips waits, so the device-code polling interval of 5 costs no time.
    c.start(
        Runner(channel.first, login_controller, ui::tasks::runner::spawn_detached, [](std::chrono::milliseconds) {}));
    EXPECT_EQ(finish(), c.events);
    if (browser.joinable()) browser.join();
    EXPECT_TRUE(store->items().empty());
    // Exactly one request reaches the token or login route, so the empty token is not retried.
    std::size_t token_requests = 0;
    for (const auto& request : login_site.requests()) {
      token_requests += request.path == "/api/auth/updater/token" || request.path == "/api/auth/updater/login";
    }
    EXPECT_EQ(token_requests, 1u);
  }
}

TEST_F(LiveJobs, UpdateWaitsForAHostAndCanBeCancelled) {
  sign_in();
  const fs::path bundle = clap / "Tape.clap";
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents" / "version") << "clap 1.0";
  // Tape 1.0 is registered as installed at the CLAP bundle whose version file says so.
  installed_app::InstalledApp old{
      "tape", "Tape Deck", "1.0", "stable", "b1.0", {installed_app::Placed{bundle, std::nullopt}}, std::nullopt, false};
  ASSERT_TRUE(registry::save(data, {old}));
  auto verified = controller->check(manifest::Channel::All);
  ASSERT_TRUE(verified) << verified.error();
  // Entries are built for macos on x86_64, and the update targets the newest release, 1.1.
  const auto entries = catalog::build_entries_for(verified->releases, {old}, "macos", "x86_64");
  ASSERT_EQ(entries.size(), 1u);
  const Job update = Job::main(JobKind::Update, entries[0]);
  ASSERT_EQ(update.release.version, "1.1");

  // A helper program keeps the version file open in place of a host; the optional lets the test
  // end it partway.
  std::optional<testing::HeldOpen> host(std::in_place, OSTREL_PROGRAM_HOLD_OPEN,
                                        std::vector<fs::path>{bundle / "Contents" / "version"});
  const std::string reason = "process " + std::to_string(host->pid()) + " has it open";
  on_step = [&](int n) {
    // Cancel is set on the second wait, after the job has reported who holds the file, so it stops
    // before any download.
    if (n == 2) cancel->store(true);
  };
  runner.work(update, cancel);
  EXPECT_EQ(finish(),
            (Lines{"Log(info: Waiting for Tape Deck to close: " + reason + ")", "InUse(Tape Deck: " + reason + ")",
                   "InUse(none)", "Log(info: Cancelled. Tape Deck was not changed.)", "Finished(5)"}));
  EXPECT_EQ(read(bundle / "Contents" / "version"), "clap 1.0");
  EXPECT_EQ(site.count("/downloads/"), 0u);

  // Once the host has quit the same job goes through.
  on_step = nullptr;
  // With the host gone, the same job reports no users, installs 1.1 and logs success, sending at
  // least one progress line.
  host.reset();
  runner.work(update, cancel);
  std::size_t progress = 0;
  EXPECT_EQ(without_progress(finish(), &progress),
            (Lines{"InUse(none)", "Installed(1)", "Log(success: Installed Tape Deck 1.1.)", "Finished(5)"}));
  EXPECT_GE(progress, 1u);
  EXPECT_EQ(read(bundle / "Contents" / "version"), "clap 1.1");
}

// The program's own update, run from inside an application bundle as the
// window would: the new copy is running, confirmed, in place of the old one,
// and the job ends by asking the window to close.
TEST(LiveAppUpdate, ReplacesTheBundleAndEndsWithTheExitEvent) {
  // The bundle's executable is a test build of the update job; it runs with the package and data
  // folder, and its stdout is read as event lines.
  testing::TempDir tmp;
  const fs::path apps = tmp.path() / "Applications";
  const fs::path bundle = apps / "Ostrel Manager.app";
  const fs::path executable = bundle / "Contents" / "MacOS" / "ostrel-updater";
  const fs::path data = tmp.path() / "data";
  const fs::path package = tmp.path() / "package.zip";
  const fs::path pid_file = tmp.path() / "new.pid";
  testing::make_bundle(bundle, "old");
  fs::copy_file(OSTREL_PROGRAM_APP_UPDATE_JOB_TESTROOTS, executable, fs::copy_options::overwrite_existing);
  fs::create_directories(data);
  const std::string app = "Ostrel Application Manager.app/Contents/";
  // The new bundle's executable writes its pid, prints the readiness variable it was given, then
  // sleeps so it is still running when checked.
  testing::write_bytes(
      package, testing::make_zip({{app + "Info.plist", "new"},
                                  {app + "MacOS/ostrel-updater",
                                   "#!/bin/sh\necho $$ > '" + pid_file.string() +
                                       "'\necho \"OSTREL_MANAGER_READY:$OSTREL_MANAGER_UPDATE_READY\"\nexec sleep 30\n",
                                   false, 0100755}}));

  const auto ran = testing::run_program(executable, {package.string(), data.string()}, environment::inherited());
  int new_pid = -1;
  if (auto text = testing::file_text(pid_file)) new_pid = std::stoi(*text);
  // Kills the new copy at scope exit, also when an assertion returns early.
  struct Stop {
    int& pid;
    ~Stop() {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  } stop{new_pid};

  Lines lines;
  // Splits the output on newlines; any text after the last newline is dropped.
  for (std::size_t at = 0, end; (end = ran.output.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(ran.output.substr(at, end - at));
  }
  std::size_t progress = 0;
  // Apart from progress, the output must be the exit request, the finish and a count of one
  // download.
  EXPECT_EQ(without_progress(lines, &progress), (Lines{"Exit", "Finished(5)", "downloads 1"})) << ran.output;
  EXPECT_GE(progress, 1u);
  ASSERT_GT(new_pid, 0);
  // Signal 0 only checks that the process exists.
  EXPECT_EQ(::kill(new_pid, 0), 0) << "the new copy is not running";
  EXPECT_EQ(testing::bundle_version(bundle), "new");
  // Committed and cleaned up: the old copy and the record are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(data / "manager-update" / "replacement.json"));
}

}  // namespace
}  // namespace ostrel
