#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

// A URL parser that follows the WHATWG URL Standard, serialising byte for byte
// as browsers do, and the application/x-www-form-urlencoded format.
namespace ostrel::url {

struct Url {
  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded as serialised
  std::string password;
  bool password_present = false;  // a ':' set off a password in the userinfo, even an empty one
  // Serialised host: domains lower-cased (non-ASCII through UTS 46), IPv4
  // normalised, IPv6 compressed in brackets; empty for e.g. "file:///".
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;       // none when absent or the scheme's default
  std::vector<std::string> path_segments;  // unless the path is opaque
  std::optional<std::string> opaque_path;  // for URLs such as "mailto:x"
  std::optional<std::string> query;        // without '?'
  std::optional<std::string> fragment;     // without '#'

  bool has_credentials() const;  // username or password not empty
  std::string path() const;      // "/a/b", or the opaque path
  std::string href() const;      // the full serialisation
};

// Parses `input` against an optional base; none when the text is not a URL.
// Bytes that are not UTF-8 are read as U+FFFD.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The origins the program talks to: https, or plain http on a loopback
// address (test servers), without credentials.
Result<Url> require_secure_origin(std::string_view address);

// "Origin {address} is not acceptable." (kind Transport).
Error not_acceptable(std::string_view address);

// "a=b+c&d=%26" from pairs of UTF-8 texts.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// The pairs of a query: empty pieces skipped, '+' as space, percent escapes
// decoded, bytes that are not UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query);

}  // namespace ostrel::url
