/*
 * Computes SHA-256 through the dynamically loaded cryptography library. start loads the library
 * and creates an initialised digest context, update feeds bytes into it, and finish writes the
 * 32-byte digest. Impl keeps a reference to the library's function table and frees the context
 * when the Hasher is destroyed. of runs the three steps over a single buffer.
 */
#include "platform/sha256.hpp"

#include <cstdlib>

#include "platform/ascii.hpp"
#include "platform/crypto_library.hpp"

namespace ostrel::sha256 {

struct Hasher::Impl {
  const crypto_library::Api& lib;
  EVP_MD_CTX* ctx;
  ~Impl() { lib.md_ctx_free(ctx); }
};

Result<Hasher> Hasher::start() {
  const crypto_library::Api& lib = *OSTREL_TRY(crypto_library::get());
  auto impl = std::make_unique<Impl>(lib, lib.md_ctx_new());
  // Out of memory is the only way these fail; nothing sensible can go on then.
  if (!impl->ctx || lib.digest_init_ex(impl->ctx, lib.sha256(), nullptr) != 1) std::abort();
  return Hasher(std::move(impl));
}
Hasher::Hasher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view bytes) {
  if (impl_->lib.digest_update(impl_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

Digest Hasher::finish() {
  Digest d{};
  unsigned int len = 0;
  // The reported length must equal the Digest's 32 bytes, so every byte of the returned array is
  // known to have been written.
  if (impl_->lib.digest_final_ex(impl_->ctx, d.data(), &len) != 1 || len != d.size()) std::abort();
  return d;
}

Result<Digest> of(std::string_view bytes) {
  auto h = OSTREL_TRY(Hasher::start());
  h.update(bytes);
  return h.finish();
}

std::string hex(const Digest& d) { return ascii::hex(d); }

}  // namespace ostrel::sha256
