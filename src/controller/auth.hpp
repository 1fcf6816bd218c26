#pragma once

#include <cstdint>
#include <optional>

namespace ostrel::controller::auth {

// When a sign-in issued `now_ms` for `lifetime_s` seconds stops counting as
// valid: a tenth of the lifetime early, at most a minute, saturating at the
// ends of the range. None without a lifetime: it never expires.
std::optional<std::int64_t> expiry_after(std::int64_t now_ms, std::optional<std::uint64_t> lifetime_s);

// How long the device-code sign-in polls for a code that lives `lifetime_s`.
std::uint64_t device_poll_budget_s(std::uint64_t lifetime_s);

}  // namespace ostrel::controller::auth
