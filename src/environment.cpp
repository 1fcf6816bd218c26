/*
 * Captures the environment, the arguments and the working folder once, then serves them from
 * process-wide copies. capture() fills the Snapshot, copies the environment after removing the
 * handshake variable, and seeds the handshake token. Every other function reads these copies, so
 * capture() must run first. Only the token has a mutex, since take_update_ready() may clear it
 * later.
 */
#include "environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

extern char** environ;

namespace ostrel::environment {
namespace {

Snapshot g_snapshot;
std::mutex g_ready_mutex;
std::optional<std::string> g_ready;  // the token not yet taken
std::vector<std::string> g_inherited;

std::optional<std::string> read(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

void capture(int argc, char** argv) {
  Snapshot s;
  s.home = read("HOME");
  s.manager_home = read("OSTREL_MANAGER_HOME");
  // Read before the unsetenv below, so the token stays in the snapshot though it has left the
  // environment.
  s.update_ready = read(kUpdateReadyVariable);
  ::unsetenv(kUpdateReadyVariable);
  // Kept as captured: a library may still change the environment later, on
  // another thread than the one starting a child.
  std::vector<std::string> inherited;
  // Copied after the unsetenv, so the handshake variable is not among the inherited entries.
  for (char** entry = environ; entry && *entry; ++entry) inherited.emplace_back(*entry);
  g_inherited = std::move(inherited);
  for (int i = 1; i < argc; ++i) s.arguments.emplace_back(argv[i]);
  // Starts at 4096 bytes and doubles on ERANGE (8192, 16384, and so on) up to 1 MiB. An ERANGE at
  // 1 MiB, or any other error, is kept in working_folder_error.
  std::string folder(4096, '\0');
  for (;;) {
    if (::getcwd(folder.data(), folder.size())) {
      folder.resize(std::char_traits<char>::length(folder.c_str()));
      s.working_folder = std::move(folder);
      break;
    }
    if (errno != ERANGE || folder.size() >= (1u << 20)) {
      s.working_folder_error = errno;
      break;
    }
    folder.resize(folder.size() * 2);
  }
  {
    std::lock_guard lock(g_ready_mutex);
    g_ready = s.update_ready;
  }
  g_snapshot = std::move(s);
}

const Snapshot& current() { return g_snapshot; }

std::optional<std::string> pending_update_ready() {
  std::lock_guard lock(g_ready_mutex);
  return g_ready;
}

std::optional<std::string> take_update_ready() {
  std::lock_guard lock(g_ready_mutex);
  return std::exchange(g_ready, std::nullopt);
}

std::vector<std::string> inherited() { return g_inherited; }

std::optional<std::string> inherited_value(std::string_view name) {
  for (const auto& entry : g_inherited) {
    // The name must be followed at once by '=', so looking up HOME skips HOMEPATH=...; the first
    // match wins, and HOME= yields an empty string.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> home_folder() {
  if (g_snapshot.home && !g_snapshot.home->empty()) return g_snapshot.home;
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns ERANGE when the buffer is too short, so the buffer doubles from 16 KiB;
  // once it reaches 1 MiB, the last result stands.
  std::string buffer(16384, '\0');
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace ostrel::environment
