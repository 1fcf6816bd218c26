/*
 * Checks that the keyring library loads once, with a later get returning the same value. It also
 * checks that load refuses a missing file, or a library without secret_value_new, with a Local
 * error whose message gives the reason.
 */
#include <gtest/gtest.h>

#include "platform/secret_library.hpp"

namespace ostrel {
namespace {

TEST(SecretLibrary, LoadsOnceOrSaysWhyNot) {
  auto first = secret_library::get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*secret_library::get(), *first);

  const struct {
    const char* file;
    std::string message;
  } refusals[] = {
      {"libostrel-no-such-secret.so.0", "Cannot load the keyring library: libostrel-no-such-secret.so.0: "},
      {"libz.so.1", "Cannot load the keyring library: libz.so.1 lacks secret_value_new"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.file);
    auto loaded = secret_library::load(r.file);
    ASSERT_FALSE(loaded);
    // starts_with is used because, for a missing file, the message goes on after the colon with
    // the loader's own text.
    EXPECT_TRUE(loaded.error().message.starts_with(r.message)) << loaded.error();
    EXPECT_EQ(loaded.error().kind, ErrorKind::Local);
  }
}

}  // namespace
}  // namespace ostrel
