/*
 * Draws the result of a search for unmanaged copies on the shared dialog frame. With candidates,
 * it shows the verified version, each candidate's path and a take-over button; otherwise it shows
 * a not-found line. Close appends Dismiss, and Escape or a backdrop click appends the same through
 * dialog::close.
 */
#include "ui/panels/existing.hpp"

#include "platform/unicode.hpp"
#include "ui/panels/dialog.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"

namespace ostrel::ui::panels::existing {

using widgets::buttons::button_sized;
using widgets::buttons::ButtonKind;

std::string verified_line(std::string_view version) { return "Verified version " + std::string(version); }

// Sanitised from the native string, so it can be drawn as UTF-8 text.
std::string path_text(const std::filesystem::path& path) { return unicode::sanitise(path.native()); }

std::vector<Action> show(const ExistingInstallation& result, bool idle) {
  std::vector<Action> actions;
  const auto input = dialog::open(dialog::Kind::Existing, result.entry.title);
  dialog::heading(result.entry.title);
  if (!result.candidates.empty()) {
    dialog::label(verified_line(result.release.version), palette::text);
    for (const auto& candidate : result.candidates) dialog::label(path_text(candidate.path), palette::text);
    dialog::label(kTakeOver, palette::text);
    // `idle` is passed as the enabled flag, so the button cannot start a job while one runs.
    if (button_sized(ButtonKind::Primary, "Manage installation", idle, 0, dialog::kButtonHeight, dialog::kButtonFont)
            .clicked) {
      actions.push_back(Action::ManageExisting{});
    }
  } else {
    dialog::label(kNoMatch, palette::text);
  }
  if (button_sized(ButtonKind::Secondary, "Close", true, 0, dialog::kButtonHeight, dialog::kButtonFont).clicked) {
    actions.push_back(Action::Dismiss{});
  }
  dialog::close(dialog::Kind::Existing, input, actions);
  return actions;
}

}  // namespace ostrel::ui::panels::existing
