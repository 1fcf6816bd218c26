#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

// The system's folder picker: a separate program the user answers, run
// without a shell. A call blocks until the user answers, so callers run it
// on a thread of their own.
namespace ostrel::picker {

struct Request {
  std::string title;
  std::optional<std::filesystem::path> start;  // opened there when it is a folder
};

// The folder the user picked, none when they cancelled, or why nothing could be asked.
using Answer = Result<std::optional<std::filesystem::path>>;

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual Answer choose(const Request& request) const = 0;
};

// The picker programs found on a search path; zenity is asked first.
struct Programs {
  std::optional<std::filesystem::path> zenity;
  std::optional<std::filesystem::path> kdialog;
};

Programs find_programs(std::string_view search_path);

// An unanswered picker is closed after this long, so no thread waits for ever.
inline constexpr std::chrono::minutes kTimeLimit{30};

inline constexpr const char* kNoPicker = "No folder picker is available: install zenity or kdialog.";

class SystemPicker final : public FolderPicker {
 public:
  // `env` is the child's whole environment ("NAME=value").
  SystemPicker(Programs programs, std::vector<std::string> env, std::chrono::steady_clock::duration limit = kTimeLimit);

  // The programs on the captured PATH (the system's default path without
  // one), run with the environment captured at start.
  static SystemPicker from_environment();

  Answer choose(const Request& request) const override;

 private:
  Programs programs_;
  std::vector<std::string> env_;
  std::chrono::steady_clock::duration limit_;
};

}  // namespace ostrel::picker
