/*
 * Serves a test release website: the constructor registers canned sign-in answers and the manifest
 * route, and publish fills the release list and a path-to-bytes table and registers one download
 * route per release. Each answer reads the shared state under the one mutex. The manifest is
 * signed again with the current time on every fetch, and the configured delays are attached to
 * each response.
 */
#include "support/release_site.hpp"

#include <cstdio>

#include "endpoints.hpp"
#include "manifest.hpp"
#include "platform/sha256.hpp"

namespace ostrel::testing {

ReleaseSite::ReleaseSite() {
  site_.on("GET", "/api/updater/manifest", [this](const Request&) { return manifest(); });
  const Headers json_type{{"Content-Type", "application/json"}};
  // The device-code answer always hands out the same codes and points verification at the site's
  // own origin.
  site_.on("POST", std::string(endpoints::kDeviceCode), [this, json_type](const Request&) {
    const std::string page = site_.origin() + "/#account/device";
    return Response{.headers = json_type,
                    .body = json::Value{
                        {"device_code", "device-1"},
                        {"user_code", "WXYZ-1234"},
                        {"verification_uri", page},
                        {"verification_uri_complete", page + "?user_code=WXYZ-1234"},
                        {"expires_in", 600},
                        {"interval",
                         5}}.dump()};
  });
  site_.on("POST", std::string(endpoints::kPasswordLogin), [json_type](const Request&) {
    return Response{.headers = json_type,
                    .body = json::Value{{"access_token", "tok-2"}, {"token_type", "Bearer"}}.dump()};
  });
  // The token endpoint always answers authorization_pending with status 400, so a device-code
  // sign-in never completes.
  site_.on("POST", std::string(endpoints::kToken), [json_type](const Request&) {
    return Response{
        .status = 400, .headers = json_type, .body = json::Value{{"error", "authorization_pending"}}.dump()};
  });
}

config::ManagerConfig ReleaseSite::config() const {
  return *config::ManagerConfig::create(site_.origin(), config::kClientId, signer_.public_key_pem());
}

void ReleaseSite::publish(const std::vector<Published>& releases) {
  std::lock_guard lock(mutex_);
  // Only the list is replaced: download paths from earlier calls stay in files_ unless a new
  // release takes the same path.
  releases_ = json::Value::array();
  int n = 0;
  for (const Published& p : releases) {
    char id[40];
    // The id is n in UUID shape: the second release, n = 1, gets
    // 00000001-0000-4000-8000-000000000001.
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(n), static_cast<unsigned>(n));
    ++n;
    // n is incremented first, so paths count from 1: a first release tape.zip is served at
    // /downloads/1/tape.zip.
    const std::string path = "/downloads/" + std::to_string(n) + "/" + p.name;
    json::Value release = {{"id", id},
                           {"name", p.name},
                           {"sha256", sha256::hex(sha256::of(p.bytes).value())},
                           {"url", site_.origin() + path},
                           {"version", p.version},
                           {"build", "b" + p.version},
                           {"size", p.bytes.size()},
                           {"cardName", p.title},
                           {"cardId", p.card_id},
                           {"platform", p.platform},
                           {"arch", p.arch},
                           {"channel", p.channel}};
    releases_.push_back(release);
    files_[path] = p.bytes;
    site_.on("GET", path, [this](const Request& request) { return file(request); });
  }
}

// Counts every recorded request whose path starts with the prefix, whatever its method or route.
std::size_t ReleaseSite::count(std::string_view path_prefix) const {
  std::size_t n = 0;
  for (const Request& request : site_.requests()) n += request.path.starts_with(path_prefix) ? 1 : 0;
  return n;
}

void ReleaseSite::slow_manifest(std::chrono::milliseconds delay) {
  const std::lock_guard lock(mutex_);
  manifest_delay_ = delay;
}

void ReleaseSite::slow_downloads(std::chrono::milliseconds delay) {
  const std::lock_guard lock(mutex_);
  download_delay_ = delay;
}

Response ReleaseSite::manifest() const {
  // Built outside the lock; only the release list and the delay are read under it.
  json::Value payload = sample_payload(site_.origin(), manifest::now_ms(), 0);
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    payload["releases"] = releases_;
    delay = manifest_delay_;
  }
  return Response{.headers = {{"Content-Type", "application/json"}},
                  .body = *json::write(signer_.envelope(payload)),
                  .delay = delay};
}

Response ReleaseSite::file(const Request& request) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(request.path);
  // A route whose path is not in files_ answers 404; the delay is read under the same lock as the
  // bytes.
  if (found == files_.end()) return Response{.status = 404};
  return Response{
      .headers = {{"Content-Type", "application/octet-stream"}}, .body = found->second, .delay = download_delay_};
}

}  // namespace ostrel::testing
