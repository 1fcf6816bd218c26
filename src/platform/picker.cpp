/*
 * Asks the user for a folder by running zenity, or kdialog when zenity was not found, as a child
 * process. choose builds the Command, spawns it, reads its output and waits under one shared
 * deadline, and kills and reaps the child if that deadline passes. It then turns the exit status
 * and output into an Answer: no folder, an error, or the printed path.
 */
#include "platform/picker.hpp"

#include <system_error>
#include <utility>

#include "environment.hpp"
#include "platform/process.hpp"

namespace ostrel::picker {

namespace {

// A folder path is far shorter; anything past this is not an answer.
constexpr std::size_t kOutputLimit = 64 * 1024;

// The start is made absolute here. An error from either check, or a path that is no folder, opens
// the picker with no start rather than failing the request.
std::optional<std::filesystem::path> existing_folder(const std::optional<std::filesystem::path>& start) {
  if (!start || start->empty()) return std::nullopt;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(*start, ec);
  if (ec || !std::filesystem::is_directory(absolute, ec)) return std::nullopt;
  return absolute;
}

// Whole minutes once the limit reaches one minute, else whole seconds, both truncated: 90 s gives
// "1 minute" and 45 s gives "45 seconds".
std::string minutes_text(std::chrono::steady_clock::duration limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes >= 1) return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

Programs find_programs(std::string_view search_path) {
  return Programs{process::find_in_path("zenity", search_path), process::find_in_path("kdialog", search_path)};
}

SystemPicker::SystemPicker(Programs programs, std::vector<std::string> env, std::chrono::steady_clock::duration limit)
    : programs_(std::move(programs)), env_(std::move(env)), limit_(limit) {}

SystemPicker SystemPicker::from_environment() {
  const auto path = environment::inherited_value("PATH");
  return SystemPicker(find_programs(path ? *path : process::default_search_path()), environment::inherited());
}

Answer SystemPicker::choose(const Request& request) const {
  process::Command command;
  command.env = env_;
  command.capture_stdout = true;
  const auto start = existing_folder(request.start);
  // Every value travels as its own argument: a title or folder can never
  // become an option of the picker.
  if (programs_.zenity) {
    command.program = *programs_.zenity;
    command.args = {"--file-selection", "--directory", "--title=" + request.title};
    // The trailing slash opens the folder itself rather than its parent.
    if (start) command.args.push_back("--filename=" + (*start / "").string());
  } else if (programs_.kdialog) {
    command.program = *programs_.kdialog;
    command.args = {"--title", request.title, "--getexistingdirectory"};
    if (start) command.args.push_back(start->string());
  } else {
    return std::unexpected(Error::local(kNoPicker));
  }
  const std::string name = command.program.filename().string();

  auto child = process::spawn(command);
  if (!child) return std::unexpected(Error::local("The folder picker could not start: " + child.error().message));
  // A single deadline covers both reading and waiting, so the two steps together stop once limit_
  // has passed.
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  // Kills and reaps the child before the error is returned, so it does not keep running while the
  // caller moves on.
  const auto timed_out = [&] {
    child->kill();
    (void)child->wait();
    return std::unexpected(
        Error::local("The folder picker gave no answer in " + minutes_text(limit_) + " and was closed."));
  };

  auto output = child->read_stdout_until(kOutputLimit, deadline);
  if (!output) {
    // A read that runs out of time fails like any other read, so the clock is what tells a
    // time-out apart from a read failure.
    if (std::chrono::steady_clock::now() >= deadline) return timed_out();
    return std::unexpected(Error::local("The folder picker's answer could not be read: " + output.error().message));
  }
  auto ended = child->wait_until(deadline);
  if (!ended) return std::unexpected(Error::local("The folder picker failed: " + ended.error().message));
  // Output ended but the child was still running at the deadline, which also counts as a time-out.
  if (!*ended) return timed_out();
  const process::Exit exit = **ended;

  // Both programs end with 1 when the user cancels or closes the picker.
  if (exit.code == 1) return std::optional<std::filesystem::path>{};
  if (!exit.success()) {
    const std::string how = exit.code ? "code " + std::to_string(*exit.code) : "signal " + std::to_string(*exit.signal);
    return std::unexpected(Error::local("The folder picker failed: " + name + " ended with " + how + "."));
  }
  std::string folder = std::move(*output);
  // One line: a folder name may itself hold a line feed, so only the last one goes.
  if (!folder.empty() && folder.back() == '\n') folder.pop_back();
  // Only an absolute path is taken as an answer. Empty or relative output after a successful exit
  // is an error, not a cancel.
  if (folder.empty() || folder.front() != '/') {
    return std::unexpected(Error::local("The folder picker gave no folder path."));
  }
  return std::optional<std::filesystem::path>{std::filesystem::path(std::move(folder))};
}

}  // namespace ostrel::picker
