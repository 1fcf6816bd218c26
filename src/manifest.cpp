#include "manifest.hpp"

#include <array>
#include <chrono>

#include "endpoints.hpp"
#include "error_codes.hpp"
#include "http.hpp"
#include "messages.hpp"
#include "platform/base64.hpp"
#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "release_name.hpp"

namespace ostrel::manifest {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kVerifyFailed = "Manifest signature verification failed with the pinned key.";

std::unexpected<Error> manifest_error(std::string message, std::string code = {}) {
  return fail(ErrorKind::Manifest, std::move(message), std::move(code));
}

// Why a base64url text (its trailing "=" already gone) does not decode.
std::string base64url_problem(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (size_t i = 0; i < text.size(); ++i) {
    if (kAlphabet.find(text[i]) == std::string_view::npos) {
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
             std::to_string(i) + ".";
    }
  }
  if (text.size() % 4 == 1) return "Invalid input length.";
  return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text.back())) + ", offset " +
         std::to_string(text.size() - 1) + ".";
}

Result<base64::Bytes> decode_field(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  auto bytes = base64::decode_url(text);
  if (!bytes) return manifest_error("Invalid base64url field: " + base64url_problem(text));
  return *std::move(bytes);
}

bool all_of(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

std::string optional_text(const json::Value& object, std::string_view key, std::string fallback = {}) {
  auto text = json::text_member(object, key);
  return text ? *std::move(text) : std::move(fallback);
}

// The envelope's string members, none where a member is absent or no string;
// the decoded payload when the signature holds.
Result<base64::Bytes> verify_fields(std::optional<std::string_view> algorithm, std::optional<std::string_view> payload,
                                  std::optional<std::string_view> signature, std::string_view pinned_key_pem) {
  if (algorithm != "Ed25519") return manifest_error("Manifest algorithm is not Ed25519.");
  if (!payload || !signature || payload->empty() || signature->empty()) {
    return manifest_error("Manifest envelope is missing payload or signature.");
  }
  auto key = OSTREL_TRY(load_pinned_key(pinned_key_pem));

  auto signature_bytes = OSTREL_TRY(decode_field(*signature));
  ed25519::Signature sig;
  if (signature_bytes.size() != sig.size()) return manifest_error(std::string(kVerifyFailed));
  std::copy(signature_bytes.begin(), signature_bytes.end(), sig.begin());
  // The signature binds the text exactly as sent, padding included.
  if (!ed25519::verify_strict(key, sig, *payload)) return manifest_error(std::string(kVerifyFailed));

  return decode_field(*payload);
}

Result<json::Value> parse_payload(const base64::Bytes& decoded) {
  auto value = json::parse(base64::as_text(decoded));
  if (!value) return manifest_error("Manifest payload is not valid JSON: " + value.error().message);
  return *std::move(value);
}

}  // namespace

std::string_view channel_text(Channel channel) {
  switch (channel) {
    case Channel::Stable: return "stable";
    case Channel::Alpha: return "alpha";
    case Channel::Beta: return "beta";
    case Channel::All: return "all";
  }
  return "all";
}

Result<VerifiedManifest> fetch_manifest(std::string_view website, std::string_view bearer_token,
                                        std::string_view pinned_key_pem, std::string_view source_check,
                                        Channel channel, std::optional<std::string_view> device_id) {
  if (source_check != "initial" && source_check != "removed") {
    return manifest_error("source_check must be initial or removed.");
  }
  while (website.ends_with('/')) website.remove_suffix(1);
  std::string address = std::string(website) + std::string(endpoints::kManifest) + "?channel=" +
                        std::string(channel_text(channel)) + "&sourceCheck=" + std::string(source_check);

  auto reply = http::get(address, bearer_token, 20s);
  if (!reply) return std::unexpected(reply.error().relabel(ErrorKind::Manifest));

  switch (reply->status()) {
    case 200: break;
    case 401: return manifest_error(std::string(messages::kSignInExpired), codes::kUnauthorized);
    case 403: return manifest_error("This account is not allowed to use the Manager right now.");
    default: return manifest_error("Manifest fetch failed (HTTP " + std::to_string(reply->status()) + ").");
  }
  auto body = OSTREL_TRY(std::move(*reply).read_limited(kEnvelopeLimit));
  auto payload = OSTREL_TRY(verify_envelope_text(std::move(body), pinned_key_pem));
  OSTREL_TRY(require_device(payload, device_id));
  return validate_payload(payload, website, now_ms());
}

