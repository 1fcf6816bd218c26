/*
 * Tools that let tests write, read and compare real folders, and hook the fsops layer. tree()
 * reduces a folder to a map from relative path to a type, mode and content hash, so two snapshots
 * compare equal only when contents and permissions match. FsHooks installs its own hook set while
 * it lives; each of its setters replaces the one fail callback, so only the last of fail_first,
 * fail_each or before_each applies. run_killed_at forks a child that installs hooks with only a
 * kill point, and reads the child's wait status to learn whether the kill came.
 */
#include "support/fs_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/sha256.hpp"
#include "support/child.hpp"

namespace ostrel::testing {

// Keeps permission, setuid, setgid and sticky bits and drops the type bits; a failed lstat, such
// as a missing path, gives 0.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void put_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::optional<std::string> file_text(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status stops a link to a regular file from being read, and the error code form keeps a
  // missing path from throwing.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Tree tree(const std::filesystem::path& root) {
  Tree out;
  std::error_code ec;
  // The error code form ends the walk quietly: a missing root gives an empty map, and a failed
  // step keeps what was gathered so far.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto rel = std::filesystem::relative(it->path(), root).string();
    const auto status = it->symlink_status();
    // Links are recorded by their target and never entered, so a link to a folder adds no entries
    // below it.
    if (std::filesystem::is_symlink(status)) {
      out[rel] = "link:" + std::filesystem::read_symlink(it->path()).string();
    } else if (std::filesystem::is_directory(status)) {
      out[rel] = "dir";
    } else {
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
      // The mode is printed in decimal, e.g. 0644 becomes "file:420:" plus the hash; a file that
      // cannot be read hashes as empty content.
      out[rel] = "file:" + std::to_string(st.st_mode & 07777) + ":" +
                 sha256::hex(sha256::of(file_text(it->path()).value_or("")).value());
    }
  }
  return out;
}

FsHooks::FsHooks() {
  hooks_.log = &log;
  fsops::set_hooks(&hooks_);
}

FsHooks::~FsHooks() { fsops::set_hooks(nullptr); }

void FsHooks::fail_first(std::function<bool(const fsops::Event&)> match, int err) {
  bool done = false;
  // done is a copy held by the mutable lambda, so it flips once per fail_first call and every
  // later match runs with 0.
  hooks_.fail = [match = std::move(match), err, done](long, const fsops::Event& e) mutable {
    if (done || !match(e)) return 0;
    done = true;
    return err;
  };
}

void FsHooks::fail_each(std::function<int(const fsops::Event&)> err_for) {
  hooks_.fail = [err_for = std::move(err_for)](long, const fsops::Event& e) { return err_for(e); };
}

void FsHooks::before_each(std::function<void(const fsops::Event&)> look) {
  hooks_.fail = [look = std::move(look)](long, const fsops::Event& e) {
    look(e);
    return 0;
  };
}

bool run_killed_at(long kill_at, const std::function<bool()>& body) {
  // The sanitizer's allocator is not fork-safe: a child forked while another
  // thread (a test website's, the flush pool's) held its lock waits for ever.
  // Such a child is killed after a bound and the same kill point run again;
  // a body that hangs by itself hangs every time and fails.
  constexpr int kTries = 3;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return false;
    }
    // In the child, hooks with only kill_at replace any the parent had installed, and _exit leaves
    // without running destructors or exit handlers copied from the parent.
    if (pid == 0) {
      fsops::Hooks hooks;
      hooks.kill_at = kill_at;
      fsops::set_hooks(&hooks);
      const bool ok = body();
      ::_exit(ok ? 0 : 3);
    }
    // No status means wait_child had to kill a child that hung, so the same kill point is tried
    // again, up to three times.
    const auto status = wait_child(pid, std::chrono::seconds(30));
    if (!status) continue;
    if (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) return true;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the child failed (status " << *status << ")";
    return false;
  }
  ADD_FAILURE() << "the child killed at call " << kill_at << " did not end within 30 s, " << kTries << " times";
  return false;
}

}  // namespace ostrel::testing
