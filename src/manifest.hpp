#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/ed25519.hpp"
#include "platform/json_fwd.hpp"

namespace ostrel::manifest {

// One downloadable file of the manifest.
struct Release {
  std::optional<std::uint64_t> size;
  std::string id;
  std::string name;    // staged under this file name
  std::string sha256;  // 64 lower-case hex digits
  std::string url;     // on the website's origin
  std::string version;
  std::string build;
  std::string title;
  std::string platform;
  std::string arch;
  std::string card_id;  // groups releases into one product
  std::string channel;

  bool operator==(const Release&) const = default;
};

// A payload as one pass over its text found it, with no tree: the members
// the rules look at, a repeated member counting with its last value.
struct Payload {
  bool object = false;                         // the text is a JSON object
  std::optional<std::int64_t> schema_version;  // when an integer
  bool releases_not_a_list = false;
  // The elements of `releases` in order, as written, checked but for their
  // origin: a member that is missing or no text reads as empty text, an
  // element that is no object as a release without members; title and
  // channel have their defaults.
  std::vector<Release> releases;
  // Why the first element that failed those checks did; neither it nor any
  // element after it is kept, so a list the validation refuses costs no
  // more than the releases before it.
  std::optional<Error> release_error;
  std::optional<std::int64_t> issued_at;  // when an integer
  // verifyHash, installAtSafeRestart, atomicReplacement, rollbackRequired:
  // each when it is the value true.
  std::array<bool, 4> policy{};
  bool tester = false;
  std::optional<std::string> device;  // when a text
};

struct VerifiedManifest {
  std::vector<Release> releases;  // in the order the website sent them
  bool tester = false;
};

// Which releases the website lists.
enum class Channel : std::uint8_t { Stable = 0, Alpha = 1, Beta = 2, All = 3 };
std::string_view channel_text(Channel channel);

inline constexpr std::uint64_t kEnvelopeLimit = 8 * 1024 * 1024;
inline constexpr std::int64_t kFutureSkewMs = 300'000;
inline constexpr std::int64_t kMaxAgeMs = 86'400'000;

// Fetches, verifies and validates the account's release manifest.
Result<VerifiedManifest> fetch_manifest(std::string_view website, std::string_view bearer_token,
                                        std::string_view pinned_key_pem, std::string_view source_check, Channel channel,
                                        std::optional<std::string_view> device_id);

// The payload of a correctly signed envelope, decoded and read.
Result<Payload> verify_envelope(const json::Value& envelope, std::string_view pinned_key_pem);

// The same for the envelope as received, read where it lies with no tree;
// a payload member written without escapes is decoded into the same bytes.
Result<Payload> verify_envelope_text(std::string body, std::string_view pinned_key_pem);

// Reads a decoded payload's text in one pass; fails only for text that is not JSON.
Result<Payload> read_payload(std::string_view text);

// The pinned key: exactly one PEM public-key block of 113 characters
// holding an Ed25519 SubjectPublicKeyInfo whose key is a curve point.
Result<ed25519::PublicKey> load_pinned_key(std::string_view pem);

Result<void> require_device(const Payload& payload, std::optional<std::string_view> device_id);

// `website` has no trailing "/"; `now` is Unix time in milliseconds.
Result<VerifiedManifest> validate_payload(Payload payload, std::string_view website, std::int64_t now);
// A release as the payload was read with it, checked.
Result<Release> read_release(Release release, std::string_view website);

// Wall-clock Unix time in milliseconds, 0 before 1970.
std::int64_t now_ms();

}  // namespace ostrel::manifest
