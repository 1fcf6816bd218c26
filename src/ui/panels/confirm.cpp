/*
 * Builds the two job dialogs on the shared dialog frame: a confirmation whose heading is the job's
 * verb and subject, and a wait dialog for a product whose files are held open. Each function draws
 * between dialog::open and dialog::close and collects clicked buttons as Actions in drawing order.
 * dialog::close then appends any Escape or backdrop actions, which the in-use kind never gets.
 */
#include "ui/panels/confirm.hpp"

#include "ui/panels/dialog.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"

namespace ostrel::ui::panels::confirm {

using widgets::buttons::button_sized;
using widgets::buttons::ButtonKind;

std::string_view verb(JobKind kind) {
  switch (kind) {
    case JobKind::Install:
      return "Install";
    case JobKind::Update:
      return "Update";
    case JobKind::Repair:
      return "Repair";
    case JobKind::Uninstall:
      return "Uninstall";
  }
  // Reached only for a value outside the enumerators; it falls back to the install wording.
  return "Install";
}

std::string subject(const Job& job) {
  // Example: an entry at 1.2 with a release at 1.3 gives "Title 1.3"; with both at 1.3 it gives
  // the title alone, unless keep_old is set.
  if (job.release.version != job.entry.current.version || job.keep_old) {
    return job.entry.title + " " + job.release.version;
  }
  return job.entry.title;
}

std::string heading(const Job& job) { return std::string(verb(job.kind)) + " " + subject(job) + "?"; }

std::string blocked_heading(std::string_view title) { return std::string(title) + " is open"; }

std::vector<Action> show(const Job& job) {
  std::vector<Action> actions;
  const std::string title = heading(job);
  const auto input = dialog::open(dialog::Kind::Confirm, title);
  dialog::heading(title);
  if (const auto note = job.note()) dialog::label(*note, palette::subtext);
  dialog::space(dialog::kGap);
  const std::string_view word = verb(job.kind);
  if (button_sized(ButtonKind::Danger, word, true, 0, dialog::kButtonHeight, dialog::kButtonFont).clicked) {
    actions.push_back(Action::Confirm{});
  }
  ImGui::SameLine();
  if (button_sized(ButtonKind::Quiet, "Cancel", true, 0, dialog::kButtonHeight, dialog::kButtonFont).clicked) {
    actions.push_back(Action::Dismiss{});
  }
  dialog::close(dialog::Kind::Confirm, input, actions);
  return actions;
}

std::vector<Action> blocked(std::string_view title, std::string_view reason) {
  std::vector<Action> actions;
  const std::string text = blocked_heading(title);
  const auto input = dialog::open(dialog::Kind::InUse, text);
  dialog::heading(text);
  dialog::label(kBlockedHint, palette::subtext);
  dialog::label(reason, palette::subtext);
  dialog::space(dialog::kGap);
  if (button_sized(ButtonKind::Quiet, "Cancel", true, 0, dialog::kButtonHeight, dialog::kButtonFont).clicked) {
    // Every click appends another CancelJob, and the dialog stays up until the job acts on one.
    actions.push_back(Action::CancelJob{});
  }
  dialog::close(dialog::Kind::InUse, input, actions);
  return actions;
}

}  // namespace ostrel::ui::panels::confirm
