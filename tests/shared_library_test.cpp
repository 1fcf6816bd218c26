#include <gtest/gtest.h>

#include "platform/curl_library.hpp"

namespace ostrel {
namespace {

TEST(CurlLibrary, LoadsOnceOrSaysWhyNot) {
  auto first = curl_library::get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*curl_library::get(), *first);
  EXPECT_NE((*first)->easy_strerror(CURLE_OK), nullptr);

  const struct {
    const char* file;
    std::string message;
  } refusals[] = {
      {"libostrel-no-such-client.so.4", "Cannot load the HTTP client library: libostrel-no-such-client.so.4: "},
      {"libz.so.1", "Cannot load the HTTP client library: libz.so.1 lacks curl_global_init"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.file);
    auto loaded = curl_library::load(r.file);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message.starts_with(r.message)) << loaded.error();
    EXPECT_EQ(loaded.error().kind, ErrorKind::Local);
  }
}

}  // namespace
}  // namespace ostrel
