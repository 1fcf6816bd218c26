/*
 * Tests the device sign-in flow against a local TestWebsite: asking for a device code, checking a
 * verification page address before it is opened, and polling the token endpoint until it issues a
 * token, refuses, runs out of time or is cancelled. Each test registers handlers for the endpoint
 * paths and calls device_flow with the site's origin, then checks the result and the exact
 * requests that arrived. The polling tests go through TokenEndpoint, which replays a scripted list
 * of answers and pairs the site with a TestClock, so the waits cost no real time and every request
 * carries the simulated time it was sent at.
 */
#include <gtest/gtest.h>

#include "device_flow.hpp"
#include "support/test_clock.hpp"
#include "support/test_website.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::Request;
using testing::Response;
using testing::TestClock;
using testing::TestWebsite;

// Each case gives an answer body and the expires_in and interval the test expects back. An
// interval of 2 comes back as 5. Taken as given: 7, and an expires_in of 0. Defaults of 600 and 5:
// a string interval, a negative expires_in, a fractional interval or a missing field. A user_code
// of the wrong type does not fail the request.
TEST(DeviceFlow, ReadsTheDeviceCodeAnswer) {
  const struct {
    std::string body;
    std::uint64_t expires_in, interval;
  } cases[] = {
      {R"({"device_code":"dc","user_code":"AB-CD","verification_uri":"v","verification_uri_complete":"vc",)"
       R"("expires_in":900,"interval":2})",
       900, 5},
      {R"({"device_code":"dc","interval":7,"expires_in":0})", 0, 7},
      {R"({"device_code":"dc","interval":"9","expires_in":-3,"user_code":5})", 600, 5},
      {R"({"device_code":"dc","interval":6.5})", 600, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TestWebsite site;
    site.on("POST", "/api/auth/device/code", [&](const Request&) { return Response{.body = c.body}; });
    auto code = device_flow::request_device_code(site.origin(), "ostrel-updater", "updater:read");
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code->device_code, "dc");
    EXPECT_EQ(code->expires_in, c.expires_in);
    EXPECT_EQ(code->interval, c.interval);
    // The request body is compared as exact text, so both the key order and the absence of
    // whitespace are part of what is expected.
    EXPECT_EQ(site.requests().at(0).body, R"({"client_id":"ostrel-updater","scope":"updater:read"})");
  }
  // An answer without expires_in or interval still succeeds, and the three string fields are
  // copied through unchanged.
  TestWebsite site;
  site.on("POST", "/api/auth/device/code", [](const Request&) {
    return Response{.body = R"({"device_code":"dc","user_code":"AB-CD","verification_uri":"v",)"
                            R"("verification_uri_complete":"vc"})"};
  });
  auto code = device_flow::request_device_code(site.origin(), "ostrel-updater", "updater:read");
  EXPECT_EQ(std::tie(code->user_code, code->verification_uri, code->verification_uri_complete),
            std::tie("AB-CD", "v", "vc"));
}

// Refusal cases: a 200 with an empty device_code reports the status "200" as its code; a non-JSON
// body gives "http_error"; an empty error string falls back to the status; a non-empty error is
// used as the code even when a device_code is also present, and error_description, when given,
// replaces the generic message.
TEST(DeviceFlow, RefusedDeviceCodeRequests) {
  const struct {
    int status;
    std::string body;
    ErrorKind kind;
    std::string code, message;
  } cases[] = {
      {200, R"({"device_code":""})", ErrorKind::SignIn, "200", "Device code request failed"},
      {500, "<html>oops</html>", ErrorKind::SignIn, "http_error", "Device code request failed"},
      {503, R"({"error":""})", ErrorKind::SignIn, "503", "Device code request failed"},
      {400, R"({"error":"invalid_client","error_description":"Unknown client."})", ErrorKind::SignIn, "invalid_client",
       "Unknown client."},
      {400, R"({"device_code":"dc","error":"x"})", ErrorKind::SignIn, "x", "Device code request failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TestWebsite site;
    site.on("POST", "/api/auth/device/code",
            [&](const Request&) { return Response{.status = c.status, .body = c.body}; });
    auto code = device_flow::request_device_code(site.origin(), "ostrel-updater", "updater:read");
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().kind, c.kind);
    EXPECT_EQ(code.error().code, c.code);
    EXPECT_EQ(code.error().message, c.message);
  }
  // A 302 is not followed, and the Location it named is quoted in the message.
  TestWebsite moved;
  moved.on("POST", "/api/auth/device/code", [](const Request&) {
    return Response{.status = 302, .headers = {{"Location", "https://x/"}}};
  });
  auto redirected = device_flow::request_device_code(moved.origin(), "ostrel-updater", "updater:read");
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind, ErrorKind::SignIn);
  EXPECT_EQ(redirected.error().code, "redirect_refused");
  EXPECT_EQ(redirected.error().message, "Server requested a redirect to \"https://x/\". Refusing to follow it.");
}

