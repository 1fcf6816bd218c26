#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/picker.hpp"

// Folder picks travelling from picker threads to the settings dialog.
namespace ostrel::ui::browse {

struct Pick {
  bool is_clap = false;
  std::filesystem::path folder;
  bool operator==(const Pick&) const = default;
};

// Shared by the UI thread and every live picker thread: threads append, the
// dialog takes everything at the start of each frame it is drawn. A picker
// that could not ask or whose answer was refused leaves its message here
// too, for the dialog to log.
class BrowseResults {
 public:
  struct Taken {
    std::vector<Pick> picks;
    std::vector<std::string> failures;
  };

  void add(Pick pick);
  void add_failure(std::string message);
  // Everything so far, in the order added; the list is empty afterwards.
  Taken take();

 private:
  std::mutex mutex_;
  std::vector<Pick> picks_;
  std::vector<std::string> failures_;
};

std::string_view picker_title(bool is_clap);

// The body of one picker thread: asks the picker, opening at `start_text`
// when that names a folder, and leaves a usable pick in `results`. A pick or
// a failure is followed by `repaint`, so the dialog shows it without other
// input; a cancel changes nothing and asks for no repaint. Never throws.
void run(const picker::FolderPicker& picker, bool is_clap, const std::string& start_text, BrowseResults& results,
         const std::function<void()>& repaint) noexcept;

}  // namespace ostrel::ui::browse
