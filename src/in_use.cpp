#include "in_use.hpp"

#include <sys/stat.h>

#include <vector>

#include "environment.hpp"
#include "platform/process.hpp"
#include "platform/unicode.hpp"

namespace ostrel::in_use {

namespace {

// lsof prints one process id per line; a few lines are all anyone reads.
constexpr std::size_t kOutputLimit = 64 * 1024;

// lsof's whole output for the path; none when the path does not exist.
Result<std::optional<std::string>> run_lsof(const std::filesystem::path& path, std::string_view search_path,
                                            std::chrono::milliseconds time_limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;

  auto lsof = process::find_in_path("lsof", search_path);
  if (!lsof) return std::unexpected(Error::local("lsof was not found"));

  process::Command command{*lsof, {"-t"}, environment::inherited(), true};
  // Looked up again: the path may have changed since the first look.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) command.args.emplace_back("+D");
  // A relative path that begins with "-" or "+" would read as an option.
  command.args.push_back(path.is_absolute() ? path.string() : (std::filesystem::path(".") / path).string());

  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto child = OSTREL_TRY(process::spawn(command));
  // A hung lsof (an unresponsive network mount) must not stall the caller.
  auto output = child.read_stdout_until(kOutputLimit, deadline);
  auto ended = child.wait_until(deadline);
  if (!ended || !*ended) {
    child.kill();
    (void)child.wait();
    if (!ended) return std::unexpected(ended.error());
    return std::unexpected(Error::local("lsof did not finish in time"));
  }
  if (!output) return std::unexpected(output.error());
  return std::optional<std::string>(std::move(*output));
}

}  // namespace

std::optional<std::string> in_use_reason(const std::filesystem::path& path) {
  const auto search_path = environment::inherited_value("PATH");
  return in_use_reason_along(path, search_path ? *search_path : process::default_search_path());
}

std::optional<std::string> in_use_reason_along(const std::filesystem::path& path, std::string_view search_path,
                                               std::chrono::milliseconds time_limit) {
  auto output = run_lsof(path, search_path, time_limit);
  if (!output || !*output || (*output)->empty()) return std::nullopt;

  std::string text = unicode::sanitise(**output);
  if (const auto lf = text.find('\n'); lf != std::string::npos) {
    text.resize(lf);
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return "process " + text + " has it open";
}

Result<std::vector<std::string>> holders(const std::filesystem::path& path, std::chrono::milliseconds time_limit) {
  const auto search_path = environment::inherited_value("PATH");
  return holders_along(path, search_path ? *search_path : process::default_search_path(), time_limit);
}

Result<std::vector<std::string>> holders_along(const std::filesystem::path& path, std::string_view search_path,
                                               std::chrono::milliseconds time_limit) {
  auto output = OSTREL_TRY(run_lsof(path, search_path, time_limit));
  std::vector<std::string> ids;
  if (!output) return ids;
  const std::string text = unicode::sanitise(*output);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) ids.push_back(std::move(line));
    at = end + 1;
  }
  return ids;
}

}  // namespace ostrel::in_use
