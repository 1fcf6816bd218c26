#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "loopback_flow.hpp"
#include "platform/json_fwd.hpp"
#include "tokens.hpp"

// The device authorization grant, for a website without the loopback sign-in.
namespace ostrel::device_flow {

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 600;  // seconds
  std::uint64_t interval = 5;      // seconds, never below 5
};

Result<DeviceCode> request_device_code(std::string_view origin, std::string_view client_id, std::string_view scope);

// The checked verification page, as serialised: what was checked is what is opened.
Result<std::string> verification_target(std::string_view address, std::string_view origin);

Result<tokens::Issued> poll_for_token(std::string_view origin, std::string_view client_id, std::string_view device_code,
                                      std::uint64_t interval_seconds, std::chrono::milliseconds budget,
                                      const loopback_flow::CancellableWait& wait,
                                      const loopback_flow::MonotonicClock& clock = loopback_flow::steady_now);

// A refused redirect becomes a sign-in failure; other failures pass unchanged.
Result<std::pair<std::uint16_t, json::Value>> post_device_json(std::string_view origin, std::string_view path,
                                                               const json::Value& body);

std::string error_description_or(const json::Value& body, std::string_view fallback);

}  // namespace ostrel::device_flow
