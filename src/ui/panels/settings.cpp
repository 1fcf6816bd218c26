/*
 * Draws the settings dialog and runs the folder picker on its own threads. show first drains the
 * picks and failures that picker threads left in this context's BrowseResults list, writing picks
 * into the folder texts and failures into the log. It then draws the format toggles, one folder
 * row per format, the collapsible log and the bottom buttons, collecting actions. browse() starts
 * a detached thread holding shared_ptrs to the results list and the current PickerSetup, so it can
 * finish after the dialog closes. One process-wide Shared block guards the per-context map and the
 * setup with a single mutex.
 */
#include "ui/panels/settings.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "environment.hpp"
#include "platform/unicode.hpp"
#include "staging.hpp"
#include "ui/panels/dialog.hpp"
#include "ui/panels/log.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/focus.hpp"
#include "ui/widgets/input.hpp"
#include "ui/widgets/kit.hpp"
#include "ui/widgets/toggle.hpp"
#include "window.hpp"

namespace ostrel::ui::panels::settings {

namespace kit = widgets::kit;
using widgets::buttons::button_sized;
using widgets::buttons::ButtonKind;

std::filesystem::path base_folder() {
  // Only whether manager_home is set decides, not its contents.
  if (const auto& manager_home = environment::current().manager_home) return *manager_home;
  if (auto home = environment::home_folder()) return *home;
  return ".";
}

std::string folder_display(const std::filesystem::path& folder, const std::filesystem::path& base) {
  const std::filesystem::path relative = folder.lexically_relative(base);
  // lexically_relative gives an empty path when none exists and one starting with ".." when the
  // folder lies outside base; with base /home/u, /home/u/.clap shows "~/.clap" but /opt/x stays
  // "/opt/x".
  if (relative.empty() || *relative.begin() == "..") return unicode::sanitise(folder.native());
  return "~/" + unicode::sanitise(relative.native());
}

DefaultFolder default_folder(std::string_view sample_bundle) {
  auto folder = staging::default_plugin_dir(sample_bundle);
  auto display = folder_display(folder, base_folder());
  return {std::move(folder), std::move(display)};
}

bool vst3_shown(const ostrel::settings::Settings& settings, const formats::FormatPlan& plan) {
  // While vst3_auto is on, the plan decides and the stored flag is ignored.
  return settings.vst3_auto ? plan.vst3 : settings.vst3.enabled;
}

std::string browse_start(std::string_view text, const std::filesystem::path& default_folder) {
  if (!text.empty()) return std::string(text);
  return unicode::sanitise(default_folder.native());
}

// 600 available with spacing 8 leaves 600 - 96 - 104 - 16 = 384 for the field.
float field_width(float available, float spacing) { return available - kDefaultWidth - kBrowseWidth - 2 * spacing; }

namespace {

// The mutex guards both members; lists keys one results list per toolkit context.
struct Shared {
  std::mutex mutex;
  std::unordered_map<ImGuiContext*, std::shared_ptr<BrowseResults>> lists;
  PickerSetup setup;
};

Shared& shared() {
  static Shared* s = new Shared;  // never destroyed: picker threads may outlive main
  return *s;
}

// Run by the context's shutdown hook; erasing drops only the map's reference, so picker threads
// still holding the list keep it alive.
void forget_context(ImGuiContext* context, ImGuiContextHook*) {
  std::lock_guard lock(shared().mutex);
  shared().lists.erase(context);
}

PickerSetup current_setup() {
  std::lock_guard lock(shared().mutex);
  auto& setup = shared().setup;
  // Missing parts are filled once under the lock and kept for later calls; a copy is returned so
  // each thread holds its own.
  if (!setup.picker) {
    setup.picker = std::make_shared<picker::SystemPicker>(picker::SystemPicker::from_environment());
  }
  if (!setup.repaint) setup.repaint = window::waker();
  return setup;
}

// The text field fills the width it is given; give it only its share.
kit::Response narrow_field(float width, std::string& text, std::string_view hint, std::string_view id,
                           std::string_view name) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float old_max = window->ContentRegionRect.Max.x;
  // text_field fills up to this edge, so moving it sets the field's width; the old edge is put
  // back before returning.
  window->ContentRegionRect.Max.x = window->DC.CursorPos.x + width;
  auto response = widgets::input::text_field(text, hint, false, kFieldHeight, kFieldFont, id, name);
  window->ContentRegionRect.Max.x = old_max;
  return response;
}

}  // namespace

std::shared_ptr<BrowseResults> browse_results() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  std::lock_guard lock(shared().mutex);
  // operator[] inserts an empty pointer on first use, which the check below then fills.
  auto& list = shared().lists[context];
  if (!list) {
    list = std::make_shared<BrowseResults>();
    // The list goes with the context it belongs to.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget_context;
    ImGui::AddContextHook(context, &hook);
  }
  return list;
}

void use_picker(PickerSetup setup) {
  std::lock_guard lock(shared().mutex);
  shared().setup = std::move(setup);
}

void browse(bool is_clap, std::string start_text) {
  auto results = browse_results();
  auto setup = current_setup();
  try {
    // The lambda captures its own shared_ptr copies, so the results and picker outlive this call
    // and the detached thread.
    std::thread([is_clap, start = std::move(start_text), results, setup] {
      browse::run(*setup.picker, is_clap, start, *results, setup.repaint);
    }).detach();
  } catch (const std::exception& e) {
    // If the thread cannot start, the failure goes into the same list and show logs it on the next
    // frame.
    results->add_failure(std::string("The folder picker could not start: ") + e.what());
  }
}

