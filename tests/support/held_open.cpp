#include "support/held_open.hpp"

#include <stdexcept>

#include "environment.hpp"
#include "support/lsof.hpp"

namespace ostrel::testing {

namespace {

process::Child start(const std::filesystem::path& program, const std::vector<std::filesystem::path>& paths) {
  // A test that holds a file open tests the in-use check: it gets the real one.
  use_real_lsof();
  process::Command command{program, {}, environment::inherited(), true};
  for (const auto& p : paths) command.args.push_back(p.string());
  auto child = process::spawn(command);
  if (!child) throw std::runtime_error("hold_open: " + child.error().message);
  auto line = child->read_stdout_line(64);
  if (!line || *line != "ready\n") throw std::runtime_error("hold_open did not get ready");
  return std::move(*child);
}

}  // namespace

HeldOpen::HeldOpen(const std::filesystem::path& program, const std::vector<std::filesystem::path>& paths)
    : child_(start(program, paths)) {}

}  // namespace ostrel::testing
