#include "manifest.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <utility>

#include "codes.hpp"
#include "endpoints.hpp"
#include "http.hpp"
#include "messages.hpp"
#include "platform/base64.hpp"
#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "quote.hpp"
#include "release_name.hpp"

namespace ostrel::manifest {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kVerifyFailed = "Manifest signature verification failed with the pinned key.";

std::unexpected<Error> manifest_error(std::string message, std::string code = {}) {
  return fail(ErrorKind::Manifest, std::move(message), std::move(code));
}

// Why a base64url text (its trailing "=" already gone) does not decode.
std::string base64url_problem(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (size_t i = 0; i < text.size(); ++i) {
    if (kAlphabet.find(text[i]) == std::string_view::npos) {
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i) +
             ".";
    }
  }
  if (text.size() % 4 == 1) return "Invalid input length.";
  return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text.back())) + ", offset " +
         std::to_string(text.size() - 1) + ".";
}

Result<base64::Bytes> decode_field(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  auto bytes = base64::decode_url(text);
  if (!bytes) return manifest_error("Invalid base64url field: " + base64url_problem(text));
  return *std::move(bytes);
}

bool all_of(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

// A release's checks in their order, but the last, its origin's: what can
// be answered while the payload is read, before the website is known.
Result<void> check_release(const Release& release) {
  static constexpr std::pair<std::string_view, std::string Release::*> kRequired[] = {
      {"id", &Release::id},   {"name", &Release::name},       {"sha256", &Release::sha256},
      {"url", &Release::url}, {"version", &Release::version}, {"build", &Release::build}};
  for (const auto& [key, field] : kRequired) {
    if ((release.*field).empty()) return manifest_error("Release is missing " + std::string(key) + ".");
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  if (release.id.size() != 36 || !all_of(release.id, "0123456789abcdef-")) return manifest_error("Bad release id.");
  if (release.sha256.size() != 64 || !all_of(release.sha256, kHex)) return manifest_error("Bad release sha256.");
  if (!release_name::is_plain_file_name(release.name)) {
    return manifest_error("Release name must be a plain file name.");
  }
  return {};
}

constexpr std::array<std::string_view, 4> kPolicyFlags = {"verifyHash", "installAtSafeRestart", "atomicReplacement",
                                                          "rollbackRequired"};

// Checks the envelope's string members (none where a member is absent or no
// string) and the signature over the payload text.
Result<void> verify_signature(std::optional<std::string_view> algorithm, std::optional<std::string_view> payload,
                              std::optional<std::string_view> signature, std::string_view pinned_key_pem) {
  if (algorithm != "Ed25519") return manifest_error("Manifest algorithm is not Ed25519.");
  if (!payload || !signature || payload->empty() || signature->empty()) {
    return manifest_error("Manifest envelope is missing payload or signature.");
  }
  auto key = OSTREL_TRY(load_pinned_key(pinned_key_pem));

  auto signature_bytes = OSTREL_TRY(decode_field(*signature));
  ed25519::Signature sig;
  if (signature_bytes.size() != sig.size()) return manifest_error(std::string(kVerifyFailed));
  std::copy(signature_bytes.begin(), signature_bytes.end(), sig.begin());
  // The signature binds the text exactly as sent, padding included.
  if (!ed25519::verify_strict(key, sig, *payload)) return manifest_error(std::string(kVerifyFailed));
  return {};
}

// Decodes a verified payload field into `text` and reads it. `text` is
// empty, or holds the field itself: its bytes are then overwritten by the
// decoded ones, so the payload takes no memory of its own.
Result<Payload> read_field(std::string_view field, std::string& text) {
  while (field.ends_with('=')) field.remove_suffix(1);
  std::optional<std::size_t> length;
  if (text.empty()) {
    text.resize_and_overwrite(field.size(), [&](char* out, std::size_t) {
      length = base64::decode_url_into(field, out);
      return length.value_or(0);
    });
  } else {
    length = base64::decode_url_into(field, text.data());
  }
  if (!length) return manifest_error("Invalid base64url field: " + base64url_problem(field));
  text.resize(*length);
  return read_payload(text);
}

// An element of `releases` as short as one the reader keeps can be, with
// the comma after it: its url is checked only once the website is known, so
// a url of one character is kept too.
constexpr std::string_view kShortestRelease = R"({"id":"------------------------------------","name":"a","sha256":")"
                                              R"(0000000000000000000000000000000000000000000000000000000000000000",)"
                                              R"("url":"x","version":"1","build":"1"},)";

