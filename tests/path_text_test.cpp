/*
 * Checks the path_text helpers with table-driven cases. components splits a path into parts,
 * within and same compare paths part by part, and has_dot_part looks for . or .. parts exactly as
 * written. Each loop uses SCOPED_TRACE to tag a failure with its case.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/path_text.hpp"

namespace ostrel {
namespace {

// Repeated and trailing slashes collapse, and single dots drop except a leading one. A .. part
// stays as written, a leading slash is its own "/" part, and an empty path gives no parts.
TEST(PathText, Components) {
  using Parts = std::vector<std::string_view>;
  const struct {
    std::string_view path;
    Parts parts;
  } cases[] = {
      {"/a//b/", {"/", "a", "b"}},
      {"/./a/.", {"/", "a"}},
      {"/a/../b", {"/", "a", "..", "b"}},
      {"./a/./b", {".", "a", "b"}},
      {"a/b", {"a", "b"}},
      {"//", {"/"}},
      {"", {}},
      {"/a b/.x/..y", {"/", "a b", ".x", "..y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_text::components(c.path), c.parts);
  }
}

// A match needs whole parts, so /a/bc is not within /a/b. The cases expect .. to stay unresolved,
// letters to keep their case, and a relative path never to be within an absolute one.
TEST(PathText, WithinByWholeComponents) {
  const struct {
    std::string_view inner, outer;
    bool within;
  } cases[] = {
      {"/a/b", "/a/b", true},     {"/a/b/", "/a/b", true},  {"/a/b", "/a/b/", true}, {"/a/b/c", "/a//b", true},
      {"/a/./b/c", "/a/b", true}, {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},   {"/A/b", "/a", false},
      {"/a/../b", "/b", false},   {"a/b", "/a", false},     {"/a", "/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.inner) + " in " + std::string(c.outer));
    EXPECT_EQ(path_text::within(c.inner, c.outer), c.within);
  }
  EXPECT_TRUE(path_text::same("/x/Tape.clap/", "/x//Tape.clap"));
  EXPECT_FALSE(path_text::same("/x/Tape.clap", "/x/tape.clap"));
}

// Only a part that is exactly . or .. counts. Names that start or end with dots do not, nor do the
// empty parts from doubled slashes.
TEST(PathText, DotPartsAsWritten) {
  const struct {
    std::string_view path;
    bool dot;
  } cases[] = {
      {"/a/./b", true}, {"/a/..", true},   {".", true},       {"/a/b/.", true},
      {"/a/.b", false}, {"/a/..b", false}, {"/a//b/", false}, {"/a.../b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_text::has_dot_part(c.path), c.dot);
  }
}

}  // namespace
}  // namespace ostrel
