#pragma once

#include <string_view>

// User-facing texts that more than one module shows.
namespace ostrel::messages {

inline constexpr std::string_view kSignInExpired = "Your sign-in expired or was revoked. Sign in again.";

}  // namespace ostrel::messages