// An address is opened only when its scheme, host and port equal the configured website's, it has
// no user part (not even an empty ":@"), its path is "/" or empty, and its fragment is exactly
// "account/device", optionally followed by "?" and more. Origin mismatches give the `outside`
// text, every other refusal the `unexpected` text, and both carry the code "invalid_uri". An
// accepted address is returned rewritten: lowercase scheme and host, port 443 dropped, "/"
// supplied, and the space in "AB CD" percent-encoded.
TEST(DeviceFlow, VerificationPageMustBeTheWebsitesDevicePage) {
  const std::string outside = "Refusing to open a verification page outside the configured website.";
  const std::string unexpected = "Refusing to open an unexpected verification page.";
  const struct {
    std::string address, opened, message;
  } cases[] = {
      {"https://ostrel.example/#account/device", "https://ostrel.example/#account/device", ""},
      {"https://ostrel.example/?ref=app#account/device?code=AB-CD",
       "https://ostrel.example/?ref=app#account/device?code=AB-CD", ""},
      // What is opened is the checked form, not the text as it came.
      {"HTTPS://Ostrel.Example:443#account/device?code=AB CD", "https://ostrel.example/#account/device?code=AB%20CD",
       ""},
      {"https://ostrel.example/account/device", "", unexpected},
      {"https://ostrel.example/#account/devices", "", unexpected},
      {"https://ostrel.example/x/#account/device", "", unexpected},
      {"https://ostrel.example/", "", unexpected},
      {"https://other.example/#account/device", "", outside},
      {"https://ostrel.example:8443/#account/device", "", outside},
      {"http://ostrel.example/#account/device", "", outside},
      {"https://user@ostrel.example/#account/device", "", outside},
      {"https://:@ostrel.example/#account/device", "", outside},
      {"not a url", "", unexpected},
      {"", "", unexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto target = device_flow::verification_target(c.address, "https://ostrel.example");
    // An empty expected message marks a case that must be accepted.
    if (c.message.empty()) {
      ASSERT_TRUE(target) << target.error();
      EXPECT_EQ(*target, c.opened);
    } else {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error().message, c.message);
      EXPECT_EQ(target.error().code, "invalid_uri");
      EXPECT_EQ(target.error().kind, ErrorKind::SignIn);
    }
  }
}

// Token answers in turn; each request is stamped with the test time it arrived at.
struct TokenEndpoint {
  TestWebsite site;
  TestClock time;
  // Guards `at` and `answers`, because the site's handler may run on another thread than the test.
  std::mutex mutex;
  std::vector<Response> answers;
  std::vector<std::chrono::milliseconds> at;
  explicit TokenEndpoint(std::vector<Response> script) : answers(std::move(script)) {
    site.on("POST", "/api/auth/updater/token", [this](const Request&) {
      std::lock_guard lock(mutex);
      // The time is recorded before the answer is chosen, so `at.size()` is already the number of
      // this request.
      at.push_back(time.elapsed());
      // Answers are replayed in order and the last one repeats: with a one-answer script, i is 0
      // for every request; with four answers, the fifth request gets answers[3].
      const std::size_t i = std::min(at.size(), answers.size()) - 1;
      return answers[i];
    });
  }
  // The TestClock's waiter and clock replace real sleeping, so an interval of 5 moves the clock by
  // 5 s at once.
  Result<tokens::Issued> poll(std::uint64_t interval, std::chrono::milliseconds budget) {
    return device_flow::poll_for_token(site.origin(), "ostrel-updater", "dc", interval, budget, time.waiter(),
                                       time.clock());
  }
};

// The error name is placed into the JSON unescaped, which suits the plain names these tests pass.
Response error_answer(std::string error) { return Response{.status = 400, .body = R"({"error":")" + error + "\"}"}; }

