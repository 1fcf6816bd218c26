#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ed25519.hpp"
#include "platform/json_fwd.hpp"

namespace ostrel::testing {

// A deterministic Ed25519 key pair for tests. The production private key
// never exists here; only its public half is a build value.
class TestSigner {
 public:
  explicit TestSigner(std::uint8_t seed_byte = 1);
  // From any 32-byte seed, e.g. a key kept between runs.
  explicit TestSigner(const std::array<std::uint8_t, 32>& seed);

  const ed25519::PublicKey& public_key() const { return public_key_; }
  std::string public_key_pem() const;

  // The 64 raw signature bytes over `message`.
  std::string sign(std::string_view message) const;

  // R is the identity and S = H(R, A, M) a: the verification equation holds
  // exactly, so only the refusal of a small-order R stops it.
  std::string sign_with_identity_r(std::string_view message) const;

  // A full envelope: the payload text base64url-encoded and signed as sent.
  json::Value envelope_of_text(std::string_view payload_text) const;
  json::Value envelope(const json::Value& payload) const;

 private:
  ed25519::PublicKey public_key_{};
  std::string secret_key_;  // libsodium's 64-byte form
  std::string scalar_;      // the clamped secret scalar, reduced
};

// The 113-character PEM of any 32 key bytes, curve point or not.
std::string public_key_pem(const ed25519::PublicKey& key);

// The identity point's encoding (y = 1, x = 0): a point of small order.
ed25519::PublicKey identity_point();

// A signature that the identity key "makes" for every message: R = [s]B, S = s.
std::string identity_key_signature();

// The same signature with S + L in place of S: equal modulo L, not canonical.
std::string with_s_plus_l(std::string_view signature);

// {"algorithm":"Ed25519","payload":...,"signature":...} from raw parts.
json::Value envelope_of(std::string_view payload_field, std::string_view signature_bytes);

// A release object on `origin` that passes every check; `n` varies id and name.
json::Value sample_release(std::string_view origin, int n = 0);

// A payload that passes every check, issued at `issued_at`, with `releases` releases.
json::Value sample_payload(std::string_view origin, std::int64_t issued_at, int releases = 1);

}  // namespace ostrel::testing
