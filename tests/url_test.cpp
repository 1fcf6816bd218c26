/*
 * Checks url::parse and the form encoders against a JSON table of expected results, then against
 * hand-written cases. golden() loads the table from the test data directory, and text() reads
 * string members from its rows. Each parsed row is compared field by field, and the URL is parsed
 * again from its href to confirm that serialisation round-trips. Form rows check the encoded
 * output and that decoding gives back the original pairs. The remaining tests cover the
 * password-present flag, refused hosts and the replacement of malformed UTF-8.
 */
#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/json.hpp"

namespace ostrel {
namespace {

// The table is what a browser-grade URL implementation makes of each case
// (tests/golden/make_url_golden.mjs).
json::Value golden() {
  // Binary mode keeps the table's bytes unchanged; a file that cannot be opened leaves the text
  // empty.
  std::ifstream file(OSTREL_TEST_DATA_DIR "/golden/url_cases.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto value = json::parse(text.str());
  // EXPECT rather than ASSERT, because a gtest ASSERT cannot return from a function that yields a
  // value.
  EXPECT_TRUE(value.has_value()) << "url_cases.json is unreadable";
  // An unreadable table falls back to an empty object, so the callers' ASSERT on contains() fails
  // instead of reading a missing value.
  return value ? *value : json::Value::object();
}

// A missing member reads as "<missing>", so an absent field fails the comparison instead of
// matching an empty expected string.
std::string text(const json::Value& row, const char* key) { return json::text_member(row, key).value_or("<missing>"); }

TEST(UrlParse, MatchesGoldenTable) {
  const auto table = golden();
  ASSERT_TRUE(table.contains("urls"));
  // Requiring more than 200 rows stops a truncated table from passing with only a few cases
  // checked.
  ASSERT_GT(table["urls"].size(), 200U);
  for (const auto& row : table["urls"]) {
    const std::string input = text(row, "input");
    std::optional<url::Url> base;
    if (row.contains("base")) {
      base = url::parse(text(row, "base"));
      // ASSERT ends the whole test here, not just this row.
      ASSERT_TRUE(base.has_value()) << text(row, "base");
    }
    // dump() prints the input as JSON, so odd bytes in the trace stay escaped and readable.
    SCOPED_TRACE("input " + row["input"].dump() + (base ? " against " + base->href() : ""));
    const auto parsed = url::parse(input, base ? &*base : nullptr);
    if (row["failure"].get<bool>()) {
      // The message is streamed only when the expectation fails, which is exactly when parsed
      // holds a value, so the dereference always has a Url.
      EXPECT_FALSE(parsed.has_value()) << parsed->href();
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << "refused, expected " << text(row, "href");
      continue;
    }
    const url::Url& u = *parsed;
    EXPECT_EQ(u.href(), text(row, "href"));
    // The expected protocol carries the trailing colon, e.g. "https:".
    EXPECT_EQ(u.scheme + ":", text(row, "protocol"));
    EXPECT_EQ(u.username, text(row, "username"));
    EXPECT_EQ(u.password, text(row, "password"));
    EXPECT_EQ(u.host.value_or(""), text(row, "hostname"));
    // An absent port compares as "", and a present one as its decimal text, e.g. 8080 gives
    // "8080".
    EXPECT_EQ(u.port ? std::to_string(*u.port) : "", text(row, "port"));
    EXPECT_EQ(u.path(), text(row, "pathname"));
    EXPECT_EQ(u.query && !u.query->empty() ? "?" + *u.query : "", text(row, "search"));
    EXPECT_EQ(u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "", text(row, "hash"));
    // has_credentials must agree with a non-empty username or password.
    EXPECT_EQ(u.has_credentials(), !u.username.empty() || !u.password.empty());
    // A serialisation parses back to itself.
    const auto again = url::parse(u.href());
    // An href that fails to parse again stops the whole test.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), u.href());
  }
}

TEST(UrlForm, MatchesGoldenTable) {
  const auto table = golden();
  ASSERT_TRUE(table.contains("form_encode") && table.contains("form_decode"));
  for (const auto& row : table["form_encode"]) {
    SCOPED_TRACE(row["pairs"].dump());
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each pair in the table is a two-element array of name and value.
    for (const auto& pair : row["pairs"]) pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    const std::string encoded = url::form_urlencode(pairs);
    EXPECT_EQ(encoded, text(row, "output"));
    // Decoding the encoder's output must give back exactly the input pairs.
    EXPECT_EQ(url::form_urldecode(encoded), pairs);
  }
  // Decode rows check raw inputs directly, not only text that the encoder produced.
  for (const auto& row : table["form_decode"]) {
    SCOPED_TRACE(row["input"].dump());
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& pair : row["pairs"]) expected.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    EXPECT_EQ(url::form_urldecode(text(row, "input")), expected);
  }
}

// Serialisation cannot tell "user:@host" from "user@host"; the origin check can.
TEST(UrlParse, RecordsWhetherUserinfoHadAPassword) {
  const struct {
    const char* input;
    bool present;
  } cases[] = {
      {"https://example.com/", false},       {"https://user@example.com/", false},
      {"https://user:@example.com/", true},  {"https://:@example.com/", true},
      {"https://:pass@example.com/", true},  {"https://@example.com/", false},
      {"https://a@b:@example.com/", true},   {"https://example.com/:@x", false},
      {"https://example.com/?a:b@c", false}, {"foo://u:@host/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = url::parse(c.input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->password_present, c.present);
    // A non-empty password implies password_present, so the flag can be false only while the
    // password is empty.
    EXPECT_TRUE(u->password.empty() || u->password_present);
  }

  const auto base = url::parse("https://user:@example.com/a/b");
  ASSERT_TRUE(base.has_value());
  // A relative path keeps the base's userinfo, flag included; a scheme-relative reference brings
  // its own authority and clears it.
  EXPECT_TRUE(url::parse("c", &*base)->password_present);
  EXPECT_FALSE(url::parse("//example.com/c", &*base)->password_present);
}

// Hosts the golden table leaves out because node 20 lets them through.
TEST(UrlParse, RefusesHostsThatUts46Refuses) {
  for (const char* input :
       {"https://\u0661\u0662.com/", "https://1\u05D0.com/", "https://a\u05D0.com/", "https://xn--zz-.com/"}) {
    SCOPED_TRACE(input);
    // Each of these hosts must be refused outright.
    EXPECT_FALSE(url::parse(input).has_value());
  }
  // A host under the same rules that is accepted comes out in its ASCII "xn--" form.
  EXPECT_EQ(url::parse("https://\u05D0\u0661.com/")->host, "xn--4db40a.com");
}

TEST(UrlParse, ReadsBytesThatAreNotUtf8AsReplacementCharacters) {
  const struct {
    std::string input;
    std::string href;
  } cases[] = {
      {"https://example.com/\xFF", "https://example.com/%EF%BF%BD"},
      {"https://example.com/?\xE2\x82", "https://example.com/?%EF%BF%BD"},
      {"https://example.com/#\xE0\x80x", "https://example.com/#%EF%BF%BD%EF%BF%BDx"},
      {"https://example.com/\xED\xA0\x80", "https://example.com/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://\xC3\xBC\xC3/", ""},
      {"https://%C3%BC%C3/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = url::parse(c.input);
    // An empty expected href marks an input whose parse must fail.
    if (c.href.empty()) {
      EXPECT_FALSE(u.has_value());
    } else {
      ASSERT_TRUE(u.has_value());
      // Each malformed byte becomes U+FFFD, which is percent-encoded as %EF%BF%BD; for example,
      // the three bytes ED A0 80 give three replacements.
      EXPECT_EQ(u->href(), c.href);
    }
  }
  const std::vector<std::pair<std::string, std::string>> replaced = {{"\xEF\xBF\xBD", "a\xEF\xBF\xBD"}};
  // Malformed bytes from percent-decoding and raw ones are both replaced: "%FF" gives one
  // replacement, and a trailing lone C3 after "a" gives "a" plus one.
  EXPECT_EQ(url::form_urldecode("%FF=a\xC3"), replaced);
  // The encoder replaces an invalid raw byte first, then percent-encodes the replacement.
  EXPECT_EQ(url::form_urlencode({{"\xFF", "a"}}), "%EF%BF%BD=a");
}

}  // namespace
}  // namespace ostrel
