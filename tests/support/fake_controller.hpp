/*
 * Lets tests drive code that uses the controller without a website, files or devices. Each
 * overridden call first records a short text entry under a mutex, then returns whatever the
 * matching public field holds, so a test sets fields before the call and reads calls() after it.
 * Setting throw_in makes any call whose entry starts with it throw before being recorded.
 * records_script hands out queued results one per installed_checked call before falling back to
 * records. The helpers release, record and entry_of build small values with a fixed platform,
 * arch, size and channel.
 */
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "controller.hpp"
#include "support/memory_token_store.hpp"

namespace ostrel::testing {

namespace fs = std::filesystem;

// An expired-sign-in error and a records failure message, kept as constants so the same values can
// be set and compared in several places.
inline const Error kExpired(ErrorKind::Manifest, "unauthorized", "Your sign-in expired. Sign in again.");
inline const std::string kRecordsFailed = "Installation records could not be read: bad JSON";

// The id, name, address and card id are all built from title and version before either is moved
// into the release, so these lines depend on their order; e.g. release("Alpha", "1.1") gets id
// "Alpha-1.1", name "Alpha.zip", address ending in /d/Alpha-1.1 and size 10.
inline manifest::Release release(std::string title, std::string version) {
  manifest::Release r;
  r.id = title + "-" + version;
  r.name = title + ".zip";
  r.url = "https://ostrel.example/d/" + r.id;
  r.size = 10;
  r.version = std::move(version);
  r.title = std::move(title);
  r.platform = "macos";
  r.arch = "x86_64";
  r.card_id = r.title;
  r.channel = "stable";
  return r;
}

// A record keyed by its name, with each path placed and the second member of each placement left
// empty; with no paths given it gets the one default path.
inline installed_app::InstalledApp record(std::string name, std::string version,
                                          std::vector<fs::path> paths = {"/plugins/A.clap"}) {
  installed_app::InstalledApp app;
  app.key = name;
  app.name = std::move(name);
  app.version = std::move(version);
  for (auto& p : paths) app.placed.push_back(installed_app::Placed{std::move(p), std::nullopt});
  return app;
}

// Answers every controller call from a script and notes each one.
class FakeController : public controller::Controller {
 public:
  // The base gets a config built from the website, and a token store shared with this fake. Its
  // URL opener callback only records "open <url>", so a test can check which address would have
  // been opened.
  explicit FakeController(std::shared_ptr<MemoryTokenStore> store, std::string website = "https://ostrel.example",
                          fs::path data_dir = "/nonexistent-data")
      : controller::Controller(config::ManagerConfig{std::move(website), "ostrel-updater", "", "removed"},
                               std::move(data_dir), store,
                               [this](std::string_view url) { note("open " + std::string(url)); }),
        store_(std::move(store)) {}

  bool is_signed_in = true;
  std::vector<daw::Evidence> daw_list{{"Bitwig Studio", true}};
  std::vector<installed_app::InstalledApp> records{record("Alpha", "1.0")};
  std::deque<Result<std::vector<installed_app::InstalledApp>>> records_script;  // before `records`
  Result<manifest::VerifiedManifest> checked =
      manifest::VerifiedManifest{{release("Alpha", "1.1"), release("Beta", "2.0")}, false};
  Result<manifest::VerifiedManifest> polled = manifest::VerifiedManifest{{release("Alpha", "1.1")}, false};
  // By default sign-in succeeds at once; a test may replace this to use the prompt, block on the
  // cancellable wait, or fail.
  std::function<Result<void>(const controller::DeviceCodePrompt&, const loopback_flow::CancellableWait&)> signing_in =
      [](const controller::DeviceCodePrompt&, const loopback_flow::CancellableWait&) -> Result<void> { return {}; };
  Result<void> stored;
  std::optional<std::string> signed_out;
  formats::FormatPlan plan{{}, true, false};
  Result<installed_app::InstalledApp> installed = record("Alpha", "1.1");
  Result<void> removed;
  Result<void> updated;
  std::vector<std::string> warnings;  // what take_warnings hands out next
  Result<std::pair<manifest::Release, std::vector<discovery::model::Candidate>>> found =
      std::pair{release("Alpha", "1.1"), std::vector<discovery::model::Candidate>(2)};
  std::string throw_in;  // a method that throws instead of answering

