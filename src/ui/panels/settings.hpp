#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats.hpp"
#include "platform/picker.hpp"
#include "settings.hpp"
#include "ui/browse.hpp"
#include "ui/events.hpp"
#include "ui/state.hpp"

// Formats, install folders, the log, the update check and signing out.
// Edits the enabled flags, vst3_auto and the two folder texts of the state
// in place; every change is followed by Action::SaveSettings.
namespace ostrel::ui::panels::settings {

using browse::BrowseResults;
using events::Action;

inline constexpr std::string_view kClapSample = "x.clap";
inline constexpr std::string_view kVst3Sample = "x.vst3";
inline constexpr float kFieldHeight = 52;
inline constexpr float kFieldFont = 18;
inline constexpr float kBrowseWidth = 104;
inline constexpr float kDefaultWidth = 96;

// What the default folders are written relative to: OSTREL_MANAGER_HOME when
// set (even when empty), else the home folder, else ".".
std::filesystem::path base_folder();

// "~/{}" with the folder relative to `base`; the full path when it does not
// lie under `base`. Bytes that are not UTF-8 are replaced.
std::string folder_display(const std::filesystem::path& folder, const std::filesystem::path& base);

struct DefaultFolder {
  std::filesystem::path folder;
  std::string display;  // the field's hint
};
DefaultFolder default_folder(std::string_view sample_bundle);

// What the VST3 switch shows: DAW detection's decision while vst3_auto is on.
bool vst3_shown(const ostrel::settings::Settings& settings, const formats::FormatPlan& plan);

// Where the picker opens: the typed folder, else the default folder.
std::string browse_start(std::string_view text, const std::filesystem::path& default_folder);

// The folder field leaves room for "Browse…", "Default" and the spacing between them.
float field_width(float available, float spacing);

// The list the picker threads append to, shared with them; one per toolkit
// context, made empty on first use.
std::shared_ptr<BrowseResults> browse_results();

// The picker that "Browse…" opens and how a pick wakes the window; by default
// the system's picker and the window's waker.
struct PickerSetup {
  std::shared_ptr<const picker::FolderPicker> picker;
  std::function<void()> repaint;
};
void use_picker(PickerSetup setup);

// Starts one picker thread and returns at once; the pick reaches the
// dialog through browse_results().
void browse(bool is_clap, std::string start_text);

// One install-folder row: the field, "Browse…" and "Default"; all inert and
// dimmed when `enabled` is false.
void folder_row(bool enabled, bool is_clap, std::string& text, std::string_view sample_bundle,
                std::vector<Action>& actions);

std::vector<Action> show(state::State& state);

}  // namespace ostrel::ui::panels::settings
