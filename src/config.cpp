/*
 * Builds a ManagerConfig from a website, client id and public key. Every trailing '/' is stripped
 * from the website first, and the website is refused unless url::require_secure_origin accepts it.
 * compiled() does the same with the build-time values.
 */
#include "config.hpp"

#include "platform/url.hpp"

namespace ostrel::config {

Result<ManagerConfig> ManagerConfig::create(std::string_view website, std::string_view client_id,
                                            std::string_view public_key_pem) {
  while (website.ends_with('/')) website.remove_suffix(1);
  OSTREL_TRY(url::require_secure_origin(website));
  return ManagerConfig{std::string(website), std::string(client_id), std::string(public_key_pem), "removed"};
}

Result<ManagerConfig> compiled() { return ManagerConfig::create(kCompiledWebsite, kClientId, kCompiledManifestKeyPem); }

}  // namespace ostrel::config
