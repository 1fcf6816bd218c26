/*
 * Provides two Ed25519 public-key checks. is_curve_point decodes the 32 bytes with big-number
 * arithmetic from the cryptography library reached through crypto_library. verify_strict hands a
 * detached signature to libsodium. sodium_ready runs sodium_init for the first verification and
 * keeps its answer for the rest of the run.
 */
#include "platform/ed25519.hpp"

#include <sodium.h>

#include <memory>

#include "platform/crypto_library.hpp"

namespace ostrel::ed25519 {
namespace {

// libsodium's own initialisation is safe to race, but one call is enough.
bool sodium_ready() {
  // A function-local static is initialised once even with racing threads, so a failed sodium_init
  // also stays failed and every later verification answers false.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<bool> is_curve_point(const PublicKey& key) {
  const crypto_library::Api& lib = *OSTREL_TRY(crypto_library::get());
  // Each number is owned by a unique_ptr that frees it through the loaded library, so every early
  // `return false` below releases whatever was made so far.
  const auto bn_free = [&lib](BIGNUM* b) { lib.bn_free(b); };
  using Bn = std::unique_ptr<BIGNUM, decltype(bn_free)>;
  // A number that cannot be made or set comes back empty; every caller tests for null before use.
  const auto number = [&](unsigned long word = 0) {
    Bn b(lib.bn_new(), bn_free);
    if (b && lib.bn_set_word(b.get(), word) != 1) b.reset();
    return b;
  };
  const auto ctx_free = [&lib](BN_CTX* c) { lib.bn_ctx_free(c); };
  std::unique_ptr<BN_CTX, decltype(ctx_free)> ctx(lib.bn_ctx_new(), ctx_free);
  // A missing context or a failing arithmetic step answers false, not a failure; only a library
  // that cannot be loaded is a failure.
  if (!ctx) return false;
  BN_CTX* c = ctx.get();

  // p = 2^255 - 19
  Bn p = number(1);
  if (!p || !lib.bn_lshift(p.get(), p.get(), 255) || !lib.bn_sub_word(p.get(), 19)) return false;

  PublicKey bytes = key;
  // The top bit of the last byte is the sign of x; the remaining 255 bits, little-endian, are y.
  const bool sign = (bytes[31] & 0x80) != 0;
  bytes[31] &= 0x7f;
  Bn y(lib.bn_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), bn_free);
  // A y at or above p is a non-canonical encoding and is refused before any arithmetic.
  if (!y || lib.bn_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666
  Bn d = number(121666), num = number(121665), one = number(1);
  Bn y2 = number(), u = number(), v = number(), t = number(), x = number(), e = number();
  if (!d || !num || !one || !y2 || !u || !v || !t || !x || !e) return false;
  // Computes d = p - (121665 * 121666^-1 mod p), with the negation done as p minus the product.
  if (!lib.bn_mod_inverse(d.get(), d.get(), p.get(), c) || !lib.bn_mod_mul(d.get(), d.get(), num.get(), p.get(), c) ||
      !lib.bn_mod_sub(d.get(), p.get(), d.get(), p.get(), c))
    return false;

  // u = y^2 - 1, v = d y^2 + 1
  if (!lib.bn_mod_sqr(y2.get(), y.get(), p.get(), c) || !lib.bn_mod_sub(u.get(), y2.get(), one.get(), p.get(), c) ||
      !lib.bn_mod_mul(v.get(), d.get(), y2.get(), p.get(), c) ||
      !lib.bn_mod_add(v.get(), v.get(), one.get(), p.get(), c))
    return false;

  // Candidate root x = u v^3 (u v^7)^((p-5)/8)
  Bn v3 = number(), v7 = number();
  if (!v3 || !v7) return false;
  // v3 = v^2 * v and v7 = v3^2 * v; e = (p - 5) / 8 = (2^255 - 24) / 8 = 2^252 - 3, exact, so the
  // shift loses nothing.
  if (!lib.bn_mod_sqr(v3.get(), v.get(), p.get(), c) || !lib.bn_mod_mul(v3.get(), v3.get(), v.get(), p.get(), c) ||
      !lib.bn_mod_sqr(v7.get(), v3.get(), p.get(), c) || !lib.bn_mod_mul(v7.get(), v7.get(), v.get(), p.get(), c) ||
      !lib.bn_mod_mul(t.get(), u.get(), v7.get(), p.get(), c) || !lib.bn_copy(e.get(), p.get()) ||
      !lib.bn_sub_word(e.get(), 5) || !lib.bn_rshift(e.get(), e.get(), 3) ||
      !lib.bn_mod_exp(t.get(), t.get(), e.get(), p.get(), c) ||
      !lib.bn_mod_mul(x.get(), u.get(), v3.get(), p.get(), c) || !lib.bn_mod_mul(x.get(), x.get(), t.get(), p.get(), c))
    return false;

  // v x^2 must be u, or -u (then x times sqrt(-1) is the root); else no root exists.
  Bn vx2 = number(), neg_u = number();
  if (!vx2 || !neg_u) return false;
  if (!lib.bn_mod_sqr(vx2.get(), x.get(), p.get(), c) || !lib.bn_mod_mul(vx2.get(), vx2.get(), v.get(), p.get(), c) ||
      !lib.bn_mod_sub(neg_u.get(), p.get(), u.get(), p.get(), c))
    return false;
  if (lib.bn_cmp(vx2.get(), u.get()) != 0) {
    if (lib.bn_cmp(vx2.get(), neg_u.get()) != 0) return false;
    Bn two = number(2), root = number();
    // e = (p - 1) / 4 and 2^e is a square root of -1 mod p, so multiplying x by it turns v x^2 =
    // -u into v x^2 = u.
    if (!two || !root || !lib.bn_copy(e.get(), p.get()) || !lib.bn_sub_word(e.get(), 1) ||
        !lib.bn_rshift(e.get(), e.get(), 2) || !lib.bn_mod_exp(root.get(), two.get(), e.get(), p.get(), c) ||
        !lib.bn_mod_mul(x.get(), x.get(), root.get(), p.get(), c))
      return false;
  }
  // x = 0 has no negative counterpart, so a set sign bit with it is the one decodable-looking case
  // refused here.
  return !(lib.bn_is_zero(x.get()) && sign);
}

bool verify_strict(const PublicKey& key, const Signature& signature, std::string_view message) {
  if (!sodium_ready()) return false;
  // True only when libsodium returns 0; the message's bytes are passed as unsigned char in place.
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace ostrel::ed25519
