#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace ostrel::config {

// The compiled-in configuration; nothing overrides it at run time.
struct ManagerConfig {
  std::string website;         // https origin, no trailing "/"
  std::string client_id;       // OAuth client id
  std::string public_key_pem;  // pinned manifest key
  std::string source_check;    // always "removed"

  static Result<ManagerConfig> create(std::string_view website, std::string_view client_id,
                                      std::string_view public_key_pem);
};

inline constexpr std::string_view kClientId = "ostrel-updater";

// The build's identity: the running version (set at build time) and what
// releases it takes. The manifest names the platform the program was made
// for, also here.
extern const std::string_view kBuildVersion;
inline constexpr std::string_view kBuildPlatform = "macos";
inline constexpr std::string_view kBuildArch = "x86_64";

// Set at build time.
extern const std::string_view kCompiledWebsite;
extern const std::string_view kCompiledManifestKeyPem;

Result<ManagerConfig> compiled();

}  // namespace ostrel::config