void folder_row(bool enabled, bool is_clap, std::string& text, std::string_view sample_bundle,
                std::vector<Action>& actions) {
  // Recomputed each frame; it supplies both the hint and the picker's start when the text is
  // empty.
  const DefaultFolder fallback = default_folder(sample_bundle);
  // Separates the two rows' otherwise identical widget IDs.
  ImGui::PushID(is_clap ? "clap" : "vst3");
  kit::begin_disabled(!enabled);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float width = field_width(ImGui::GetContentRegionAvail().x, spacing);
  // Named for what it holds: its hint is only a path.
  if (narrow_field(width, text, fallback.display, is_clap ? "clap-folder" : "vst3-folder",
                   browse::picker_title(is_clap))
          .lost_focus) {
    // Saves each time the field loses focus, edited or not.
    actions.push_back(Action::SaveSettings{});
  }
  ImGui::SameLine(0, spacing);
  // Spoken with the row's folder: both rows have the same buttons.
  const std::string_view folder = browse::picker_title(is_clap);
  // The spoken names are built only while kit::recording() is true and are empty otherwise.
  const std::string browse_name = kit::recording() ? "Browse for the " + std::string(folder) : std::string();
  if (button_sized(ButtonKind::Secondary, "Browse\xe2\x80\xa6", true, kBrowseWidth, kFieldHeight, dialog::kButtonFont,
                   browse_name)
          .clicked) {
    browse(is_clap, browse_start(text, fallback.folder));
  }
  ImGui::SameLine(0, spacing);
  const std::string default_name = kit::recording() ? "Default " + std::string(folder) : std::string();
  if (button_sized(ButtonKind::Quiet, "Default", !text.empty(), kDefaultWidth, kFieldHeight, dialog::kButtonFont,
                   default_name)
          .clicked) {
    // An empty text is what browse_start and the hint treat as the default folder, so "Default" is
    // disabled when the text is already empty.
    text.clear();
    actions.push_back(Action::SaveSettings{});
  }
  kit::end_disabled();
  ImGui::PopID();
  dialog::space(dialog::kGap);
}

std::vector<Action> show(state::State& state) {
  std::vector<Action> actions;
  // Picks are applied before drawing, so the field shows a picked folder on the frame it arrives;
  // a later pick for the same format overwrites an earlier one.
  auto taken = browse_results()->take();
  for (auto& pick : taken.picks) {
    (pick.is_clap ? state.clap_text : state.vst3_text) = unicode::sanitise(pick.folder.native());
    actions.push_back(Action::SaveSettings{});
  }
  for (const auto& failure : taken.failures) state.push_log(events::LogLevel::Error, failure);

  const formats::FormatPlan plan = formats::plan(state.settings, state.daws);
  const bool idle = state.busy == state::kIdle;

  const auto input = dialog::open(dialog::Kind::Settings, "Settings");
  dialog::heading("Settings");
  dialog::space(dialog::kGap);

  if (widgets::toggle::toggle(state.settings.clap.enabled, "CLAP")) actions.push_back(Action::SaveSettings{});
  folder_row(state.settings.clap.enabled, true, state.clap_text, kClapSample, actions);

  // The switch shows the plan's decision while auto is on; flipping it stores the shown value and
  // turns auto off.
  bool vst3 = vst3_shown(state.settings, plan);
  if (widgets::toggle::toggle(vst3, "VST3")) {
    state.settings.vst3.enabled = vst3;
    state.settings.vst3_auto = false;
    actions.push_back(Action::SaveSettings{});
  }
  // The row follows the shown value, not the stored flag.
  folder_row(vst3, false, state.vst3_text, kVst3Sample, actions);
  // The button is drawn only while auto is off, because of the short-circuit.
  if (!state.settings.vst3_auto &&
      button_sized(ButtonKind::Quiet, "Set VST3 from my DAWs", true, 0, dialog::kButtonHeight, dialog::kButtonFont)
          .clicked) {
    state.settings.vst3_auto = true;
    actions.push_back(Action::SaveSettings{});
  }
  dialog::space(dialog::kGap);

  // Unframed: the toolkit widens a framed header into the dialog's margin.
  // Its arrow starts at the content's left edge, as the rows above do.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, ImGui::GetStyle().FramePadding.y));
  {
    // "Clear log" gives up its focus to the header that showed it.
    const widgets::focus::Group group(ImGui::GetID("##log-group"));
    const bool log_open =
        ImGui::TreeNodeEx("Log", ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanAvailWidth);
    // Popped right after the header so the narrower padding touches only it.
    ImGui::PopStyleVar();
    const kit::Response header = kit::last_item(false);
    kit::record(kit::Role::Button, "Log", header);
    widgets::focus::outline_around(header);
    // NoTreePushOnOpen means no TreePop is needed when the log is shown.
    if (log_open) log::show(state, actions);
  }
  dialog::space(dialog::kGap);

  if (button_sized(ButtonKind::Secondary, "Check for updates", idle, 0, dialog::kButtonHeight, dialog::kButtonFont)
          .clicked) {
    actions.push_back(Action::CheckForUpdates{});
  }
  ImGui::SameLine();
  if (button_sized(ButtonKind::Primary, "Close", true, 0, dialog::kButtonHeight, dialog::kButtonFont).clicked) {
    // Close saves before closing, so edits not yet saved by focus loss are kept.
    actions.push_back(Action::SaveSettings{});
    actions.push_back(Action::CloseSettings{});
  }
  ImGui::SameLine();
  if (const widgets::focus::Guard guard;
      button_sized(ButtonKind::Secondary, "Sign out", idle, 0, dialog::kButtonHeight, dialog::kButtonFont).clicked) {
    actions.push_back(Action::SignOut{});
    actions.push_back(Action::CloseSettings{});
  }
  dialog::close(dialog::Kind::Settings, input, actions);
  return actions;
}

}  // namespace ostrel::ui::panels::settings
