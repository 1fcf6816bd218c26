#include <gtest/gtest.h>

#include "password_login.hpp"
#include "support/test_website.hpp"

namespace ostrel {
namespace {

using testing::Request;
using testing::Response;
using testing::TestWebsite;

constexpr std::string_view kWrongCodeMessage =
    "The password or one-time code is not right. Wait for the next code from your authenticator app, then try once "
    "more.";

TEST(PasswordLogin, MapsEveryReply) {
  const struct {
    int status;
    std::string body;
    std::string code_typed;
    std::string error_code;  // empty: signed in
    std::string message;
  } cases[] = {
      {200, R"({"access_token":"tok","expires_in":60,"device_id":"d"})", "", "", ""},
      {400, R"({"access_token":"tok","error":"mfa_required"})", "", "", ""},
      {404, R"({"error":"mfa_required"})", "", "unsupported",
       "This website does not offer in-app sign in yet. Use the browser sign in."},
      {401, R"({"error":"mfa_required","error_description":"x"})", "", "mfa_required",
       "Enter the one-time code from your authenticator app."},
      {429, R"({"error":"rate_limited"})", "", "rate_limited", "Too many attempts. Wait a few minutes and try again."},
      {401, R"({"error":"invalid_credentials"})", " 123456 ", "invalid_credentials", std::string(kWrongCodeMessage)},
      {401, R"({"error":"invalid_credentials"})", "   ", "invalid_credentials",
       "The username or password is not right."},
      {401, R"({"error":"Invalid_Credentials"})", "", "Invalid_Credentials", "Sign in failed."},
      {403, R"({"error":"account_locked","error_description":"Locked for now."})", "", "account_locked",
       "Locked for now."},
      {403, R"({"error":"account_locked","error_description":""})", "", "account_locked", ""},
      {403, R"({"error":"account_locked","error_description":5})", "", "account_locked", "Sign in failed."},
      {200, R"({"ok":true})", "", "failed", "Sign in failed."},
      {400, R"({"error":7})", "", "failed", "Sign in failed."},
      {400, R"([1,2])", "", "failed", "Sign in failed."},
      {502, "<html><body>Bad gateway</body></html>", "", "http_error", "Sign in failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    TestWebsite site;
    site.on("POST", "/api/auth/updater/login",
            [&](const Request&) { return Response{.status = c.status, .body = c.body}; });
    auto result = password_login::login(site.origin(), "ostrel-updater", "ada", "pw", c.code_typed);
    if (c.error_code.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->access_token, "tok");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, c.error_code);
      EXPECT_EQ(result.error().message, c.message);
      EXPECT_EQ(result.error().kind, ErrorKind::SignIn);
    }
  }
}

TEST(PasswordLogin, SendsTheTrimmedCodeOnlyWhenThereIsOne) {
  TestWebsite site;
  site.on("POST", "/api/auth/updater/login",
          [](const Request&) { return Response{.body = R"({"access_token":"t"})"}; });
  auto with_code = password_login::login(site.origin(), "ostrel-updater", " ada ", "p \"w\"", "\t123 456\n");
  ASSERT_TRUE(with_code) << with_code.error();
  EXPECT_EQ(*with_code, (tokens::Issued{"t", std::nullopt, std::nullopt}));
  ASSERT_TRUE(password_login::login(site.origin(), "ostrel-updater", "ada", "pw", " \u00a0 "));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      requests[0].body,
      R"({"client_id":"ostrel-updater","code":"123 456","identifier":" ada ","password":"p \"w\"","scope":"updater:read"})");
  EXPECT_EQ(requests[1].body,
            R"({"client_id":"ostrel-updater","identifier":"ada","password":"pw","scope":"updater:read"})");
}

TEST(PasswordLogin, PassesTransportFailuresOnUnchanged) {
  TestWebsite site;
  site.on("POST", "/api/auth/updater/login", [](const Request&) {
    return Response{.status = 302, .headers = {{"Location", "https://elsewhere/"}}};
  });
  auto redirected = password_login::login(site.origin(), "ostrel-updater", "ada", "pw", "");
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind, ErrorKind::Redirect);
  EXPECT_EQ(redirected.error().code, "");
  auto refused = password_login::login("http://example.com", "ostrel-updater", "ada", "pw", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Transport);
}

}  // namespace
}  // namespace ostrel
