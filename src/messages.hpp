#pragma once

#include <string_view>

// User-facing texts that more than one module shows.
namespace ostrel::messages {

// A stored sign-in past its expiry, found before any request.
inline constexpr std::string_view kSessionExpired = "Your sign-in expired. Sign in again.";

inline constexpr std::string_view kSignInExpired = "Your sign-in expired or was revoked. Sign in again.";

// Prefix of a download's failure, the cause after it.
inline constexpr std::string_view kDownloadFailed = "Download failed: ";

// Reasons an archive is blocked, after "Archive blocked: ".
inline constexpr std::string_view kTooManyEntries = "too many entries.";
inline constexpr std::string_view kDeclaredSizeOverCap = "declared size exceeds the safety cap.";

}  // namespace ostrel::messages
