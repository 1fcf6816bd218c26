/*
 * Stores one sign-in credential as a single JSON keyring item and converts the older three-item
 * form, a bare token with separate expiry and device items, into it. `SessionCredential::encode`
 * and `decode` are the stored form's two directions. `TokenStore` builds its session operations
 * only on the virtual `save`, `load` and `clear`, which `KeyringStore` maps to the user's keyring.
 * `Issued` separately reads a token endpoint's reply.
 */
#include "tokens.hpp"

#include <charconv>

#include "codes.hpp"
#include "platform/json.hpp"
#include "platform/keyring.hpp"
#include "platform/unicode.hpp"

namespace ostrel::tokens {
namespace {

// A signed 64-bit decimal: an optional sign, then digits only.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  std::string digits;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') digits += '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  digits += text;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string SessionCredential::encode() const {
  json::Value object = json::Value::object();
  // Absent members are written as JSON null rather than left out, so every encoding carries all
  // three keys.
  object["device_id"] = device_id ? json::Value(*device_id) : json::Value(nullptr);
  object["expiry_ms"] = expiry_ms ? json::Value(*expiry_ms) : json::Value(nullptr);
  object["token"] = token;
  // The texts come from strict JSON or a UTF-8-checked keyring item, so
  // nothing is ever replaced here.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SessionCredential> SessionCredential::decode(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& object = *parsed;

  SessionCredential credential;
  const json::Value* token = json::member(object, "token");
  // The token is the one required member; a missing, non-text or empty token rejects the whole
  // text.
  if (!token || !token->is_string() || token->get_ref<const std::string&>().empty()) return std::nullopt;
  credential.token = token->get<std::string>();

  // A null or missing expiry means none, while any other value that is not an integer rejects the
  // whole credential.
  if (const json::Value* expiry = json::member(object, "expiry_ms"); expiry && !expiry->is_null()) {
    credential.expiry_ms = json::integer(*expiry);
    if (!credential.expiry_ms) return std::nullopt;
  }
  if (const json::Value* device = json::member(object, "device_id"); device && !device->is_null()) {
    if (!device->is_string()) return std::nullopt;
    // An empty device text is read as absent, which keeps the rule that a present device id is
    // never empty.
    if (!device->get_ref<const std::string&>().empty()) credential.device_id = device->get<std::string>();
  }
  return credential;
}

std::optional<Issued> Issued::from_response(const json::Value& body) {
  // Only the access token can make the reply unusable; a missing or malformed expiry or device
  // leaves that member none.
  auto access_token = json::text_member(body, "access_token");
  if (!access_token) return std::nullopt;
  Issued issued{std::move(*access_token), std::nullopt, std::nullopt};
  if (const json::Value* expires = json::member(body, "expires_in")) {
    issued.expires_in = json::unsigned_integer(*expires);
  }
  if (auto device = json::text_member(body, "device_id"); device && !device->empty()) issued.device_id = *device;
  return issued;
}

StoreResult<void> TokenStore::save_session(std::string_view account, const SessionCredential& credential) {
  return save(account, credential.encode());
}

StoreResult<void> TokenStore::clear_session(std::string_view credential, std::string_view expiry,
                                            std::string_view device) {
  // It starts as success and only takes a failure while it still holds success, so later failures
  // never overwrite the first. Every account is cleared even after a failure.
  StoreResult<void> first;
  for (std::string_view account : {credential, expiry, device}) {
    auto cleared = clear(account);
    if (!cleared && first) first = std::move(cleared);
  }
  return first;
}

StoreResult<std::optional<SessionCredential>> TokenStore::migrate_session(std::string_view credential_account,
                                                                          std::string_view expiry_account,
                                                                          std::string_view device_account) {
  const auto stored = load(credential_account);
  // No item at all is success with no credential, not an error.
  if (!stored) return std::optional<SessionCredential>();
  // The current form is tried first, so a credential already converted returns here without
  // touching the other two items.
  if (auto current = SessionCredential::decode(*stored)) return current;

  const std::string_view token = unicode::trim(*stored);
  // Text that looks like JSON is rejected rather than taken as a bare token, so a damaged
  // current-form item is reported as malformed.
  if (token.empty() || token.starts_with('{') || token.starts_with('[') || token.size() < 7 ||
      !token.starts_with(kLegacyTokenPrefix)) {
    return std::unexpected("Saved sign-in data is malformed.");
  }

  SessionCredential converted{std::string(token), std::nullopt, std::nullopt};
  if (const auto expiry = load(expiry_account)) {
    converted.expiry_ms = parse_decimal(*expiry);
    if (!converted.expiry_ms) return std::unexpected("Saved sign-in expiry is malformed.");
  }
  if (auto device = load(device_account); device && !device->empty()) converted.device_id = std::move(*device);

  // The new form is saved before the old items are cleared: if clearing fails, the next call
  // decodes the saved item directly.
  if (auto saved = save_session(credential_account, converted); !saved) return std::unexpected(saved.error());
  if (auto cleared = clear(expiry_account); !cleared) return std::unexpected(cleared.error());
  if (auto cleared = clear(device_account); !cleared) return std::unexpected(cleared.error());
  return converted;
}

StoreResult<void> KeyringStore::save(std::string_view account, std::string_view secret) {
  auto stored = keyring::store(kKeyringService, account, secret);
  if (stored) return {};
  // This failure's message is passed on without the generic prefix.
  if (stored.error().code == codes::kKeyringUnaddressable) return std::unexpected(stored.error().message);
  return std::unexpected("Could not store the token in the system keyring: " + stored.error().message);
}

std::optional<std::string> KeyringStore::load(std::string_view account) {
  auto found = keyring::lookup(kKeyringService, account);
  // A lookup failure, a missing item and a non-UTF-8 item all read as nothing stored.
  if (!found || !*found || !unicode::is_utf8(**found)) return std::nullopt;
  return std::move(**found);
}

StoreResult<void> KeyringStore::clear(std::string_view account) {
  auto removed = keyring::remove(kKeyringService, account);
  if (removed) return {};
  if (removed.error().code == codes::kKeyringUnaddressable) return std::unexpected(removed.error().message);
  return std::unexpected("Could not remove the saved sign-in from the system keyring: " + removed.error().message);
}

}  // namespace ostrel::tokens
