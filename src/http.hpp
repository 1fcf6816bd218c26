#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "platform/json_fwd.hpp"
#include "platform/url.hpp"

namespace ostrel::http {

struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

// How long one exchange may take. Without `idle`, `overall` covers the
// whole exchange; with it, `overall` covers connecting and the headers, and
// the body ends only when no byte arrived for `idle`.
struct Timing {
  std::chrono::milliseconds overall;
  std::optional<std::chrono::milliseconds> idle;
};

struct Transfer;

// A response whose status is not a redirect, with its body still unread.
class Reply {
 public:
  explicit Reply(std::unique_ptr<Transfer> transfer);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  ~Reply();

  std::uint16_t status() const;
  // The Content-Length the server announced, when it announced one.
  std::optional<std::uint64_t> content_length() const;

  // The whole body, at most `limit` bytes; one byte more is a failure.
  Result<std::string> read_limited(std::uint64_t limit) &&;

  // Streams the body: the next bytes into `buffer` (at most `capacity`),
  // 0 at the end of the body.
  Result<std::size_t> read_some(char* buffer, std::size_t capacity);

 private:
  std::unique_ptr<Transfer> transfer_;
};

std::optional<Origin> origin_of(std::string_view address);
bool same_origin(std::string_view first, std::string_view second);

Result<Reply> get(std::string_view address, std::optional<std::string_view> bearer_token, Timing timing);
inline Result<Reply> get(std::string_view address, std::optional<std::string_view> bearer_token,
                         std::chrono::milliseconds timeout) {
  return get(address, bearer_token, Timing{timeout, std::nullopt});
}

Result<std::uint16_t> post_bearer(std::string_view origin, std::string_view path, std::string_view bearer_token);

Result<std::pair<std::uint16_t, json::Value>> post_json_within(std::string_view origin, std::string_view path,
                                                               const json::Value& body,
                                                               std::chrono::milliseconds timeout);

inline constexpr std::uint64_t kJsonReplyLimit = 1024 * 1024;

// The PEM roots every server certificate is checked against. The program
// links the compiled-in public web roots; nothing else is trusted.
std::string trusted_roots_pem();

}  // namespace ostrel::http
