/*
 * Tests the session credential's JSON form, the parsing of an issued-token response, and the token
 * store's session operations. They run first against an in-memory store that logs each load, save
 * and clear and can be told to refuse one, then against a real keyring. The memory tests check the
 * exact order of store calls, and that a failure leaves the items either unchanged or exactly as
 * far as the first refused step got. migrate_session reads either the JSON item or an older form
 * that keeps token, expiry and device in three items. It rewrites the older form as one JSON item,
 * then clears the other two.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/json.hpp"
#include "platform/keyring.hpp"
#include "support/memory_token_store.hpp"
#include "tokens.hpp"

namespace ostrel {
namespace {

using testing::MemoryTokenStore;
using tokens::Issued;
using tokens::SessionCredential;

// Item names of the older three-item form; the JSON form lives under kCred alone.
constexpr const char* kCred = "device-default";
constexpr const char* kExpiry = "device-default.expires";
constexpr const char* kDevice = "device-default.device";

// A conversion's outcome as one comparable text.
std::string outcome(const tokens::StoreResult<std::optional<SessionCredential>>& result) {
  // Folds the result into one string so that a failure, an absent credential and a credential each
  // compare with a single EXPECT_EQ: "failure: <message>", "none", or the credential's encoding.
  if (!result) return "failure: " + result.error();
  return *result ? (*result)->encode() : "none";
}

// Each case checks both directions. encode must give exactly the text: keys in alphabetical order,
// no spaces, absent fields as null. decode of that text must give back an equal credential. The
// third case shows a quote in the token escaped as \" and a 13-digit expiry kept as an integer.
TEST(SessionCredential, EncodesCompactAndDecodesBack) {
  const struct {
    SessionCredential credential;
    std::string_view text;
  } cases[] = {
      {{"tok", std::nullopt, std::nullopt}, R"({"device_id":null,"expiry_ms":null,"token":"tok"})"},
      {{"tok", -5, "dev"}, R"({"device_id":"dev","expiry_ms":-5,"token":"tok"})"},
      {{"t\"ok", 1700000000000, std::nullopt}, R"({"device_id":null,"expiry_ms":1700000000000,"token":"t\"ok"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.credential.encode(), c.text);
    EXPECT_EQ(SessionCredential::decode(c.text), c.credential);
  }
}

// decode gives a credential only when every field is acceptable, otherwise nullopt. Missing or
// null optional fields and unknown keys are accepted, and an empty device_id reads as absent.
// expiry_ms must be a JSON integer within int64: INT64_MIN is taken, while 1.5, 1e3 and one past
// INT64_MAX are refused. Also refused are string and boolean expiries, a non-string device_id, an
// empty or non-string token, a non-object, trailing text and a bare token.
TEST(SessionCredential, DecodesAllOrNothing) {
  const struct {
    std::string_view text;
    std::optional<SessionCredential> expected;
  } cases[] = {
      {R"({"token":"t"})", SessionCredential{"t", std::nullopt, std::nullopt}},
      {R"({"token":"t","device_id":"","expiry_ms":null,"extra":[1]})",
       SessionCredential{"t", std::nullopt, std::nullopt}},
      {R"({"token":"t","expiry_ms":-9223372036854775808})", SessionCredential{"t", INT64_MIN, std::nullopt}},
      {R"({"token":"t","expiry_ms":1.5})", std::nullopt},
      {R"({"token":"t","expiry_ms":1e3})", std::nullopt},
      {R"({"token":"t","expiry_ms":9223372036854775808})", std::nullopt},
      {R"({"token":"t","expiry_ms":"5"})", std::nullopt},
      {R"({"token":"t","expiry_ms":true})", std::nullopt},
      {R"({"token":"t","device_id":7})", std::nullopt},
      {R"({"token":"t","device_id":{}})", std::nullopt},
      {R"({"token":""})", std::nullopt},
      {R"({"token":5})", std::nullopt},
      {R"(["token"])", std::nullopt},
      {R"({"token":"t"} x)", std::nullopt},
      {"ostrel_abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SessionCredential::decode(c.text), c.expected);
  }
}

// from_response needs only a string access_token, even an empty one. Other fields are kept when
// well formed and dropped without failing otherwise. expires_in is read as unsigned 64-bit, so
// UINT64_MAX fits while -1, 1.5 and "60" become absent. An empty or non-string device_id becomes
// absent.
TEST(Issued, TakesWhatIsWellFormed) {
  const struct {
    std::string_view body;
    std::optional<Issued> expected;
  } cases[] = {
      {R"({"access_token":"a","expires_in":3600,"device_id":"d"})", Issued{"a", 3600, "d"}},
      {R"({"access_token":"","expires_in":18446744073709551615})", Issued{"", UINT64_MAX, std::nullopt}},
      {R"({"access_token":"a","expires_in":-1,"device_id":""})", Issued{"a", std::nullopt, std::nullopt}},
      {R"({"access_token":"a","expires_in":1.5,"device_id":3})", Issued{"a", std::nullopt, std::nullopt}},
      {R"({"access_token":"a","expires_in":"60"})", Issued{"a", std::nullopt, std::nullopt}},
      {R"({"error":"invalid_grant"})", std::nullopt},
      {R"({"access_token":1})", std::nullopt},
      {R"("access_token")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // parse succeeds on every body listed, so its result is dereferenced unchecked.
    EXPECT_EQ(Issued::from_response(*json::parse(c.body)), c.expected);
  }
}

// clear_session succeeds when nothing is stored. When clears are refused, it still attempts all
// three in order and returns the first error. Here only the credential item goes away, and the
// expiry item's message wins over the device item's.
TEST(TokenStoreSession, ClearSessionTriesAllThreeAndKeepsTheFirstFailure) {
  MemoryTokenStore store;
  EXPECT_TRUE(store.clear_session(kCred, kExpiry, kDevice));  // nothing stored is fine
  store.set(kCred, "x");
  store.set(kExpiry, "1");
  store.set(kDevice, "d");
  store.fail("clear", kExpiry, "expiry refused");
  store.fail("clear", kDevice, "device refused");
  EXPECT_EQ(store.clear_session(kCred, kExpiry, kDevice), std::unexpected<std::string>("expiry refused"));
  EXPECT_EQ(store.items(), (std::map<std::string, std::string>{{kDevice, "d"}, {kExpiry, "1"}}));
  const std::vector<std::string> order = {"clear device-default", "clear device-default.expires",
                                          "clear device-default.device"};
  // The log also holds the earlier calls, including the first clear_session, so only its last
  // three entries are compared.
  const auto log = store.log();
  EXPECT_EQ(std::vector(log.end() - 3, log.end()), order);
}

// save_session writes only the credential item, in its JSON form, and leaves the existing expiry
// item alone; a refused save returns the store's message.
TEST(TokenStoreSession, SaveSessionWritesTheJsonForm) {
  MemoryTokenStore store;
  store.set(kExpiry, "5");
  ASSERT_TRUE(store.save_session(kCred, {"tok", 9, "dev"}));
  EXPECT_EQ(store.items(), (std::map<std::string, std::string>{
                               {kCred, R"({"device_id":"dev","expiry_ms":9,"token":"tok"})"}, {kExpiry, "5"}}));
  store.fail("save", kCred, "locked");
  EXPECT_EQ(store.save_session(kCred, {"tok", 9, "dev"}), std::unexpected<std::string>("locked"));
}

// With nothing stored, the result is success with no credential. When the credential item is
// already JSON, it is returned as stored. The log shows one load of the credential item per call
// and nothing saved or cleared. The expiry item's "12" is ignored in favour of expiry_ms 7, and it
// stays stored.
TEST(TokenStoreSession, MigrateReadsTheJsonFormWithoutWriting) {
  MemoryTokenStore store;
  EXPECT_EQ(outcome(store.migrate_session(kCred, kExpiry, kDevice)), "none");
  store.set(kCred, R"({"device_id":null,"expiry_ms":7,"token":"ostrel_x"})");
  store.set(kExpiry, "12");
  auto read = store.migrate_session(kCred, kExpiry, kDevice);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (SessionCredential{"ostrel_x", 7, std::nullopt}));
  EXPECT_EQ(store.log(), (std::vector<std::string>{"load device-default", "load device-default"}));
  EXPECT_EQ(store.items().at(kExpiry), "12");
}

// In the older form the token is trimmed of surrounding whitespace, including the ideographic
// space in the last case. The expiry accepts a sign and the full int64 range. The device is kept
// verbatim, spaces included, and an empty device becomes absent. Each case also checks that only
// the JSON item remains. The log must show three loads, the save of the new form, then the clears
// of the two older items.
TEST(TokenStoreSession, MigrateConvertsTheOlderForm) {
  const struct {
    std::string token;
    std::optional<std::string> expiry, device;
    SessionCredential expected;
  } cases[] = {
      {"  ostrel_abc \n", "1700000000000", "dev-1", {"ostrel_abc", 1700000000000, "dev-1"}},
      {"ostrel_abc", "+42", " dev ", {"ostrel_abc", 42, " dev "}},
      {"ostrel_abc", "-9223372036854775808", "", {"ostrel_abc", INT64_MIN, std::nullopt}},
      {"\u3000ostrel_\u00e9", std::nullopt, std::nullopt, {"ostrel_\u00e9", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    MemoryTokenStore store;
    store.set(kCred, c.token);
    if (c.expiry) store.set(kExpiry, *c.expiry);
    if (c.device) store.set(kDevice, *c.device);
    auto converted = store.migrate_session(kCred, kExpiry, kDevice);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(*converted, c.expected);
    EXPECT_EQ(store.items(), (std::map<std::string, std::string>{{kCred, c.expected.encode()}}));
    EXPECT_EQ(store.log(), (std::vector<std::string>{"load device-default", "load device-default.expires",
                                                     "load device-default.device", "save device-default",
                                                     "clear device-default.expires", "clear device-default.device"}));
  }
}

// Any credential text that is neither a valid JSON form nor starts with the exact, case-sensitive
// "ostrel_" gives the data message. A JSON item with a bad expiry is refused even when an expiry
// item exists. The expiry item must be an optional sign then ASCII digits within int64, with no
// spaces; empty, sign-only, double-signed, overflowing and non-ASCII digits are refused. In every
// case all items, the device item included, stay as they were.
TEST(TokenStoreSession, MalformedItemsChangeNothing) {
  const struct {
    std::string token;
    std::optional<std::string> expiry;
    std::string message;
  } cases[] = {
      {R"({"token":"t","expiry_ms":1.5})", "5", "Saved sign-in data is malformed."},
      {R"({"token":"t","device_id":4})", std::nullopt, "Saved sign-in data is malformed."},
      {"[1]", std::nullopt, "Saved sign-in data is malformed."},
      {"   ", std::nullopt, "Saved sign-in data is malformed."},
      {"", std::nullopt, "Saved sign-in data is malformed."},
      {"ostrel", std::nullopt, "Saved sign-in data is malformed."},
      {"Ostrel_abc", std::nullopt, "Saved sign-in data is malformed."},
      {"other_abc", std::nullopt, "Saved sign-in data is malformed."},
      {"ostrel_abc", " 5", "Saved sign-in expiry is malformed."},
      {"ostrel_abc", "", "Saved sign-in expiry is malformed."},
      {"ostrel_abc", "-", "Saved sign-in expiry is malformed."},
      {"ostrel_abc", "+-5", "Saved sign-in expiry is malformed."},
      {"ostrel_abc", "5 ", "Saved sign-in expiry is malformed."},
      {"ostrel_abc", "9223372036854775808", "Saved sign-in expiry is malformed."},
      {"ostrel_abc", "\u0665", "Saved sign-in expiry is malformed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + " / " + c.expiry.value_or("(none)"));
    MemoryTokenStore store;
    store.set(kCred, c.token);
    if (c.expiry) store.set(kExpiry, *c.expiry);
    store.set(kDevice, "dev");
    const auto before = store.items();
    EXPECT_EQ(store.migrate_session(kCred, kExpiry, kDevice), std::unexpected(c.message));
    EXPECT_EQ(store.items(), before);
  }
}

// Three points at which the conversion can be refused midway, each returning the store's message.
TEST(TokenStoreSession, PartialFailuresOfTheConversion) {
  {
    // The save is the first write, so when it is refused nothing has changed yet.
    SCOPED_TRACE("save refused: the older items stay");
    MemoryTokenStore store;
    store.set(kCred, "ostrel_abc");
    store.set(kExpiry, "5");
    store.fail("save", kCred, "cannot save");
    const auto before = store.items();
    EXPECT_EQ(store.migrate_session(kCred, kExpiry, kDevice), std::unexpected<std::string>("cannot save"));
    EXPECT_EQ(store.items(), before);
  }
  {
    SCOPED_TRACE("expiry clear refused: the device item is left, the next read finds the JSON form");
    MemoryTokenStore store;
    store.set(kCred, "ostrel_abc");
    store.set(kExpiry, "5");
    store.set(kDevice, "dev");
    store.fail("clear", kExpiry, "cannot clear expiry");
    EXPECT_EQ(store.migrate_session(kCred, kExpiry, kDevice), std::unexpected<std::string>("cannot clear expiry"));
    // The log ends at the refused expiry clear, so the device clear is not attempted after it,
    // unlike clear_session, which goes on.
    EXPECT_EQ(store.log().back(), "clear device-default.expires");
    EXPECT_EQ(
        store.items(),
        (std::map<std::string, std::string>{
            {kCred, R"({"device_id":"dev","expiry_ms":5,"token":"ostrel_abc"})"}, {kDevice, "dev"}, {kExpiry, "5"}}));
    // A retry reads the JSON item saved by the failed run and ignores the leftover older items, so
    // it returns the converted credential with expiry 5 and device "dev".
    EXPECT_EQ(outcome(store.migrate_session(kCred, kExpiry, kDevice)),
              (SessionCredential{"ostrel_abc", 5, "dev"}).encode());
  }
  {
    SCOPED_TRACE("device clear refused");
    MemoryTokenStore store;
    store.set(kCred, "ostrel_abc");
    store.set(kDevice, "dev");
    store.fail("clear", kDevice, "cannot clear device");
    // The error is reported even though the JSON form was saved before the clears, and the device
    // item is left in place.
    EXPECT_EQ(store.migrate_session(kCred, kExpiry, kDevice), std::unexpected<std::string>("cannot clear device"));
    EXPECT_EQ(store.items().at(kDevice), "dev");
  }
}

// Against a real Secret Service: only the throw-away keyring that the test
// command starts, never the developer's own.
class Keyring : public ::testing::Test {
 protected:
  // Runs only when OSTREL_TEST_KEYRING is exactly "1"; any other value, or none, skips the test.
  void SetUp() override {
    const char* marker = std::getenv("OSTREL_TEST_KEYRING");
    if (!marker || std::string_view(marker) != "1") {
      GTEST_SKIP() << "keyring tests run only inside scripts/test.sh, which starts a throw-away keyring "
                      "and sets OSTREL_TEST_KEYRING=1";
    }
    // Test processes run side by side on one keyring; each keeps to its own accounts.
    const std::string prefix = "test-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-";
    // All three names share the prefix, so TearDown's clear_session removes exactly this test's
    // items.
    cred_ = prefix + kCred;
    expiry_ = prefix + kExpiry;
    device_ = prefix + kDevice;
  }
  void TearDown() override {
    // cred_ stays empty when SetUp skipped, so a skipped test never touches the keyring. The
    // result is discarded, so a failed cleanup does not fail the test.
    if (!cred_.empty()) (void)store_.clear_session(cred_, expiry_, device_);
  }
  tokens::KeyringStore store_;
  std::string cred_, expiry_, device_;
};

// save replaces an existing item and non-ASCII text round-trips. An item written by save_session
// migrates back to the same credential.
TEST_F(Keyring, SavesLoadsReplacesAndClears) {
  EXPECT_EQ(store_.load(cred_), std::nullopt);
  EXPECT_TRUE(store_.clear(cred_));  // a missing item counts as cleared
  ASSERT_TRUE(store_.save(cred_, "first"));
  ASSERT_TRUE(store_.save(cred_, "second \u00e9"));
  EXPECT_EQ(store_.load(cred_), "second \u00e9");
  ASSERT_TRUE(store_.save_session(cred_, {"tok", std::nullopt, "dev"}));
  EXPECT_EQ(outcome(store_.migrate_session(cred_, expiry_, device_)),
            (SessionCredential{"tok", std::nullopt, "dev"}).encode());
  EXPECT_TRUE(store_.clear_session(cred_, expiry_, device_));
  EXPECT_EQ(store_.load(cred_), std::nullopt);
}

// The same conversion as with the memory store, on a real keyring: the token is trimmed, and both
// older items are gone afterwards.
TEST_F(Keyring, ConvertsTheOlderThreeItemForm) {
  ASSERT_TRUE(store_.save(cred_, " ostrel_legacy\n"));
  ASSERT_TRUE(store_.save(expiry_, "1700000000000"));
  ASSERT_TRUE(store_.save(device_, "dev-9"));
  auto converted = store_.migrate_session(cred_, expiry_, device_);
  ASSERT_TRUE(converted) << converted.error();
  EXPECT_EQ(*converted, (SessionCredential{"ostrel_legacy", 1700000000000, "dev-9"}));
  EXPECT_EQ(store_.load(cred_), R"({"device_id":"dev-9","expiry_ms":1700000000000,"token":"ostrel_legacy"})");
  EXPECT_EQ(store_.load(expiry_), std::nullopt);
  EXPECT_EQ(store_.load(device_), std::nullopt);
}

// Both kinds of malformed data, a bad JSON field and a bad older expiry, leave the stored items as
// they were.
TEST_F(Keyring, MalformedItemsChangeNothing) {
  ASSERT_TRUE(store_.save(cred_, R"({"token":"t","device_id":1})"));
  EXPECT_EQ(store_.migrate_session(cred_, expiry_, device_),
            std::unexpected<std::string>("Saved sign-in data is malformed."));
  EXPECT_EQ(store_.load(cred_), R"({"token":"t","device_id":1})");

  ASSERT_TRUE(store_.save(cred_, "ostrel_abc"));
  ASSERT_TRUE(store_.save(expiry_, " 5"));
  EXPECT_EQ(store_.migrate_session(cred_, expiry_, device_),
            std::unexpected<std::string>("Saved sign-in expiry is malformed."));
  EXPECT_EQ(store_.load(cred_), "ostrel_abc");
  EXPECT_EQ(store_.load(expiry_), " 5");
}

// Two names are refused: one with a byte that is not valid UTF-8, and one with an embedded NUL.
// save refuses each with the "cannot address" message, load reports no item, and clear returns the
// same error as save.
TEST_F(Keyring, RefusesNamesItCannotAddressAndSecretsThatAreNotText) {
  const std::string bad_names[] = {cred_ + "\xff", cred_ + std::string(1, '\0') + "x"};
  for (const auto& name : bad_names) {
    auto saved = store_.save(name, "secret");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("The keyring cannot address an entry")) << saved.error();
    EXPECT_EQ(store_.load(name), std::nullopt);
    EXPECT_EQ(store_.clear(name), std::unexpected(saved.error()));
  }
  // A NUL in the name must not reach the item of the name cut short.
  EXPECT_EQ(store_.load(cred_), std::nullopt);

  // keyring::store writes past the store's checks, so a secret that is not valid UTF-8 exists. The
  // low-level lookup returns it, but the store's load reports no item.
  ASSERT_TRUE(keyring::store(tokens::kKeyringService, cred_, "bad \xff text"));
  EXPECT_EQ(keyring::lookup(tokens::kKeyringService, cred_).value(), std::optional<std::string>("bad \xff text"));
  EXPECT_EQ(store_.load(cred_), std::nullopt);
}

}  // namespace
}  // namespace ostrel
