/*
 * Tests process::spawn, wait and the output readers against real system programs, and find_in_path
 * against a temporary folder tree. The cases show that arguments pass without a shell and that
 * only the given environment reaches the child. They also show that reads stop at their byte limit
 * and that exit codes, signals and start failures come back as values or errors.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(Process, RunsWithoutAShellAndCapturesOutput) {
  // The shell-looking arguments come back unchanged because no shell expands them. The cases that
  // read output pass true as the last field.
  auto echo = process::spawn({"/bin/echo", {"one; two", "$HOME", "*"}, {}, true});
  ASSERT_TRUE(echo.has_value()) << echo.error().message;
  EXPECT_EQ(echo->read_stdout(1024).value(), "one; two $HOME *\n");
  EXPECT_TRUE(echo->wait().value().success());

  // Only the given environment reaches the child.
  auto env = process::spawn({"/usr/bin/env", {}, {"ONLY=this"}, true});
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->read_stdout(1024).value(), "ONLY=this\n");
  (void)env->wait();

  auto lines = process::spawn({"/usr/bin/printf", {"first\\nsecond\\nrest"}, {}, true});
  ASSERT_TRUE(lines.has_value());
  // read_stdout_line stops after a line feed or at its limit. The first call gets all of
  // "first\n", the second only "sec" of the next line, and read_stdout then returns the following
  // three bytes, "ond".
  EXPECT_EQ(lines->read_stdout_line(100).value(), "first\n");
  EXPECT_EQ(lines->read_stdout_line(3).value(), "sec");
  EXPECT_EQ(lines->read_stdout(3).value(), "ond");  // the rest, cut at the limit
  (void)lines->wait();
}

TEST(Process, ReportsExitCodesSignalsAndStartFailures) {
  auto failing = process::spawn({"/bin/sh", {"-c", "exit 3"}, {}, false});
  ASSERT_TRUE(failing.has_value());
  const auto exit = failing->wait().value();
  EXPECT_EQ(exit.code, 3);
  EXPECT_FALSE(exit.success());

  // Killing a running sleep shows in wait as the signal SIGKILL rather than an exit code.
  auto sleeper = process::spawn({"/bin/sleep", {"30"}, {}, false});
  ASSERT_TRUE(sleeper.has_value());
  sleeper->kill();
  EXPECT_EQ(sleeper->wait().value().signal, SIGKILL);

  auto missing = process::spawn({"/nonexistent/tool", {}, {}, false});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.starts_with("cannot start /nonexistent/tool: ")) << missing.error().message;
}

TEST(Process, FindsExecutablesAlongTheSearchPath) {
  testing::TempDir dir;
  const fs::path plain = dir.path() / "plain", runnable = dir.path() / "runnable";
  fs::create_directories(plain);
  fs::create_directories(runnable);
  std::ofstream(plain / "tool") << "";
  std::ofstream(runnable / "tool") << "";
  fs::permissions(runnable / "tool", fs::perms::owner_all);
  fs::create_directory(runnable / "dir-tool");

  // The two empty entries find nothing here. plain/tool lacks execute permission and dir-tool is a
  // folder, so only runnable/tool qualifies. A name containing a slash is not looked up in the
  // search folders.
  const std::string search = "::" + plain.string() + ":" + runnable.string();
  EXPECT_EQ(process::find_in_path("tool", search), runnable / "tool");
  EXPECT_EQ(process::find_in_path("dir-tool", search), std::nullopt);
  EXPECT_EQ(process::find_in_path("tool", ""), std::nullopt);
  EXPECT_EQ(process::find_in_path("../runnable/tool", plain.string()), std::nullopt);
}

}  // namespace
}  // namespace ostrel
