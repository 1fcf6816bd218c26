#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "support/test_signer.hpp"
#include "support/test_website.hpp"

namespace ostrel::testing {

// The one account every sign-in of the local website accepts.
inline constexpr std::string_view kSampleUser = "demo";
inline constexpr std::string_view kSamplePassword = "ostrel-demo";
inline constexpr std::string_view kSampleOneTimeCode = "123456";

// The name of the application bundle inside the update package.
inline constexpr std::string_view kManagerBundleName = "Ostrel Application Manager.app";

struct LocalWebsiteOptions {
  std::uint16_t port = 0;  // 0: one the system chooses
  // Offer the device-code sign-in: the authorize probe then says no.
  bool device_code = false;
  // An executable served inside the application's update package, when set.
  std::optional<std::filesystem::path> manager_executable;
  std::string manager_version = "1.0.6";
  // Print each request's method, path and status to standard error.
  bool log_requests = false;
  // Where sign-ins are kept, so that they outlive the website; in memory only when unset.
  std::optional<std::filesystem::path> sessions_file;
  // A release file name left out of the manifest until `publish` is called.
  std::optional<std::string> publish_later;
};

// One file of a sample release, as served.
struct SampleFile {
  json::Value release;  // the manifest's release object
  std::string bytes;
};

// The website the application talks to, on one machine: the sign-in
// endpoints for the sample account, a manifest of sample products signed
// with `signer`, their files, and a newer build of the application. Sessions
// live in memory.
class LocalWebsite {
 public:
  LocalWebsite(const TestSigner& signer, LocalWebsiteOptions options);
  ~LocalWebsite();
  LocalWebsite(const LocalWebsite&) = delete;
  LocalWebsite& operator=(const LocalWebsite&) = delete;

  std::string origin() const { return site_.origin(); }
  // Adds the release held back by `publish_later` to the manifest.
  void publish() { published_ = true; }
  const std::vector<SampleFile>& files() const { return files_; }

  // The product that the user already has without the application: its
  // bundle, the same as in its newest release, written into `clap_folder`
  // unless something of that name is there. True when written.
  static bool seed_unmanaged(const std::filesystem::path& clap_folder);
  static std::string_view unmanaged_bundle_name();

 private:
  struct Sessions;

  static std::vector<SampleFile> prepare(const LocalWebsiteOptions& options);
  static std::unique_ptr<Sessions> make_sessions(const LocalWebsiteOptions& options);

  Response login(const Request& request);
  Response authorize_page(const Request& request);
  Response register_attempt(const Request& request);
  Response approve_browser(const Request& request);
  Response token(const Request& request);
  Response device_code(const Request& request);
  Response device_page(const Request& request);
  Response approve_device(const Request& request);
  Response revoke(const Request& request);
  Response manifest(const Request& request);
  Response download(const Request& request, const SampleFile& file);
  std::optional<std::string> device_of(const Request& request);

  const TestSigner& signer_;
  LocalWebsiteOptions options_;
  std::vector<SampleFile> files_;
  std::unique_ptr<Sessions> sessions_;
  std::atomic<bool> published_{false};
  TestWebsite site_;  // last: its threads stop before the rest goes
};

// The files of one sample bundle: path inside the archive, content, mode.
struct BundleFile {
  std::string path;
  std::string data;
  std::uint32_t mode;
};
std::vector<BundleFile> sample_bundle(std::string_view bundle_name, std::string_view title, std::string_view version);

}  // namespace ostrel::testing
