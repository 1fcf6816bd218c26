/*
 * Checks that requests carrying the token or sign-in data reach only the host that the address
 * checks found. This holds even when an address uses backslashes, encoded or unusual host forms,
 * or user info that a reader could take for another host. RequestHostTest runs two test websites
 * and fills {site}, {other} and {port} into each address. Every case compares request counts on
 * both servers before and after the call. Addresses that the checks and the HTTP client would read
 * differently are refused before anything is sent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "device_flow.hpp"
#include "downloads.hpp"
#include "endpoints.hpp"
#include "http.hpp"
#include "loopback_flow.hpp"
#include "manifest.hpp"
#include "password_login.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"
#include "quote.hpp"
#include "support/temp_dir.hpp"
#include "support/test_website.hpp"

namespace ostrel {
namespace {

using testing::Request;
using testing::Response;
using testing::TempDir;
using testing::TestWebsite;

// Two servers with valid certificates: the website on 127.0.0.1 and another
// host on 127.0.0.2 that must never be sent anything. Addresses name them as
// {site} and {other}, and the website's port alone as {port}.
struct RequestHostTest : ::testing::Test {
  TestWebsite site;
  TestWebsite other{true, "127.0.0.2"};
  TempDir dir;

  std::string fill(std::string text) const {
    const std::pair<std::string, std::string> names[] = {
        {"{site}", "127.0.0.1:" + std::to_string(site.port())},
        {"{other}", "127.0.0.2:" + std::to_string(other.port())},
        {"{port}", std::to_string(site.port())},
    };
    for (const auto& [name, value] : names) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }
};

TEST_F(RequestHostTest, ReleaseDownloadsSendTheTokenOnlyToTheCheckedHost) {
  const std::string body = "release bytes";
  site.on("GET", "/f.zip", [&](const Request&) { return Response{.body = body}; });
  // Only the /f.zip target has a handler serving this body, so only cases reaching it are expected
  // to download and verify.
  const std::string digest = sha256::hex(sha256::of(body).value());
  const std::string outside = "Release URL is outside the configured website; the token was not sent.";

  // `reaches`: the target the website must receive, with the token; otherwise
  // `refusal` is the failure and nothing is sent anywhere.
  const struct {
    std::string address;
    std::string reaches;
    std::string refusal;
  } cases[] = {
      {"https://{site}/f.zip", "/f.zip", ""},
      {"https://{site}\\@{other}/f.zip", "/@{other}/f.zip", ""},
      {"https://{site}\\\\@{other}/f.zip", "//@{other}/f.zip", ""},
      {"https:/{site}\\@{other}/f.zip", "/@{other}/f.zip", ""},
      {"HTTPS://{site}\\@{other}/f.zip", "/@{other}/f.zip", ""},
      {"https://{site}\\\n@{other}/f.zip", "/@{other}/f.zip", ""},
      {"https://127.0.\t0.1:{port}/f.zip", "/f.zip", ""},
      {"https://{site}/f\r\n.zip", "/f.zip", ""},
      {"https://127.0.0.%31:{port}/f.zip", "/f.zip", ""},
      {"https://%31%32%37.0.0.1:{port}/f.zip", "/f.zip", ""},
      {"https://0X7F.0.0.1:{port}/f.zip", "/f.zip", ""},
      {"https://127.0.0.1.:{port}/f.zip", "/f.zip", ""},
      {"https://{other}@{site}/f.zip", "", "Origin \"https://{other}@{site}/f.zip\" is not acceptable."},
      {"https://:x@{site}/f.zip", "", "Origin \"https://:x@{site}/f.zip\" is not acceptable."},
      {"https://{site}@{other}/f.zip", "", outside},
      {"https://{site}%5C@{other}/f.zip", "", outside},
  };
  for (const auto& c : cases) {
    const std::string address = fill(c.address);
    SCOPED_TRACE(quote::literal(address));
    const std::size_t before = site.requests().size();
    const std::size_t other_before = other.requests().size();
    auto got =
        downloads::download_verified(address, "tok-1", digest, body.size(), dir.path() / "staging", site.origin(), {});
    EXPECT_EQ(other.requests().size(), other_before);
    const auto requests = site.requests();
    if (c.refusal.empty()) {
      EXPECT_EQ(requests.size(), before + 1) << (got ? "" : got.error().message);
      // Skips the target and header checks when the count is off, since back() would then be some
      // other request.
      if (requests.size() != before + 1) continue;
      EXPECT_EQ(requests.back().target, fill(c.reaches));
      EXPECT_EQ(requests.back().header("Authorization"), "Bearer tok-1");
      if (c.reaches == "/f.zip") {
        EXPECT_TRUE(got.has_value()) << got.error().message;
      }
    } else {
      EXPECT_EQ(requests.size(), before);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, fill(c.refusal));
    }
  }
}

// Each manifest and sign-in call, given a website address with a backslash form, must send exactly
// one request to the website. The text after the backslash stays as a prefix of the endpoint path.
TEST_F(RequestHostTest, ManifestAndSignInRequestsGoOnlyToTheCheckedHost) {
  // A website address as the client reads it, and the path prefix it has as checked.
  const struct {
    std::string address;
    std::string prefix;
  } websites[] = {
      {"https://{site}\\@{other}", "/@{other}"},
      {"https://{site}\\\\@{other}", "//@{other}"},
      {"https:/{site}\\@{other}", "/@{other}"},
  };
  const struct {
    std::string_view path;
    // Results are discarded: only where each request lands is checked.
    std::function<void(const std::string&)> call;
  } callers[] = {
      {endpoints::kManifest,
       [](const std::string& w) {
         (void)manifest::fetch_manifest(w, "tok-1", "pem", "removed", manifest::Channel::All, "d1");
       }},
      {endpoints::kRevokeSelf,
       [](const std::string& w) { (void)http::post_bearer(w, endpoints::kRevokeSelf, "tok-1"); }},
      {endpoints::kPasswordLogin,
       [](const std::string& w) { (void)password_login::login(w, "ostrel-updater", "ada", "secret", ""); }},
      {endpoints::kDeviceCode,
       [](const std::string& w) { (void)device_flow::request_device_code(w, "ostrel-updater", endpoints::kScope); }},
      {endpoints::kToken,
       [](const std::string& w) {
         (void)loopback_flow::exchange(w, "ostrel-updater", "code", "verifier", "http://127.0.0.1:9/callback");
       }},
      {endpoints::kAuthorize, [](const std::string& w) { (void)loopback_flow::available(w); }},
  };
  for (const auto& website : websites) {
    for (const auto& caller : callers) {
      const std::string w = fill(website.address);
      SCOPED_TRACE(w + std::string(caller.path));
      const std::size_t before = site.requests().size();
      const std::size_t other_before = other.requests().size();
      caller.call(w);
      EXPECT_EQ(other.requests().size(), other_before);
      const auto requests = site.requests();
      EXPECT_EQ(requests.size(), before + 1);
      if (requests.size() != before + 1) continue;
      EXPECT_EQ(requests.back().path, fill(website.prefix) + std::string(caller.path));
    }
  }
}

// Hosts our parser accepts but the client reads otherwise: refused as the
// website's origin check refuses, before anything is sent.
TEST(RequestHost, RefusesAnAddressTheClientReadsDifferently) {
  // A brace, an asterisk or a dollar sign in a host name is refused with a Transport error for
  // get, and with the same message for both posts.
  for (const std::string address : {"https://a{b}.example/f", "https://a*b.example/f", "https://a$b.example/f"}) {
    SCOPED_TRACE(address);
    const std::string message = "Origin \"" + address + "\" is not acceptable.";
    auto got = http::get(address, "tok-1", std::chrono::seconds(5));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, message);
    EXPECT_EQ(got.error().kind, ErrorKind::Transport);
    // Drops the trailing "/f" to leave the bare origin that the post helpers take.
    const std::string origin = address.substr(0, address.size() - 2);
    auto posted = http::post_bearer(origin, "/f", "tok-1");
    ASSERT_FALSE(posted.has_value());
    EXPECT_EQ(posted.error().message, message);
    auto json = http::post_json_within(origin, "/f", json::Value::object(), std::chrono::seconds(5));
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error().message, message);
  }
}

}  // namespace
}  // namespace ostrel