Result<json::Value> verify_envelope(const json::Value& envelope, std::string_view pinned_key_pem) {
  auto text_of = [&](std::string_view key) -> std::optional<std::string_view> {
    const json::Value* value = json::member(envelope, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get_ref<const std::string&>();
  };
  auto decoded =
      OSTREL_TRY(verify_fields(text_of("algorithm"), text_of("payload"), text_of("signature"), pinned_key_pem));
  return parse_payload(decoded);
}

Result<json::Value> verify_envelope_text(std::string body, std::string_view pinned_key_pem) {
  // An 8 MiB payload copied into a parsed tree costs more than checking it.
  if (auto members = json::plain_string_members(body)) {
    auto text_of = [&](std::string_view key) -> std::optional<std::string_view> {
      for (const auto& [name, value] : *members) {
        if (name == key) return value;
      }
      return std::nullopt;
    };
    auto decoded =
        OSTREL_TRY(verify_fields(text_of("algorithm"), text_of("payload"), text_of("signature"), pinned_key_pem));
    // The text is spent: its pages go back before the payload's tree is built.
    members.reset();
    std::string().swap(body);
    return parse_payload(decoded);
  }
  auto envelope = json::parse(body);
  if (!envelope) return manifest_error("Manifest fetch failed: " + envelope.error().message);
  return verify_envelope(*envelope, pinned_key_pem);
}

Result<ed25519::PublicKey> load_pinned_key(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----\n";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----\n";
  constexpr size_t kBodyLength = 60;
  // SEQUENCE { SEQUENCE { OID 1.3.101.112 }, BIT STRING (32 bytes) }
  constexpr std::array<std::uint8_t, 12> kPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                    0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  auto unusable = [](std::string_view why) {
    return manifest_error("Pinned public key unparseable or not Ed25519: " + std::string(why));
  };

  if (!pem.starts_with(kBegin)) return unusable("no PUBLIC KEY begin line");
  if (!pem.ends_with(kEnd)) return unusable("no PUBLIC KEY end line");
  if (pem.size() != kBegin.size() + kBodyLength + 1 + kEnd.size() || pem[kBegin.size() + kBodyLength] != '\n') {
    return unusable("the key must be one base64 line of 60 characters");
  }
  auto der = base64::decode_std(pem.substr(kBegin.size(), kBodyLength));
  if (!der) return unusable("the key line is not base64");
  if (der->size() != kPrefix.size() + 32 || !std::equal(kPrefix.begin(), kPrefix.end(), der->begin())) {
    return unusable("not an Ed25519 SubjectPublicKeyInfo");
  }
  ed25519::PublicKey key;
  std::copy(der->begin() + kPrefix.size(), der->end(), key.begin());
  if (!OSTREL_TRY(ed25519::is_curve_point(key))) return unusable("the key is not a point on the curve");
  return key;
}

Result<void> require_device(const json::Value& payload, std::optional<std::string_view> device_id) {
  if (!device_id) return {};
  if (json::text_member(payload, "device") != *device_id) {
    return manifest_error("This manifest was signed for a different sign-in. Sign in again.");
  }
  return {};
}

Result<VerifiedManifest> validate_payload(const json::Value& payload, std::string_view website, std::int64_t now) {
  const json::Value* schema = json::member(payload, "schemaVersion");
  if (!schema || json::integer(*schema) != 1) return manifest_error("Unsupported manifest schemaVersion.");

  const json::Value* releases = json::member(payload, "releases");
  if (releases && !releases->is_array()) return manifest_error("Manifest releases is not a list.");

  const json::Value* issued_value = json::member(payload, "issuedAt");
  const auto issued = issued_value ? json::integer(*issued_value) : std::nullopt;
  if (!issued) return manifest_error("Manifest issuedAt is missing or invalid.");
  // Wide arithmetic: neither bound may wrap for clocks near the ends of the range.
  const __int128 at = *issued;
  if (at > static_cast<__int128>(now) + kFutureSkewMs) return manifest_error("Manifest issuedAt is in the future.");
  if (at < static_cast<__int128>(now) - kMaxAgeMs) return manifest_error("Manifest is more than a day old.");

  VerifiedManifest result;
  if (releases) {
    result.releases.reserve(releases->size());
    for (const json::Value& element : *releases) {
      auto release = OSTREL_TRY(read_release(element, website));
      result.releases.push_back(std::move(release));
    }
  }

  const json::Value* policy = json::member(payload, "updatePolicy");
  for (std::string_view flag : {"verifyHash", "installAtSafeRestart", "atomicReplacement", "rollbackRequired"}) {
    const json::Value* value = policy ? json::member(*policy, flag) : nullptr;
    if (!value || !value->is_boolean() || !value->get<bool>()) {
      return manifest_error("Update policy forbids install: " + std::string(flag) + " is not true.");
    }
  }

  const json::Value* access = json::member(payload, "access");
  const json::Value* tester = access ? json::member(*access, "tester") : nullptr;
  result.tester = tester && tester->is_boolean() && tester->get<bool>();
  return result;
}

Result<Release> read_release(const json::Value& release, std::string_view website) {
  for (std::string_view key : {"id", "name", "sha256", "url", "version", "build"}) {
    auto text = json::text_member(release, key);
    if (!text || text->empty()) return manifest_error("Release is missing " + std::string(key) + ".");
  }
  Release r;
  r.id = *json::text_member(release, "id");
  r.name = *json::text_member(release, "name");
  r.sha256 = *json::text_member(release, "sha256");
  r.url = *json::text_member(release, "url");
  r.version = *json::text_member(release, "version");
  r.build = *json::text_member(release, "build");

  constexpr std::string_view kHex = "0123456789abcdef";
  if (r.id.size() != 36 || !all_of(r.id, "0123456789abcdef-")) return manifest_error("Bad release id.");
  if (r.sha256.size() != 64 || !all_of(r.sha256, kHex)) return manifest_error("Bad release sha256.");
  if (!release_name::is_plain_file_name(r.name)) return manifest_error("Release name must be a plain file name.");
  if (!http::same_origin(r.url, website)) return manifest_error("Release URL origin mismatch: " + r.url);

  if (const json::Value* size = json::member(release, "size"); size && size->is_number_integer()) {
    if (size->is_number_unsigned()) r.size = size->get<std::uint64_t>();
    else if (size->get<std::int64_t>() >= 0) r.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
  }
  if (auto card_name = json::text_member(release, "cardName"); card_name && !card_name->empty()) {
    r.title = *std::move(card_name);
  } else {
    r.title = optional_text(release, "productName", "Ostrel");
  }
  r.platform = optional_text(release, "platform");
  r.arch = optional_text(release, "arch");
  r.card_id = optional_text(release, "cardId");
  r.channel = optional_text(release, "channel", "stable");
  return r;
}

std::int64_t now_ms() { return clock::unix_ms(); }

}  // namespace ostrel::manifest
