/*
 * Builds a bundle's inventory: every regular file with its path relative to the root and its
 * sha256 digest, sorted by path. inventory lstats the root. For a folder, walk records each member
 * with an empty digest and queues its full path at the same index, enforcing depth, entry and size
 * limits and refusing links and special files; hash_all then fills the digests in parallel. A root
 * that is a single regular file gives one member with an empty relative path.
 */
#include "discovery/fingerprint.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fd.hpp"
#include "platform/threads.hpp"

namespace ostrel::discovery::fingerprint {
namespace {

constexpr std::size_t kChunk = 65536;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }
std::unexpected<std::string> os_failure(int err) { return std::unexpected(os_error_text(err)); }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Hashes pending[i] into inventory[i] on a few threads. Returns the failure
// of the lowest index that failed: the one a walk hashing as it goes would
// have met first.
std::optional<std::string> hash_all(const std::vector<std::filesystem::path>& pending, model::Inventory& inventory,
                                    std::uint64_t limit) {
  // pending[i] and inventory[i] name the same file, because walk pushes to both together.
  const std::size_t n = pending.size();
  std::vector<std::optional<std::string>> errors(n);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failed{n};

  auto work = [&]() noexcept {
    for (;;) {
      // Threads claim indices from a shared counter, so each file is hashed by one thread.
      const std::size_t i = next.fetch_add(1);
      // Anything after a failure can no longer change the outcome.
      if (i >= n || i > first_failed.load()) return;
      try {
        auto digest = hash_member(pending[i], limit);
        if (digest) {
          inventory[i].digest = *digest;
          continue;
        }
        errors[i] = std::move(digest.error());
      } catch (const std::exception& e) {
        // Exceptions become failure text, so none leaves the noexcept worker.
        errors[i] = e.what();
      }
      std::size_t seen = first_failed.load();
      // Lowers first_failed to i only while i is smaller, retrying when another thread changed it
      // meanwhile.
      while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
      }
    }
  };

  // Uses at most 8 threads and never more than there are files. With no files, no helper starts
  // and work returns at once.
  const std::size_t wanted = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, n});
  std::vector<threads::Joined> helpers;
  for (std::size_t t = 1; t < wanted; ++t) {
    auto helper = threads::Joined::start(work);
    if (!helper) break;  // fewer threads only means slower
    helpers.push_back(std::move(*helper));
  }
  work();
  // Joining before first_failed and errors are read makes every worker's writes visible.
  helpers.clear();  // joins

  const std::size_t first = first_failed.load();
  if (first < n) return std::move(errors[first]);
  return std::nullopt;
}

}  // namespace

std::string member_escaped() { return "member escaped bundle"; }

// Compares component by component as bytes. So "a/z" sorts before "a.b", although the whole
// strings compare the other way, and a path that is a prefix of another sorts first.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ai = a.begin(), bi = b.begin();
  for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
    // char_traits<char> compares as unsigned bytes.
    const int c = ai->native().compare(bi->native());
    if (c != 0) return c < 0;
  }
  return ai == a.end() && bi != b.end();
}

Outcome<sha256::Digest> hash_member(const std::filesystem::path& path, std::uint64_t limit) {
  // O_NOFOLLOW refuses a link put in the file's place, and O_NONBLOCK keeps a FIFO put there from
  // blocking the open. The type is then checked on the open descriptor.
  fd::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (!fd) return os_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (!S_ISREG(st.st_mode)) return failure("member changed type during scan");
  // A size already past the limit cannot end under it; skip reading it.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return failure("member size limit exceeded");

  auto hasher = sha256::Hasher::start();
  if (!hasher) return failure(hasher.error().message);
  std::array<char, kChunk> buffer;
  std::uint64_t count = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) return os_failure(errno);
    if (got == 0) break;
    count = saturating_add(count, static_cast<std::uint64_t>(got));
    // The running count is checked too, since the file may grow after fstat.
    if (count > limit) return failure("member size limit exceeded");
    hasher->update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  return hasher->finish();
}

// Depth 0 is the root. entries and bytes are totals over the whole bundle, shared through the
// recursion.
Outcome<void> walk(const std::filesystem::path& root, const std::filesystem::path& folder, std::uint32_t depth,
                   const model::BundleLimits& limits, model::Inventory& inventory,
                   std::vector<std::filesystem::path>& pending, std::uint64_t& entries, std::uint64_t& bytes) {
  if (depth > limits.max_depth) return failure("bundle directory-depth limit exceeded");

  fd::UniqueFd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (!fd) return os_failure(errno);
  std::unique_ptr<DIR, DirCloser> dir{::fdopendir(fd.get())};
  if (!dir) return os_failure(errno);
  // Releasing only after fdopendir succeeds means the descriptor is closed exactly once on every
  // path.
  fd.release();  // the stream owns it now

  for (;;) {
    // errno is reset so that a null from readdir can tell the end of the folder from a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return os_failure(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    // Every member counts toward the entry limit, folders included.
    entries = saturating_add(entries, 1);
    if (entries > limits.max_entries) return failure("bundle entry-count limit exceeded");

    struct stat st {};
    // The stat goes through the open folder without following links, so the type seen is the
    // entry's own.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    const std::filesystem::path child = folder / name;

    if (S_ISDIR(st.st_mode)) {
      if (auto sub = walk(root, child, depth + 1, limits, inventory, pending, entries, bytes); !sub) return sub;
    } else if (S_ISREG(st.st_mode)) {
      // Sizes from stat are summed here; hash_member enforces the per-member limit when it reads.
      bytes = saturating_add(bytes, static_cast<std::uint64_t>(st.st_size));
      if (bytes > limits.max_total_bytes) return failure("bundle size limit exceeded");
      std::filesystem::path relative = child.lexically_relative(root);
      if (relative.empty() || *relative.begin() == "..") return failure(member_escaped());
      inventory.push_back({std::move(relative), {}});
      pending.push_back(child);
    } else if (S_ISLNK(st.st_mode)) {
      return failure("symlink member present");
    } else {
      return failure("unsupported filesystem member");
    }
  }
  return {};
}

Outcome<model::Inventory> inventory(const std::filesystem::path& root, const model::BundleLimits& limits,
                                    std::string_view root_link_text) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return os_failure(errno);

  // A root that is a link fails with the caller's own text.
  if (S_ISLNK(st.st_mode)) return failure(std::string(root_link_text));

  if (S_ISDIR(st.st_mode)) {
    model::Inventory members;
    std::vector<std::filesystem::path> pending;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    auto walked = walk(root, root, 0, limits, members, pending, entries, bytes);
    // Members queued before a walk failure were, in walk order, hashed
    // before it was met, so their failures come first.
    if (auto hash_failure = hash_all(pending, members, limits.max_member_bytes)) return failure(*hash_failure);
    if (!walked) return std::unexpected(std::move(walked.error()));
    // Sorting makes the result independent of readdir order.
    std::sort(members.begin(), members.end(), [](const model::MemberFingerprint& a, const model::MemberFingerprint& b) {
      return path_less(a.relative, b.relative);
    });
    return members;
  }

  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > limits.max_member_bytes) return failure("bundle size limit exceeded");
    auto digest = hash_member(root, limits.max_member_bytes);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // The empty relative path stands for the root file itself.
    return model::Inventory{{std::filesystem::path{}, *digest}};
  }

  return failure("unsupported bundle filesystem type");
}

}  // namespace ostrel::discovery::fingerprint
