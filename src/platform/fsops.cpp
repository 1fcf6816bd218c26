/*
 * Thin wrappers over POSIX file calls, each returning a Result with the errno and the call's name.
 * Calls that change state, and reads that decide what gets written, first pass gate. Only while
 * set_hooks has installed hooks does gate number each call under one mutex, and it may then log
 * the call, fail it with a chosen errno, or kill the process before it runs. Readers either read
 * to the end or stop one byte past a cap.
 */
#include "platform/fsops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace ostrel::fsops {
namespace {

// Read in gate without the lock, so a run without hooks pays one atomic load per call.
std::atomic<Hooks*> g_hooks{nullptr};
std::mutex g_mutex;
long g_count = 0;

// 0 to go on, else the errno a test chose for this call.
int gate(Op op, const std::filesystem::path& path, const std::filesystem::path& to = {}) {
  Hooks* hooks = g_hooks.load(std::memory_order_acquire);
  if (!hooks) return 0;
  std::lock_guard lock(g_mutex);
  const long n = ++g_count;
  // The kill comes before the call runs, so a test sees the state as it stood just before call n;
  // pause keeps this thread from going on while SIGKILL lands.
  if (hooks->kill_at == n) {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  Event event{op, path, to};
  if (hooks->fail) {
    // A non-zero errno skips both the call and its log entry, so the log holds only calls that
    // were let through.
    if (int err = hooks->fail(n, event); err != 0) return err;
  }
  if (hooks->log) hooks->log->push_back(std::move(event));
  return 0;
}

Result<fd::UniqueFd> open_gated(const std::filesystem::path& path, int flags, unsigned mode) {
  if (int err = gate(Op::Create, path)) return os_failure(err, "open");
  // O_CLOEXEC is added to every open here, so a spawned child never inherits these descriptors.
  fd::UniqueFd fd{::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode))};
  if (!fd) return os_failure(errno, "open");
  return fd;
}

// For calls that return 0 on success; errno is read straight after the failing call, before
// anything else can change it.
Result<void> result(int rc, const char* call) {
  if (rc != 0) return os_failure(errno, call);
  return {};
}

}  // namespace

Result<fd::UniqueFd> create_truncate(const std::filesystem::path& path, unsigned mode) {
  // A link planted at the name is not written through; a FIFO is not waited on.
  return open_gated(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, mode);
}

Result<fd::UniqueFd> create_new(const std::filesystem::path& path, unsigned mode) {
  // O_EXCL with O_CREAT fails with EEXIST even when a dangling link is at the name.
  return open_gated(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

Result<fd::UniqueFd> open_or_create(const std::filesystem::path& path, unsigned mode) {
  return open_gated(path, O_RDWR | O_CREAT, mode);
}

Result<std::size_t> write(int fd, std::string_view bytes, const std::filesystem::path& what) {
  if (int err = gate(Op::Write, what)) return os_failure(err, "write");
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n < 0) return os_failure(errno, "write");
  return static_cast<std::size_t>(n);
}

Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& what) {
  return fd::write_all(
      bytes,
      [fd, &what](std::string_view rest) -> std::expected<std::size_t, int> {
        auto n = fsops::write(fd, rest, what);
        // Only the errno crosses into fd::write_all, which rebuilds the failure as "write"; an
        // EINTR, whether from the gate or the call, is issued again there through the gate.
        if (!n) return std::unexpected(n.error().os_error);
        return *n;
      },
      "write");
}

Result<std::size_t> copy_range(int in, int out, std::size_t length, const std::filesystem::path& what) {
  if (int err = gate(Op::Write, what)) return os_failure(err, "copy_file_range");
  // Null offsets use and advance each descriptor's own file position; a short count is returned as
  // is, for the caller to continue.
  const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, length, 0);
  if (n < 0) return os_failure(errno, "copy_file_range");
  return static_cast<std::size_t>(n);
}

void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

Result<void> flush(int fd, const std::filesystem::path& what) {
  if (int err = gate(Op::Flush, what)) return os_failure(err, "fsync");
  return result(::fsync(fd), "fsync");
}

