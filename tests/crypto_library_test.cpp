/*
 * Checks that hashing works on first use and that repeated get calls agree, then that load refuses
 * a missing file and a library lacking EVP_MD_CTX_new, each with a Local error.
 */
#include <gtest/gtest.h>

#include "platform/crypto_library.hpp"
#include "platform/sha256.hpp"

namespace ostrel {
namespace {

TEST(CryptoLibrary, LoadsOnFirstHashOrSaysWhyNot) {
  auto digest = sha256::of("abc");
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(sha256::hex(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto first = crypto_library::get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*crypto_library::get(), *first);

  const struct {
    const char* file;
    std::string message;
  } refusals[] = {
      {"libostrel-no-such-crypto.so.3", "Cannot load the cryptography library: libostrel-no-such-crypto.so.3: "},
      {"libz.so.1", "Cannot load the cryptography library: libz.so.1 lacks EVP_MD_CTX_new"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.file);
    auto loaded = crypto_library::load(r.file);
    ASSERT_FALSE(loaded);
    // Only a prefix is compared, since the first message goes on with the loader's own text.
    EXPECT_TRUE(loaded.error().message.starts_with(r.message)) << loaded.error();
    EXPECT_EQ(loaded.error().kind, ErrorKind::Local);
  }
}

}  // namespace
}  // namespace ostrel
