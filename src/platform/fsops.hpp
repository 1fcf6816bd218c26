#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/fd.hpp"

namespace ostrel::fsops {

// The file system calls that durable state rests on. Calls that change
// something, and reads whose answer decides what is written, pass one gate,
// so a test can watch their order, fail one of them or kill the process at
// one of them; without hooks they go straight through.
// A failure carries the errno (`Error::os_error`) and the system call's name.

enum class Op : std::uint8_t { Create, Write, Flush, Rename, Unlink, RemoveDir, MakeDir, Exchange, Read, Lock, Link };

struct Event {
  Op op;
  std::filesystem::path path;  // the file or folder acted on; a rename's source
  std::filesystem::path to;    // a rename's destination
  bool operator==(const Event&) const = default;
};

// Open for writing, created with `mode` when missing, emptied when present;
// a final link is refused (ELOOP) and a FIFO never waited on.
Result<fd::UniqueFd> create_truncate(const std::filesystem::path& path, unsigned mode);
// Open for writing, created with `mode`; fails with EEXIST when anything is there.
Result<fd::UniqueFd> create_new(const std::filesystem::path& path, unsigned mode);
// Open for reading and writing, created with `mode` when missing, never emptied.
Result<fd::UniqueFd> open_or_create(const std::filesystem::path& path, unsigned mode);
// One write(2); `what` names the file for the gate.
Result<std::size_t> write(int fd, std::string_view bytes, const std::filesystem::path& what);
// One copy_file_range(2): up to `length` bytes from `in`'s offset to `out`'s,
// inside the kernel; `what` names the destination for the gate.
Result<std::size_t> copy_range(int in, int out, std::size_t length, const std::filesystem::path& what);
// write() until all of `bytes` is written, each call through the gate.
Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& what);
// Starts writing the file's dirty pages to the device without waiting; a hint
// that makes a later flush shorter, changing nothing the flush does not.
void start_writeback(int fd);
// One fsync(2): data and metadata to the device.
Result<void> flush(int fd, const std::filesystem::path& what);
// flush(), issued again only when interrupted: a flush that failed otherwise
// may have dropped dirty pages, so a later success would prove nothing.
Result<void> flush_retrying_eintr(int fd, const std::filesystem::path& what);
Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
// Fails with EEXIST when something is at `to`; atomically where the file system can.
Result<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
// The two names trade what they point at in one step; both must exist.
Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b);
Result<void> unlink(const std::filesystem::path& path);
Result<void> remove_dir(const std::filesystem::path& path);
Result<void> make_dir(const std::filesystem::path& path, unsigned mode);
// A second name `to` for the file at `from`; fails with EEXIST when anything is there.
Result<void> link(const std::filesystem::path& from, const std::filesystem::path& to);
// Every missing level at once, nothing flushed: `path` and the `levels - 1`
// folders above it with `mode`, any further one with the ordinary mode.
Result<void> make_dirs(const std::filesystem::path& path, unsigned mode, int levels = 1);
// The first level of the path, from the top, that is not a folder: where
// making its folders stopped, and so the one a failure is about. The path
// itself when every level is a folder.
std::filesystem::path first_non_folder(const std::filesystem::path& path);

// Up to `size` bytes from the start of a file, fewer only where it ends;
// a failed open or read is a failure, never a short file. Gated as a Read.
Result<std::string> read_head(const std::filesystem::path& path, std::size_t size);

// Calls that change nothing.
Result<fd::UniqueFd> open_folder(const std::filesystem::path& path);
Result<std::string> read_file(const std::filesystem::path& path);
// The bytes of a regular file of at most `cap` bytes; none for anything
// else. Opened without blocking, so a FIFO in its place cannot hang us.
std::optional<std::string> read_regular(const std::filesystem::path& path,
                                        std::uint64_t cap = std::numeric_limits<std::uint64_t>::max());
enum class Kind : std::uint8_t { Folder, Link, Other };
// A status lookup, following a final link or not; ENOENT when nothing is there.
Result<Kind> lookup(const std::filesystem::path& path, bool follow);
// The identity of the path itself (a final link is not followed).
struct Identity {
  Kind kind;
  std::uint64_t device;
  std::uint64_t inode;
  bool regular;   // a plain file, not a device, socket or pipe
  unsigned mode;  // the permission bits
};
Result<Identity> identity(const std::filesystem::path& path);
// Entry names without "." and "..", in listing order.
Result<std::vector<std::string>> list_folder(const std::filesystem::path& path);
// Open an existing file for reading; a final link is refused (ELOOP).
Result<fd::UniqueFd> open_read(const std::filesystem::path& path);
// One read(2), repeated when interrupted; 0 at the end.
Result<std::size_t> read_some(int fd, char* buffer, std::size_t size);
// The permission bits of an open file.
Result<void> set_mode(int fd, unsigned mode);
// Exclusive whole-file advisory lock without waiting; `what` names the file
// or folder for the gate. Gated: whether a lock is had decides what is
// written, and what is swept.
Result<void> lock_now(int fd, const std::filesystem::path& what);
// `fd` is still what `path` names (a final link not followed): nothing
// removed or replaced the name since it was opened.
bool still_named(int fd, const std::filesystem::path& path);
void unlock(int fd);

// Test hooks. Each gated call gets the next number, counted from 1 after set_hooks.
struct Hooks {
  std::vector<Event>* log = nullptr;              // performed calls, in order
  std::function<int(long n, const Event&)> fail;  // errno to fail call n with, 0 to run it
  long kill_at = 0;                               // SIGKILL the process before call n runs
};
// nullptr restores straight-through calls. Not for production code.
void set_hooks(Hooks* hooks);

}  // namespace ostrel::fsops
