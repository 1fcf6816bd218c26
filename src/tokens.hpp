#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_fwd.hpp"

// The one stored sign-in: where it lives, its stored form and the older
// three-item form it is converted from.
namespace ostrel::tokens {

// The keyring service; the same text as the client id, kept as its own constant.
inline constexpr std::string_view kKeyringService = "ostrel-updater";

// Accounts, in the order the callers name them: credential, expiry, device.
inline constexpr std::string_view kCredentialAccount = "device-default";
inline constexpr std::string_view kExpiryAccount = "device-default.expires";
inline constexpr std::string_view kDeviceAccount = "device-default.device";

// The prefix of the older bare token; a deployment value set at build time.
extern const std::string_view kLegacyTokenPrefix;

// Failures of the store are plain texts; the callers turn them into errors.
template <class T>
using StoreResult = std::expected<T, std::string>;

struct SessionCredential {
  std::string token;                      // never empty
  std::optional<std::int64_t> expiry_ms;  // Unix milliseconds; none never expires
  std::optional<std::string> device_id;   // never empty when present

  bool operator==(const SessionCredential&) const = default;

  // {"device_id":…,"expiry_ms":…,"token":…}, compact.
  std::string encode() const;
  // All or nothing: any member of the wrong type gives none.
  static std::optional<SessionCredential> decode(std::string_view text);
};

// What a token endpoint hands out.
struct Issued {
  std::string access_token;  // may be empty
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> device_id;  // never empty when present

  bool operator==(const Issued&) const = default;

  // None unless the body is an object with a text `access_token`; the other
  // members are taken only when well formed.
  static std::optional<Issued> from_response(const json::Value& body);
};

// Reached through a shared pointer; save, load and clear address one
// account, the session operations are built on them once for every store.
class TokenStore {
 public:
  virtual ~TokenStore() = default;

  virtual StoreResult<void> save(std::string_view account, std::string_view secret) = 0;
  virtual std::optional<std::string> load(std::string_view account) = 0;
  virtual StoreResult<void> clear(std::string_view account) = 0;

  StoreResult<void> save_session(std::string_view account, const SessionCredential& credential);
  // Clears all three whatever happens; the first failure is the result.
  StoreResult<void> clear_session(std::string_view credential, std::string_view expiry, std::string_view device);
  // The stored credential, converting the older form on the way.
  StoreResult<std::optional<SessionCredential>> migrate_session(std::string_view credential, std::string_view expiry,
                                                                std::string_view device);
};

// The user's default keyring; holds nothing, opens each item afresh.
class KeyringStore final : public TokenStore {
 public:
  StoreResult<void> save(std::string_view account, std::string_view secret) override;
  std::optional<std::string> load(std::string_view account) override;
  StoreResult<void> clear(std::string_view account) override;
};

}  // namespace ostrel::tokens
