/*
 * Tests in_use::in_use_reason and in_use_reason_along, which run lsof to find whether some process
 * has a path open and answer either nothing or a sentence naming that process. Each positive case
 * builds files in a TempDir, keeps them open through a HeldOpen helper process, and compares the
 * answer with held_by for the helper's pid. Other cases point the search at a folder holding a
 * program or script named lsof to check when one is started, how PATH affects finding it, and what
 * a hang does to the answer.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "in_use.hpp"
#include "support/env.hpp"
#include "support/held_open.hpp"
#include "support/lsof.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::HeldOpen;
using testing::TempDir;

// Builds the exact sentence in_use_reason gives for a held path, so every positive case compares
// against one shared format.
std::string held_by(pid_t pid) { return "process " + std::to_string(pid) + " has it open"; }

// Writes one byte so the file exists and is non-empty; the temporary ofstream is closed at the end
// of the statement.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(InUse, NamesTheProcessHoldingAFileOrSomethingInsideAFolder) {
  testing::use_real_lsof();
  TempDir dir;
  const fs::path bundle = dir.path() / "Synth.clap";
  fs::create_directories(bundle / "Contents");
  const fs::path inner = bundle / "Contents" / "binary";
  const fs::path lone = dir.path() / "lone.bin";
  touch(inner);
  touch(lone);
  fs::create_directory_symlink(bundle, dir.path() / "link.clap");

  // Before the holder starts, nothing has either path open, so both answers are empty; this
  // includes the folder case.
  EXPECT_EQ(in_use::in_use_reason(lone), std::nullopt);
  EXPECT_EQ(in_use::in_use_reason(bundle), std::nullopt);

  // The holder keeps inner and lone open until it is destroyed at the end of the test, so every
  // lookup below sees its pid.
  HeldOpen holder(OSTREL_PROGRAM_HOLD_OPEN, {inner, lone});
  const std::string expected = held_by(holder.pid());
  EXPECT_EQ(in_use::in_use_reason(lone), expected);
  EXPECT_EQ(in_use::in_use_reason(inner), expected);
  EXPECT_EQ(in_use::in_use_reason(bundle), expected);                    // through "+D"
  EXPECT_EQ(in_use::in_use_reason(dir.path() / "link.clap"), expected);  // the link is followed for "+D"
}

TEST(InUse, RelativePathsAreNeverReadAsOptions) {
  TempDir dir;
  const fs::path odd = dir.path() / "-h";
  touch(odd);
  HeldOpen holder(OSTREL_PROGRAM_HOLD_OPEN, {odd});
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  // From inside dir, "-h" is a relative file name; the expected answer shows lsof took it as that
  // file and not as its help option.
  const auto reason = in_use::in_use_reason("-h");
  // The working directory is restored before checking, so a failed expectation cannot leave later
  // tests running inside dir.
  fs::current_path(old_cwd);
  EXPECT_EQ(reason, held_by(holder.pid()));
}

TEST(InUse, AMissingPathNeverStartsLsof) {
  TempDir dir;
  // A stand-in named lsof that records every start.
  const fs::path bin = dir.path() / "bin";
  fs::create_directory(bin);
  // bin holds only this link, and in_use_reason_along is given bin as its search folder, so it
  // starts the recording program.
  fs::create_symlink(OSTREL_PROGRAM_RECORD_ARGS, bin / "lsof");
  const fs::path log = dir.path() / "started";
  testing::ScopedEnv record("OSTREL_RECORD_FILE", log.string());

  // Nothing is recorded for a missing path, so existence is checked before any process is started.
  EXPECT_EQ(in_use::in_use_reason_along(dir.path() / "missing", bin.string()), std::nullopt);
  EXPECT_FALSE(fs::exists(log));
  // The stand-in does run for a path that exists, and prints nothing: none.
  touch(dir.path() / "present");
  EXPECT_EQ(in_use::in_use_reason_along(dir.path() / "present", bin.string()), std::nullopt);
  EXPECT_TRUE(fs::exists(log));
}

TEST(InUse, LsofMissingFromThePathAnswersNone) {
  TempDir dir;
  const fs::path file = dir.path() / "held";
  touch(file);
  HeldOpen holder(OSTREL_PROGRAM_HOLD_OPEN, {file});
  // PATH now names only dir, which has no lsof, so the answer is none even though the file is
  // held.
  testing::ScopedEnv path("PATH", dir.path().string());
  EXPECT_EQ(in_use::in_use_reason(file), std::nullopt);
}

TEST(InUse, WithoutPathLsofIsFoundAlongTheSystemsDefault) {
  TempDir dir;
  const fs::path file = dir.path() / "held";
  touch(file);
  HeldOpen holder(OSTREL_PROGRAM_HOLD_OPEN, {file});
  // With PATH unset, the search falls back to a default list, which must reach the system's lsof
  // because the holder is named.
  testing::ScopedEnv path("PATH", std::nullopt);
  EXPECT_EQ(in_use::in_use_reason(file), held_by(holder.pid()));
}

// An lsof that never finishes (a hung network mount) is killed and reaped at
// the time limit, and the check answers none, even after printing a process.
TEST(InUse, AnLsofThatHangsIsKilledAtTheTimeLimit) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directory(bin);
  const fs::path pid_file = dir.path() / "pid";
  // The script records its own pid, prints 4242, then execs sleep, so the recorded pid is the very
  // process that must be killed.
  std::ofstream(bin / "lsof") << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\necho 4242\nexec sleep 60\n";
  fs::permissions(bin / "lsof", fs::perms::owner_all);
  touch(dir.path() / "file");

  const auto start = std::chrono::steady_clock::now();
  // 300 ms limit; the ten-second bound below shows the limit, not sleep's 60 seconds, ended the
  // wait.
  EXPECT_EQ(in_use::in_use_reason_along(dir.path() / "file", bin.string(), std::chrono::milliseconds(300)),
            std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::ifstream pid_in(pid_file);
  pid_t pid = 0;
  // Without a pid the script never ran, and the signal check below would prove nothing.
  ASSERT_TRUE(pid_in >> pid);
  // Gone, not a zombie: a reaped child no longer answers a signal.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace ostrel