  // Returns a copy taken under the lock, so a test may read it while another thread is still
  // calling into the fake.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  bool signed_in() override {
    note("signed_in");
    return is_signed_in;
  }
  std::vector<daw::Evidence> daws() override {
    note("daws");
    return daw_list;
  }
  // With two results queued in records_script, the first two calls return them in order and every
  // later call returns records.
  Result<std::vector<installed_app::InstalledApp>> installed_checked() override {
    note("installed_checked");
    if (records_script.empty()) return records;
    auto next = records_script.front();
    records_script.pop_front();
    return next;
  }
  Result<manifest::VerifiedManifest> check(manifest::Channel channel) override {
    // Every channel other than All is recorded the same way, as "check other".
    note(channel == manifest::Channel::All ? "check all" : "check other");
    return checked;
  }
  Result<manifest::VerifiedManifest> poll_catalogue() override {
    note("poll_catalogue");
    return polled;
  }
  Result<void> sign_in(const controller::DeviceCodePrompt& prompt,
                       const loopback_flow::CancellableWait& wait) override {
    note("sign_in");
    return signing_in(prompt, wait);
  }
  Result<void> store_session(const tokens::Issued& issued) override {
    note("store_session " + issued.access_token);
    return stored;
  }
  std::optional<std::string> sign_out() override {
    note("sign_out");
    return signed_out;
  }
  formats::FormatPlan format_plan() override {
    note("format_plan");
    return plan;
  }
  Result<installed_app::InstalledApp> install_release(const catalog::Entry& entry, const manifest::Release& r,
                                                      bool keep_old, bool hosts_closed,
                                                      const downloads::stream::DownloadProgress& progress) override {
    // The entry gains " keep" and " closed" only when those flags are set; e.g. key Alpha, version
    // 1.1 and keep_old gives "install_release Alpha 1.1 keep".
    note("install_release " + entry.key + " " + r.version + (keep_old ? " keep" : "") +
         (hosts_closed ? " closed" : ""));
    // Reports one step of 4 bytes out of the release size before answering, so the caller's
    // progress handling always runs once.
    progress(4, r.size);
    return installed;
  }
  Result<void> uninstall_app(const installed_app::InstalledApp& app, bool hosts_closed) override {
    note("uninstall_app " + app.name + (hosts_closed ? " closed" : ""));
    return removed;
  }
  Result<void> update_manager(const manifest::Release& r,
                              const downloads::stream::DownloadProgress& progress) override {
    note("update_manager " + r.version);
    // Manager updates report 7 bytes with no known total.
    progress(7, std::nullopt);
    return updated;
  }
  Result<std::pair<manifest::Release, std::vector<discovery::model::Candidate>>> find_existing(
      const catalog::Entry& entry) override {
    note("find_existing " + entry.key);
    return found;
  }
  // Hands the queued warnings out once; later calls get an empty list until a test fills warnings
  // again.
  std::vector<std::string> take_warnings() override { return std::exchange(warnings, {}); }

 private:
  // The throw comes before the lock, so a call picked by throw_in leaves no entry in calls(). The
  // empty check is needed because every string starts with "", which would otherwise make each
  // call throw.
  void note(std::string call) {
    if (call.starts_with(throw_in) && !throw_in.empty()) throw std::runtime_error("boom in " + throw_in);
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::shared_ptr<MemoryTokenStore> store_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

inline catalog::Entry entry_of(std::string title, std::optional<installed_app::InstalledApp> installed = std::nullopt) {
  catalog::Entry e;
  e.current = release(title, "1.1");
  e.key = title;
  e.title = std::move(title);
  e.releases = {e.current};
  e.installed = std::move(installed);
  return e;
}

}  // namespace ostrel::testing