Result<void> flush_retrying_eintr(int fd, const std::filesystem::path& what) {
  for (;;) {
    auto flushed = flush(fd, what);
    if (flushed || flushed.error().os_error != EINTR) return flushed;
  }
}

Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int err = gate(Op::Rename, from, to)) return os_failure(err, "rename");
  return result(::rename(from.c_str(), to.c_str()), "rename");
}

Result<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int err = gate(Op::Rename, from, to)) return os_failure(err, "renameat2");
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL, ENOSYS or ENOTSUP mean the flag or the call is not available here; any other errno,
  // EEXIST included, is the real answer.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return os_failure(errno, "renameat2");
  // A file system without the flag: look first; the caller's lock keeps the gap closed.
  struct stat st;
  // lstat, so a dangling link at `to` also counts as present.
  if (::lstat(to.c_str(), &st) == 0) return os_failure(EEXIST, "renameat2");
  return result(::rename(from.c_str(), to.c_str()), "rename");
}

Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (int err = gate(Op::Exchange, a, b)) return os_failure(err, "renameat2");
  return result(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), "renameat2");
}

Result<void> unlink(const std::filesystem::path& path) {
  if (int err = gate(Op::Unlink, path)) return os_failure(err, "unlink");
  return result(::unlink(path.c_str()), "unlink");
}

Result<void> remove_dir(const std::filesystem::path& path) {
  if (int err = gate(Op::RemoveDir, path)) return os_failure(err, "rmdir");
  return result(::rmdir(path.c_str()), "rmdir");
}

Result<void> make_dir(const std::filesystem::path& path, unsigned mode) {
  if (int err = gate(Op::MakeDir, path)) return os_failure(err, "mkdir");
  return result(::mkdir(path.c_str(), static_cast<mode_t>(mode)), "mkdir");
}

Result<void> link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int err = gate(Op::Link, from, to)) return os_failure(err, "link");
  return result(::link(from.c_str(), to.c_str()), "link");
}

Result<void> make_dirs(const std::filesystem::path& path, unsigned mode, int levels) {
  if (auto kind = lookup(path, true); kind && *kind == Kind::Folder) return {};
  const auto parent = path.parent_path();
  // `parent != path` stops at the root, whose parent is itself. For make_dirs("a/b/c", 0700, 2), c
  // and b get 0700 and a gets 0777, trimmed by the umask.
  if (!parent.empty() && parent != path)
    OSTREL_TRY(levels > 1 ? make_dirs(parent, mode, levels - 1) : make_dirs(parent, 0777));
  if (auto made = make_dir(path, mode); !made) {
    // EEXIST from a concurrent maker counts as success only if a folder now stands there; a file
    // there stays a failure.
    if (made.error().os_error == EEXIST) {
      if (auto kind = lookup(path, true); kind && *kind == Kind::Folder) return {};
    }
    return made;
  }
  return {};
}

std::filesystem::path first_non_folder(const std::filesystem::path& path) {
  std::filesystem::path level;
  for (const auto& part : path) {
    level /= part;
    // A path iterates from the top down, so for /x/y/z with y a file the answer is /x/y; a failed
    // lookup such as ENOENT also counts as not a folder.
    if (auto kind = lookup(level, true); !kind || *kind != Kind::Folder) return level;
  }
  return path;
}

Result<std::string> read_head(const std::filesystem::path& path, std::size_t size) {
  if (int err = gate(Op::Read, path)) return os_failure(err, "open");
  fd::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (!fd) return os_failure(errno, "open");
  std::string head(size, '\0');
  std::size_t have = 0;
  while (have < size) {
    auto got = OSTREL_TRY(read_some(fd.get(), head.data() + have, size - have));
    if (got == 0) break;
    have += got;
  }
  head.resize(have);
  return head;
}

