#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "downloads/stream.hpp"
#include "error.hpp"
#include "http.hpp"

namespace ostrel::downloads {

// Connecting and the headers get this long, and the body ends only after
// this long without a byte: a large file on a slow line still arrives.
inline constexpr std::chrono::seconds kTimeOut{60};

// Fetches one release file from the website with the bearer token and
// returns the path of a file in the staging folder whose size and SHA-256
// are exactly the expected ones. Nothing unverified is ever returned, and
// the token goes nowhere but the website's own origin.
Result<std::filesystem::path> download_verified(std::string_view url, std::string_view bearer_token,
                                                std::string_view expected_sha256,
                                                std::optional<std::uint64_t> expected_size,
                                                const std::filesystem::path& staging, std::string_view website_origin,
                                                const downloads::stream::DownloadProgress& progress);

// The same with other times than `kTimeOut`.
Result<std::filesystem::path> download_verified(std::string_view url, std::string_view bearer_token,
                                                std::string_view expected_sha256,
                                                std::optional<std::uint64_t> expected_size,
                                                const std::filesystem::path& staging, std::string_view website_origin,
                                                const downloads::stream::DownloadProgress& progress,
                                                http::Timing timing);

}  // namespace ostrel::downloads
