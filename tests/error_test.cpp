/*
 * Tests the Error value and the helpers built on it. Error::os keeps the errno and the call name
 * through rewording and relabeling. OSTREL_TRY returns a failure early and yields the value on
 * success. fd::write_all loops over short and interrupted writes, through an injected writer or a
 * real descriptor. fsops::read_file reads both sized files and pipes to their end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "error.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

TEST(Error, SystemFailureKeepsItsNumberAndCallThroughRewording) {
  const Error e = Error::os(ENOSPC, "write");
  EXPECT_EQ(e.kind, ErrorKind::Local);
  EXPECT_EQ(e.code, "");
  EXPECT_EQ(e.message, os_error_text(ENOSPC));
  EXPECT_EQ(e.os_error, ENOSPC);
  EXPECT_EQ(e.call, "write");

  // with_message and relabel each return a new Error, and the errno survives both, so a caller can
  // reword a system failure without losing its cause.
  const Error worded = e.with_message("Cannot save: " + e.message);
  EXPECT_EQ(worded.os_error, ENOSPC);
  const Error moved = worded.relabel(ErrorKind::Download);
  EXPECT_EQ(moved.kind, ErrorKind::Download);
  EXPECT_EQ(moved.message, worded.message);
  EXPECT_EQ(moved.os_error, ENOSPC);
}

// reached shows whether the code after OSTREL_TRY ran, telling an early return from a
// pass-through.
Result<int> twice(Result<int> in, bool& reached) {
  const int value = OSTREL_TRY(std::move(in));
  reached = true;
  return value * 2;
}

Result<void> step(Result<void> in, bool& reached) {
  OSTREL_TRY(std::move(in));
  reached = true;
  return {};
}

TEST(Error, TryPassesTheFailureOnAndGoesOnAfterSuccess) {
  bool reached = false;
  EXPECT_EQ(twice(21, reached).value(), 42);
  EXPECT_TRUE(reached);
  reached = false;
  auto failed = twice(std::unexpected(Error::os(ENOSPC, "write")), reached);
  EXPECT_FALSE(reached);
  EXPECT_EQ(failed.error().os_error, ENOSPC);
  EXPECT_EQ(failed.error().call, "write");

  EXPECT_TRUE(step({}, reached));
  EXPECT_TRUE(reached);
  reached = false;
  EXPECT_EQ(step(std::unexpected(Error::local("inner")), reached).error().message, "inner");
  EXPECT_FALSE(reached);
}

TEST(WriteAll, RetriesShortAndInterruptedWritesAndStopsAtAFailure) {
  std::string got;
  int interrupted = 0;
  // The writer fails with EINTR on calls 0, 3 and 6 and takes one byte on the others, so "chunk"
  // takes eight calls: three interruptions and five one-byte writes.
  const fd::WriteOnce one_byte = [&](std::string_view rest) -> std::expected<std::size_t, int> {
    if (interrupted++ % 3 == 0) return std::unexpected(EINTR);
    got += rest.front();
    return 1;
  };
  ASSERT_TRUE(fd::write_all("chunk", one_byte, "write"));
  EXPECT_EQ(got, "chunk");

  const auto refused = fd::write_all(
      "x", [](std::string_view) -> std::expected<std::size_t, int> { return std::unexpected(ENOSPC); }, "send");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_error, ENOSPC);
  EXPECT_EQ(refused.error().call, "send");

  // A writer that reports zero bytes never advances, and write_all gives up with its own message
  // instead of looping.
  const auto stuck = fd::write_all(
      "x", [](std::string_view) -> std::expected<std::size_t, int> { return 0; }, "write");
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message, "failed to write whole buffer");
}

TEST(WriteAll, ReportsTheSystemsErrorForADescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  fd::UniqueFd read_end{fds[0]}, write_end{fds[1]};
  ASSERT_TRUE(fd::write_all(write_end.get(), "through"));
  char buffer[16] = {};
  ASSERT_EQ(::read(read_end.get(), buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer), "through");

  // A pipe nobody drains fills up; a non-blocking write then fails with EAGAIN.
  const auto full = fd::write_all(write_end.get(), std::string(1 << 20, 'x'));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().os_error, EAGAIN);
  EXPECT_EQ(full.error().call, "write");
}

// Sizes 0, 1 and 100'000 cover an empty file, a single byte and a file larger than a small first
// buffer; bytes steps through the letters by 7, so a chunk placed at the wrong offset shows up as
// a mismatch.
TEST(ReadFile, ReadsToTheEndWhateverRoomItStartsWith) {
  auto bytes = [](std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
    return text;
  };
  testing::TempDir dir;
  for (std::size_t size : {0, 1, 100'000}) {
    SCOPED_TRACE(size);
    std::ofstream(dir.path() / "file", std::ios::binary | std::ios::trunc) << bytes(size);
    auto read = fsops::read_file(dir.path() / "file");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, bytes(size));
  }

  // A pipe has no size: its text outgrows the first room, twice.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  fd::UniqueFd read_end{fds[0]}, write_end{fds[1]};
  const std::string sent = bytes(200'000);
  // The writer runs on its own thread because 200'000 bytes exceed what a default pipe holds, so
  // it blocks until read_file drains it; resetting write_end afterwards gives read_file its end of
  // file.
  std::thread writer([&] {
    (void)fd::write_all(write_end.get(), sent);
    write_end.reset();
  });
  // Opening the pipe again by its /proc path gives read_file a descriptor with no size to start
  // from.
  auto piped = fsops::read_file("/proc/self/fd/" + std::to_string(read_end.get()));
  read_end.reset();  // a writer still waiting then fails instead of blocking
  writer.join();
  ASSERT_TRUE(piped) << piped.error();
  EXPECT_EQ(*piped, sent);

  // A missing file fails at open with ENOENT, and the error names that call.
  auto missing = fsops::read_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error, ENOENT);
  EXPECT_EQ(missing.error().call, "open");
}

}  // namespace
}  // namespace ostrel
