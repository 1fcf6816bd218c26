#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/ascii.hpp"

namespace ostrel::sha256 {

struct Hasher::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher() : impl_(std::make_unique<Impl>()) {
  // Out of memory is the only way these fail; nothing sensible can go on then.
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view bytes) {
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

Digest Hasher::finish() {
  Digest d{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, d.data(), &len) != 1 || len != d.size()) std::abort();
  return d;
}

Digest of(std::string_view bytes) {
  Hasher h;
  h.update(bytes);
  return h.finish();
}

std::string hex(const Digest& d) { return ascii::hex(d); }

}  // namespace ostrel::sha256