// One value as the reader met it; a list or an object is none of these.
struct Scalar {
  std::optional<std::string_view> text;
  bool is_true = false;
  std::optional<std::int64_t> integer;  // an integer within signed 64 bits
  std::optional<std::uint64_t> count;   // a non-negative integer within unsigned 64 bits
};

// The member names the rules read, each known only in its own place.
enum class Key : std::uint8_t {
  Other,
  SchemaVersion,
  Releases,
  IssuedAt,
  UpdatePolicy,
  Access,
  Device,
  Tester,
  Flag0,
  Flag1,
  Flag2,
  Flag3,
  Id,
  Name,
  Sha256,
  Url,
  Version,
  Build,
  Size,
  CardName,
  ProductName,
  Platform,
  Arch,
  CardId,
  Channel,
};

// Fills a Payload from the reader's events. Every member is taken as it
// comes and a later one of the same name overwrites it, as a tree's reading
// would. No rule answers here, so none can before the whole text is known
// to be JSON and the rules before the releases' have run; but each release
// is checked as it closes, and the first that fails ends the keeping of
// that list: a list of a million empty elements would otherwise cost a
// million release records for one refusal.
class PayloadReader final : public json::Events {
 public:
  PayloadReader(Payload& payload, std::size_t text_size) : payload_(payload), text_size_(text_size) {}

