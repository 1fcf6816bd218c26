/*
 * Tests manifest::fetch_manifest end to end against a local TLS website. A fetch sends one GET to
 * the manifest path, with channel and sourceCheck in the query, a bearer token and an Accept of
 * JSON. It reads at most kEnvelopeLimit bytes of the answer, verifies the signed envelope with the
 * pinned key, matches the device and then applies the payload rules. Each failure maps to its own
 * message and error kind. Scripted carries the next answer from the test thread to the server
 * thread.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

#include "manifest.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "support/test_signer.hpp"
#include "support/test_website.hpp"

namespace ostrel {
namespace {

using json::Value;
using manifest::Channel;
using testing::Request;
using testing::Response;
using testing::TestSigner;
using testing::TestWebsite;

constexpr std::string_view kPath = "/api/updater/manifest";

// What the website answers next; the test thread sets it, the server thread reads it.
template <class T>
class Scripted {
 public:
  // The new answer is replaced under the lock, so the server thread never reads a half-written
  // value.
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Returns a copy taken under the lock, so the caller holds no reference into the shared value.
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  // Mutable so that the const get can still take the lock.
  mutable std::mutex mutex_;
  T value_{};
};

// The website side: a fresh payload for this sign-in's device, signed on every request.
Response signed_manifest(const TestSigner& signer, const std::string& origin) {
  // Three sample releases issued now, so the freshness rules pass; the device member matches the
  // "d1" that the fetches pass in.
  Value payload = testing::sample_payload(origin, manifest::now_ms(), 3);
  payload["device"] = "d1";
  return Response{.headers = {{"Content-Type", "application/json"}}, .body = *json::write(signer.envelope(payload))};
}

TEST(ManifestFetch, FetchesAndVerifiesOverTls) {
  const TestSigner signer;
  TestWebsite site;
  site.on("GET", std::string(kPath), [&](const Request&) { return signed_manifest(signer, site.origin()); });

  // The bare origin and the forms ending in one or two slashes must all produce the same request
  // target, checked below, so trailing slashes are dropped before the path is added.
  for (const std::string& origin : {site.origin(), site.origin() + "/", site.origin() + "//"}) {
    SCOPED_TRACE(origin);
    auto fetched = manifest::fetch_manifest(origin, "tok-123", signer.public_key_pem(), "removed", Channel::All, "d1");
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_TRUE(fetched->tester);
    ASSERT_EQ(fetched->releases.size(), 3u);
    // Release URLs lie under the site's own origin, as the origin rule requires, and the third
    // release's size reads as 1002.
    EXPECT_EQ(fetched->releases[2].url, site.origin() + "/downloads/plugin-2.zip");
    EXPECT_EQ(fetched->releases[2].size, 1002u);
  }
  // With no device given, the payload's "d1" is not compared; the Beta channel and the initial
  // source check appear in the query.
  auto initial = manifest::fetch_manifest(site.origin(), "tok-123", signer.public_key_pem(), "initial", Channel::Beta,
                                          std::nullopt);
  ASSERT_TRUE(initial) << initial.error();

  const auto requests = site.requests();
  // Three requests come from the loop and one from the initial fetch.
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].target, "/api/updater/manifest?channel=all&sourceCheck=removed");
    EXPECT_EQ(requests[i].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(requests[i].header("Accept"), "application/json");
  }
  EXPECT_EQ(requests[3].target, "/api/updater/manifest?channel=beta&sourceCheck=initial");
}

// Source checks are matched exactly: a different case, trailing white space, an empty value and
// "all" are all refused before any request goes out.
TEST(ManifestFetch, RefusesAnUnknownSourceCheckBeforeSending) {
  TestWebsite site;
  for (const char* check : {"Removed", "", "initial ", "all"}) {
    SCOPED_TRACE(check);
    auto r = manifest::fetch_manifest(site.origin(), "tok", "pem", check, Channel::All, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "source_check must be initial or removed.");
    EXPECT_EQ(r.error().kind, ErrorKind::Manifest);
  }
  EXPECT_TRUE(site.requests().empty());
}

TEST(ManifestFetch, MapsStatusesAndTransportFailures) {
  const TestSigner signer;
  TestWebsite site;
  Scripted<int> status;
  site.on("GET", std::string(kPath), [&](const Request&) {
    // The redirect is answered but never followed, and the message quotes its Location header.
    if (status.get() == 302) return Response{.status = 302, .headers = {{"Location", "https://elsewhere.example/m"}}};
    return Response{.status = status.get(), .body = "{\"error\":\"nope\"}"};
  });
  // Only 401 carries the code "unauthorized". The 204 case shows that a success status other than
  // the handlers' usual one still fails.
  const struct {
    int status;
    std::string message;
    std::string code;
  } cases[] = {
      {401, "Your sign-in expired or was revoked. Sign in again.", "unauthorized"},
      {403, "This account is not allowed to use the Manager right now.", ""},
      {204, "Manifest fetch failed (HTTP 204).", ""},
      {404, "Manifest fetch failed (HTTP 404).", ""},
      {500, "Manifest fetch failed (HTTP 500).", ""},
      {302, "Server requested a redirect to \"https://elsewhere.example/m\". Refusing to follow it.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    status.set(c.status);
    auto r = manifest::fetch_manifest(site.origin(), "tok", signer.public_key_pem(), "removed", Channel::All, "d1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().kind, ErrorKind::Manifest);
  }

  // The server closes at the end of the block, leaving a port with nothing listening on it.
  std::uint16_t gone_port;
  {
    TestWebsite gone;
    gone_port = gone.port();
  }
  auto unreachable = manifest::fetch_manifest("https://127.0.0.1:" + std::to_string(gone_port), "tok",
                                              signer.public_key_pem(), "removed", Channel::All, std::nullopt);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message.starts_with("Could not reach the website: ")) << unreachable.error();
  EXPECT_EQ(unreachable.error().kind, ErrorKind::Manifest);

  // A plain http origin that is not loopback is refused before any connection is made.
  auto plain = manifest::fetch_manifest("http://example.com", "tok", signer.public_key_pem(), "removed", Channel::All,
                                        std::nullopt);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message,
            "The Manager only talks to https origins (plain http is allowed for loopback test servers).");
  EXPECT_EQ(plain.error().kind, ErrorKind::Manifest);
}

TEST(ManifestFetch, ReadsAtMostEightMebibytes) {
  const TestSigner signer;
  TestWebsite site;
  Scripted<std::string> body;
  site.on("GET", std::string(kPath), [&](const Request&) { return Response{.body = body.get()}; });
  auto fetch = [&] {
    return manifest::fetch_manifest(site.origin(), "tok", signer.public_key_pem(), "removed", Channel::All, "d1");
  };

  // A valid envelope padded with white space to exactly the limit is read and verified.
  std::string text = signed_manifest(signer, site.origin()).body;
  // Spaces after the JSON keep it valid, so the body is exactly kEnvelopeLimit bytes long and
  // still verifies.
  text.resize(manifest::kEnvelopeLimit, ' ');
  body.set(text);
  auto exact = fetch();
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->releases.size(), 3u);

  // One byte over the limit fails while reading, with kind Transport rather than Manifest.
  body.set(text + " ");
  auto over = fetch();
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().message.starts_with("Could not read the response: ")) << over.error();
  EXPECT_EQ(over.error().kind, ErrorKind::Transport);
}

// The cases fix the order of checks: parse the body, check the signature, match the device, then
// apply the payload rules, freshness included. Every refusal has kind Manifest and an empty code.
TEST(ManifestFetch, ChecksTheBodyInOrderAfterAnOkStatus) {
  const TestSigner signer;
  TestWebsite site;
  Value payload;
  Scripted<std::string> body;
  site.on("GET", std::string(kPath), [&](const Request&) { return Response{.body = body.get()}; });
  auto fetch = [&](std::optional<std::string_view> device) {
    return manifest::fetch_manifest(site.origin(), "tok", signer.public_key_pem(), "removed", Channel::All, device);
  };
  auto fresh = [&] {
    Value p = testing::sample_payload(site.origin(), manifest::now_ms());
    p["device"] = "d1";
    return p;
  };

  const struct {
    const char* what;
    std::function<void()> arrange;
    std::optional<std::string_view> device;
    std::string message;
  } cases[] = {
      {"body not JSON", [&] { body.set("<html>"); }, "d1", "Manifest fetch failed: "},
      {"bad signature",
       [&] {
         Value e = signer.envelope(fresh());
         // A well-formed base64url signature with the wrong bytes, so the envelope still parses
         // and only verification refuses it.
         e["signature"] = base64::encode_url(std::string(64, 'x'));
         body.set(*json::write(e));
       },
       "d1", "Manifest signature verification failed with the pinned key."},
      // the device is checked before the payload rules
      {"another device",
       [&] {
         Value p = fresh();
         // Schema 2 would fail the payload rules, yet the device mismatch with "d2" is reported
         // first.
         p["schemaVersion"] = 2;
         body.set(*json::write(signer.envelope(p)));
       },
       "d2", "This manifest was signed for a different sign-in. Sign in again."},
      {"payload rule",
       [&] {
         Value p = fresh();
         p["releases"][0]["url"] = "https://elsewhere.example/x.zip";
         body.set(*json::write(signer.envelope(p)));
       },
       "d1", "Release URL origin mismatch: https://elsewhere.example/x.zip"},
      {"stale",
       [&] {
         Value p = fresh();
         // Two days old, past the one-day limit; no device is passed, so only the age rule can
         // refuse it.
         p["issuedAt"] = manifest::now_ms() - 2 * 86'400'000;
         body.set(*json::write(signer.envelope(p)));
       },
       std::nullopt, "Manifest is more than a day old."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto r = fetch(c.device);
    ASSERT_FALSE(r);
    // A prefix is compared because the non-JSON message goes on with the parser's own detail.
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error();
    EXPECT_EQ(r.error().kind, ErrorKind::Manifest);
    EXPECT_EQ(r.error().code, "");
  }
}

}  // namespace
}  // namespace ostrel
