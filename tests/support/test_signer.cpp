/*
 * Makes Ed25519 test material with libsodium: a key pair derived from a 32-byte seed, ordinary
 * signatures, and signatures with unusual parts such as an identity R, an identity-key signature,
 * or S plus L. Beside libsodium's secret key, the constructor keeps the clamped, reduced secret
 * scalar so that sign_with_identity_r can compute S directly. The envelope helpers
 * base64url-encode a payload and sign the encoded text. The sample builders return release
 * payloads for the checks to accept.
 */
#include "support/test_signer.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/base64.hpp"
#include "platform/json.hpp"

namespace ostrel::testing {
namespace {

using Bytes32 = std::array<unsigned char, 32>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
std::string text(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// sodium_init returns 1 when libsodium is already initialised, which is not below 0, so each entry
// point can call this first.
void need_sodium() {
  if (sodium_init() < 0) {
    std::fputs("libsodium failed to initialise\n", stderr);
    std::abort();
  }
}

// 64 bytes little-endian reduced modulo L.
Bytes32 reduce(const unsigned char* wide) {
  std::array<unsigned char, 64> copy;
  std::copy(wide, wide + 64, copy.begin());
  Bytes32 out;
  crypto_core_ed25519_scalar_reduce(out.data(), copy.data());
  return out;
}

}  // namespace

namespace {
Bytes32 filled(std::uint8_t byte) {
  Bytes32 seed;
  seed.fill(byte);
  return seed;
}
}  // namespace

TestSigner::TestSigner(std::uint8_t seed_byte) : TestSigner(filled(seed_byte)) {}

TestSigner::TestSigner(const std::array<std::uint8_t, 32>& seed) {
  need_sodium();
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
  // The seed alone fixes the key pair: TestSigner(1) fills all 32 seed bytes with 1 and always
  // yields the same public key.
  crypto_sign_seed_keypair(public_key_.data(), sk.data(), seed.data());
  secret_key_ = text(sk.data(), sk.size());

  std::array<unsigned char, 64> h{};
  crypto_hash_sha512(h.data(), seed.data(), seed.size());
  // Recomputes the scalar as Ed25519 does from SHA-512 of the seed: clears the three low bits and
  // the top bit, and sets bit 254.
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  // Zeroing the upper 32 bytes leaves only the clamped half, so reduce reads it as a 256-bit
  // number.
  std::fill(h.begin() + 32, h.end(), 0);
  const Bytes32 a = reduce(h.data());
  scalar_ = text(a.data(), a.size());
}

std::string TestSigner::public_key_pem() const { return testing::public_key_pem(public_key_); }

std::string TestSigner::sign(std::string_view message) const {
  std::array<unsigned char, crypto_sign_BYTES> sig;
  crypto_sign_detached(sig.data(), nullptr, bytes(message), message.size(), bytes(secret_key_));
  return text(sig.data(), sig.size());
}

std::string TestSigner::sign_with_identity_r(std::string_view message) const {
  // With R the identity, [S]B = R + [h]A holds whenever S = h·a, so no nonce is needed.
  const ed25519::PublicKey r = identity_point();
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, r.data(), r.size());
  crypto_hash_sha512_update(&state, public_key_.data(), public_key_.size());
  crypto_hash_sha512_update(&state, bytes(message), message.size());
  std::array<unsigned char, 64> digest;
  crypto_hash_sha512_final(&state, digest.data());
  const Bytes32 h = reduce(digest.data());
  Bytes32 s;
  crypto_core_ed25519_scalar_mul(s.data(), h.data(), bytes(scalar_));
  return text(r.data(), r.size()) + text(s.data(), s.size());
}

// The signature covers the base64url text itself, not the decoded payload, so it matches the field
// a verifier reads.
json::Value TestSigner::envelope_of_text(std::string_view payload_text) const {
  const std::string field = base64::encode_url(payload_text);
  return envelope_of(field, sign(field));
}

json::Value TestSigner::envelope(const json::Value& payload) const { return envelope_of_text(*json::write(payload)); }

std::string public_key_pem(const ed25519::PublicKey& key) {
  static constexpr unsigned char kPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  // 12 prefix bytes plus 32 key bytes make 44 DER bytes, which base64 to 60 characters; the
  // 27-character BEGIN line and the 26-character END part bring the total to 113.
  const std::string der = text(kPrefix, sizeof kPrefix) + text(key.data(), key.size());
  return "-----BEGIN PUBLIC KEY-----\n" + base64::encode_std(der) + "\n-----END PUBLIC KEY-----\n";
}

ed25519::PublicKey identity_point() {
  ed25519::PublicKey p{};
  p[0] = 1;
  return p;
}

std::string identity_key_signature() {
  need_sodium();
  Bytes32 s{};
  s[0] = 5;
  Bytes32 r;
  // noclamp keeps s = 5 exactly, so R = [5]B; with the identity as public key, [S]B = R +
  // [h]·identity holds for any message.
  crypto_scalarmult_ed25519_base_noclamp(r.data(), s.data());
  return text(r.data(), r.size()) + text(s.data(), s.size());
}

std::string with_s_plus_l(std::string_view signature) {
  static constexpr unsigned char kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  std::string out(signature);
  unsigned carry = 0;
  // Adds the 32-byte constant kL to S, the second 32 bytes, as little-endian numbers, byte by byte
  // with carry; R in the first 32 bytes is left as it was.
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(out[32 + i]) + kL[i] + carry;
    out[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return out;
}

json::Value envelope_of(std::string_view payload_field, std::string_view signature_bytes) {
  return {{"algorithm", "Ed25519"},
          {"payload", std::string(payload_field)},
          {"signature", base64::encode_url(signature_bytes)}};
}

json::Value sample_release(std::string_view origin, int n) {
  char id[40];
  // For n = 3 this gives 00000003-0000-4000-8000-000000000003, 36 characters, which fit the
  // 40-byte buffer with the terminator.
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(n), static_cast<unsigned>(n));
  const std::string name = "plugin-" + std::to_string(n) + ".zip";
  return {{"id", id},
          {"name", name},
          {"sha256", std::string(64, 'a')},
          {"url", std::string(origin) + "/downloads/" + name},
          {"version", "1.2." + std::to_string(n)},
          {"build", "b" + std::to_string(n)},
          {"size", 1000 + n},
          {"cardName", "Synth"},
          {"cardId", "synth"},
          {"platform", "macos"},
          {"arch", "x86_64"},
          {"channel", "beta"}};
}

json::Value sample_payload(std::string_view origin, std::int64_t issued_at, int releases) {
  json::Value list = json::Value::array();
  // Release i is sample_release(origin, i), so ids, names and versions differ along the list; zero
  // releases gives an empty array.
  for (int i = 0; i < releases; ++i) list.push_back(sample_release(origin, i));
  return {
      {"schemaVersion", 1},
      {"issuedAt", issued_at},
      {"releases", list},
      {"updatePolicy",
       {{"verifyHash", true}, {"installAtSafeRestart", true}, {"atomicReplacement", true}, {"rollbackRequired", true}}},
      {"access", {{"tester", true}}}};
}

}  // namespace ostrel::testing