  bool null() override { return value({}); }
  bool boolean(bool v) override {
    Scalar s;
    s.is_true = v;
    return value(s);
  }
  bool number_integer(std::int64_t v) override {
    Scalar s;
    s.integer = v;
    if (v >= 0) s.count = static_cast<std::uint64_t>(v);
    return value(s);
  }
  bool number_unsigned(std::uint64_t v) override {
    Scalar s;
    constexpr auto kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (v <= kSignedMax) s.integer = static_cast<std::int64_t>(v);
    s.count = v;
    return value(s);
  }
  bool number_float(double, std::string_view) override { return value({}); }
  bool string(std::string_view v) override {
    Scalar s;
    s.text = v;
    return value(s);
  }
  bool start_object() override { return open(Opening::Object); }
  bool start_array() override { return open(Opening::List); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(std::string_view name) override {
    key_ = key_in(places_.back(), name);
    return true;
  }

 private:
  enum class Place : std::uint8_t { Payload, Releases, Policy, Access, Release, Elsewhere };
  enum class Opening : std::uint8_t { Nothing, List, Object };

  static Key key_in(Place place, std::string_view name) {
    static constexpr std::pair<std::string_view, Key> kPayload[] = {
        {"schemaVersion", Key::SchemaVersion}, {"releases", Key::Releases}, {"issuedAt", Key::IssuedAt},
        {"updatePolicy", Key::UpdatePolicy},   {"access", Key::Access},     {"device", Key::Device}};
    static constexpr std::pair<std::string_view, Key> kPolicy[] = {{kPolicyFlags[0], Key::Flag0},
                                                                   {kPolicyFlags[1], Key::Flag1},
                                                                   {kPolicyFlags[2], Key::Flag2},
                                                                   {kPolicyFlags[3], Key::Flag3}};
    static constexpr std::pair<std::string_view, Key> kAccess[] = {{"tester", Key::Tester}};
    static constexpr std::pair<std::string_view, Key> kRelease[] = {{"id", Key::Id},
                                                                    {"name", Key::Name},
                                                                    {"sha256", Key::Sha256},
                                                                    {"url", Key::Url},
                                                                    {"version", Key::Version},
                                                                    {"build", Key::Build},
                                                                    {"size", Key::Size},
                                                                    {"cardName", Key::CardName},
                                                                    {"productName", Key::ProductName},
                                                                    {"platform", Key::Platform},
                                                                    {"arch", Key::Arch},
                                                                    {"cardId", Key::CardId},
                                                                    {"channel", Key::Channel}};
    auto find = [&](const auto& names) {
      for (const auto& [text, key] : names) {
        if (text == name) return key;
      }
      return Key::Other;
    };
    switch (place) {
      case Place::Payload:
        return find(kPayload);
      case Place::Policy:
        return find(kPolicy);
      case Place::Access:
        return find(kAccess);
      case Place::Release:
        return find(kRelease);
      case Place::Releases:
      case Place::Elsewhere:
        break;
    }
    return Key::Other;
  }

  bool value(const Scalar& v) {
    take(v, Opening::Nothing);
    return true;
  }

  bool open(Opening opening) {
    places_.push_back(take({}, opening));
    return true;
  }

  bool close() {
    if (places_.back() == Place::Release) finish_release();
    places_.pop_back();
    return true;
  }

  // Takes the value of the current member or element; for a list or an
  // object that opens here, answers what its own members are.
  Place take(const Scalar& v, Opening opening) {
    if (places_.empty()) {
      payload_.object = opening == Opening::Object;
      return payload_.object ? Place::Payload : Place::Elsewhere;
    }
    switch (places_.back()) {
      case Place::Payload:
        return take_member(v, opening);
      case Place::Releases:
        if (payload_.release_error) break;
        payload_.releases.emplace_back();
        card_name_.reset();
        product_name_.reset();
        channel_named_ = false;
        if (opening == Opening::Object) return Place::Release;
        finish_release();
        break;
      case Place::Policy:
        if (key_ >= Key::Flag0 && key_ <= Key::Flag3) {
          payload_.policy[static_cast<std::size_t>(key_) - static_cast<std::size_t>(Key::Flag0)] = v.is_true;
        }
        break;
      case Place::Access:
        if (key_ == Key::Tester) payload_.tester = v.is_true;
        break;
      case Place::Release:
        take_release_member(v);
        break;
      case Place::Elsewhere:
        break;
    }
    return Place::Elsewhere;
  }

  Place take_member(const Scalar& v, Opening opening) {
    switch (key_) {
      case Key::SchemaVersion:
        payload_.schema_version = v.integer;
        break;
      case Key::IssuedAt:
        payload_.issued_at = v.integer;
        break;
      case Key::Device:
        payload_.device = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
        break;
      case Key::Releases:
        payload_.releases.clear();
        payload_.release_error.reset();
        payload_.releases_not_a_list = opening != Opening::List;
        if (opening != Opening::List) return Place::Elsewhere;
        // Room for as many releases as could pass in a text of this size, at
        // once: a list that grows copies itself and writes twice its memory,
        // while room never written takes none.
        payload_.releases.reserve(text_size_ / kShortestRelease.size());
        return Place::Releases;
      case Key::UpdatePolicy:
        payload_.policy = {};
        return opening == Opening::Object ? Place::Policy : Place::Elsewhere;
      case Key::Access:
        payload_.tester = false;
        return opening == Opening::Object ? Place::Access : Place::Elsewhere;
      default:
        break;
    }
    return Place::Elsewhere;
  }

  void take_release_member(const Scalar& v) {
    Release& r = payload_.releases.back();
    auto text = [&](std::string& field) {
      if (v.text)
        field = *v.text;
      else
        field.clear();
    };
    switch (key_) {
      case Key::Id:
        text(r.id);
        break;
      case Key::Name:
        text(r.name);
        break;
      case Key::Sha256:
        text(r.sha256);
        break;
      case Key::Url:
        text(r.url);
        break;
      case Key::Version:
        text(r.version);
        break;
      case Key::Build:
        text(r.build);
        break;
      case Key::Platform:
        text(r.platform);
        break;
      case Key::Arch:
        text(r.arch);
        break;
      case Key::CardId:
        text(r.card_id);
        break;
      case Key::Size:
        r.size = v.count;
        break;
      case Key::CardName:
        card_name_ = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
        break;
      case Key::ProductName:
        product_name_ = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
        break;
      case Key::Channel:
        text(r.channel);
        channel_named_ = v.text.has_value();
        break;
      default:
        break;
    }
  }

  void finish_release() {
    Release& r = payload_.releases.back();
    if (card_name_ && !card_name_->empty())
      r.title = std::move(*card_name_);
    else if (product_name_)
      r.title = std::move(*product_name_);
    else
      r.title = "Ostrel";
    if (!channel_named_) r.channel = "stable";
    if (auto checked = check_release(r); !checked) {
      payload_.release_error = std::move(checked.error());
      payload_.releases.pop_back();
    }
  }

  Payload& payload_;
  std::size_t text_size_;
  std::vector<Place> places_;  // the lists and objects being read, outermost first
  Key key_ = Key::Other;       // the current member of the innermost object
  // The release being read: its members that have defaults.
  std::optional<std::string> card_name_;
  std::optional<std::string> product_name_;
  bool channel_named_ = false;
};

// The envelope's members the signature check reads, each as its last
// occurrence in the top object has it: none when that is no string. A string
// written without escapes stays a view into the received text.
class EnvelopeReader final : public json::Events {
 public:
  explicit EnvelopeReader(std::string_view body) : body_(body) {}

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(std::int64_t) override { return other(); }
  bool number_unsigned(std::uint64_t) override { return other(); }
  bool number_float(double, std::string_view) override { return other(); }
  bool string(std::string_view v) override {
    if (depth_ == 1 && member_) {
      Member& m = *member_;
      const std::less_equal<const char*> before;  // ordered even where the pointers are of other objects
      if (before(body_.data(), v.data()) && before(v.data() + v.size(), body_.data() + body_.size())) {
        m.text = v;
      } else {
        m.own.assign(v);
        m.text = m.own;
      }
    }
    return true;
  }
  bool key(std::string_view name) override {
    if (depth_ != 1) return true;
    member_ = name == "algorithm"   ? &algorithm
              : name == "payload"   ? &payload
              : name == "signature" ? &signature
                                    : nullptr;
    return true;
  }
  bool start_object() override {
    other();
    ++depth_;
    return true;
  }
  bool start_array() override {
    other();
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }

