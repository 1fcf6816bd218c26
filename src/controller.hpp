#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser.hpp"
#include "catalog.hpp"
#include "config.hpp"
#include "daw.hpp"
#include "device_flow.hpp"
#include "discovery/model.hpp"
#include "downloads/stream.hpp"
#include "error.hpp"
#include "formats.hpp"
#include "loopback_flow.hpp"
#include "manifest.hpp"
#include "registry.hpp"
#include "settings.hpp"
#include "staging.hpp"
#include "tokens.hpp"

namespace ostrel::controller {

// Wall-clock time in Unix milliseconds, 0 before 1970.
using WallClock = std::function<std::int64_t()>;

// Shown the device code before the verification page opens.
using DeviceCodePrompt = std::function<void(const device_flow::DeviceCode&)>;

// The application's one service object: every operation a job carries out.
// Built once, then shared by every job thread; it keeps nothing between calls
// but the user's settings. The methods are virtual so that the job runner can
// be exercised against a stand-in.
class Controller {
 public:
  Controller(config::ManagerConfig config, std::filesystem::path data_dir, std::shared_ptr<tokens::TokenStore> tokens,
             browser::BrowserOpener browser, settings::Settings settings = {}, WallClock clock = manifest::now_ms);
  virtual ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  const config::ManagerConfig& config() const { return config_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  tokens::TokenStore& tokens() const { return *tokens_; }
  const browser::BrowserOpener& browser() const { return browser_; }

  // Catalogue and downloads.
  virtual Result<manifest::VerifiedManifest> poll_catalogue();
  virtual Result<manifest::VerifiedManifest> check(manifest::Channel channel);
  virtual Result<staging::StagedRelease> download(const manifest::Release& release,
                                                  const downloads::stream::DownloadProgress& progress);

  // Sign-in.
  virtual Result<std::string> session();
  virtual bool session_expired(std::optional<std::int64_t> expiry_ms);
  virtual Result<void> store_session(const tokens::Issued& issued);
  virtual Result<void> finish_sign_in(const tokens::Issued& issued, const loopback_flow::CancellableWait& wait);
  virtual Result<void> sign_in(const DeviceCodePrompt& prompt, const loopback_flow::CancellableWait& wait);
  virtual bool signed_in();
  // None when signed out cleanly; otherwise the text to show.
  virtual std::optional<std::string> sign_out();

  // Installed products.
  virtual Result<installed_app::InstalledApp> install_release(const catalog::Entry& entry,
                                                              const manifest::Release& release, bool keep_old,
                                                              bool hosts_closed,
                                                              const downloads::stream::DownloadProgress& progress);
  virtual Result<void> uninstall_app(const installed_app::InstalledApp& record, bool hosts_closed);
  virtual Result<void> recover_startup();
  // Removes what killed jobs left in the staging folder; slow, for a background thread.
  virtual void sweep_staging();
  virtual Result<std::vector<installed_app::InstalledApp>> installed_checked();
  virtual settings::Settings settings() const;
  // Swapped by the shell when the saved settings load and when the user saves them.
  virtual void replace_settings(settings::Settings settings);
  virtual std::vector<daw::Evidence> daws();
  virtual formats::FormatPlan format_plan();

  // Unmanaged copies of the entry's current release in the plug-in folders.
  virtual Result<std::pair<manifest::Release, std::vector<ostrel::discovery::model::Candidate>>> find_existing(
      const catalog::Entry& entry);

  // The application's own update: on success the new copy already runs.
  virtual Result<void> update_manager(const manifest::Release& release,
                                      const downloads::stream::DownloadProgress& progress);

  // What went wrong on the way of changes that were made all the same (a
  // flush, a clean-up), oldest first; each is handed out once.
  virtual std::vector<std::string> take_warnings();

 protected:
  std::int64_t now_ms() const;
  void add_warning(std::string text);

 private:
  // Finishes or undoes a change left in flight, under the mutation lock;
  // what it could not tidy away is a warning.
  Result<void> recover_pending();

  config::ManagerConfig config_;
  std::filesystem::path data_dir_;
  std::shared_ptr<tokens::TokenStore> tokens_;
  browser::BrowserOpener browser_;
  mutable std::mutex settings_mutex_;
  settings::Settings settings_;
  WallClock clock_;
  std::mutex warnings_mutex_;
  std::vector<std::string> warnings_;
};

}  // namespace ostrel::controller