// Worked trace with interval 5: the first request goes at 0 s and gets slow_down, so the interval
// grows to 10 and the next request goes at 10 s; the second slow_down makes it 15, giving 25 s;
// authorization_pending keeps 15, giving 40 s. The final answer is accepted for its access_token
// even though its status is 400.
TEST(DeviceFlow, PollingSlowsDownAndSucceeds) {
  TokenEndpoint endpoint({error_answer("slow_down"), error_answer("slow_down"), error_answer("authorization_pending"),
                          Response{.status = 400, .body = R"({"access_token":"tok","expires_in":60})"}});
  auto issued = endpoint.poll(5, 590s);
  ASSERT_TRUE(issued) << issued.error();
  EXPECT_EQ(*issued, (tokens::Issued{"tok", 60, std::nullopt}));
  EXPECT_EQ(endpoint.at, (std::vector<std::chrono::milliseconds>{0s, 10s, 25s, 40s}));
  // The token request sends the device-code grant type from the OAuth device authorization grant,
  // with keys in alphabetical order.
  EXPECT_EQ(endpoint.site.requests().at(0).body, R"({"client_id":"ostrel-updater","device_code":"dc",)"
                                                 R"("grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
}

// With interval 5 and a 30 s budget, requests go at 0, 5, …, 30, seven in all; the next would fall
// at 35 s, past the budget, so polling ends with expired_token.
TEST(DeviceFlow, PollingStopsWhenTheBudgetIsUsedUp) {
  TokenEndpoint endpoint({error_answer("authorization_pending")});
  auto expired = endpoint.poll(5, 30s);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().code, "expired_token");
  EXPECT_EQ(expired.error().message, "Device code expired. Request a fresh code.");
  // A request at exactly the budget still goes out.
  EXPECT_EQ(endpoint.at, (std::vector<std::chrono::milliseconds>{0s, 5s, 10s, 15s, 20s, 25s, 30s}));
}

// Any error other than authorization_pending or slow_down ends polling after exactly one request.
// Without a description, access_denied uses its own name as the message; an unknown error gets the
// generic "Authorization failed"; an empty error becomes "invalid_grant"; a non-JSON 502 gives
// "http_error".
TEST(DeviceFlow, PollingRefusals) {
  const struct {
    Response answer;
    std::string code, message;
  } cases[] = {
      {error_answer("access_denied"), "access_denied", "access_denied"},
      {Response{.status = 400, .body = R"({"error":"expired_token","error_description":"Too late."})"}, "expired_token",
       "Too late."},
      {error_answer("server_busy"), "server_busy", "Authorization failed"},
      {Response{.status = 400, .body = R"({"error":"","error_description":"Nope."})"}, "invalid_grant", "Nope."},
      {Response{.status = 502, .body = "<html></html>"}, "http_error", "Authorization failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TokenEndpoint endpoint({c.answer});
    auto refused = endpoint.poll(5, 590s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_EQ(refused.error().kind, ErrorKind::SignIn);
    EXPECT_EQ(endpoint.at.size(), 1u);
  }
}

TEST(DeviceFlow, PollingEndsOnRedirectAndCancel) {
  TokenEndpoint redirect({Response{.status = 302, .headers = {{"Location", "https://x/y"}}}});
  auto redirected = redirect.poll(5, 590s);
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().code, "redirect_refused");
  EXPECT_EQ(redirected.error().kind, ErrorKind::SignIn);
  EXPECT_EQ(redirected.error().message, "Server requested a redirect to \"https://x/y\". Refusing to follow it.");

  // cancel_at_wait(n) makes the n-th wait report cancellation. Cancelling at the first wait stops
  // polling before any request; cancelling at the second, third or fourth still falls before the
  // second request, so exactly one request is seen.
  for (std::size_t cancel_at : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(cancel_at);
    TokenEndpoint endpoint({error_answer("authorization_pending")});
    endpoint.time.cancel_at_wait(cancel_at);
    auto cancelled = endpoint.poll(5, 590s);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, "cancelled");
    EXPECT_EQ(cancelled.error().message, "Sign-in was cancelled.");
    // Waits go: the first ask, after the answer, the interval, the ask before the next request.
    EXPECT_EQ(endpoint.at.size(), cancel_at == 1 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace ostrel
