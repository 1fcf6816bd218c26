#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>

#include "config.hpp"
#include "manifest.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "support/test_signer.hpp"

namespace ostrel {
namespace {

using json::Value;
using testing::TestSigner;

const std::string kVerifyFailed = "Manifest signature verification failed with the pinned key.";
const std::string kKeyPrefix = "Pinned public key unparseable or not Ed25519: ";

ed25519::PublicKey key_bytes(std::initializer_list<std::pair<int, std::uint8_t>> set) {
  ed25519::PublicKey k{};
  for (auto [i, b] : set) k[static_cast<size_t>(i)] = b;
  return k;
}

// y = 2^255 - 19 + add, little-endian, sign bit as given.
ed25519::PublicKey prime_plus(std::uint8_t add, bool sign) {
  ed25519::PublicKey k;
  k.fill(0xff);
  k[0] = static_cast<std::uint8_t>(0xed + add);
  k[31] = sign ? 0xff : 0x7f;
  return k;
}

// OpenSSL's verifier, which does not refuse small-order points: a vector it
// accepts is a real forgery against a lax verifier.
bool openssl_accepts(const ed25519::PublicKey& key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

TEST(PinnedKey, ReadsOnlyTheExactEd25519Form) {
  const TestSigner signer;
  const std::string good = signer.public_key_pem();
  ASSERT_EQ(good.size(), 113u);
  auto loaded = manifest::load_pinned_key(good);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, signer.public_key());

  auto replaced = [&](size_t at, std::string_view with) {
    std::string s = good;
    s.replace(at, with.size(), with);
    return s;
  };
  const std::string x448 = replaced(27 + 8, "K2Vx");  // OID 1.3.101.113
  const std::string begin = "no PUBLIC KEY begin line", end = "no PUBLIC KEY end line",
                    line = "the key must be one base64 line of 60 characters",
                    spki = "not an Ed25519 SubjectPublicKeyInfo", point = "the key is not a point on the curve";
  const struct {
    const char* what;
    std::string pem;
    std::string reason;
  } refused[] = {
      {"empty", "", begin},
      {"private key label", "-----BEGIN PRIVATE KEY-----\n" + good.substr(27), begin},
      {"carriage return", replaced(26, "\r"), begin},
      {"no final line feed", good.substr(0, 112), end},
      {"trailing text", good + "x", end},
      {"body split", good.substr(0, 57) + "\n" + good.substr(57), line},
      {"body not base64", replaced(30, "*"), "the key line is not base64"},
      {"X448 algorithm", x448, spki},
      {"y = 2 has no x", testing::public_key_pem(key_bytes({{0, 2}})), point},
      {"y = 7 has no x", testing::public_key_pem(key_bytes({{0, 7}})), point},
      {"x = 0 with sign bit", testing::public_key_pem(key_bytes({{0, 1}, {31, 0x80}})), point},
      {"y = -1 with sign bit", testing::public_key_pem(prime_plus(0xff, true)), point},
      {"y = p", testing::public_key_pem(prime_plus(0, false)), point},
      {"y = p + 1", testing::public_key_pem(prime_plus(1, false)), point},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto r = manifest::load_pinned_key(c.pem);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kKeyPrefix + c.reason);
    EXPECT_EQ(r.error().kind, ErrorKind::Manifest);
  }

  auto compiled = config::compiled();
  ASSERT_TRUE(compiled) << compiled.error();
  EXPECT_TRUE(manifest::load_pinned_key(compiled->public_key_pem)) << "the compiled-in key must load";

  // Points of small order are points: they load, and verification refuses them.
  const struct {
    const char* what;
    ed25519::PublicKey key;
  } points[] = {
      {"identity", testing::identity_point()},
      {"y = -1, order 2", prime_plus(0xff, false)},
      {"y = 0, order 4", key_bytes({})},
      {"y = 3", key_bytes({{0, 3}})},
      {"y = 3, other x", key_bytes({{0, 3}, {31, 0x80}})},
  };
  for (const auto& c : points) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(manifest::load_pinned_key(testing::public_key_pem(c.key)));
  }
}

TEST(ManifestEnvelope, VerifiesTheTextAsSentAndDecodesThePayload) {
  const TestSigner signer;
  const Value payload = {{"schemaVersion", 1}, {"device", "d1"}};
  auto verified = manifest::verify_envelope(signer.envelope(payload), signer.public_key_pem());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_TRUE(verified->object);
  EXPECT_EQ(verified->schema_version, 1);
  EXPECT_EQ(verified->device, "d1");

  // 16 bytes leave one over: the encoding needs "==".
  const std::string padded = base64::encode_url(R"({"issuedAt":100})") + "==";
  ASSERT_EQ(padded, "eyJpc3N1ZWRBdCI6MTAwfQ==");
  for (const auto& with_padding :
       {manifest::verify_envelope(testing::envelope_of(padded, signer.sign(padded)), signer.public_key_pem()),
        manifest::verify_envelope_text(*json::write(testing::envelope_of(padded, signer.sign(padded))),
                                       signer.public_key_pem())}) {
    ASSERT_TRUE(with_padding) << with_padding.error();
    EXPECT_EQ(with_padding->issued_at, 100);
  }

  // Any JSON value is handed on; the payload rules decide later.
  const std::string scalar = base64::encode_url("\"text\"");
  auto text = manifest::verify_envelope(testing::envelope_of(scalar, signer.sign(scalar)), signer.public_key_pem());
  ASSERT_TRUE(text) << text.error();
  EXPECT_FALSE(text->object);
}

