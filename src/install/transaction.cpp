#include "install/transaction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "in_use.hpp"
#include "install/durable.hpp"
#include "platform/clock.hpp"
#include "platform/fd.hpp"
#include "platform/flush_pool.hpp"
#include "platform/fsops.hpp"
#include "platform/unicode.hpp"

namespace ostrel::install::transaction {
namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

std::unexpected<Error> failure(std::string message) { return std::unexpected(Error::local(std::move(message))); }

std::string in_use_message(const std::filesystem::path& path, const std::string& reason) {
  return path.string() + " is in use: " + reason + ". Close the host and retry.";
}

// Flushes copied files and folders a batch at a time. Flushing while
// copying makes the file system hold the copy up behind its journal commits;
// a batch is copied with its writeback started, then flushed all at once,
// several at a time. Everything submitted is on the device once finish() has
// returned success.
class Flusher {
 public:
  void submit(UniqueFd file, std::filesystem::path path) {
    batch_.emplace_back(std::move(file), std::move(path));
    if (batch_.size() >= kBatch) flush_batch();
  }

  // The failure of the earliest file that failed, if any.
  Result<void> finish() {
    flush_batch();
    return pool_.wait();
  }

 private:
  static constexpr std::size_t kBatch = 256;  // descriptors held open at most

  // Hands the batch to the workers and waits until they are done with it.
  void flush_batch() {
    for (auto& [file, path] : batch_) pool_.submit(std::move(file), std::move(path));
    batch_.clear();
    (void)pool_.wait();  // a failure stays for finish()
  }

  std::vector<std::pair<UniqueFd, std::filesystem::path>> batch_;
  flush_pool::Pool pool_{16, kBatch};
};

using Copied = std::expected<void, CopyStop>;

std::unexpected<CopyStop> stop(Error error) { return std::unexpected(CopyStop{std::move(error), CopyStop::Refused::No, {}}); }
std::unexpected<CopyStop> stop(int err, const char* call) { return stop(Error::os(err, call)); }
std::unexpected<CopyStop> refuse(CopyStop::Refused what, const std::filesystem::path& path) {
  const char* kind = what == CopyStop::Refused::Link ? "link " : "special file ";
  return std::unexpected(CopyStop{Error::local("refusing to copy " + std::string(kind) + path.string()), what, path});
}

// Copies from both offsets to the end: inside the kernel where the file
// systems can, else through a buffer from where the kernel stopped.
Copied copy_content(int in, int out, std::uint64_t size_hint, const std::filesystem::path& destination) {
  const std::size_t ask = static_cast<std::size_t>(std::max<std::uint64_t>(size_hint, kCopyChunk));
  for (;;) {
    auto copied = fsops::copy_range(in, out, ask, destination);
    if (copied && *copied == 0) return {};
    if (copied || copied.error().os_error == EINTR) continue;
    const int err = copied.error().os_error;
    if (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP) break;
    return stop(std::move(copied).error());
  }
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  for (;;) {
    const ssize_t got = ::read(in, buffer.get(), kCopyChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return stop(errno, "read");
    }
    if (got == 0) return {};
    auto written = fsops::write_all(out, std::string_view(buffer.get(), static_cast<std::size_t>(got)), destination);
    if (!written) return stop(std::move(written).error());
  }
}

Copied copy_one_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const CopyRules& rules, Flusher& flusher) {
  // Not following a link that replaced the file since it was looked at; not
  // waiting on a FIFO, which no bundle holds.
  UniqueFd in{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (!in) return errno == ELOOP ? refuse(CopyStop::Refused::Link, source) : stop(errno, "open");
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return stop(errno, "fstat");
  if (!S_ISREG(st.st_mode)) return refuse(CopyStop::Refused::Special, source);

  auto out = fsops::create_new(destination, 0666);
  if (!out) return stop(std::move(out).error());
  if (auto copied = copy_content(in.get(), out->get(), static_cast<std::uint64_t>(st.st_size), destination); !copied) {
    return copied;
  }
  // The bits before the flush, so that the flush carries them too.
  if (auto set = fsops::set_mode(out->get(), st.st_mode & rules.file_bits); !set) return stop(std::move(set).error());
  fsops::start_writeback(out->get());
  flusher.submit(std::move(*out), destination);
  return {};
}

Copied copy_entry(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const CopyRules& rules, Flusher& flusher) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return stop(errno, "lstat");
  if (S_ISLNK(st.st_mode)) return refuse(CopyStop::Refused::Link, source);
  if (S_ISREG(st.st_mode)) return copy_one_file(source, destination, rules, flusher);
  if (!S_ISDIR(st.st_mode)) return refuse(CopyStop::Refused::Special, source);

  if (auto made = fsops::make_dir(destination, 0777); !made) return stop(std::move(made).error());
  auto names = fsops::list_folder(source);
  if (!names) return stop(std::move(names).error());
  for (const auto& name : *names) {
    if (auto copied = copy_entry(source / name, destination / name, rules, flusher); !copied) return copied;
  }
  if (rules.folder_bits && ::chmod(destination.c_str(), st.st_mode & 0777) != 0) return stop(errno, "chmod");
  auto folder = fsops::open_folder(destination);
  if (!folder) return stop(std::move(folder).error());
  flusher.submit(std::move(*folder), destination);
  return {};
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  return fsops::lookup(path, true).has_value() || fsops::lookup(path, false).has_value();
}

