/*
 * Tests the controller's session handling against an in-memory token store and local test
 * websites: how an expiry is derived from an issued lifetime, how sign-in stores or refuses a
 * token, how readers treat expired, malformed and legacy stored credentials, and how sign-out
 * revokes and clears. The Session fixture wires one controller to a release site, a temporary data
 * directory, the shared store and a clock that reads its now field. Tests seed the store through
 * store_json or store_legacy, call a controller method, then compare exactly which keys remain.
 * The standalone tests build their own website, store and controller for each case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "controller.hpp"
#include "controller/auth.hpp"
#include "support/memory_token_store.hpp"
#include "support/release_site.hpp"
#include "support/temp_dir.hpp"
#include "support/test_website.hpp"

namespace ostrel {
namespace {

using testing::MemoryTokenStore;
using testing::Request;
using testing::Response;

// Fixed clock reading in milliseconds; every expected expiry below is an offset from it.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Built from the legacy prefix so the controller reads it as an old-form token rather than a JSON
// credential.
const std::string kLegacyToken = std::string(tokens::kLegacyTokenPrefix) + "legacy-token";

struct Session : ::testing::Test {
  testing::ReleaseSite site;
  testing::TempDir data;
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  std::int64_t now = kNow;
  // Declared after the store and now, so both exist before the controller is built; the clock
  // lambda reads now through this on each call rather than copying it.
  controller::Controller controller{site.config(),           data.path(),          store,
                                    [](std::string_view) {}, settings::Settings{}, [this] { return now; }};

  void store_json(std::optional<std::int64_t> expiry) {
    // Writes the JSON form with no device id, the form that a manifest naming no device accepts.
    store->set("device-default", tokens::SessionCredential{"tok-1", expiry, std::nullopt}.encode());
  }
  // Writes the old three-key layout: a bare token, its expiry under .expires and its device under
  // .device.
  void store_legacy(std::string expiry) {
    store->set("device-default", kLegacyToken);
    store->set("device-default.expires", std::move(expiry));
    store->set("device-default.device", "dev-9");
  }
};

// Expiry is now plus the lifetime in milliseconds, less a margin of a tenth of the lifetime capped
// at sixty seconds, clamped to the int64 range. For 599 s, 599,000 less 59,900 gives now +
// 539,100; for 3600 s the cap applies, so 3,600,000 less 60,000 gives now + 3,540,000.
TEST(SessionExpiry, MarginIsATenthAtMostAMinuteAndSaturates) {
  const struct {
    std::int64_t now;
    std::optional<std::uint64_t> lifetime_s;
    std::optional<std::int64_t> expiry;
  } cases[] = {
      {kNow, 3600, kNow + 3'540'000},
      {kNow, 300, kNow + 270'000},
      {kNow, 30, kNow + 27'000},
      {kNow, 600, kNow + 540'000},  // a tenth is exactly the minute
      {kNow, 599, kNow + 539'100},
      {kNow, 0, kNow},
      {kNow, std::nullopt, std::nullopt},
      {0, std::numeric_limits<std::uint64_t>::max() / 1000 + 1, kMax},  // the milliseconds saturate first
      {0, std::numeric_limits<std::uint64_t>::max(), kMax},
      {kMax - 10, 1, kMax},
      {kMax - 1'000, 1, kMax - 100},
      {-5, std::numeric_limits<std::uint64_t>::max(), kMax},  // headroom past kMax before 1970
      {-1'000, 1, -100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.now) + " + " + (c.lifetime_s ? std::to_string(*c.lifetime_s) : "none"));
    // Near the top of the range, kMax - 1,000 plus 900 stays exact at kMax - 100, while kMax - 10
    // plus 900 saturates to kMax; a negative now works the same way, -1,000 giving -100.
    EXPECT_EQ(controller::auth::expiry_after(c.now, c.lifetime_s), c.expiry);
  }
}

// The budget is the code's lifetime minus ten seconds, raised to at least thirty: 41 gives 31 and
// 600 gives 590, while 40 or less gives 30.
TEST(SessionExpiry, DeviceCodeIsPolledForItsLifetimeLessTenSecondsAndAtLeastThirty) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 30}, {15, 30}, {40, 30}, {41, 31}, {600, 590}};
  for (const auto& [lifetime, budget] : cases) EXPECT_EQ(controller::auth::device_poll_budget_s(lifetime), budget);
}

TEST_F(Session, StoresWhatWasIssuedWithTheExpiryOfTheClock) {
  ASSERT_TRUE(controller.store_session({"tok-1", 30, "dev-1"}));
  // Keys are written in alphabetical order, and a 30 s lifetime less its 3 s margin stores now +
  // 27,000.
  EXPECT_EQ(store->items().at("device-default"),
            R"({"device_id":"dev-1","expiry_ms":)" + std::to_string(kNow + 27'000) + R"(,"token":"tok-1"})");
  ASSERT_TRUE(controller.store_session({"tok-2", std::nullopt, std::nullopt}));
  // Absent lifetime and device encode as JSON null; a null expiry is never treated as expired.
  EXPECT_EQ(store->items().at("device-default"), R"({"device_id":null,"expiry_ms":null,"token":"tok-2"})");

  // Makes the next save of that key fail; the store's message passes through unchanged, tagged as
  // a sign-in error.
  store->fail("save", "device-default", "keyring locked");
  const auto refused = controller.store_session({"tok-3", 30, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "keyring locked");
  EXPECT_EQ(refused.error().kind, ErrorKind::SignIn);
}

TEST_F(Session, AnEmptyIssuedTokenIsRefusedAndNothingStored) {
  // The callback would allow storing, so the refusal comes from the empty token itself.
  const auto stored = controller.finish_sign_in({"", 3600, "dev-1"}, [](auto) { return true; });
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, ErrorKind::SignIn);
  EXPECT_EQ(stored.error().message, "The website did not issue a sign-in token. Try signing in again.");
  EXPECT_TRUE(store->items().empty());
  EXPECT_FALSE(controller.signed_in());
}

TEST_F(Session, CancelledBeforeStoringStoresNothing) {
  // The callback returning false cancels before anything is saved.
  const auto stored = controller.finish_sign_in({"tok-1", 3600, std::nullopt}, [](auto) { return false; });
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code, "cancelled");
  EXPECT_EQ(stored.error().message, "Sign-in was cancelled.");
  EXPECT_TRUE(store->items().empty());
}

// A credential counts as expired once the clock reaches its expiry, so an expiry equal to now
// fails and now + 1 passes.
TEST_F(Session, ExpiredAtExactlyTheExpiryInstant) {
  const struct {
    std::optional<std::int64_t> expiry;
    bool valid;
  } cases[] = {{kNow, false}, {kNow - 1, false}, {kNow + 1, true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiry ? std::to_string(*c.expiry - kNow) : "no expiry");
    // The poll only reads: the sign-in stays for the sign-out to revoke.
    store_json(c.expiry);
    // The poll reports expiry as unauthorized with kind Manifest but leaves the entry stored, as
    // the size check after it shows.
    const auto polled = controller.poll_catalogue();
    EXPECT_EQ(polled.has_value(), c.valid) << (polled ? "" : polled.error().message);
    if (!c.valid) {
      EXPECT_EQ(polled.error().code, "unauthorized");
      EXPECT_EQ(polled.error().message, "Your sign-in expired. Sign in again.");
      EXPECT_EQ(polled.error().kind, ErrorKind::Manifest);
    }
    EXPECT_EQ(store->items().size(), 1u);

    // Unlike the poll, session() clears an expired entry while reporting it.
    const auto token = controller.session();
    EXPECT_EQ(token.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*token, "tok-1");
      EXPECT_TRUE(controller.signed_in());
    } else {
      EXPECT_EQ(token.error().code, "unauthorized");
      EXPECT_EQ(token.error().message, "Your sign-in expired. Sign in again.");
      EXPECT_TRUE(store->items().empty());
      // Reseeded so signed_in() also meets an expired entry: it answers false and clears it the
      // same way.
      store_json(c.expiry);
      EXPECT_FALSE(controller.signed_in());
      EXPECT_TRUE(store->items().empty());
    }
  }
}

// Unreadable data surfaces as a plain "Sign in first." with an empty code, the same text check()
// gives, while the poll calls it unauthorized.
TEST_F(Session, MalformedStoredDataIsNeverShown) {
  store->set("device-default", "not a token");
  store->set("device-default.expires", "12");
  const auto token = controller.session();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "Sign in first.");
  EXPECT_EQ(token.error().code, "");
  EXPECT_EQ(token.error().kind, ErrorKind::Manifest);
  EXPECT_EQ(controller.check(manifest::Channel::All).error().message, "Sign in first.");
  EXPECT_EQ(controller.poll_catalogue().error().code, "unauthorized");
  EXPECT_FALSE(controller.signed_in());

  // With nothing usable stored, sign-out still succeeds and clears every key, the stray .expires
  // included, without any request under /api/.
  EXPECT_EQ(controller.sign_out(), std::nullopt);
  EXPECT_TRUE(store->items().empty());
  EXPECT_EQ(site.count("/api/"), 0u);
}

TEST_F(Session, LegacySignInIsConvertedByTheReadersThatConvertIt) {
  const std::string converted =
      R"({"device_id":"dev-9","expiry_ms":)" + std::to_string(kNow + 5) + R"(,"token":")" + kLegacyToken + R"("})";
  const std::map<std::string, std::string> legacy = {{"device-default", kLegacyToken},
                                                     {"device-default.device", "dev-9"},
                                                     {"device-default.expires", std::to_string(kNow + 5)}};
  // The poll reads only the new form and converts nothing.
  store_legacy(std::to_string(kNow + 5));
  // The poll refuses the legacy layout as unauthorized and leaves all three keys untouched.
  EXPECT_EQ(controller.poll_catalogue().error().code, "unauthorized");
  EXPECT_EQ(store->items(), legacy);

  const struct {
    const char* reader;
    std::function<void()> read;
  } readers[] = {
      {"session", [&] { EXPECT_EQ(controller.session(), kLegacyToken); }},
      {"signed in", [&] { EXPECT_TRUE(controller.signed_in()); }},
      // The manifest is signed for another device: the fetch fails, the conversion stands.
      {"check", [&] { EXPECT_FALSE(controller.check(manifest::Channel::All)); }},
  };
  // Each reader starts from a fresh legacy layout and must replace the three keys with one JSON
  // entry carrying the same token, device and expiry.
  for (const auto& r : readers) {
    SCOPED_TRACE(r.reader);
    store_legacy(std::to_string(kNow + 5));
    r.read();
    EXPECT_EQ(store->items(), (std::map<std::string, std::string>{{"device-default", converted}}));
  }
  const auto requests = site.requests();
  // session() and signed_in() convert locally and send nothing.
  ASSERT_EQ(requests.size(), 1u);  // the check's; the poll sent nothing
  // The check authenticates with the legacy token as stored, prefix included.
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + kLegacyToken);

  // Expired in its legacy form: converted, then cleared.
  store_legacy(std::to_string(kNow));
  // Expiry equal to now: the entry is converted, then the expired result empties the store.
  EXPECT_EQ(controller.session().error().code, "unauthorized");
  EXPECT_TRUE(store->items().empty());
}

TEST_F(Session, CheckSendsTheStoredTokenAndDevice) {
  site.publish({{.bytes = "x"}});
  // Bound to dev-1 with one millisecond left, so only the device binding can make the check fail.
  store->set("device-default", tokens::SessionCredential{"tok-1", kNow + 1, "dev-1"}.encode());
  // The test manifest names no device: a sign-in bound to one refuses it.
  const auto fetched = controller.check(manifest::Channel::All);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message, "This manifest was signed for a different sign-in. Sign in again.");
  // Reseeded without a device, the same manifest verifies and yields the one published release.
  store_json(kNow + 1);
  const auto verified = controller.check(manifest::Channel::All);
  ASSERT_TRUE(verified) << verified.error();
  ASSERT_EQ(verified->releases.size(), 1u);
  const auto polled = controller.poll_catalogue();
  ASSERT_TRUE(polled) << polled.error();
  // The checks and the poll all fetch the same manifest URL.
  for (const Request& request : site.requests()) {
    EXPECT_EQ(request.target, "/api/updater/manifest?channel=all&sourceCheck=removed");
  }
  EXPECT_EQ(site.requests().back().header("Authorization"), "Bearer tok-1");
}

TEST(SignIn, DeviceCodeFlowPromptsOpensThePageAndStoresTheToken) {
  const struct {
    const char* name;
    std::string token_reply;
    std::optional<std::string> stored;  // none: the sign-in fails and stores nothing
  } cases[] = {
      {"issued", R"({"access_token":"tok-9","expires_in":30,"device_id":"dev-9"})",
       R"({"device_id":"dev-9","expiry_ms":)" + std::to_string(kNow + 27'000) + R"(,"token":"tok-9"})"},
      {"empty token", R"({"access_token":"","expires_in":30})", std::nullopt},
  };
  // A 30 s token lifetime stores now + 27,000, as in the expiry cases; each case gets its own site
  // and store, so nothing carries between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestWebsite site;
    site.on("POST", "/api/auth/device/code", [&](const Request&) {
      return Response{.headers = {{"Content-Type", "application/json"}},
                      .body = R"({"device_code":"dc","user_code":"ABCD-EFGH","verification_uri":")" + site.origin() +
                              R"(/#account/device","expires_in":15,"interval":5})"};
    });
    site.on("POST", "/api/auth/updater/token", [&](const Request&) {
      return Response{.headers = {{"Content-Type", "application/json"}}, .body = c.token_reply};
    });
    auto store = std::make_shared<MemoryTokenStore>();
    testing::TempDir data;
    std::vector<std::string> shown;
    controller::Controller controller(
        *config::ManagerConfig::create(site.origin(), "ostrel-updater", ""), data.path(), store,
        [&](std::string_view url) { shown.push_back("open " + std::string(url)); }, settings::Settings{},
        [] { return kNow; });
    // The wait callback returns true without sleeping.
    const auto signed_in =
        controller.sign_in([&](const device_flow::DeviceCode& code) { shown.push_back("code " + code.user_code); },
                           [](std::chrono::milliseconds) { return true; });
    // The code is shown before the page is opened, and this order holds even when the token is
    // later refused.
    EXPECT_EQ(shown, (std::vector<std::string>{"code ABCD-EFGH", "open " + site.origin() + "/#account/device"}));
    if (c.stored) {
      ASSERT_TRUE(signed_in) << signed_in.error();
      EXPECT_EQ(store->items(), (std::map<std::string, std::string>{{"device-default", *c.stored}}));
    } else {
      ASSERT_FALSE(signed_in);
      EXPECT_EQ(signed_in.error().kind, ErrorKind::SignIn);
      EXPECT_TRUE(store->items().empty());
    }
  }
}

// Statuses 200, 204 and 401 count as a confirmed sign-out; any other status, a redirect included,
// or an unreachable site yields the unconfirmed notice. The store ends empty either way.
TEST(SignOut, RevokesThenClearsWhateverTheWebsiteSays) {
  const std::string unconfirmed =
      "Signed out here, but the website could not confirm it. The sign-in stays valid until you revoke it in your "
      "account page.";
  ASSERT_EQ(unconfirmed.size(), 120u);
  const struct {
    int status;  // 0: the website is unreachable
    std::optional<std::string> result;
  } cases[] = {{200, std::nullopt}, {204, std::nullopt}, {401, std::nullopt}, {403, unconfirmed},
               {500, unconfirmed},  {302, unconfirmed},  {0, unconfirmed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    testing::TestWebsite site;
    site.on("POST", "/api/updater/revoke-self", [&](const Request&) { return Response{.status = c.status}; });
    std::string origin = site.origin();
    // The inner site is destroyed at the end of this block, so its origin points at nothing
    // listening.
    if (c.status == 0) {
      testing::TestWebsite closed;
      origin = closed.origin();
    }
    auto store = std::make_shared<MemoryTokenStore>();
    store->set("device-default", tokens::SessionCredential{"tok-1", std::nullopt, "dev-1"}.encode());
    // A leftover .expires key must be cleared along with the credential.
    store->set("device-default.expires", "leftover");
    testing::TempDir data;
    controller::Controller controller(*config::ManagerConfig::create(origin, "ostrel-updater", ""), data.path(), store,
                                      [](std::string_view) {});
    EXPECT_EQ(controller.sign_out(), c.result);
    EXPECT_TRUE(store->items().empty());
    // Only a reachable site records the revoke call, which carries the stored token.
    if (c.status != 0) {
      ASSERT_EQ(site.requests().size(), 1u);
      EXPECT_EQ(site.requests()[0].header("Authorization"), "Bearer tok-1");
    }
  }
}

TEST(SignOut, AFailedClearingIsTheResult) {
  auto store = std::make_shared<MemoryTokenStore>();
  // The store holds nothing, yet sign-out still clears the .device key, and that failure's message
  // becomes the result.
  store->fail("clear", "device-default.device", "keyring locked");
  testing::TempDir data;
  controller::Controller controller(*config::ManagerConfig::create("https://127.0.0.1:9", "ostrel-updater", ""),
                                    data.path(), store, [](std::string_view) {});
  EXPECT_EQ(controller.sign_out(), "keyring locked");
}

}  // namespace
}  // namespace ostrel