TEST(ManifestEnvelope, RefusesEachFaultWithItsMessageInOrder) {
  const TestSigner signer;
  const TestSigner other(2);
  const std::string pem = signer.public_key_pem();
  const std::string field = base64::encode_url(R"({"schemaVersion":1})");
  const std::string good_sig = signer.sign(field);
  const Value good = testing::envelope_of(field, good_sig);
  const std::string not_a_point = testing::public_key_pem(key_bytes({{0, 2}}));
  auto with = [&](std::string_view key, Value v) {
    Value e = good;
    e[std::string(key)] = std::move(v);
    return e;
  };
  auto without = [&](std::string_view key) {
    Value e = good;
    e.erase(std::string(key));
    return e;
  };
  auto signed_text = [&](std::string_view text) { return testing::envelope_of(text, signer.sign(text)); };

  const struct {
    const char* what;
    Value envelope;
    std::string key;
    std::string message;  // a prefix for messages that carry a reader's text
  } cases[] = {
      {"not an object", Value::array(), pem, "Manifest algorithm is not Ed25519."},
      {"no algorithm", without("algorithm"), pem, "Manifest algorithm is not Ed25519."},
      {"lower case", with("algorithm", "ed25519"), pem, "Manifest algorithm is not Ed25519."},
      {"capitals", with("algorithm", "ED25519"), pem, "Manifest algorithm is not Ed25519."},
      {"number", with("algorithm", 1), pem, "Manifest algorithm is not Ed25519."},
      {"algorithm first", Value{{"algorithm", "RSA"}}, not_a_point, "Manifest algorithm is not Ed25519."},
      {"no payload", without("payload"), pem, "Manifest envelope is missing payload or signature."},
      {"empty payload", with("payload", ""), pem, "Manifest envelope is missing payload or signature."},
      {"signature a number", with("signature", 7), pem, "Manifest envelope is missing payload or signature."},
      {"empty signature", with("signature", ""), pem, "Manifest envelope is missing payload or signature."},
      {"members before key", without("signature"), not_a_point, "Manifest envelope is missing payload or signature."},
      // the key is read before the signature is decoded
      {"key not a point", with("signature", "!!"), not_a_point, kKeyPrefix},
      {"signature not base64url", with("signature", "ab+/"), pem, "Invalid base64url field: "},
      {"signature with inner =", with("signature", "ab=c"), pem, "Invalid base64url field: "},
      {"signature unused bits", with("signature", "QR"), pem, "Invalid base64url field: "},
      {"signature 63 bytes", with("signature", base64::encode_url(good_sig.substr(0, 63))), pem, kVerifyFailed},
      {"signature 65 bytes", with("signature", base64::encode_url(good_sig + "x")), pem, kVerifyFailed},
      {"another key", good, other.public_key_pem(), kVerifyFailed},
      {"tampered payload", with("payload", base64::encode_url(R"({"schemaVersion":2})")), pem, kVerifyFailed},
      {"padding added after signing", with("payload", field + "="), pem, kVerifyFailed},
      {"payload not base64url", signed_text("e30*"), pem, "Invalid base64url field: "},
      {"payload unused bits", signed_text("QR"), pem, "Invalid base64url field: "},
      {"payload not JSON", signed_text(base64::encode_url("{nope")), pem, "Manifest payload is not valid JSON: "},
      {"payload not UTF-8", signed_text(base64::encode_url("\"\xff\"")), pem, "Manifest payload is not valid JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The envelope as parsed and as received must be judged alike.
    for (auto r : {manifest::verify_envelope(c.envelope, c.key),
                   manifest::verify_envelope_text(*json::write(c.envelope), c.key)}) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error();
      if (c.message.ends_with(": ")) {
        EXPECT_GT(r.error().message.size(), c.message.size());
      }
      EXPECT_EQ(r.error().kind, ErrorKind::Manifest);
      EXPECT_EQ(r.error().code, "");
    }
  }
}

