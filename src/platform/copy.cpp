#include "platform/copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/fd.hpp"
#include "platform/flush_pool.hpp"
#include "platform/fsops.hpp"

namespace ostrel::copy {
namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

using Copied = std::expected<void, CopyStop>;

// A failed call, its text naming the file or folder it acted on: a copy
// touches many, and the system's text alone says nothing of which.
std::unexpected<CopyStop> stop(const Error& error, const std::filesystem::path& path) {
  return std::unexpected(CopyStop{naming(error, path), CopyStop::Refused::No, {}});
}
std::unexpected<CopyStop> stop(int err, const char* call, const std::filesystem::path& path) {
  return stop(Error::os(err, call), path);
}
std::unexpected<CopyStop> refuse(CopyStop::Refused what, const std::filesystem::path& path) {
  const char* kind = what == CopyStop::Refused::Link ? "link " : "special file ";
  return std::unexpected(CopyStop{Error::local("refusing to copy " + std::string(kind) + path.string()), what, path});
}

// Copies from both offsets to the end: inside the kernel where the file
// systems can, else through a buffer from where the kernel stopped.
Copied copy_content(int in, int out, std::uint64_t size_hint, const std::filesystem::path& source,
                    const std::filesystem::path& destination) {
  const std::size_t ask = static_cast<std::size_t>(std::max<std::uint64_t>(size_hint, kCopyChunk));
  for (;;) {
    auto copied = fsops::copy_range(in, out, ask, destination);
    if (copied && *copied == 0) return {};
    if (copied || copied.error().os_error == EINTR) continue;
    const int err = copied.error().os_error;
    if (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP) break;
    return stop(copied.error(), destination);
  }
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  for (;;) {
    const ssize_t got = ::read(in, buffer.get(), kCopyChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return stop(errno, "read", source);
    }
    if (got == 0) return {};
    auto written = fsops::write_all(out, std::string_view(buffer.get(), static_cast<std::size_t>(got)), destination);
    if (!written) return stop(written.error(), destination);
  }
}

Copied copy_one_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const CopyRules& rules, flush_pool::Batch& flusher) {
  // Not following a link that replaced the file since it was looked at; not
  // waiting on a FIFO, which no bundle holds.
  fd::UniqueFd in{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (!in) return errno == ELOOP ? refuse(CopyStop::Refused::Link, source) : stop(errno, "open", source);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return stop(errno, "fstat", source);
  if (!S_ISREG(st.st_mode)) return refuse(CopyStop::Refused::Special, source);

  auto out = fsops::create_new(destination, 0666);
  if (!out) return stop(out.error(), destination);
  if (auto copied = copy_content(in.get(), out->get(), static_cast<std::uint64_t>(st.st_size), source, destination);
      !copied) {
    return copied;
  }
  // The bits before the flush, so that the flush carries them too.
  if (auto set = fsops::set_mode(out->get(), st.st_mode & rules.file_bits); !set) return stop(set.error(), destination);
  fsops::start_writeback(out->get());
  flusher.submit(std::move(*out), destination);
  return {};
}

Copied copy_entry(const std::filesystem::path& source, const std::filesystem::path& destination, const CopyRules& rules,
                  flush_pool::Batch& flusher) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return stop(errno, "lstat", source);
  if (S_ISLNK(st.st_mode)) return refuse(CopyStop::Refused::Link, source);
  if (S_ISREG(st.st_mode)) return copy_one_file(source, destination, rules, flusher);
  if (!S_ISDIR(st.st_mode)) return refuse(CopyStop::Refused::Special, source);

  if (auto made = fsops::make_dir(destination, 0777); !made) return stop(made.error(), destination);
  auto names = fsops::list_folder(source);
  if (!names) return stop(names.error(), source);
  for (const auto& name : *names) {
    if (auto copied = copy_entry(source / name, destination / name, rules, flusher); !copied) return copied;
  }
  if (rules.folder_bits && ::chmod(destination.c_str(), st.st_mode & 0777) != 0) {
    return stop(errno, "chmod", destination);
  }
  auto folder = fsops::open_folder(destination);
  if (!folder) return stop(folder.error(), destination);
  flusher.submit(std::move(*folder), destination);
  return {};
}

}  // namespace

std::expected<void, CopyStop> copy_flushed(const std::filesystem::path& source,
                                           const std::filesystem::path& destination, const CopyRules& rules) {
  flush_pool::Batch flusher;
  auto copied = copy_entry(source, destination, rules, flusher);
  // Every file queued came before whatever stopped the copy. The flush
  // names the file it failed on.
  if (auto flushed = flusher.wait(); !flushed) {
    return std::unexpected(CopyStop{std::move(flushed).error(), CopyStop::Refused::No, {}});
  }
  return copied;
}

}  // namespace ostrel::copy
