#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::installed_app {

// One installed bundle, and where the bundle it replaced was moved.
struct Placed {
  std::filesystem::path installed;
  std::optional<std::filesystem::path> backup;
  bool operator==(const Placed&) const = default;
};

// One record of "installed.json".
struct InstalledApp {
  std::string key;
  std::string name;
  std::string version;
  std::string channel = "stable";
  std::string build;
  std::vector<Placed> placed;
  std::optional<std::string> previousVersion;
  bool side = false;
  bool operator==(const InstalledApp&) const = default;
};

}  // namespace ostrel::installed_app
