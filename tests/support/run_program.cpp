/*
 * Runs a program to its end with exactly the given environment and collects its standard output
 * and exit, recording test failures instead of throwing.
 */
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace ostrel::testing {

Ran run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
  Ran ran;
  auto child = process::spawn({program, args, env, true});
  // On a spawn failure the returned Ran stays default-built.
  if (!child) {
    ADD_FAILURE() << child.error().message;
    return ran;
  }
  auto output = child->read_stdout(1 << 20);
  EXPECT_TRUE(output);
  if (output) ran.output = *output;
  auto exit = child->wait();
  EXPECT_TRUE(exit);
  if (exit) ran.exit = *exit;
  return ran;
}

}  // namespace ostrel::testing
