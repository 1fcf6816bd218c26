/*
 * Tests the payload and release readers and the file-name rule they use. manifest::read_payload
 * reads the payload text, keeps the releases and records the first refused release in
 * release_error. validate_payload then applies the rules in a fixed order against a site origin
 * and a clock in Unix milliseconds. For signed text, verify_envelope_text and require_device run
 * before validate_payload. The cases cover each rule's message and order, the inclusive time
 * bounds, duplicate and nested members, reader errors that outrank every rule, the optional
 * members' defaults, and a memory bound measured in a separate process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "manifest.hpp"
#include "platform/json.hpp"
#include "release_name.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_signer.hpp"

namespace ostrel {
namespace {

using json::Value;

// Every release URL must share this origin.
constexpr std::string_view kSite = "https://downloads.example";
// The fixed clock the payload rules are checked against, in milliseconds.
constexpr std::int64_t kNow = 1'000'000'000'000;

// Builds a Value from JSON text so a number keeps its written form, telling 1.0 apart from 1;
// callers pass only valid text.
Value parsed(std::string_view text) { return *json::parse(text); }

// Reserved device names such as CON, AUX, LPT9 and COM1 are refused in any case and with any
// extension, while COM0 and COM10 pass. Trailing dots or spaces, path separators, colons, control
// characters including C1, and invalid UTF-8 are refused too. "nul .zip" fails because the
// trailing space is cut from the stem before the name test.
TEST(ReleaseName, AcceptsOnlyPlainFileNames) {
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"plugin.zip", true},
      {"console.zip", true},
      {"COM10.zip", true},
      {"com0.zip", true},
      {".hidden", true},
      {"..zip", true},
      {"Ünïcødé Synth.tar.gz", true},
      {"CON\xc2\xa0x.zip", true},  // the white space is inside the stem, not trailing
      {"", false},
      {".", false},
      {"..", false},
      {"con.zip", false},
      {"Com1.tar.gz", false},
      {"LPT9", false},
      {"aux", false},
      {"nul .zip", false},
      {"Prn\xe2\x80\x83.txt", false},  // trailing Unicode white space (em space) is cut from the stem
      {"name.", false},
      {"name ", false},
      {"a/b.zip", false},
      {"a:b.zip", false},
      {"a\\b.zip", false},
      {"a\tb.zip", false},
      {"a\x7f.zip", false},
      {"a\xc2\x85.zip", false},  // U+0085, a C1 control character
      {"bad\xff.zip", false},    // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(release_name::is_plain_file_name(c.name), c.plain);
  }
}

// A passing payload changed by `edit`, read from its text and validated at kNow.
Result<manifest::VerifiedManifest> validate_edited(const std::function<void(Value&)>& edit) {
  // The edit goes through text and read_payload, so every rule is met as the text reader sees it,
  // not as a ready-made tree.
  Value payload = testing::sample_payload(kSite, kNow, 2);
  edit(payload);
  auto read = manifest::read_payload(*json::write(payload));
  if (!read) return std::unexpected(read.error());
  return manifest::validate_payload(*std::move(read), kSite, kNow);
}

// The release as the only element of a payload's text, read and checked.
Result<manifest::Release> read_release_value(const Value& release) {
  // A payload holding only releases is enough, because read_payload applies none of the payload
  // rules.
  Value payload = {{"releases", Value::array()}};
  payload["releases"].push_back(release);
  auto read = manifest::read_payload(*json::write(payload));
  if (!read) return std::unexpected(read.error());
  if (read->release_error) return std::unexpected(*read->release_error);
  return manifest::read_release(std::move(read->releases.at(0)), kSite);
}

// The order is schemaVersion, then releases being a list, then issuedAt being present and an
// integer, then future and age, then each release, then the four policy flags. A non-object
// payload is reported as an unsupported schema. Each policy flag must be the boolean true; 1 or
// "true" is refused.
TEST(ManifestPayload, RefusesEachRuleInOrderWithItsMessage) {
  const struct {
    const char* what;
    std::function<void(Value&)> edit;
    std::string message;
  } cases[] = {
      {"not an object", [](Value& p) { p = Value::array(); }, "Unsupported manifest schemaVersion."},
      {"schema 1.0", [](Value& p) { p["schemaVersion"] = parsed("1.0"); }, "Unsupported manifest schemaVersion."},
      {"schema 1e0", [](Value& p) { p["schemaVersion"] = parsed("1e0"); }, "Unsupported manifest schemaVersion."},
      {"schema text", [](Value& p) { p["schemaVersion"] = "1"; }, "Unsupported manifest schemaVersion."},
      {"schema 2", [](Value& p) { p["schemaVersion"] = 2; }, "Unsupported manifest schemaVersion."},
      {"no schema", [](Value& p) { p.erase("schemaVersion"); }, "Unsupported manifest schemaVersion."},
      {"schema before all",
       [](Value& p) {
         // Schema 3 beside a releases member that is no list shows the schema rule decides first.
         p = {{"schemaVersion", 3}, {"releases", 1}};
       },
       "Unsupported manifest schemaVersion."},
      {"releases object", [](Value& p) { p["releases"] = Value::object(); }, "Manifest releases is not a list."},
      {"releases before issuedAt",
       [](Value& p) {
         p["releases"] = "x";
         // Removing issuedAt as well shows the releases type is checked before issuedAt is.
         p.erase("issuedAt");
       },
       "Manifest releases is not a list."},
      {"no issuedAt", [](Value& p) { p.erase("issuedAt"); }, "Manifest issuedAt is missing or invalid."},
      {"issuedAt fraction", [](Value& p) { p["issuedAt"] = parsed("1000000000000.5"); },
       "Manifest issuedAt is missing or invalid."},
      {"issuedAt text", [](Value& p) { p["issuedAt"] = "1000000000000"; }, "Manifest issuedAt is missing or invalid."},
      {"issuedAt above int64", [](Value& p) { p["issuedAt"] = parsed("18446744073709551615"); },
       "Manifest issuedAt is missing or invalid."},
      {"issuedAt one ms too far ahead", [](Value& p) { p["issuedAt"] = kNow + 300'001; },
       "Manifest issuedAt is in the future."},
      {"issuedAt one ms too old", [](Value& p) { p["issuedAt"] = kNow - 86'400'001; },
       "Manifest is more than a day old."},
      {"issuedAt before releases",
       [](Value& p) {
         // An issuedAt of 0 is far too old, and that is reported ahead of the release missing its
         // id.
         p["issuedAt"] = 0;
         p["releases"][0].erase("id");
       },
       "Manifest is more than a day old."},
      {"bad release", [](Value& p) { p["releases"][1]["sha256"] = "abc"; }, "Bad release sha256."},
      // a bad release is reported before a bad policy
      {"bad release and policy",
       [](Value& p) {
         // The reserved name "con.zip" fails its release before the missing policy is looked at.
         p["releases"][1]["name"] = "con.zip";
         p.erase("updatePolicy");
       },
       "Release name must be a plain file name."},
      {"no policy", [](Value& p) { p.erase("updatePolicy"); },
       "Update policy forbids install: verifyHash is not true."},
      {"policy not an object", [](Value& p) { p["updatePolicy"] = true; },
       "Update policy forbids install: verifyHash is not true."},
      {"verifyHash 1", [](Value& p) { p["updatePolicy"]["verifyHash"] = 1; },
       "Update policy forbids install: verifyHash is not true."},
      {"installAtSafeRestart false", [](Value& p) { p["updatePolicy"]["installAtSafeRestart"] = false; },
       "Update policy forbids install: installAtSafeRestart is not true."},
      {"atomicReplacement text", [](Value& p) { p["updatePolicy"]["atomicReplacement"] = "true"; },
       "Update policy forbids install: atomicReplacement is not true."},
      {"no rollbackRequired", [](Value& p) { p["updatePolicy"].erase("rollbackRequired"); },
       "Update policy forbids install: rollbackRequired is not true."},
      {"first policy flag wins",
       [](Value& p) {
         // A policy holding only verifyHash fails on the next flag in order, installAtSafeRestart.
         p["updatePolicy"] = {{"verifyHash", true}};
       },
       "Update policy forbids install: installAtSafeRestart is not true."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = validate_edited(c.edit);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().kind, ErrorKind::Manifest);
    EXPECT_EQ(result.error().code, "");
  }
}

// A window bound past the end of the clock's range must not wrap round.
TEST(ManifestPayload, ClocksAtTheEndsOfTheRangeNeitherWrap) {
  // If now minus issuedAt were computed directly it would overflow at these ends. The cases
  // require kMax now with kMin issued to read as too old, and kMin now with kMax issued to read as
  // in the future.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::int64_t now, issued;
    const char* message;  // empty when the payload passes
  } cases[] = {
      {kMax, kMax, ""},
      {kMax - 1, kMax, ""},
      {kMin, kMin, ""},
      {kMin + 1, kMin, ""},
      {kMax, kMin, "Manifest is more than a day old."},
      {kMin, kMax, "Manifest issuedAt is in the future."},
  };
  for (const auto& c : cases) {
    // Both clocks go into the trace, since the cases differ only in those numbers.
    SCOPED_TRACE(::testing::Message() << c.now << " " << c.issued);
    auto read = manifest::read_payload(*json::write(testing::sample_payload(kSite, c.issued, 1)));
    ASSERT_TRUE(read) << read.error();
    auto result = manifest::validate_payload(*std::move(read), kSite, c.now);
    EXPECT_EQ(result ? std::string() : result.error().message, c.message);
  }
}

TEST(ManifestPayload, AcceptsTheBoundsAndReadsTesterAndOrder) {
  // Both bounds are inclusive: 300'000 ms ahead and 86'400'000 ms behind pass, while the refusal
  // cases above sit one millisecond past each bound.
  for (std::int64_t issued : {kNow + 300'000, kNow - 86'400'000, kNow}) {
    SCOPED_TRACE(issued);
    EXPECT_TRUE(validate_edited([&](Value& p) { p["issuedAt"] = issued; }));
  }
  auto full = validate_edited([](Value&) {});
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(full->tester);
  ASSERT_EQ(full->releases.size(), 2u);
  EXPECT_EQ(full->releases[0].name, "plugin-0.zip");
  EXPECT_EQ(full->releases[1].name, "plugin-1.zip");

  // A missing releases member reads as an empty list, and a missing access member gives tester
  // false.
  auto bare = validate_edited([](Value& p) {
    p.erase("releases");
    p.erase("access");
  });
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->releases.empty());
  EXPECT_FALSE(bare->tester);
  // tester counts only when access is an object whose tester is the boolean true.
  EXPECT_FALSE(validate_edited([](Value& p) { p["access"] = {{"tester", "yes"}}; })->tester);
  EXPECT_FALSE(validate_edited([](Value& p) { p["access"] = true; })->tester);
  EXPECT_TRUE(validate_edited([](Value& p) { p["releases"] = Value::array(); })->releases.empty());
}

// A release object that passes, named `name`, with `extra` after its required members.
std::string release_json(std::string_view name, std::string_view extra = "") {
  // A release with a lowercase id of the form the id rule accepts, 64 'a' as sha256, a URL under
  // kSite ending in the name, version "1" and build "b". Because `extra` comes last inside the
  // object, a member repeated there overrides the earlier value.
  return R"({"id":"00000000-0000-4000-8000-000000000000","name":")" + std::string(name) + R"(","sha256":")" +
         std::string(64, 'a') + R"(","url":"https://downloads.example/)" + std::string(name) +
         R"(","version":"1","build":"b")" + std::string(extra) + "}";
}

// The payload text as the website sends it: signed, then verified, matched
// to the device and validated, as a fetch does.
Result<manifest::VerifiedManifest> check_payload_text(std::string_view text, std::optional<std::string_view> device) {
  // envelope_of_text signs the raw text, so duplicate members, spacing and reader faults reach the
  // verifier unchanged. The steps run verification, device match and validation, in that order.
  static const testing::TestSigner signer;
  auto payload = manifest::verify_envelope_text(*json::write(signer.envelope_of_text(text)), signer.public_key_pem());
  if (!payload) return std::unexpected(payload.error());
  if (auto matched = manifest::require_device(*payload, device); !matched) return std::unexpected(matched.error());
  return manifest::validate_payload(*std::move(payload), kSite, kNow);
}

// "tester" when the account is one, then name|title|channel|size for each release.
std::string manifest_summary(const manifest::VerifiedManifest& m) {
  // The defaults "Ostrel" for the title and "stable" for the channel show up in the expected
  // summaries below, and "-" marks a missing size.
  std::string s = m.tester ? "tester" : "";
  for (const auto& r : m.releases) {
    s += " " + r.name + "|" + r.title + "|" + r.channel + "|" + (r.size ? std::to_string(*r.size) : "-");
  }
  return s;
}

TEST(ManifestPayload, ReadsTheTextAsAWholeTreeWould) {
  // Every payload member except releases, device and access, all valid at kNow.
  const std::string base = R"("schemaVersion":1,"issuedAt":1000000000000,"updatePolicy":{"verifyHash":true,)"
                           R"("installAtSafeRestart":true,"atomicReplacement":true,"rollbackRequired":true})";
  // Members are added after base, so a repeated name written here is the later, winning value.
  auto with = [&](std::string_view members) { return "{" + base + std::string(members) + "}"; };
  const std::string good = release_json("a.zip"), bad = release_json("con.zip");
  const std::string bad_name = "Release name must be a plain file name.";
  const std::string schema = "Unsupported manifest schemaVersion.", not_json = "Manifest payload is not valid JSON: ";
  const std::string other_device = "This manifest was signed for a different sign-in. Sign in again.";

  // The cases pin the reader's rules. A repeated member takes its last value at every level. A
  // later good releases list replaces a refused one. A refused release is reported only after the
  // releases before it pass in full. Members with the same names inside other values are ignored.
  // Only integers written as integers count, so -0 fails as schemaVersion but reads as size 0.
  // Trailing text, an unended text, 1e400, 130 levels of nesting or invalid UTF-8 outrank every
  // rule.
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string_view> device;
    std::string expected;  // the summary when it passes, else the message (a prefix for a reader's text)
    bool passes;
  } cases[] = {
      // A repeated member counts as its last value, wherever it stands.
      {"schemaVersion repeated, last 2", with(R"(,"schemaVersion":2)"), {}, schema, false},
      {"schemaVersion repeated, last 1", R"({"schemaVersion":"1",)" + base + "}", {}, "", true},
      {"releases repeated, last good",
       with(",\"releases\":[" + bad + "],\"releases\":[" + good + "]"),
       {},
       " a.zip|Ostrel|stable|-",
       true},
      {"releases repeated, last not a list",
       with(",\"releases\":[" + good + "],\"releases\":\"x\""),
       {},
       "Manifest releases is not a list.",
       false},
      {"releases repeated, last shorter",
       with(",\"releases\":[" + release_json("b.zip") + "," + good + "],\"releases\":[" + good + "]"),
       {},
       " a.zip|Ostrel|stable|-",
       true},
      {"updatePolicy repeated",
       with(R"(,"updatePolicy":{"verifyHash":true})"),
       {},
       "Update policy forbids install: installAtSafeRestart is not true.",
       false},
      {"policy flag repeated, last true",
       R"({"schemaVersion":1,"issuedAt":1000000000000,"updatePolicy":{"verifyHash":false,"verifyHash":true,)"
       R"("installAtSafeRestart":true,"atomicReplacement":true,"rollbackRequired":true}})",
       {},
       "",
       true},
      {"access repeated", with(R"(,"access":{"tester":true},"access":[])"), {}, "", true},
      {"tester repeated", with(R"(,"access":{"tester":true,"tester":"yes"})"), {}, "", true},
      {"tester last true", with(R"(,"access":{"tester":1,"tester":true})"), {}, "tester", true},
      {"device repeated, last matches", with(R"(,"device":"d2","device":"d1")"), "d1", "", true},
      {"device repeated, last differs", with(R"(,"device":"d1","device":"d2")"), "d1", other_device, false},
      {"release id repeated, last good",
       with(",\"releases\":[{\"id\":\"X\"," + good.substr(1) + "]"),
       {},
       " a.zip|Ostrel|stable|-",
       true},
      {"release id repeated, last a number",
       with(",\"releases\":[" + release_json("a.zip", R"(,"id":5)") + "]"),
       {},
       "Release is missing id.",
       false},
      {"cardName repeated, last not a text",
       with(",\"releases\":[" + release_json("a.zip", R"(,"cardName":"A","cardName":5,"productName":"P")") + "]"),
       {},
       " a.zip|P|stable|-",
       true},
      {"size repeated, last negative",
       with(",\"releases\":[" + release_json("a.zip", R"(,"size":5,"size":-1)") + "]"),
       {},
       " a.zip|Ostrel|stable|-",
       true},
      {"size repeated, last a number",
       with(",\"releases\":[" + release_json("a.zip", R"(,"size":"5","size":7)") + "]"),
       {},
       " a.zip|Ostrel|stable|7",
       true},
      {"size minus zero",
       with(",\"releases\":[" + release_json("a.zip", R"(,"size":-0)") + "]"),
       {},
       " a.zip|Ostrel|stable|0",
       true},
      {"channel repeated, last null",
       with(",\"releases\":[" + release_json("a.zip", R"(,"channel":"beta","channel":null)") + "]"),
       {},
       " a.zip|Ostrel|stable|-",
       true},
      // Members after the releases still decide first when their rule comes first.
      {"schemaVersion after a bad release", with(",\"releases\":[" + bad + "],\"schemaVersion\":2"), {}, schema, false},
      {"issuedAt after a bad release",
       with(",\"releases\":[" + bad + "],\"issuedAt\":0"),
       {},
       "Manifest is more than a day old.",
       false},
      {"releases before a bad policy", with(",\"releases\":[" + bad + "],\"updatePolicy\":{}"), {}, bad_name, false},
      {"policy after good releases",
       with(",\"releases\":[" + good + "],\"updatePolicy\":{}"),
       {},
       "Update policy forbids install: verifyHash is not true.",
       false},
      {"device after a bad release", with(",\"releases\":[" + bad + "],\"device\":\"d2\""), "d1", other_device, false},
      // The first release refused while the text is read decides only after
      // the releases before it have been checked in full.
      {"an origin before a refused release",
       with(",\"releases\":[" + release_json("a.zip", R"(,"url":"https://evil.example/a.zip")") + ",1]"),
       {},
       "Release URL origin mismatch: https://evil.example/a.zip",
       false},
      {"a good release after a refused one",
       with(",\"releases\":[{}," + good + "]"),
       {},
       "Release is missing id.",
       false},
      {"a refused list, then a good one",
       with(",\"releases\":[1,{}],\"releases\":[" + good + "]"),
       {},
       " a.zip|Ostrel|stable|-",
       true},
      {"unended after a refused release", "{\"releases\":[1,1,", "d2", not_json, false},
      // Numbers are integers only when written as one.
      {"schemaVersion 1.0", R"({"schemaVersion":1.0,"issuedAt":1000000000000})", {}, schema, false},
      {"schemaVersion 1e0", R"({"schemaVersion":1e0,"issuedAt":1000000000000})", {}, schema, false},
      {"schemaVersion text", R"({"schemaVersion":"1","issuedAt":1000000000000})", {}, schema, false},
      {"schemaVersion -0", R"({"schemaVersion":-0,"issuedAt":1000000000000})", {}, schema, false},
      {"issuedAt 1e12",
       R"({"schemaVersion":1,"issuedAt":1e12})",
       {},
       "Manifest issuedAt is missing or invalid.",
       false},
      // Members of the same names deeper down are not the payload's.
      {"nested schemaVersion and releases", with(R"(,"x":{"schemaVersion":2,"releases":"x","device":"d2"})"), "d1",
       other_device, false},
      {"nested members pass", with(R"(,"x":{"schemaVersion":2,"releases":"x"},"y":[{"issuedAt":0}])"), {}, "", true},
      {"nested tester", with(R"(,"access":{"x":{"tester":true}})"), {}, "", true},
      {"nested policy flag",
       R"({"schemaVersion":1,"issuedAt":1000000000000,"updatePolicy":{"verifyHash":true,)"
       R"("installAtSafeRestart":true,"atomicReplacement":true,"rollbackRequired":{"rollbackRequired":true}}})",
       {},
       "Update policy forbids install: rollbackRequired is not true.",
       false},
      {"nested release members",
       with(",\"releases\":[" + release_json("a.zip", R"(,"extra":{"id":"X","url":"https://evil.example/"})") + "]"),
       {},
       " a.zip|Ostrel|stable|-",
       true},
      {"release id an object",
       with(",\"releases\":[" + release_json("a.zip", R"(,"id":{"id":"X"})") + "]"),
       {},
       "Release is missing id.",
       false},
      {"release in a list in the list", with(",\"releases\":[[" + good + "]]"), {}, "Release is missing id.", false},
      {"release a text", with(R"(,"releases":["x"])"), {}, "Release is missing id.", false},
      {"payload a list", "[{" + base + "}]", {}, schema, false},
      {"payload a list, with a device", "[{\"device\":\"d1\"}]", "d1", other_device, false},
      // The reader's refusal comes before every rule, wherever the fault stands.
      {"text after the payload", with(",\"releases\":[" + bad + "]") + "x", "d2", not_json, false},
      {"unended after a bad release", "{\"releases\":[" + bad + "]", "d2", not_json, false},
      {"number overflow in an ignored member", with(R"(,"x":[1e400])"), {}, not_json, false},
      {"deep nesting in an ignored member",
       with(",\"x\":" + std::string(130, '[') + std::string(130, ']')),
       {},
       not_json,
       false},
      {"not UTF-8 in an ignored member", with(",\"x\":\"\xff\""), {}, not_json, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = check_payload_text(c.text, c.device);
    // The stream shows the summary or the message, so a wrong outcome shows what was actually
    // read.
    ASSERT_EQ(result.has_value(), c.passes) << (result ? manifest_summary(*result) : result.error().message);
    if (c.passes) {
      EXPECT_EQ(manifest_summary(*result), c.expected);
    } else if (c.expected == not_json) {
      // The reader's message must carry some detail after the fixed prefix, not the prefix alone.
      EXPECT_TRUE(result.error().message.starts_with(not_json)) << result.error();
      EXPECT_GT(result.error().message.size(), not_json.size());
    } else {
      EXPECT_EQ(result.error().message, c.expected);
    }
  }
}

// The start of a payload that passes every rule but the releases', whose
// list it opens.
std::string payload_head() {
  // The payload is issued at kNow with every policy flag true, and releases come last so callers
  // can append list elements after the head.
  return R"({"schemaVersion":1,"issuedAt":)" + std::to_string(kNow) +
         R"(,"updatePolicy":{"verifyHash":true,"installAtSafeRestart":true,)"
         R"("atomicReplacement":true,"rollbackRequired":true},"releases":[)";
}

// The most payload text an envelope within the limit carries: base64 takes
// four characters for three bytes; the rest of the envelope is the
// signature and the member names.
constexpr std::size_t kPayloadRoom = (manifest::kEnvelopeLimit - 256) / 4 * 3;

// A payload as large as an envelope within the limit carries, its releases
// copies of `element`.
std::string filled_payload(std::string_view element) {
  // The + 3 reserves one comma and the closing "]}". Each step keeps the text at most kPayloadRoom
  // - 2 after its comma and element, so the closed text never exceeds kPayloadRoom. The first
  // element goes in without a comma.
  const std::string head = payload_head();
  std::string text = head;
  text.reserve(kPayloadRoom);
  while (text.size() + element.size() + 3 <= kPayloadRoom) {
    if (text.size() > head.size()) text += ',';
    text += element;
  }
  return text + "]}";
}

// The shortest release that passes, its url `url` and `extra` members after the others.
std::string shortest_release(std::string_view url, std::string_view extra = "") {
  // Thirty-six hyphens pass the id rule, as ManifestRelease shows, which keeps each element to its
  // fewest bytes; without a build member in `extra` the release fails.
  return R"({"id":"------------------------------------","name":"a","sha256":")" + std::string(64, '0') +
         R"(","url":")" + std::string(url) + R"(","version":"1")" + std::string(extra) + "}";
}

// The largest envelopes of every shape, signed or not, are read and
// validated by a process of their own, which grows by at most four times the
// envelope, and whose refusal quotes no more than an excerpt of it: a
// refused list keeps nothing of the elements after the first that fails, an
// envelope is read where it lies whatever its members, and no text is read
// as a whole token into a message.
TEST(ManifestPayload, AnyEnvelopeCostsAtMostFourTimesItsSize) {
  const testing::TestSigner signer;
  testing::TempDir dir;
  const auto key = dir.path() / "key.pem";
  // The separate program reads the public key from this file.
  std::ofstream(key) << signer.public_key_pem();
  auto signed_body = [&](const std::string& payload) { return *json::write(signer.envelope_of_text(payload)); };
  // The envelope's text with `members` written first in its object.
  auto with_first = [](std::string body, std::string_view members) { return body.insert(1, members); };
  const std::string passing = filled_payload(shortest_release("https://downloads.example/a", R"(,"build":"1")"));
  // The signed payload member written with its first character as an escape.
  const std::string escaped = [&] {
    std::string body = signed_body(passing);
    // Adding 11, the length of "\"payload\":\"", points at the first character of the payload's
    // value.
    const std::size_t at = body.find("\"payload\":\"") + 11;
    char escape[7];
    // Six characters plus the terminator fit in 7; the escape decodes to the same character, so
    // the signature still holds.
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(body[at]));
    return body.replace(at, 1, escape);
  }();
  // One release whose size is digits to the end of the room.
  const std::string digits = [] {
    std::string text = payload_head() + shortest_release("https://downloads.example/a", R"(,"build":"1","size":)");
    // Dropping the release's closing brace leaves "size": open, so the nines that follow become
    // its value.
    text.pop_back();
    // The nines fill to three short of the room, and "}]}" then brings the text to exactly
    // kPayloadRoom.
    return text + std::string(kPayloadRoom - text.size() - 3, '9') + "}]}";
  }();
  const std::string unsigned_control = [] {
    std::string body = R"({"algorithm":"Ed25519","signature":"AA","payload":")";
    // The two subtracted bytes are the closing quote and brace, so the body is exactly
    // kEnvelopeLimit bytes long.
    body += std::string(manifest::kEnvelopeLimit - body.size() - 2, 'A') + "\"}";
    // A raw control character inside a JSON string makes the envelope text invalid, so it fails
    // before any signature check.
    body[body.size() / 2] = '\x01';
    return body;
  }();
  const std::string not_json = "Manifest payload is not valid JSON: ";
  const struct {
    const char* what;
    std::string body;
    std::string outcome;  // a prefix when it ends in ": "
  } cases[] = {
      {"numbers", signed_body(filled_payload("1")), "Release is missing id."},
      {"empty objects", signed_body(filled_payload("{}")), "Release is missing id."},
      {"lists", signed_body(filled_payload("[]")), "Release is missing id."},
      {"releases without a build", signed_body(filled_payload(shortest_release("https://downloads.example/a"))),
       "Release is missing build."},
      {"the shortest releases that pass", signed_body(passing), "valid"},
      {"the shortest releases that fail the origin check",
       signed_body(filled_payload(shortest_release("x", R"(,"build":"1")"))), "Release URL origin mismatch: x"},
      {"an unsigned envelope with a control character in its payload", unsigned_control, "Manifest fetch failed: "},
      {"a size of digits", signed_body(digits), not_json},
      {"an envelope with a number member", with_first(signed_body(passing), R"("n":1,)"), "valid"},
      {"an envelope with an escape", escaped, "valid"},
      {"an envelope with a repeated member", with_first(signed_body(passing), R"("payload":"e30",)"), "valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both bounds keep every body within the last 1024 bytes below the limit, so each case tests
    // the largest size.
    ASSERT_LE(c.body.size(), manifest::kEnvelopeLimit);
    ASSERT_GT(c.body.size(), manifest::kEnvelopeLimit - 1024);
    const auto envelope = dir.path() / "envelope.json";
    std::ofstream(envelope, std::ios::binary) << c.body;
    // The peak is measured in a separate process so the test's own allocations do not count. The
    // program prints "grew N" on its first line and the outcome on the next.
    const auto ran = testing::run_program(
        OSTREL_PROGRAM_MANIFEST_PEAK, {envelope.string(), key.string(), std::string(kSite), std::to_string(kNow)}, {});
    ASSERT_EQ(ran.exit.code, 0) << ran.output.substr(0, 300);
    const auto line_end = ran.output.find('\n');
    ASSERT_TRUE(ran.output.starts_with("grew ") && line_end != std::string::npos) << ran.output.substr(0, 300);
    const std::string outcome = ran.output.substr(line_end + 1);
    // At most 300 bytes of outcome means any quoted text is only an excerpt of the near-limit
    // body.
    EXPECT_LE(outcome.size(), 300u) << outcome.substr(0, 300);
    if (c.outcome.ends_with(": ")) {
      EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome.substr(0, 300);
    } else {
      EXPECT_EQ(outcome, c.outcome + "\n");
    }
#ifdef OSTREL_SANITIZED
    // Shadow memory and the quarantine of freed blocks are no part of the
    // program's own cost: the bound holds for the plain build.
#else
    const long long grew = std::stoll(ran.output.substr(5, line_end - 5));
    // The growth must stay within four times the body; the failure note shows it in MiB and as a
    // ratio.
    EXPECT_LE(grew, 4 * static_cast<long long>(c.body.size()))
        << grew / (1 << 20) << " MiB, " << static_cast<double>(grew) / static_cast<double>(c.body.size()) << "x";
#endif
  }
}

// Presence is checked first, in the order id, name, sha256, url, version, build, where an empty or
// non-text value counts as missing. Formats come next: the id, then the sha256 as 64 lowercase hex
// digits, then the plain name, then the URL origin. Scheme, host and port must match kSite, and a
// relative URL is refused.
TEST(ManifestRelease, RefusesMissingAndMalformedMembersInOrder) {
  const struct {
    const char* what;
    std::function<void(Value&)> edit;
    std::string message;
  } cases[] = {
      {"not an object", [](Value& r) { r = "x"; }, "Release is missing id."},
      {"no id and no url",
       [](Value& r) {
         r.erase("id");
         r.erase("url");
       },
       "Release is missing id."},
      {"empty name", [](Value& r) { r["name"] = ""; }, "Release is missing name."},
      {"sha256 a number", [](Value& r) { r["sha256"] = 5; }, "Release is missing sha256."},
      {"no url", [](Value& r) { r.erase("url"); }, "Release is missing url."},
      {"empty version", [](Value& r) { r["version"] = ""; }, "Release is missing version."},
      {"no build", [](Value& r) { r.erase("build"); }, "Release is missing build."},
      {"presence before format",
       [](Value& r) {
         r["id"] = "X";
         r.erase("build");
       },
       "Release is missing build."},
      {"upper-case id", [](Value& r) { r["id"] = "0000000A-0000-4000-8000-000000000000"; }, "Bad release id."},
      {"short id", [](Value& r) { r["id"] = std::string(35, '-'); }, "Bad release id."},
      {"id before sha256",
       [](Value& r) {
         r["id"] = "g";
         r["sha256"] = "g";
       },
       "Bad release id."},
      {"upper-case sha256", [](Value& r) { r["sha256"] = std::string(64, 'A'); }, "Bad release sha256."},
      {"long sha256", [](Value& r) { r["sha256"] = std::string(65, 'a'); }, "Bad release sha256."},
      {"sha256 before name",
       [](Value& r) {
         r["sha256"] = "0";
         r["name"] = "a/b";
       },
       "Bad release sha256."},
      {"name with slash", [](Value& r) { r["name"] = "../x.zip"; }, "Release name must be a plain file name."},
      {"name before url",
       [](Value& r) {
         r["name"] = ".";
         r["url"] = "https://evil.example/x";
       },
       "Release name must be a plain file name."},
      {"other host", [](Value& r) { r["url"] = "https://evil.example/x.zip"; },
       "Release URL origin mismatch: https://evil.example/x.zip"},
      {"other scheme", [](Value& r) { r["url"] = "http://downloads.example/x.zip"; },
       "Release URL origin mismatch: http://downloads.example/x.zip"},
      {"other port", [](Value& r) { r["url"] = "https://downloads.example:8443/x.zip"; },
       "Release URL origin mismatch: https://downloads.example:8443/x.zip"},
      {"relative url", [](Value& r) { r["url"] = "/x.zip"; }, "Release URL origin mismatch: /x.zip"},
      // A message shows what it refuses, but never more than the start of it.
      {"long url", [](Value& r) { r["url"] = "https://evil.example/" + std::string(1000, 'a'); },
       "Release URL origin mismatch: https://evil.example/" + std::string(43, 'a') + "\xe2\x80\xa6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a passing release and breaks one or two members.
    Value release = testing::sample_release(kSite, 3);
    c.edit(release);
    auto result = read_release_value(release);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().kind, ErrorKind::Manifest);
  }
}

TEST(ManifestRelease, ReadsOptionalMembersWithTheirDefaults) {
  Value full = testing::sample_release(kSite, 7);
  // The host is compared without regard to case, and an explicit :443 matches kSite's default
  // port, yet the URL is kept exactly as written; unknown members such as "extra" are ignored.
  full["url"] = "https://DOWNLOADS.example:443/files/x.zip";
  full["id"] = std::string(36, '-');
  full["extra"] = {{"ignored", true}};
  auto r = read_release_value(full);
  ASSERT_TRUE(r) << r.error();
  // The fields in order are size, id, name, sha256, url, version, build, title, platform, arch,
  // card_id and channel.
  const manifest::Release expected{1007,
                                   std::string(36, '-'),
                                   "plugin-7.zip",
                                   std::string(64, 'a'),
                                   "https://DOWNLOADS.example:443/files/x.zip",
                                   "1.2.7",
                                   "b7",
                                   "Synth",
                                   "macos",
                                   "x86_64",
                                   "synth",
                                   "beta"};
  EXPECT_EQ(*r, expected);

  // A bad optional member never refuses the release. size must be a non-negative integer written
  // as one that fits in 64 bits, else it is empty. title takes a non-empty cardName, else a text
  // productName, even an empty one, else "Ostrel". A text channel is kept even when empty, else it
  // becomes "stable". platform, arch and cardId become empty when missing or not text.
  const struct {
    const char* what;
    std::function<void(Value&)> edit;
    std::function<void(const manifest::Release&)> check;
  } cases[] = {
      {"size 0", [](Value& r) { r["size"] = 0; }, [](const auto& r) { EXPECT_EQ(r.size, 0u); }},
      {"size max", [](Value& r) { r["size"] = parsed("18446744073709551615"); },
       [](const auto& r) { EXPECT_EQ(r.size, 18446744073709551615u); }},
      {"size -1", [](Value& r) { r["size"] = -1; }, [](const auto& r) { EXPECT_EQ(r.size, std::nullopt); }},
      {"size 12.5", [](Value& r) { r["size"] = 12.5; }, [](const auto& r) { EXPECT_EQ(r.size, std::nullopt); }},
      {"size 1.0", [](Value& r) { r["size"] = parsed("1.0"); }, [](const auto& r) { EXPECT_EQ(r.size, std::nullopt); }},
      {"size text", [](Value& r) { r["size"] = "5"; }, [](const auto& r) { EXPECT_EQ(r.size, std::nullopt); }},
      {"size too large", [](Value& r) { r["size"] = parsed("18446744073709551616"); },
       [](const auto& r) { EXPECT_EQ(r.size, std::nullopt); }},
      {"empty cardName falls back",
       [](Value& r) {
         r["cardName"] = "";
         r["productName"] = "Synth Pro";
       },
       [](const auto& r) { EXPECT_EQ(r.title, "Synth Pro"); }},
      {"cardName not a text",
       [](Value& r) {
         r["cardName"] = 3;
         r["productName"] = "P";
       },
       [](const auto& r) { EXPECT_EQ(r.title, "P"); }},
      {"empty productName alone",
       [](Value& r) {
         r.erase("cardName");
         r["productName"] = "";
       },
       [](const auto& r) { EXPECT_EQ(r.title, ""); }},
      {"no title", [](Value& r) { r.erase("cardName"); }, [](const auto& r) { EXPECT_EQ(r.title, "Ostrel"); }},
      {"productName not a text",
       [](Value& r) {
         r.erase("cardName");
         r["productName"] = 1;
       },
       [](const auto& r) { EXPECT_EQ(r.title, "Ostrel"); }},
      {"empty channel stays", [](Value& r) { r["channel"] = ""; }, [](const auto& r) { EXPECT_EQ(r.channel, ""); }},
      {"no channel", [](Value& r) { r.erase("channel"); }, [](const auto& r) { EXPECT_EQ(r.channel, "stable"); }},
      {"channel not a text", [](Value& r) { r["channel"] = nullptr; },
       [](const auto& r) { EXPECT_EQ(r.channel, "stable"); }},
      {"no platform, arch, cardId",
       [](Value& r) {
         r.erase("platform");
         r["arch"] = 64;
         r.erase("cardId");
       },
       [](const auto& r) {
         EXPECT_EQ(r.platform, "");
         EXPECT_EQ(r.arch, "");
         EXPECT_EQ(r.card_id, "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value release = testing::sample_release(kSite, 1);
    c.edit(release);
    auto read = read_release_value(release);
    ASSERT_TRUE(read) << read.error();
    c.check(*read);
  }
}

TEST(ManifestClock, ReadsUnixMilliseconds) {
  // The reference time is read just before now_ms, so now_ms may equal it but must not be earlier.
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::int64_t now = manifest::now_ms();
  EXPECT_GE(now, before);
  // Five seconds leaves room for a slow machine while still ruling out a clock in seconds or any
  // other unit.
  EXPECT_LT(now - before, 5'000);
}

}  // namespace
}  // namespace ostrel
