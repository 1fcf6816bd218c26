#include "downloads/partial.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

#include "downloads/stream.hpp"
#include "messages.hpp"
#include "platform/fsops.hpp"

namespace ostrel::downloads::partial {

PartialDownload& PartialDownload::operator=(PartialDownload&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

void PartialDownload::release() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

namespace {

std::atomic<std::uint64_t> counter{0};

Error download_error(std::string message) { return Error(ErrorKind::Download, {}, std::move(message)); }

}  // namespace

Result<PartialDownload> create(const std::filesystem::path& staging) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::uint64_t n = counter.fetch_add(1);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    char hex[17];
    const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint64_t>(ns), 16).ptr;
    const std::filesystem::path path = staging / ("ostrel-dl-" + std::to_string(::getpid()) + "-" +
                                                  std::string(hex, end) + "-" + std::to_string(n) + ".part");
    auto made = fsops::create_new(path, 0666);
    if (!made) {
      if (made.error().os_error != EEXIST) return std::unexpected(stream::failed(naming(made.error(), path)));
      continue;
    }
    fd::UniqueFd fd = std::move(*made);
    // Locked like a stage folder, so the sweep of leftovers skips it until
    // it is linked into the cache. A sweep that came first holds the lock or
    // has deleted the name: the next name is taken.
    auto locked = fsops::lock_now(fd.get(), path);
    if (locked && fsops::still_named(fd.get(), path)) return PartialDownload(path, std::move(fd));
    if (!locked && locked.error().os_error != EWOULDBLOCK) {
      // Made just now and exclusively, so nobody else's: it goes with the failure.
      (void)fsops::unlink(path);
      return std::unexpected(stream::failed(naming(locked.error(), path)));
    }
  }
  return std::unexpected(download_error("Could not create a unique temporary download file."));
}

Result<std::filesystem::path> retain(PartialDownload partial, const std::filesystem::path& target) {
  // Still open, and so still locked, until the cache holds it.
  if (auto linked = fsops::link(partial.path(), target); !linked) {
    if (linked.error().os_error == EEXIST) {
      return std::unexpected(download_error(
          "Download cache changed during download; discarding the new copy instead of returning an unverified file."));
    }
    const Error cause = naming(linked.error(), target);
    return std::unexpected(
        cause.relabel(ErrorKind::Download).with_message("Could not retain verified download: " + cause.message));
  }
  return target;  // dropping `partial` deletes the partial name
}

}  // namespace ostrel::downloads::partial