Result<fd::UniqueFd> open_folder(const std::filesystem::path& path) {
  fd::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!fd) return os_failure(errno, "open");
  return fd;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  fd::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return os_failure(errno, "open");
  // Sized from the file, so a large file is read in one call into its place;
  // a file that grows meanwhile is still read to its end.
  struct stat st {};
  std::size_t room = 65536;
  // The +1 lets end of file show in the first pass: a 100-byte file gets 101 bytes of room, reads
  // 100, then gets 0, and the room never grows.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) room = static_cast<std::size_t>(st.st_size) + 1;
  // The room is not filled first: the read brings its pages in itself, which
  // in a fresh process costs about half as much as writing them beforehand.
  std::string out;
  std::size_t used = 0;
  // When the room fills with no end seen, got is non-zero and the room doubles;
  // resize_and_overwrite keeps the first `used` bytes, and reading resumes after them.
  for (;; room *= 2) {
    Result<std::size_t> got = 0;
    out.resize_and_overwrite(room, [&](char* data, std::size_t size) {
      while (used < size) {
        got = read_some(fd.get(), data + used, size - used);
        if (!got || *got == 0) break;
        used += *got;
      }
      return used;
    });
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
  }
}

std::optional<std::string> read_regular(const std::filesystem::path& path, std::uint64_t cap) {
  fd::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (!fd) return std::nullopt;
  struct stat st {};
  // fstat on the open descriptor, not the path, so the type checked is that of the file actually
  // read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    // Never more than one byte past the cap.
    const std::uint64_t room = cap - std::min<std::uint64_t>(cap, bytes.size());
    // Asking one byte past what the cap allows lets an oversized file show: with cap 10 and 10
    // bytes read, room is 0 and want is 1, and a further byte makes the size 11, so none is
    // returned.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room + (room < sizeof buf)));
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > cap) return std::nullopt;
  }
}

Result<Kind> lookup(const std::filesystem::path& path, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return os_failure(errno, follow ? "stat" : "lstat");
  }
  // Link is reported only when follow is false; following, stat resolves the link, and a dangling
  // one fails with ENOENT.
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  if (S_ISLNK(st.st_mode)) return Kind::Link;
  return Kind::Other;
}

Result<Identity> identity(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return os_failure(errno, "lstat");
  const Kind kind = S_ISDIR(st.st_mode) ? Kind::Folder : S_ISLNK(st.st_mode) ? Kind::Link : Kind::Other;
  return Identity{kind, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  S_ISREG(st.st_mode), static_cast<unsigned>(st.st_mode & 07777)};
}

Result<std::vector<std::string>> list_folder(const std::filesystem::path& path) {
  fd::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!fd) return os_failure(errno, "open");
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return os_failure(errno, "fdopendir");
  // Released only after fdopendir succeeds; from here closedir closes it, and before that UniqueFd
  // still would.
  fd.release();  // the DIR owns it now
  std::vector<std::string> names;
  int err = 0;
  for (;;) {
    // A null readdir means either the end or an error; errno, cleared before each call, tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      err = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  if (err != 0) return os_failure(err, "readdir");
  return names;
}

Result<fd::UniqueFd> open_read(const std::filesystem::path& path) {
  fd::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (!fd) return os_failure(errno, "open");
  return fd;
}

Result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  ssize_t n;
  do n = ::read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return os_failure(errno, "read");
  return static_cast<std::size_t>(n);
}

Result<void> set_mode(int fd, unsigned mode) { return result(::fchmod(fd, static_cast<mode_t>(mode)), "fchmod"); }

Result<void> lock_now(int fd, const std::filesystem::path& what) {
  if (int err = gate(Op::Lock, what)) return os_failure(err, "flock");
  return result(::flock(fd, LOCK_EX | LOCK_NB), "flock");
}

bool still_named(int fd, const std::filesystem::path& path) {
  struct stat held {
  }, named{};
  // Same device and inode through fstat on the descriptor and lstat on the name; a missing name
  // gives false.
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void unlock(int fd) { ::flock(fd, LOCK_UN); }

void set_hooks(Hooks* hooks) {
  std::lock_guard lock(g_mutex);
  // The count restarts under the mutex gate counts under, so the first gated call after new hooks
  // is call 1.
  g_count = 0;
  g_hooks.store(hooks, std::memory_order_release);
}

}  // namespace ostrel::fsops
