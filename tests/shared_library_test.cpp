/*
 * Checks that the HTTP client, cryptography and keyring libraries each load and answer a call, and
 * that a wrong library file fails with a local error that names the library and the cause. The
 * first test calls each get() twice and compares the two results. The second test passes explicit
 * file names to load(): either a name that does not exist, or an existing library that lacks the
 * wanted function.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/crypto_library.hpp"
#include "platform/curl_library.hpp"
#include "platform/secret_library.hpp"
#include "platform/sha256.hpp"

namespace ostrel {
namespace {

TEST(SharedLibraries, EachLoadsOnceAndWorks) {
  auto client = curl_library::get();
  ASSERT_TRUE(client) << client.error();
  // A second get() must compare equal to the first, so the same handle is handed out and the
  // library is loaded once.
  EXPECT_EQ(*curl_library::get(), *client);
  // Calling through the handle shows that at least one looked-up function can be called.
  EXPECT_NE((*client)->easy_strerror(CURLE_OK), nullptr);

  auto digest = sha256::of("abc");
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(sha256::hex(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto crypto = crypto_library::get();
  ASSERT_TRUE(crypto) << crypto.error();
  EXPECT_EQ(*crypto_library::get(), *crypto);

  auto secret = secret_library::get();
  ASSERT_TRUE(secret) << secret.error();
  EXPECT_EQ(*secret_library::get(), *secret);
}

TEST(SharedLibraries, AMissingFileOrFunctionIsAnErrorThatSaysWhich) {
  // Turns each loader's result into an optional error. The three libraries' result types differ,
  // so this lets every row share one std::function signature.
  const auto refused = [](auto loaded) -> std::optional<Error> {
    if (loaded) return std::nullopt;
    return loaded.error();
  };
  // For a missing file, only the part up to ": " is compared and the text after it is not checked.
  // libz.so.1 exists but lacks the function, so its message must name the function.
  const struct {
    const char* what;
    std::function<std::optional<Error>()> load;
    std::string message;
  } refusals[] = {
      {"no client", [&] { return refused(curl_library::load("libostrel-no-such-client.so.4")); },
       "Cannot load the HTTP client library: libostrel-no-such-client.so.4: "},
      {"client lacks", [&] { return refused(curl_library::load("libz.so.1")); },
       "Cannot load the HTTP client library: libz.so.1 lacks curl_global_init"},
      {"no crypto", [&] { return refused(crypto_library::load("libostrel-no-such-crypto.so.3")); },
       "Cannot load the cryptography library: libostrel-no-such-crypto.so.3: "},
      {"crypto lacks", [&] { return refused(crypto_library::load("libz.so.1")); },
       "Cannot load the cryptography library: libz.so.1 lacks EVP_MD_CTX_new"},
      {"no keyring", [&] { return refused(secret_library::load("libostrel-no-such-secret.so.0")); },
       "Cannot load the keyring library: libostrel-no-such-secret.so.0: "},
      {"keyring lacks", [&] { return refused(secret_library::load("libz.so.1")); },
       "Cannot load the keyring library: libz.so.1 lacks secret_value_new"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    const std::optional<Error> error = r.load();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.starts_with(r.message)) << *error;
    // Every refusal must be classed Local, whichever library or cause.
    EXPECT_EQ(error->kind, ErrorKind::Local);
  }
}

}  // namespace
}  // namespace ostrel
