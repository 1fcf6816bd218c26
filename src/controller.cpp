/*
 * Holds the controller's construction, its clock, and its catalogue and download operations.
 * poll_catalogue and check both end in manifest::fetch_manifest with the configured website,
 * pinned key and source-check value. They differ only in how they get the token, device id and
 * channel. download takes its token from session(), then verifies the release and stages it under
 * the data folder.
 */
#include "controller.hpp"

#include <utility>

#include "archive.hpp"
#include "codes.hpp"
#include "downloads.hpp"
#include "messages.hpp"

namespace ostrel::controller {

namespace {

// Ceilings for unpacking one release: generous for real bundles, far below
// what would fill a disk.
constexpr archive::ArchiveLimits kReleaseLimits{
    .max_entries = 5000,
    .max_entry_bytes = 1'073'741'824,
    .max_total_bytes = 4'294'967'296,
    .max_ratio = 200,
    .max_depth = 16,
};

Error expired() { return Error(ErrorKind::Manifest, codes::kUnauthorized, std::string(messages::kSessionExpired)); }

}  // namespace

Controller::Controller(config::ManagerConfig config, std::filesystem::path data_dir,
                       std::shared_ptr<tokens::TokenStore> tokens, browser::BrowserOpener browser,
                       settings::Settings settings, WallClock clock)
    : config_(std::move(config)),
      data_dir_(std::move(data_dir)),
      tokens_(std::move(tokens)),
      browser_(std::move(browser)),
      settings_(std::move(settings)),
      clock_(std::move(clock)) {}

Controller::~Controller() = default;

// Uses the injected clock when one is set and manifest::now_ms otherwise. A negative reading such
// as -5 is clamped to 0, so the expiry test below never compares against a time before 1970.
std::int64_t Controller::now_ms() const {
  const std::int64_t now = clock_ ? clock_() : manifest::now_ms();
  return now < 0 ? 0 : now;
}

Result<manifest::VerifiedManifest> Controller::poll_catalogue() {
  // Only reads: a poll beside a running job must not convert or clear the sign-in.
  const auto stored = tokens_->load(tokens::kCredentialAccount);
  if (!stored) return std::unexpected(expired());
  const auto credential = tokens::SessionCredential::decode(*stored);
  if (!credential || credential->token.empty()) return std::unexpected(expired());
  // An absent expiry means the token has no recorded end. The test is >=, so with an expiry of
  // 1000 and a reading of 1000 the session already counts as expired.
  if (credential->expiry_ms && now_ms() >= *credential->expiry_ms) return std::unexpected(expired());

  std::optional<std::string_view> device;
  if (credential->device_id) device = *credential->device_id;
  return manifest::fetch_manifest(config_.website, credential->token, config_.public_key_pem, config_.source_check,
                                  manifest::Channel::All, device);
}

Result<manifest::VerifiedManifest> Controller::check(manifest::Channel channel) {
  auto token = OSTREL_TRY(session());

  std::optional<std::string> device;
  // A device id is taken only when migrate_session succeeds and finds a record; any other outcome
  // sends the request without one, and the migration's error is not returned.
  if (auto stored =
          tokens_->migrate_session(tokens::kCredentialAccount, tokens::kExpiryAccount, tokens::kDeviceAccount);
      stored && *stored) {
    device = (*stored)->device_id;
  }
  std::optional<std::string_view> device_view;
  if (device) device_view = *device;
  return manifest::fetch_manifest(config_.website, token, config_.public_key_pem, config_.source_check, channel,
                                  device_view);
}

Result<staging::StagedRelease> Controller::download(const manifest::Release& release,
                                                    const downloads::stream::DownloadProgress& progress) {
  const std::filesystem::path staging_dir = data_dir_ / "staging";
  auto token = OSTREL_TRY(session());
  // The download is checked against the release's SHA-256 and size before anything is unpacked. A
  // mismatch or transfer error returns here, before staging.
  auto verified = OSTREL_TRY(downloads::download_verified(release.url, token, release.sha256, release.size, staging_dir,
                                                          config_.website, progress));
  // Unpacking is bounded by kReleaseLimits: 5000 entries, 1 GiB per entry and 4 GiB in total.
  return staging::stage_download(verified, staging_dir, release.name, kReleaseLimits);
}

}  // namespace ostrel::controller
