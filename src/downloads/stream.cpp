#include "downloads/stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/fd.hpp"
#include "platform/sha256.hpp"

namespace ostrel::downloads::stream {

namespace {

Error download_error(std::string message) { return Error(ErrorKind::Download, {}, std::move(message)); }

// Empty on success, else the failure text.
std::string write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (n == 0) return "failed to write whole buffer";
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<Written> write_body(int fd, http::Reply& body, std::optional<std::uint64_t> expected_size,
                           const DownloadProgress& progress) {
  const std::uint64_t cap = expected_size && *expected_size < kSizeLimit ? *expected_size : kSizeLimit;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  sha256::Hasher hasher;
  std::uint64_t count = 0;
  for (;;) {
    auto n = body.read_some(buffer.get(), kChunk);
    if (!n) return std::unexpected(download_error("Download failed: " + n.error().message));
    if (*n == 0) break;
    count += *n;
    if (count > cap) return std::unexpected(download_error(limit_message(cap)));
    if (auto failure = write_all(fd, buffer.get(), *n); !failure.empty()) {
      return std::unexpected(download_error("Download failed: " + failure));
    }
    hasher.update(std::string_view(buffer.get(), *n));
    if (progress) progress(count, expected_size);
  }
  int flushed;
  do {
    flushed = ::fsync(fd);
  } while (flushed != 0 && errno == EINTR);
  if (flushed != 0) return std::unexpected(download_error("Download failed: " + os_error_text(errno)));
  return Written{sha256::hex(hasher.finish()), count};
}

}  // namespace ostrel::downloads::stream
