#include "platform/self_process.hpp"

#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "environment.hpp"
#include "platform/fd.hpp"

namespace ostrel::self_process {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_override;

// A start path made absolute against the working folder captured at start.
Result<std::filesystem::path> absolute_start_path(std::string_view name) {
  std::filesystem::path joined;
  if (!name.starts_with('/')) {
    const auto& captured = environment::current();
    if (!captured.working_folder) {
      return std::unexpected(
          Error::local(os_error_text(captured.working_folder_error ? captured.working_folder_error : ENOENT)));
    }
    joined = *captured.working_folder;
  }
  joined /= std::filesystem::path(name);
  // "." and repeated separators go; ".." stays, as a link before it may lead elsewhere.
  std::filesystem::path out;
  for (const auto& part : joined) {
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> executable_path() {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return *g_override;
  }
  // The name the program was started by: a link in it stays a link, where
  // /proc/self/exe would lead through it to what it names.
  errno = 0;
  const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (!name || name[0] == '\0') return os_failure(errno ? errno : ENOENT, "getauxval");
  return absolute_start_path(name);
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
  struct sigaction ignore_pipe {
  }, fresh{};
  fresh.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &fresh, &ignore_pipe);
  ::execve(name.c_str(), argv.data(), envp.data());
  const int err = errno;
  ::sigaction(SIGPIPE, &ignore_pipe, nullptr);
  return Error::os(err, "execve");
}

}  // namespace ostrel::self_process
