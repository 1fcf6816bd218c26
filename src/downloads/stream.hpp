#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "error.hpp"
#include "http.hpp"

namespace ostrel::downloads::stream {

// Told (bytes received so far, expected size) after every chunk is written and hashed.
using DownloadProgress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

inline constexpr std::uint64_t kSizeLimit = 2147483648;  // 2 GiB
inline constexpr std::size_t kChunk = 262144;            // 256 KiB

inline std::string limit_message(std::uint64_t cap) {
  return "Download exceeds the " + std::to_string(cap) + " byte limit.";
}

// "Download failed: " and the cause's text, the system's errno and call kept.
Error failed(const Error& cause);

struct Written {
  std::string digest;  // SHA-256, lower-case hex
  std::uint64_t count = 0;
};

// Streams the body into the file, hashing as it goes, and flushes the file
// to the device at the end. Reads take at most 256 KiB; memory stays at two
// 1 MiB buffers whatever the size, one filling while the other is written.
// A failure to write or flush names `file`, the file `fd` is open on.
Result<Written> write_body(int fd, const std::filesystem::path& file, http::Reply& body,
                           std::optional<std::uint64_t> expected_size, const DownloadProgress& progress);

}  // namespace ostrel::downloads::stream
