#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "error.hpp"

// OpenSSL's libcrypto (its SHA-256 uses the processor's own instructions),
// loaded on first use rather than at start: nothing before the first frame
// hashes or checks a key, and the library is large to map and relocate.
namespace ostrel::crypto_library {

// The functions this program calls.
struct Api {
  EVP_MD_CTX* (*md_ctx_new)();
  void (*md_ctx_free)(EVP_MD_CTX* ctx);
  const EVP_MD* (*sha256)();
  int (*digest_init_ex)(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* engine);
  int (*digest_update)(EVP_MD_CTX* ctx, const void* data, size_t count);
  int (*digest_final_ex)(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size);
  BIGNUM* (*bn_new)();
  void (*bn_free)(BIGNUM* a);
  BN_CTX* (*bn_ctx_new)();
  void (*bn_ctx_free)(BN_CTX* c);
  int (*bn_set_word)(BIGNUM* a, BN_ULONG w);
  int (*bn_sub_word)(BIGNUM* a, BN_ULONG w);
  int (*bn_lshift)(BIGNUM* r, const BIGNUM* a, int n);
  int (*bn_rshift)(BIGNUM* r, const BIGNUM* a, int n);
  BIGNUM* (*bn_lebin2bn)(const unsigned char* s, int len, BIGNUM* ret);
  BIGNUM* (*bn_copy)(BIGNUM* a, const BIGNUM* b);
  int (*bn_cmp)(const BIGNUM* a, const BIGNUM* b);
  int (*bn_is_zero)(const BIGNUM* a);
  BIGNUM* (*bn_mod_inverse)(BIGNUM* ret, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx);
  int (*bn_mod_add)(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx);
  int (*bn_mod_sub)(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx);
  int (*bn_mod_mul)(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx);
  int (*bn_mod_sqr)(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx);
  int (*bn_mod_exp)(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx);
};

// The library of the program's build, loaded once; every later call gives
// the same answer. Safe from any thread.
Result<const Api*> get();

// Loads the library from `file` (a name the dynamic loader looks up) and
// finds every function; for tests.
Result<Api> load(const char* file);

}  // namespace ostrel::crypto_library
