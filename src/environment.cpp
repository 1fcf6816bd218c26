#include "environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ostrel::environment {
namespace {

Snapshot g_snapshot;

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
  s.update_ready = read(kUpdateReadyVariable);
  ::unsetenv(kUpdateReadyVariable);
  for (int i = 1; i < argc; ++i) s.arguments.emplace_back(argv[i]);
  g_snapshot = std::move(s);
}

const Snapshot& current() { return g_snapshot; }

std::optional<std::string> home_folder() {
  if (g_snapshot.home && !g_snapshot.home->empty()) return g_snapshot.home;
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace ostrel::environment
