#include "support/run_program.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/child.hpp"

namespace ostrel::testing {

Ran run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
  Ran ran;
  auto started = child::spawn_piped(program, args, env);
  if (!started) {
    ADD_FAILURE() << started.error().message;
    return ran;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(started->output.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ran.output.append(buf, static_cast<std::size_t>(n));
  }
  auto status = child::wait(started->pid);
  EXPECT_TRUE(status);
  if (status) ran.status = *status;
  return ran;
}

}  // namespace ostrel::testing