  struct Member {
    std::optional<std::string_view> text;
    std::string own;  // the decoding of a text written with escapes
  };
  Member algorithm, payload, signature;

 private:
  bool other() {
    if (depth_ == 1 && member_) member_->text.reset();
    return true;
  }

  std::string_view body_;
  int depth_ = 0;
  Member* member_ = nullptr;  // the member of the top object being read
};

}  // namespace

std::string_view channel_text(Channel channel) {
  switch (channel) {
    case Channel::Stable:
      return "stable";
    case Channel::Alpha:
      return "alpha";
    case Channel::Beta:
      return "beta";
    case Channel::All:
      return "all";
  }
  return "all";
}

Result<VerifiedManifest> fetch_manifest(std::string_view website, std::string_view bearer_token,
                                        std::string_view pinned_key_pem, std::string_view source_check, Channel channel,
                                        std::optional<std::string_view> device_id) {
  if (source_check != "initial" && source_check != "removed") {
    return manifest_error("source_check must be initial or removed.");
  }
  while (website.ends_with('/')) website.remove_suffix(1);
  std::string address = std::string(website) + std::string(endpoints::kManifest) +
                        "?channel=" + std::string(channel_text(channel)) + "&sourceCheck=" + std::string(source_check);

  auto reply = http::get(address, bearer_token, 20s);
  if (!reply) return std::unexpected(reply.error().relabel(ErrorKind::Manifest));

  switch (reply->status()) {
    case 200:
      break;
    case 401:
      return manifest_error(std::string(messages::kSignInExpired), codes::kUnauthorized);
    case 403:
      return manifest_error("This account is not allowed to use the Manager right now.");
    default:
      return manifest_error("Manifest fetch failed (HTTP " + std::to_string(reply->status()) + ").");
  }
  auto body = OSTREL_TRY(std::move(*reply).read_limited(kEnvelopeLimit));
  auto payload = OSTREL_TRY(verify_envelope_text(std::move(body), pinned_key_pem));
  OSTREL_TRY(require_device(payload, device_id));
  return validate_payload(std::move(payload), website, now_ms());
}

