/*
 * Opens the cryptography library by file name and fills a table of function pointers with the
 * SHA-256 digest and big-number routines this program calls. `get` does this once, for the build's
 * library file, and gives every later caller the same table or the same failure.
 */
#include "platform/crypto_library.hpp"

#include "platform/shared_library.hpp"

namespace ostrel::crypto_library {
namespace {

// The file of the stable interface the headers describe.
constexpr const char* kFile = "libcrypto.so.3";

}  // namespace

Result<Api> load(const char* file) {
  // A library that cannot be opened ends the load here, before any name is looked up.
  auto library = OSTREL_TRY(shared_library::Loader::open(file, "the cryptography library"));
  Api api{};
  // Each name is looked up into the matching field, with the field's pointer type.
  library.find(api.md_ctx_new, "EVP_MD_CTX_new");
  library.find(api.md_ctx_free, "EVP_MD_CTX_free");
  library.find(api.sha256, "EVP_sha256");
  library.find(api.digest_init_ex, "EVP_DigestInit_ex");
  library.find(api.digest_update, "EVP_DigestUpdate");
  library.find(api.digest_final_ex, "EVP_DigestFinal_ex");
  library.find(api.bn_new, "BN_new");
  library.find(api.bn_free, "BN_free");
  library.find(api.bn_ctx_new, "BN_CTX_new");
  library.find(api.bn_ctx_free, "BN_CTX_free");
  library.find(api.bn_set_word, "BN_set_word");
  library.find(api.bn_sub_word, "BN_sub_word");
  library.find(api.bn_lshift, "BN_lshift");
  library.find(api.bn_rshift, "BN_rshift");
  library.find(api.bn_lebin2bn, "BN_lebin2bn");
  library.find(api.bn_copy, "BN_copy");
  library.find(api.bn_cmp, "BN_cmp");
  library.find(api.bn_is_zero, "BN_is_zero");
  library.find(api.bn_mod_inverse, "BN_mod_inverse");
  library.find(api.bn_mod_add, "BN_mod_add");
  library.find(api.bn_mod_sub, "BN_mod_sub");
  library.find(api.bn_mod_mul, "BN_mod_mul");
  library.find(api.bn_mod_sqr, "BN_mod_sqr");
  library.find(api.bn_mod_exp, "BN_mod_exp");
  // Any failure that done reports ends the load, so a table is returned only after this check
  // passes.
  OSTREL_TRY(library.done());
  return api;
}

Result<const Api*> get() {
  // The lambda runs at most once, and its result is shared by every later call from any thread.
  return shared_library::once<Api>([] { return load(kFile); });
}

}  // namespace ostrel::crypto_library
