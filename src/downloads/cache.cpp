/*
 * Checks and trims the folder of verified downloads. is_valid reads a file in chunks and hashes
 * it, stopping once it grows past the expected size or the stream ceiling. It then compares the
 * length and the hex digest. prune lists the folder's ".bin" files and orders them oldest first by
 * modification time. It deletes from the front until kKeep remain, passing over `keep` and any
 * file in use.
 */
#include "downloads/cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "downloads/stream.hpp"
#include "in_use.hpp"
#include "platform/fd.hpp"
#include "platform/listing.hpp"
#include "platform/sha256.hpp"

namespace ostrel::downloads::cache {

namespace {

Error check_error(int err, const char* call, const std::filesystem::path& path) {
  const Error cause = naming(Error::os(err, call), path);
  return cause.relabel(ErrorKind::Download).with_message("Could not check verified download cache: " + cause.message);
}

}  // namespace

Result<bool> is_valid(const std::filesystem::path& path, std::string_view digest, std::optional<std::uint64_t> size) {
  // Without blocking: something other than a file at the name must not hang the download.
  fd::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (!fd) {
    // A missing file simply means nothing is cached; any other open failure is an error.
    if (errno == ENOENT) return false;
    return std::unexpected(check_error(errno, "open", path));
  }
  // `cap` is the expected size when it is below kSizeLimit. An expected size of 10 bytes stops a
  // large file at its first read past 10.
  const std::uint64_t cap = size ? std::min(*size, stream::kSizeLimit) : stream::kSizeLimit;
  const auto buffer = std::make_unique_for_overwrite<char[]>(stream::kChunk);
  auto hasher = OSTREL_TRY(sha256::Hasher::start());
  std::uint64_t count = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.get(), stream::kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(check_error(errno, "read", path));
    }
    if (n == 0) break;
    count += static_cast<std::uint64_t>(n);
    if (count > cap) return false;
    hasher.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
  }
  // A file shorter than the expected size fails here even though `cap` was never passed.
  if (size && count != *size) return false;
  return sha256::hex(hasher.finish()) == digest;
}

void prune(const std::filesystem::path& staging, const std::filesystem::path& keep) {
  namespace fs = std::filesystem;
  struct Cached {
    fs::file_time_type modified;
    fs::path path;
  };
  std::vector<Cached> cached;
  const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Pruning is best effort: any listing failure returns quietly.
  if (fd < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    ::close(fd);
    return;
  }
  listing::Entries entries(dir.get());
  while (const dirent* entry = entries.next()) {
    const fs::path path = staging / entry->d_name;
    // Only ".bin" names count, so ".part" files and other entries are never touched.
    if (path.filename().extension() != ".bin") continue;
    std::error_code time_ec;
    auto modified = fs::last_write_time(path, time_ec);
    // A file whose time cannot be read is given the epoch, so it sorts first and is pruned first.
    if (time_ec) modified = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{});
    cached.push_back({modified, path});
  }
  std::size_t remaining = cached.size();
  if (remaining <= kKeep) return;
  // Ties on time are broken by path, so the deletion order does not depend on listing order.
  std::sort(cached.begin(), cached.end(), [](const Cached& a, const Cached& b) {
    if (a.modified != b.modified) return a.modified < b.modified;
    return a.path < b.path;
  });
  for (const auto& file : cached) {
    if (remaining <= kKeep) break;
    // Skipped files still count as remaining. With ten files of which nine are in use, one is
    // deleted and nine stay.
    if (file.path == keep || in_use::in_use_reason(file.path)) continue;
    // A file already gone counts as removed.
    if (::unlink(file.path.c_str()) == 0 || errno == ENOENT) --remaining;
  }
}

}  // namespace ostrel::downloads::cache
