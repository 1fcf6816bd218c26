#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"

namespace ostrel::sha256 {

using Digest = std::array<std::uint8_t, 32>;

// Streaming SHA-256.
class Hasher {
 public:
  // Fails when the cryptography library cannot be loaded (crypto_library).
  static Result<Hasher> start();
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  void update(std::string_view bytes);
  Digest finish();

 private:
  struct Impl;
  explicit Hasher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

Result<Digest> of(std::string_view bytes);
std::string hex(const Digest& d);  // lower case

}  // namespace ostrel::sha256