Result<Payload> verify_envelope(const json::Value& envelope, std::string_view pinned_key_pem) {
  auto text_of = [&](std::string_view key) -> std::optional<std::string_view> {
    const json::Value* value = json::member(envelope, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get_ref<const std::string&>();
  };
  OSTREL_TRY(verify_signature(text_of("algorithm"), text_of("payload"), text_of("signature"), pinned_key_pem));
  std::string text;
  return read_field(*text_of("payload"), text);
}

Result<Payload> verify_envelope_text(std::string body, std::string_view pinned_key_pem) {
  // Read where it lies: a tree of an 8 MiB envelope costs several times
  // its size before its signature is even looked at.
  EnvelopeReader envelope(body);
  if (auto read = json::read_events(body, envelope); !read) {
    return manifest_error("Manifest fetch failed: " + read.error().message);
  }
  OSTREL_TRY(verify_signature(envelope.algorithm.text, envelope.payload.text, envelope.signature.text, pinned_key_pem));
  // The envelope is spent once its signature holds: the payload is decoded
  // over the text it was read from.
  std::string& own = envelope.payload.own;
  if (envelope.payload.text->data() != own.data()) return read_field(*envelope.payload.text, body);
  std::string().swap(body);
  return read_field(own, own);
}

Result<Payload> read_payload(std::string_view text) {
  Payload payload;
  PayloadReader reader(payload, text.size());
  if (auto read = json::read_events(text, reader); !read) {
    return manifest_error("Manifest payload is not valid JSON: " + read.error().message);
  }
  return payload;
}

Result<ed25519::PublicKey> load_pinned_key(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----\n";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----\n";
  constexpr size_t kBodyLength = 60;
  // SEQUENCE { SEQUENCE { OID 1.3.101.112 }, BIT STRING (32 bytes) }
  constexpr std::array<std::uint8_t, 12> kPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                    0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  auto unusable = [](std::string_view why) {
    return manifest_error("Pinned public key unparseable or not Ed25519: " + std::string(why));
  };

  if (!pem.starts_with(kBegin)) return unusable("no PUBLIC KEY begin line");
  if (!pem.ends_with(kEnd)) return unusable("no PUBLIC KEY end line");
  if (pem.size() != kBegin.size() + kBodyLength + 1 + kEnd.size() || pem[kBegin.size() + kBodyLength] != '\n') {
    return unusable("the key must be one base64 line of 60 characters");
  }
  auto der = base64::decode_std(pem.substr(kBegin.size(), kBodyLength));
  if (!der) return unusable("the key line is not base64");
  if (der->size() != kPrefix.size() + 32 || !std::equal(kPrefix.begin(), kPrefix.end(), der->begin())) {
    return unusable("not an Ed25519 SubjectPublicKeyInfo");
  }
  ed25519::PublicKey key;
  std::copy(der->begin() + kPrefix.size(), der->end(), key.begin());
  if (!OSTREL_TRY(ed25519::is_curve_point(key))) return unusable("the key is not a point on the curve");
  return key;
}

Result<void> require_device(const Payload& payload, std::optional<std::string_view> device_id) {
  if (!device_id) return {};
  if (payload.device != *device_id) {
    return manifest_error("This manifest was signed for a different sign-in. Sign in again.");
  }
  return {};
}

Result<VerifiedManifest> validate_payload(Payload payload, std::string_view website, std::int64_t now) {
  if (!payload.object || payload.schema_version != 1) return manifest_error("Unsupported manifest schemaVersion.");
  if (payload.releases_not_a_list) return manifest_error("Manifest releases is not a list.");

  if (!payload.issued_at) return manifest_error("Manifest issuedAt is missing or invalid.");
  const std::int64_t issued = *payload.issued_at;
  // Neither bound may wrap for clocks near the ends of the range: a bound
  // past the end admits every time on that side.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (now <= kMax - kFutureSkewMs && issued > now + kFutureSkewMs) {
    return manifest_error("Manifest issuedAt is in the future.");
  }
  if (now >= kMin + kMaxAgeMs && issued < now - kMaxAgeMs) return manifest_error("Manifest is more than a day old.");

  for (Release& release : payload.releases) release = OSTREL_TRY(read_release(std::move(release), website));
  // Every release kept came before the first that failed.
  if (payload.release_error) return std::unexpected(*std::move(payload.release_error));

  for (std::size_t i = 0; i < kPolicyFlags.size(); ++i) {
    if (!payload.policy[i]) {
      return manifest_error("Update policy forbids install: " + std::string(kPolicyFlags[i]) + " is not true.");
    }
  }
  return VerifiedManifest{.releases = std::move(payload.releases), .tester = payload.tester};
}

Result<Release> read_release(Release release, std::string_view website) {
  OSTREL_TRY(check_release(release));
  if (!http::same_origin(release.url, website)) {
    return manifest_error("Release URL origin mismatch: " + quote::head(release.url));
  }
  return release;
}

std::int64_t now_ms() { return clock::unix_ms(); }

}  // namespace ostrel::manifest
