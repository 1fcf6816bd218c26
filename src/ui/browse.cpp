#include "ui/browse.hpp"

#include <utility>

#include "platform/unicode.hpp"

namespace ostrel::ui::browse {

void BrowseResults::add(Pick pick) {
  std::lock_guard lock(mutex_);
  picks_.push_back(std::move(pick));
}

void BrowseResults::add_failure(std::string message) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(message));
}

BrowseResults::Taken BrowseResults::take() {
  std::lock_guard lock(mutex_);
  Taken taken{std::move(picks_), std::move(failures_)};
  picks_.clear();
  failures_.clear();
  return taken;
}

std::string_view picker_title(bool is_clap) { return is_clap ? "CLAP install folder" : "VST3 install folder"; }

void run(const picker::FolderPicker& picker, bool is_clap, const std::string& start_text, BrowseResults& results,
         const std::function<void()>& repaint) noexcept {
  try {
    picker::Request request{std::string(picker_title(is_clap)), std::nullopt};
    if (!start_text.empty()) request.start = std::filesystem::path(start_text);
    auto answer = picker.choose(request);
    if (answer && !*answer) return;  // cancelled
    if (!answer) {
      results.add_failure(answer.error().message);
    } else if (const std::string& bytes = (*answer)->native(); !unicode::is_utf8(bytes)) {
      // Shown as text, the name would carry replacement characters and so
      // name another folder than the one picked.
      results.add_failure("The chosen folder was not used: its name is not valid UTF-8 (" + unicode::sanitise(bytes) +
                          ").");
    } else {
      results.add(Pick{is_clap, std::move(**answer)});
    }
    if (repaint) repaint();
  } catch (...) {
    // A thread must not end the program; the pick is simply lost.
  }
}

}  // namespace ostrel::ui::browse