std::filesystem::path unique_sibling(const std::filesystem::path& path, std::string_view tag) {
  const std::int64_t seconds = clock::unix_ms() / 1000;
  std::filesystem::path base = path;
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // "a/b/" names "b"
  const std::filesystem::path last = base.filename();
  const bool normal = !last.empty() && last != "." && last != "..";
  const std::string name = normal ? unicode::sanitise(last.native()) : std::string();
  const std::filesystem::path folder = normal ? base.parent_path() : base;

  const std::string first = name + "." + std::string(tag) + "-" + std::to_string(seconds);
  std::filesystem::path candidate = folder / first;
  for (std::int64_t counter = 2; path_exists(candidate); ++counter) {
    candidate = folder / (first + "-" + std::to_string(counter));
  }
  return candidate;
}

std::expected<void, CopyStop> copy_flushed(const std::filesystem::path& source,
                                           const std::filesystem::path& destination, const CopyRules& rules) {
  Flusher flusher;
  auto copied = copy_entry(source, destination, rules, flusher);
  // Every file queued came before whatever stopped the copy.
  if (auto flushed = flusher.finish(); !flushed) return stop(std::move(flushed).error());
  return copied;
}

Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto copied = copy_flushed(source, destination, CopyRules{});
  if (!copied) return std::unexpected(std::move(copied).error().error);
  return {};
}

Result<std::vector<Placed>> install_durable(const StagedRelease& staged, const std::vector<std::string>& names,
                                            const FolderFor& folder_for, journal::Journal& journal) {
  const auto& staged_names = staged.names();
  const bool verified = !names.empty() && !staged_names.empty() && std::ranges::all_of(names, [&](const std::string& n) {
    return std::ranges::find(staged_names, n) != staged_names.end();
  });
  if (!verified) return failure("Select bundles that are in the verified download.");

  std::vector<Placed> placed;
  for (const auto& name : names) {
    const std::filesystem::path destination = folder_for(name) / name;
    if (!destination.native().starts_with('/')) return failure("Choose an absolute installation folder in Settings.");
    if (auto reason = in_use::in_use_reason(destination)) return failure(in_use_message(destination, *reason));
    const std::filesystem::path parent = destination.parent_path();
    if (parent.empty() || parent == destination) return failure("Missing install parent");
    if (auto made = durable::create_dir_all(parent); !made) return std::unexpected(made.error());

    // Copied beside the destination, so that putting it in place is a rename
    // the journal can undo.
    const std::filesystem::path fresh = unique_sibling(destination, "ostrel-new");
    if (auto listed = journal.cleanup_path(fresh, false); !listed) return std::unexpected(listed.error());
    if (auto copied = copy_tree(staged.folder() / name, fresh); !copied) return std::unexpected(copied.error());
    if (auto synced = durable::sync_dir(parent); !synced) return std::unexpected(synced.error());

    std::optional<std::filesystem::path> backup;
    if (path_exists(destination)) {
      backup = unique_sibling(destination, "ostrel-backup");
      if (auto moved = journal.move_path(destination, *backup); !moved) return std::unexpected(moved.error());
    }
    if (auto moved = journal.move_path(fresh, destination); !moved) return std::unexpected(moved.error());
    placed.push_back({destination, backup});
  }
  return placed;
}

Result<void> remove_durable(const std::vector<std::filesystem::path>& paths, journal::Journal& journal) {
  // All or nothing: a busy host must not leave half a product behind.
  for (const auto& path : paths) {
    // The journal holds absolute paths only; a relative one would stop every later recovery.
    if (!path.native().starts_with('/')) return failure(path.string() + " is not an absolute path.");
    if (auto reason = in_use::in_use_reason(path)) return failure(in_use_message(path, *reason));
  }
  for (const auto& path : paths) {
    if (!path_exists(path)) continue;
    const std::filesystem::path aside = unique_sibling(path, "ostrel-delete");
    if (auto listed = journal.cleanup_path(aside, true); !listed) return std::unexpected(listed.error());
    if (auto moved = journal.move_path(path, aside); !moved) return std::unexpected(moved.error());
  }
  return {};
}

}  // namespace ostrel::install::transaction
