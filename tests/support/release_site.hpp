#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config.hpp"
#include "platform/json.hpp"
#include "support/test_signer.hpp"
#include "support/test_website.hpp"

namespace ostrel::testing {

// One release as the website lists it; the download is `bytes`.
struct Published {
  std::string card_id = "tape";
  std::string title = "Tape Deck";
  std::string version = "1.0";
  std::string name = "tape.zip";
  std::string bytes;
  std::string platform = "macos";
  std::string arch = "x86_64";
  std::string channel = "stable";
};

// The website over real TLS: a freshly signed manifest of the published
// releases on every request, and their downloads. A device-code sign-in
// starts and stays waiting for the user's approval; a password sign-in is
// taken whatever was typed.
class ReleaseSite {
 public:
  ReleaseSite();

  std::string origin() const { return site_.origin(); }
  config::ManagerConfig config() const;
  // Replaces the manifest's release list.
  void publish(const std::vector<Published>& releases);
  std::vector<Request> requests() const { return site_.requests(); }
  std::size_t count(std::string_view path_prefix) const;
  // How long the manifest's answer, and each download's, waits before it starts.
  void slow_manifest(std::chrono::milliseconds delay);
  void slow_downloads(std::chrono::milliseconds delay);

 private:
  Response manifest() const;
  Response file(const Request& request) const;

  TestSigner signer_;
  mutable std::mutex mutex_;
  json::Value releases_ = json::Value::array();
  std::chrono::milliseconds manifest_delay_{0};
  std::chrono::milliseconds download_delay_{0};
  std::map<std::string, std::string> files_;
  // Last, so it is destroyed first: its request threads read everything above.
  TestWebsite site_;
};

}  // namespace ostrel::testing
