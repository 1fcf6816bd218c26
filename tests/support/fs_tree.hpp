#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fsops.hpp"

namespace ostrel::testing {

// Writes a file plainly, parents included.
void put_file(const std::filesystem::path& path, std::string_view content);
// The file's bytes, or none when nothing readable is there.
std::optional<std::string> file_text(const std::filesystem::path& path);

// The permission bits of whatever is at `path` itself (links not followed); 0 when nothing is.
unsigned mode_of(const std::filesystem::path& path);

// Everything under `root` by relative path: "dir", "link:{target}" or
// "file:{mode}:{sha256}". Two equal trees hold the same content.
using Tree = std::map<std::string, std::string>;
Tree tree(const std::filesystem::path& root);

// Hooks on the file system calls for the life of the object.
class FsHooks {
 public:
  FsHooks();
  ~FsHooks();
  FsHooks(const FsHooks&) = delete;
  FsHooks& operator=(const FsHooks&) = delete;
  // Fail the first call that matches with `err`.
  void fail_first(std::function<bool(const fsops::Event&)> match, int err);
  // Fail every call with the errno `err_for` gives it; 0 runs the call.
  void fail_each(std::function<int(const fsops::Event&)> err_for);
  // Look at the file system just before each call runs.
  void before_each(std::function<void(const fsops::Event&)> look);
  std::vector<fsops::Event> log;

 private:
  fsops::Hooks hooks_;
};

// Every kill point runs in the plain build; the sanitized build, where each
// fork is far dearer, takes every third one.
#ifdef OSTREL_SANITIZED
inline constexpr long kKillStride = 3;
#else
inline constexpr long kKillStride = 1;
#endif

// Runs `body` in a forked child that is killed by SIGKILL at file system call
// `kill_at` (0: never). True when the kill came, false when `body` returned
// first with true; a failing body fails the test.
bool run_killed_at(long kill_at, const std::function<bool()>& body);

}  // namespace ostrel::testing
