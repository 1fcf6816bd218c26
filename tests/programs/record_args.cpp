// Appends one line to the file named by OSTREL_RECORD_FILE: its process id
// and its arguments, tab-separated. With OSTREL_RECORD_HOLD set, it then
// stays until "{that file}.release" exists.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const char* target = std::getenv("OSTREL_RECORD_FILE");
  if (!target) return 2;
  std::string line = std::to_string(::getpid());
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  line += '\n';
  const int fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  ::close(fd);
  if (!std::getenv("OSTREL_RECORD_HOLD")) return 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(std::string(target) + ".release") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