TEST(ManifestEnvelope, ReadsTheReceivedTextAsAnyJsonReaderWould) {
  const TestSigner signer;
  const std::string pem = signer.public_key_pem();
  const std::string field = base64::encode_url(R"({"schemaVersion":1})");
  const std::string sig = base64::encode_url(signer.sign(field));
  auto member = [](std::string_view key, std::string_view value) {
    return "\"" + std::string(key) + "\":\"" + std::string(value) + "\"";
  };
  const std::string algorithm = member("algorithm", "Ed25519"), payload = member("payload", field),
                    signature = member("signature", sig);
  // The payload with its first character written as an escape.
  const std::string escaped = member("payload", "\\u00" + std::to_string(static_cast<int>(field[0]) / 16) +
                                                    "0123456789abcdef"[field[0] % 16] + field.substr(1));

  const struct {
    const char* what;
    std::string body;
    std::string message;  // empty: verifies; else a prefix of the refusal
  } cases[] = {
      {"compact", "{" + algorithm + "," + payload + "," + signature + "}", ""},
      {"spaced", " \r\n{ " + signature + " ,\t" + payload + " , " + algorithm + " }\n ", ""},
      {"escaped payload", "{" + algorithm + "," + escaped + "," + signature + "}", ""},
      {"repeated key, last wins",
       "{" + algorithm + "," + member("payload", "e30") + "," + payload + "," + signature + "}", ""},
      {"other members", "{" + algorithm + "," + payload + "," + signature + R"(,"n":[1,{"a":null}],"t":"\u00e9"})", ""},
      {"last repeated key bad",
       "{" + algorithm + "," + payload + "," + member("payload", "e30") + "," + signature + "}", kVerifyFailed},
      {"not JSON", "{" + algorithm + "," + payload + "," + signature, "Manifest fetch failed: "},
      {"text after it", "{" + algorithm + "," + payload + "," + signature + "}x", "Manifest fetch failed: "},
      {"byte-order mark", "\xEF\xBB\xBF{" + algorithm + "," + payload + "," + signature + "}",
       "Manifest fetch failed: "},
      {"a list", "[" + algorithm + "]", "Manifest fetch failed: "},
      {"empty object", "{}", "Manifest algorithm is not Ed25519."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = manifest::verify_envelope_text(c.body, pem);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->object);
      EXPECT_EQ(r->schema_version, 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error();
      EXPECT_EQ(r.error().kind, ErrorKind::Manifest);
    }
  }
}

TEST(ManifestEnvelope, RefusesTheStrictVectors) {
  const TestSigner signer;
  const std::string padded = base64::encode_url("{\"a\":1}") + "==";
  ASSERT_TRUE(padded.ends_with("=="));

  const struct {
    const char* what;
    ed25519::PublicKey key;
    std::string message;
    std::string signature;
    bool lax_verifier_accepts;
  } cases[] = {
      // the identity key "signs" every message with R = [s]B, S = s
      {"identity key", testing::identity_point(), padded, testing::identity_key_signature(), true},
      // R the identity, S = H(R, A, M) a: the equation holds for the real key
      {"small-order R", signer.public_key(), padded, signer.sign_with_identity_r(padded), true},
      {"S + L", signer.public_key(), padded, testing::with_s_plus_l(signer.sign(padded)), false},
      {"signed without its padding", signer.public_key(), padded, signer.sign(padded.substr(0, padded.size() - 2)),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.signature.size(), 64u);
    EXPECT_EQ(openssl_accepts(c.key, c.signature, c.message), c.lax_verifier_accepts);
    auto r = manifest::verify_envelope(testing::envelope_of(c.message, c.signature), testing::public_key_pem(c.key));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kVerifyFailed);
  }
  // The honest signature over the same text passes, so each refusal above is the vector's doing.
  EXPECT_TRUE(manifest::verify_envelope(testing::envelope_of(padded, signer.sign(padded)), signer.public_key_pem()));
}

TEST(ManifestDevice, MatchesTheSignInsDevice) {
  const struct {
    const char* what;
    Value payload;
    std::optional<std::string_view> device;
    bool passes;
  } cases[] = {
      {"no id, no member", Value::object(), std::nullopt, true},
      {"no id, member a number", Value{{"device", 5}}, std::nullopt, true},
      {"no id, not an object", Value::array(), std::nullopt, true},
      {"same", Value{{"device", "d1"}}, "d1", true},
      {"case differs", Value{{"device", "D1"}}, "d1", false},
      {"missing", Value::object(), "d1", false},
      {"not a text", Value{{"device", 1}}, "1", false},
      {"prefix", Value{{"device", "d1"}}, "d10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = manifest::require_device(*manifest::read_payload(*json::write(c.payload)), c.device);
    EXPECT_EQ(r.has_value(), c.passes);
    if (!r) {
      EXPECT_EQ(r.error().message, "This manifest was signed for a different sign-in. Sign in again.");
      EXPECT_EQ(r.error().kind, ErrorKind::Manifest);
    }
  }
}

}  // namespace
}  // namespace ostrel
