#include "platform/self_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/fd.hpp"

namespace ostrel::self_process {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_override;

}  // namespace

Result<std::filesystem::path> executable_path() {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return *g_override;
  }
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return os_failure(errno);
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

void set_executable_path_for_tests(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(path);
}

Error replace_image(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
  const std::string name = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // An ignored signal stays ignored across exec; the new image starts as a fresh one would.
  struct sigaction ignore_pipe {}, fresh {};
  fresh.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &fresh, &ignore_pipe);
  ::execve(name.c_str(), argv.data(), envp.data());
  const int err = errno;
  ::sigaction(SIGPIPE, &ignore_pipe, nullptr);
  return Error::os(err, "execve");
}

}  // namespace ostrel::self_process
