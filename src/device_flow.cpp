/*
 * Runs the device authorization grant. request_device_code posts the client id and scope and fills
 * DeviceCode, with defaults for missing fields. verification_target accepts only a page on the
 * configured origin at path "/" whose fragment names the device page. poll_for_token posts the
 * device code until tokens arrive, a final error comes back, the budget runs out or the wait
 * reports cancellation. Every post goes through post_device_json.
 */
#include "device_flow.hpp"

#include <algorithm>
#include <limits>

#include "codes.hpp"
#include "endpoints.hpp"
#include "http.hpp"
#include "platform/json.hpp"
#include "platform/url.hpp"

namespace ostrel::device_flow {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMinInterval = 5;
constexpr std::uint64_t kDefaultLifetime = 600;

// Gives none when the member is missing or json::unsigned_integer rejects it.
std::optional<std::uint64_t> non_negative(const json::Value& body, std::string_view key) {
  const json::Value* value = json::member(body, key);
  return value ? json::unsigned_integer(*value) : std::nullopt;
}

// A fractional number of seconds as a wait, saturating instead of overflowing.
std::chrono::milliseconds as_wait(double seconds) {
  // Huge waits saturate: 1e300 seconds gives the largest count of milliseconds.
  const double ms = seconds * 1000.0;
  constexpr auto kMax = std::numeric_limits<std::chrono::milliseconds::rep>::max();
  if (ms >= static_cast<double>(kMax)) return std::chrono::milliseconds(kMax);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

}  // namespace

Result<std::pair<std::uint16_t, json::Value>> post_device_json(std::string_view origin, std::string_view path,
                                                               const json::Value& body) {
  // Each request is limited to 20 seconds.
  auto reply = http::post_json_within(origin, path, body, 20s);
  if (!reply && reply.error().kind == ErrorKind::Redirect) {
    return fail(ErrorKind::SignIn, reply.error().message, codes::kRedirectRefused);
  }
  return reply;
}

std::string error_description_or(const json::Value& body, std::string_view fallback) {
  auto description = json::text_member(body, "error_description");
  return description && !description->empty() ? *description : std::string(fallback);
}

Result<DeviceCode> request_device_code(std::string_view origin, std::string_view client_id, std::string_view scope) {
  const json::Value body = {{"client_id", client_id}, {"scope", scope}};
  auto reply = OSTREL_TRY(post_device_json(origin, endpoints::kDeviceCode, body));
  const auto& [status, answer] = reply;
  auto device_code = json::text_member(answer, "device_code");
  // A failure carries the server's "error" as its code, or else the HTTP status: a 400 with no
  // error member gives "400".
  if (status != 200 || !device_code || device_code->empty()) {
    auto error = json::text_member(answer, "error");
    return fail(ErrorKind::SignIn, error_description_or(answer, "Device code request failed"),
                error && !error->empty() ? *error : std::to_string(status));
  }
  DeviceCode code;
  code.device_code = std::move(*device_code);
  code.user_code = json::text_member(answer, "user_code").value_or("");
  code.verification_uri = json::text_member(answer, "verification_uri").value_or("");
  code.verification_uri_complete = json::text_member(answer, "verification_uri_complete").value_or("");
  code.expires_in = non_negative(answer, "expires_in").value_or(kDefaultLifetime);
  // The interval is raised to at least 5 seconds, so 2 becomes 5 and 10 stays 10. A missing
  // expires_in means 600.
  code.interval = std::max(non_negative(answer, "interval").value_or(kMinInterval), kMinInterval);
  return code;
}

Result<std::string> verification_target(std::string_view address, std::string_view origin) {
  const auto unexpected_page = [] {
    return fail(ErrorKind::SignIn, "Refusing to open an unexpected verification page.", codes::kInvalidUri);
  };
  const auto parsed = url::parse(address);
  if (!parsed) return unexpected_page();
  // An address carrying a user name or password is refused even on the right origin.
  if (!http::same_origin(address, origin) || !parsed->username.empty() || parsed->password_present) {
    return fail(ErrorKind::SignIn, "Refusing to open a verification page outside the configured website.",
                codes::kInvalidUri);
  }
  const std::string_view fragment = parsed->fragment ? std::string_view(*parsed->fragment) : std::string_view();
  // Only "account/device", alone or followed by a query, passes; "account/devices" is refused.
  const bool device_page = fragment == "account/device" || fragment.starts_with("account/device?");
  if (parsed->path() != "/" || !parsed->fragment || !device_page) return unexpected_page();
  // Open the serialised form of what was checked, never the raw text, so the
  // browser cannot read the address differently.
  return parsed->href();
}

Result<tokens::Issued> poll_for_token(std::string_view origin, std::string_view client_id, std::string_view device_code,
                                      std::uint64_t interval_seconds, std::chrono::milliseconds budget,
                                      const loopback_flow::CancellableWait& wait,
                                      const loopback_flow::MonotonicClock& clock) {
  // The budget runs on the injected clock from this start, so time spent in requests counts. A
  // wait of zero serves as a cancellation check, where false means cancelled.
  const auto start = clock();
  if (!wait(0ms)) return std::unexpected(loopback_flow::cancelled());
  double interval = static_cast<double>(interval_seconds);
  const json::Value body = {
      {"client_id", client_id},
      {"device_code", device_code},
      {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
  };
  for (;;) {
    if (clock() - start > budget) {
      return fail(ErrorKind::SignIn, "Device code expired. Request a fresh code.", codes::kExpiredToken);
    }
    // A transport failure ends polling at once instead of retrying.
    auto reply = OSTREL_TRY(post_device_json(origin, endpoints::kToken, body));
    if (!wait(0ms)) return std::unexpected(loopback_flow::cancelled());
    const json::Value& answer = reply.second;
    // The HTTP status is not checked: any reply from which tokens::Issued reads tokens ends the
    // poll.
    if (auto issued = tokens::Issued::from_response(answer)) return *issued;

    auto error = json::text_member(answer, "error");
    const std::string text = error && !error->empty() ? *error : "";
    if (text == codes::kSlowDown) {
      // Each slow_down adds 5 seconds for the rest of the poll: 5 becomes 10, then 15.
      interval += 5.0;
    } else if (text == codes::kAuthorizationPending) {
      // keep polling
    } else if (text == codes::kAccessDenied || text == codes::kExpiredToken) {
      return fail(ErrorKind::SignIn, error_description_or(answer, text), text);
    } else {
      // Any other code fails, and a reply with no code gets codes::kInvalidGrant.
      return fail(ErrorKind::SignIn, error_description_or(answer, "Authorization failed"),
                  text.empty() ? std::string(codes::kInvalidGrant) : text);
    }
    if (!wait(as_wait(interval))) return std::unexpected(loopback_flow::cancelled());
    // The zero wait after the interval checks again for cancellation before the next expiry check
    // and post.
    if (!wait(0ms)) return std::unexpected(loopback_flow::cancelled());
  }
}

}  // namespace ostrel::device_flow
