#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "error.hpp"

namespace ostrel::ed25519 {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// Whether the 32 bytes decode to a point of the curve at all (RFC 8032,
// 5.1.3): y below the field prime, x recoverable from y, and no x of zero
// with the sign bit set. Small-order points are points: they pass here and
// are refused by `verify_strict`. Fails when the cryptography library cannot
// be loaded (crypto_library).
Result<bool> is_curve_point(const PublicKey& key);

// Strict verification: besides the equation, a small-order public key or R
// point, a non-canonical encoding and a non-canonical S are refused.
bool verify_strict(const PublicKey& key, const Signature& signature, std::string_view message);

}  // namespace ostrel::ed25519
