#pragma once

// Every error code the program emits or branches on, in one place: the
// controller and the window tell failures apart by these, never by message.
// Codes a website sends back (the token endpoint's "error" member) are passed
// on as they came; those listed here are the ones the program itself looks at.

namespace ostrel::codes {

// Local state.
inline constexpr const char* kMutationBusy = "mutation_busy";
inline constexpr const char* kManagerUpdateIndeterminate = "manager_update_indeterminate";
// A keyring entry name the keyring cannot take (not UTF-8, or holding a NUL).
inline constexpr const char* kKeyringUnaddressable = "keyring_unaddressable";

// Sign-in, set by the program.
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kInvalidUri = "invalid_uri";
inline constexpr const char* kListenFailed = "listen_failed";
inline constexpr const char* kNoRandomness = "no_randomness";
inline constexpr const char* kRedirectRefused = "redirect_refused";
inline constexpr const char* kUnsupported = "unsupported";
inline constexpr const char* kFailed = "failed";

// Sign-in, as the token endpoint names them (RFC 6749 and 8628, and the
// website's password endpoint); also set by the program where it decides the same.
inline constexpr const char* kExpiredToken = "expired_token";
inline constexpr const char* kInvalidGrant = "invalid_grant";
inline constexpr const char* kAccessDenied = "access_denied";
inline constexpr const char* kSlowDown = "slow_down";
inline constexpr const char* kAuthorizationPending = "authorization_pending";
inline constexpr const char* kMfaRequired = "mfa_required";
inline constexpr const char* kRateLimited = "rate_limited";
inline constexpr const char* kInvalidCredentials = "invalid_credentials";
// What a token endpoint's reply that is not JSON reads as.
inline constexpr const char* kHttpError = "http_error";

// The website refused the sign-in token (HTTP 401).
inline constexpr const char* kUnauthorized = "unauthorized";

}  // namespace ostrel::codes
