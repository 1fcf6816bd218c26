/*
 * Tests the folder picker end to end by running picker_stub in place of zenity or kdialog.
 * Environment variables steer the stub, and ui::browse::run drives the picker. browse_with
 * collects what run reported and counts repaint callbacks, so each case checks picks, logged
 * failure messages and repaints together. Other tests cover finding the programs along a search
 * path, the arguments each program receives, and the time limit on a picker that never answers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/picker.hpp"
#include "support/temp_dir.hpp"
#include "ui/browse.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::browse::BrowseResults;
using ui::browse::Pick;

// Path of the stub program, supplied by the build as OSTREL_PROGRAM_PICKER_STUB.
const fs::path kStub = OSTREL_PROGRAM_PICKER_STUB;

// Returns the file's lines without their line feeds. A file that cannot be opened gives an empty
// vector, which is what a run that recorded no arguments yields.
std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Ran {
  BrowseResults::Taken taken;
  int repaints = 0;
};

// Passes a counter as the repaint callback and takes the results only after run returns, so the
// count covers every repaint run asked for.
Ran browse_with(const picker::FolderPicker& picker, bool is_clap, const std::string& start = {}) {
  BrowseResults results;
  int repaints = 0;
  ui::browse::run(picker, is_clap, start, results, [&] { ++repaints; });
  return {results.take(), repaints};
}

// A cancel (exit 1 and no answer) gives no pick, no failure and no repaint, while every other
// outcome repaints once. A name holding a line feed still arrives whole. An answer that is not
// valid UTF-8 is refused, and the message shows the name with the bad byte replaced.
TEST(FolderPicker, AnswersReachTheResultsOrTheLog) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::vector<Pick> picks;
    std::string failure;  // empty: none
    int repaints;
  } cases[] = {
      {"picked", {"OSTREL_PICKER_ANSWER=/srv/Plug Ins"}, {{true, "/srv/Plug Ins"}}, "", 1},
      {"name with a line feed", {"OSTREL_PICKER_ANSWER=/srv/a\nb"}, {{true, "/srv/a\nb"}}, "", 1},
      {"cancelled", {"OSTREL_PICKER_EXIT=1"}, {}, "", 0},
      {"not UTF-8",
       {"OSTREL_PICKER_ANSWER=/srv/caf\xe9"},
       {},
       "The chosen folder was not used: its name is not valid UTF-8 (/srv/caf\xef\xbf\xbd).",
       1},
      {"empty answer", {"OSTREL_PICKER_ANSWER="}, {}, "The folder picker gave no folder path.", 1},
      {"relative answer", {"OSTREL_PICKER_ANSWER=srv"}, {}, "The folder picker gave no folder path.", 1},
      {"failed", {"OSTREL_PICKER_EXIT=255"}, {}, "The folder picker failed: picker_stub ended with code 255.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first slot, the zenity one, is set to the stub, so zenity's arguments and answer
    // are the ones used.
    picker::SystemPicker picker({kStub, std::nullopt}, c.env);
    const Ran ran = browse_with(picker, true);
    EXPECT_EQ(ran.taken.picks, c.picks);
    EXPECT_EQ(ran.taken.failures, c.failure.empty() ? std::vector<std::string>{} : std::vector{c.failure});
    EXPECT_EQ(ran.repaints, c.repaints);
  }
}

// With an empty search folder neither program is found, so the browse logs kNoPicker as its one
// failure and repaints once.
TEST(FolderPicker, NeitherProgramInstalledIsALoggedFailure) {
  testing::TempDir empty;
  const picker::Programs none = picker::find_programs(empty.path().string());
  EXPECT_FALSE(none.zenity);
  EXPECT_FALSE(none.kdialog);
  picker::SystemPicker picker(none, {});
  const Ran ran = browse_with(picker, false);
  EXPECT_TRUE(ran.taken.picks.empty());
  EXPECT_EQ(ran.taken.failures, std::vector<std::string>{picker::kNoPicker});
  EXPECT_EQ(ran.repaints, 1);
}

// Folder a holds only kdialog and b holds both. zenity is found in b although a comes first, and
// kdialog is taken from a, the first folder along the path that has it.
TEST(FolderPicker, FindsZenityBeforeKdialogAlongThePath) {
  testing::TempDir a, b;
  for (const auto& p : {a.path() / "kdialog", b.path() / "zenity", b.path() / "kdialog"}) {
    fs::copy_file(kStub, p);
  }
  const auto found = picker::find_programs(a.path().string() + ":" + b.path().string());
  EXPECT_EQ(found.zenity, b.path() / "zenity");
  EXPECT_EQ(found.kdialog, a.path() / "kdialog");
}

// Title and start folder each travel as one argument, whatever they hold; a
// start that is no folder is left out and the picker opens where it likes.
TEST(FolderPicker, ArgumentsOfEachProgram) {
  testing::TempDir dir;
  const fs::path args = dir.path() / "args";
  // The start folder's name looks like an option and shell syntax, to show it reaches the picker
  // as one plain argument.
  const fs::path start = dir.path() / "-rf $(x) folder";
  fs::create_directory(start);
  // Exit 1 makes every run a cancel, so the recorded arguments are the only effect checked.
  const std::vector<std::string> env{"OSTREL_PICKER_ARGS=" + args.string(), "OSTREL_PICKER_EXIT=1"};
  const struct {
    const char* name;
    picker::Programs programs;
    bool is_clap;
    std::string start;
    std::vector<std::string> expected;
  } cases[] = {
      {"zenity at a folder",
       {kStub, kStub},
       true,
       start.string(),
       {"--file-selection", "--directory", "--title=CLAP install folder", "--filename=" + start.string() + "/"}},
      {"zenity, no such folder",
       {kStub, std::nullopt},
       false,
       (dir.path() / "missing").string(),
       {"--file-selection", "--directory", "--title=VST3 install folder"}},
      {"kdialog at a folder",
       {std::nullopt, kStub},
       false,
       start.string(),
       {"--title", "VST3 install folder", "--getexistingdirectory", start.string()}},
      {"kdialog, no start",
       {std::nullopt, kStub},
       true,
       "",
       {"--title", "CLAP install folder", "--getexistingdirectory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's record so that a run recording nothing cannot pass on stale
    // lines.
    fs::remove(args);
    picker::SystemPicker picker(c.programs, env);
    const Ran ran = browse_with(picker, c.is_clap, c.start);
    EXPECT_TRUE(ran.taken.failures.empty());
    EXPECT_EQ(read_lines(args), c.expected);
  }
}

// The stub sleeps 30 seconds but the picker is given 300 ms. choose must return the no-answer
// error well inside the 10 s bound instead of waiting for the late answer.
TEST(FolderPicker, AnUnansweredPickerIsClosedAtItsTimeLimit) {
  picker::SystemPicker picker({kStub, std::nullopt}, {"OSTREL_PICKER_SLEEP=30", "OSTREL_PICKER_ANSWER=/late"}, 300ms);
  const auto began = std::chrono::steady_clock::now();
  const auto answer = picker.choose({"CLAP install folder", std::nullopt});
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message.rfind("The folder picker gave no answer in ", 0), 0u) << answer.error().message;
}

}  // namespace
}  // namespace ostrel
