/*
 * Tests the settings dialog and its log section by drawing settings::show through DialogDriver,
 * which runs whole toolkit frames, finds widgets by role and label among the nodes the widgets kit
 * records, and clicks, types or presses keys there. Each check looks at the actions a frame
 * returns, at the state::State the dialog edits, and at recorded geometry such as bounds, enabled
 * and showing. The Browse test swaps in a picker over a stub program through settings::use_picker
 * and resets it at the end. CapturedEnv re-reads the environment around the default-folder checks.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "environment.hpp"
#include "platform/picker.hpp"
#include "support/dialog_driver.hpp"
#include "support/env.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "ui/panels/dialog.hpp"
#include "ui/panels/log.hpp"
#include "ui/panels/settings.hpp"
#include "ui/state.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/titlebar.hpp"

namespace ostrel::ui::panels {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using events::Action;
using ostrel::testing::DialogDriver;
using Actions = std::vector<Action>;
using Role = widgets::kit::Role;
using widgets::kit::Node;

// A build-time path to the stub picker program the Browse test runs in place of a real one.
const fs::path kStub = OSTREL_PROGRAM_PICKER_STUB;

// Signed in with settings_open set: the state in which the tests expect settings::show to draw the
// dialog.
state::State settings_open_state() {
  state::State s;
  s.signed_in = true;
  s.settings_open = true;
  return s;
}

// The nodes of the last frame with this label, in drawing order: the CLAP row's first.
std::vector<Node> all(std::string_view label) {
  std::vector<Node> found;
  // Every match is kept, where d.find hands back one; callers use .at(0), which throws on no match
  // instead of reading past the end.
  for (const auto& n : widgets::kit::nodes()) {
    if (n.label == label) found.push_back(n);
  }
  return found;
}

// The middle of a node's rectangle, where clicks aim: min (10, 20) and max (30, 40) give (20, 30).
ImVec2 centre(const Node& n) { return ImVec2((n.min.x + n.max.x) / 2, (n.min.y + n.max.y) / 2); }

// OSTREL_MANAGER_HOME and HOME as given, read again as at start; restored
// and read again when dropped.
class CapturedEnv {
 public:
  CapturedEnv(const std::optional<std::string>& manager_home, const std::optional<std::string>& home) {
    manager_home_.emplace("OSTREL_MANAGER_HOME", manager_home);
    home_.emplace("HOME", home);
    // Read again after both variables are set, so code built on environment::capture sees the new
    // values.
    capture();
  }
  ~CapturedEnv() {
    // Both variables are restored before the second capture, so later tests read the environment
    // they started with.
    manager_home_.reset();
    home_.reset();
    capture();
  }

 private:
  static void capture() {
    // Writable arrays because capture takes char**; argv ends in a null pointer as main's does.
    char program[] = "ostrel_window_tests";
    char* argv[] = {program, nullptr};
    environment::capture(1, argv);
  }
  std::optional<testing::ScopedEnv> manager_home_, home_;
};

TEST(SettingsDialog, FolderHintIsTheDefaultFolderUnderTheBase) {
  const struct {
    const char* folder;
    const char* base;
    const char* display;
  } cases[] = {
      {"/home/u/Library/Audio/Plug-Ins/CLAP", "/home/u", "~/Library/Audio/Plug-Ins/CLAP"},
      {"/home/u/Library/Audio/Plug-Ins/VST3", "/home/u/", "~/Library/Audio/Plug-Ins/VST3"},
      {"Library/Audio/Plug-Ins/CLAP", "", "~/Library/Audio/Plug-Ins/CLAP"},  // an empty base
      {"/opt/plugins", "/home/u", "/opt/plugins"},                           // not under the base
      {"/home/u\xff/Library/Audio/Plug-Ins/CLAP", "/home/u\xff", "~/Library/Audio/Plug-Ins/CLAP"},
      {"/srv/caf\xe9", "/home/u", "/srv/caf\xef\xbf\xbd"},
  };
  // The trailing slash on the second base is ignored, an empty base takes a relative folder as
  // under it, a folder outside the base is shown whole, and the last two rows carry bytes that are
  // not valid UTF-8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(settings::folder_display(c.folder, c.base), c.display);
  }

  testing::TempDir other;
  CapturedEnv env(other.path().string(), "/home/someone");
  // HOME points elsewhere, yet the default folder lies under OSTREL_MANAGER_HOME and its display
  // still begins with ~, so the manager home is the base here.
  const auto clap = settings::default_folder(settings::kClapSample);
  EXPECT_EQ(clap.folder, other.path() / "Library/Audio/Plug-Ins/CLAP");
  EXPECT_EQ(clap.display, "~/Library/Audio/Plug-Ins/CLAP");
  EXPECT_EQ(settings::default_folder(settings::kVst3Sample).display, "~/Library/Audio/Plug-Ins/VST3");

  // The empty text field shows it as its hint, but is named for what it
  // holds; "Default" waits for a text.
  state::State state = settings_open_state();
  DialogDriver d([&] { return settings::show(state); });
  d.settle();
  EXPECT_TRUE(d.find(Role::TextField, "CLAP install folder"));
  EXPECT_TRUE(d.find(Role::TextField, "VST3 install folder"));
  EXPECT_FALSE(d.find(Role::TextField, "~/Library/Audio/Plug-Ins/CLAP"));
  // Disabled while the field is empty, so clicking it returns no action.
  EXPECT_FALSE(all("Default CLAP install folder").at(0).enabled);
  EXPECT_EQ(d.click(Role::Button, "Default CLAP install folder"), Actions{});
}

TEST(SettingsDialog, TogglesEditTheSettingsAndSave) {
  state::State state = settings_open_state();
  state.daws = {{"Live", false}};  // cannot load CLAP: detection wants VST3
  DialogDriver d([&] { return settings::show(state); });
  d.settle();
  // VST3 starts enabled, and with vst3_auto on the DAWs button stays hidden.
  EXPECT_EQ(d.find(Role::CheckBox, "VST3")->checked, true);
  EXPECT_TRUE(all("Browse for the VST3 install folder").at(0).enabled);
  EXPECT_FALSE(d.shows("Set VST3 from my DAWs"));

  // Switching VST3 off clears vst3_auto too, which brings the DAWs button in the next frame; the
  // row's Browse goes inert with it.
  EXPECT_EQ(d.click(Role::CheckBox, "VST3"), Actions{Action::SaveSettings{}});
  EXPECT_FALSE(state.settings.vst3.enabled);
  EXPECT_FALSE(state.settings.vst3_auto);
  d.settle();
  EXPECT_EQ(d.find(Role::CheckBox, "VST3")->checked, false);
  EXPECT_FALSE(all("Browse for the VST3 install folder").at(0).enabled);

  // The button sets vst3_auto back and hides itself.
  EXPECT_EQ(d.click(Role::Button, "Set VST3 from my DAWs"), Actions{Action::SaveSettings{}});
  EXPECT_TRUE(state.settings.vst3_auto);
  d.settle();
  EXPECT_FALSE(d.shows("Set VST3 from my DAWs"));

  EXPECT_EQ(d.click(Role::CheckBox, "CLAP"), Actions{Action::SaveSettings{}});
  EXPECT_FALSE(state.settings.clap.enabled);
  d.settle();
  // The CLAP row is inert now; its switch is not.
  EXPECT_FALSE(all("Browse for the CLAP install folder").at(0).enabled);
  EXPECT_FALSE(all("Default CLAP install folder").at(0).enabled);
  const auto field = d.find(Role::TextField, "CLAP install folder");
  ASSERT_TRUE(field);
  EXPECT_FALSE(field->enabled);
  // A click and typing into the disabled field change neither its text nor the actions.
  d.click_at(centre(*field));
  EXPECT_EQ(d.type("/x"), Actions{});
  EXPECT_EQ(state.clap_text, "");
  EXPECT_EQ(d.click(Role::CheckBox, "CLAP"), Actions{Action::SaveSettings{}});
  EXPECT_TRUE(state.settings.clap.enabled);
}

// The dialog stays where it opened while its content grows and shrinks: a
// second click where the first one was lands on the same switch.
TEST(SettingsDialog, StaysWhereItOpenedWhileItsHeightChanges) {
  state::State state = settings_open_state();
  DialogDriver d([&] { return settings::show(state); });
  d.settle();
  const Node opened = *d.find(Role::Dialog, "Settings");
  // Taken once, before the dialog grows; later clicks reuse this point, so they land on the switch
  // only if the dialog's top stays put.
  const ImVec2 at = centre(*d.find(Role::CheckBox, "VST3"));
  EXPECT_EQ(d.click_at(at), Actions{Action::SaveSettings{}});
  d.settle();
  EXPECT_TRUE(state.settings.vst3.enabled);
  ASSERT_TRUE(d.shows("Set VST3 from my DAWs"));
  EXPECT_GT(d.find(Role::Dialog, "Settings")->max.y, opened.max.y);
  EXPECT_EQ(d.find(Role::Dialog, "Settings")->min.y, opened.min.y);
  EXPECT_EQ(d.click_at(at), Actions{Action::SaveSettings{}});
  EXPECT_FALSE(state.settings.vst3.enabled);
  EXPECT_EQ(d.click(Role::Button, "Set VST3 from my DAWs"), Actions{Action::SaveSettings{}});
  d.settle();
  EXPECT_EQ(d.find(Role::Dialog, "Settings")->min.y, opened.min.y);
  // With the DAWs button gone again the dialog is back to the size it opened at.
  EXPECT_EQ(d.find(Role::Dialog, "Settings")->max.y, opened.max.y);
}

TEST(SettingsDialog, TypedFolderIsSavedWhenTheFieldLosesFocusAndDefaultEmptiesIt) {
  state::State state = settings_open_state();
  DialogDriver d([&] { return settings::show(state); });
  d.settle();
  const auto field = d.find(Role::TextField, "CLAP install folder");
  ASSERT_TRUE(field);
  // Clicking and typing alone save nothing; the text lives in state.clap_text until the field
  // loses focus.
  EXPECT_EQ(d.click_at(centre(*field)), Actions{});
  EXPECT_EQ(d.type("/srv/clap"), Actions{});
  EXPECT_EQ(state.clap_text, "/srv/clap");
  // The heading takes the click away from the field, and that is when SaveSettings comes.
  EXPECT_EQ(d.click(Role::Heading, "Settings"), Actions{Action::SaveSettings{}});

  EXPECT_TRUE(all("Default CLAP install folder").at(0).enabled);
  // With a text present, Default is enabled and empties it, saving again.
  EXPECT_EQ(d.click_at(centre(all("Default CLAP install folder").at(0))), Actions{Action::SaveSettings{}});
  EXPECT_EQ(state.clap_text, "");
}

TEST(SettingsDialog, FooterButtonsAndWhatAJobDisables) {
  state::State state = settings_open_state();
  DialogDriver d([&] { return settings::show(state); });
  d.settle();
  EXPECT_EQ(d.click(Role::Button, "Check for updates"), Actions{Action::CheckForUpdates{}});
  // Close saves before closing; Sign out closes without saving.
  EXPECT_EQ(d.click(Role::Button, "Close"), (Actions{Action::SaveSettings{}, Action::CloseSettings{}}));
  EXPECT_EQ(d.click(Role::Button, "Sign out"), (Actions{Action::SignOut{}, Action::CloseSettings{}}));

  // A running check disables Check for updates and Sign out, whose clicks then return nothing,
  // while Close still saves and closes.
  state.busy = static_cast<std::uint8_t>(events::TaskKind::Check);
  d.settle();
  EXPECT_FALSE(d.find(Role::Button, "Check for updates")->enabled);
  EXPECT_FALSE(d.find(Role::Button, "Sign out")->enabled);
  EXPECT_EQ(d.click(Role::Button, "Check for updates"), Actions{});
  EXPECT_EQ(d.click(Role::Button, "Sign out"), Actions{});
  EXPECT_EQ(d.click(Role::Button, "Close"), (Actions{Action::SaveSettings{}, Action::CloseSettings{}}));
}

// The real picker layer over a stub program, counting its answers.
class CountingPicker final : public picker::FolderPicker {
 public:
  CountingPicker(picker::Programs programs, std::vector<std::string> env)
      : inner_(std::move(programs), std::move(env)) {}
  picker::Answer choose(const picker::Request& request) const override {
    auto answer = inner_.choose(request);
    ++answers;
    return answer;
  }
  mutable std::atomic<int> answers{0};

 private:
  picker::SystemPicker inner_;
};

TEST(SettingsDialog, BrowseFillsTheFieldOnTheNextFrameAndCancelChangesNothing) {
  testing::TempDir dir;
  const fs::path start = dir.path() / "Plug Ins";
  fs::create_directory(start);
  const fs::path args = dir.path() / "args";
  // Each row sets the stub's behaviour through env and gives the field's text after the next
  // frame, that frame's actions, the repaints the answer asks for and the error line logged, if
  // any.
  const struct {
    const char* name;
    std::vector<std::string> env;
    picker::Programs programs;
    std::string text;  // the row's field afterwards
    Actions actions;
    int repaints;
    std::string logged;  // an error line, or empty
  } cases[] = {
      {"picked",
       {"OSTREL_PICKER_ANSWER=/srv/picked"},
       {kStub, std::nullopt},
       "/srv/picked",
       {Action::SaveSettings{}},
       1,
       ""},
      {"cancelled", {"OSTREL_PICKER_EXIT=1"}, {kStub, std::nullopt}, start.string(), {}, 0, ""},
      {"not UTF-8",
       {"OSTREL_PICKER_ANSWER=/srv/caf\xe9"},
       {kStub, std::nullopt},
       start.string(),
       {},
       1,
       "The chosen folder was not used: its name is not valid UTF-8 (/srv/caf\xef\xbf\xbd)."},
      {"no picker", {}, {}, start.string(), {}, 1, picker::kNoPicker},
  };
  // Each row's Browse… fills that row's field and leaves the other alone.
  for (const bool is_clap : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(is_clap ? "CLAP: " : "VST3: ") + c.name);
      std::vector<std::string> env = c.env;
      env.push_back("OSTREL_PICKER_ARGS=" + args.string());
      // OSTREL_PICKER_ARGS names the file where the stub's arguments end up, checked after each
      // case.
      auto picker = std::make_shared<CountingPicker>(c.programs, env);
      std::atomic<int> repaints{0};
      // The second member is the repaint callback; counting its calls shows when the dialog is
      // asked to draw again.
      settings::use_picker({picker, [&] { ++repaints; }});

      state::State state = settings_open_state();
      state.settings.vst3.enabled = true;
      state.settings.vst3_auto = false;
      std::string& text = is_clap ? state.clap_text : state.vst3_text;
      const std::string& other = is_clap ? state.vst3_text : state.clap_text;
      // Starts from an existing folder, so the picker is asked to open there; the other row's
      // field stays empty throughout.
      text = start.string();
      {
        DialogDriver d([&] { return settings::show(state); });
        d.settle();
        const auto initial = state.log.size();
        EXPECT_EQ(
            d.click_at(centre(
                all(is_clap ? "Browse for the CLAP install folder" : "Browse for the VST3 install folder").at(0))),
            Actions{});
        // Closed while the picker is open: the pick waits for the next time the dialog is drawn.
        EXPECT_EQ(d.key(ImGuiKey_Escape), (Actions{Action::SaveSettings{}, Action::CloseSettings{}}));
        ASSERT_TRUE(testing::eventually([&] { return picker->answers == 1; }, 10s));
        // The test goes on only after the answer and its repaint; a cancelled pick asks for no
        // repaint.
        ASSERT_TRUE(testing::eventually([&] { return repaints == c.repaints; }, 10s));
        std::this_thread::sleep_for(50ms);  // a repaint that should not come would come now
        EXPECT_EQ(repaints, c.repaints);
        // Nothing is applied yet: the answer waits for the dialog to be drawn again.
        EXPECT_EQ(text, start.string());

        // A picker that cannot start fails at once, possibly while the dialog
        // is still drawn, so its line is counted from before the click.
        const auto before = c.programs.zenity ? state.log.size() : initial;
        // The next frame takes the answer: a picked folder fills the field and is saved, while a
        // cancel, a name that is not UTF-8 or no picker keeps the start folder.
        EXPECT_EQ(d.frame(), c.actions);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(other, "");
        if (c.logged.empty()) {
          EXPECT_EQ(state.log.size(), before);
        } else {
          ASSERT_EQ(state.log.size(), before + 1);
          EXPECT_EQ(state.log.back().text, c.logged);
          EXPECT_EQ(state.log.back().level, events::LogLevel::Error);
        }
        EXPECT_EQ(d.frame(), Actions{});  // taken once
      }
      // Only a case with a program has an arguments file to check.
      if (c.programs.zenity) {
        std::ifstream in(args);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"--file-selection", "--directory",
                                            std::string("--title=") + (is_clap ? "CLAP" : "VST3") + " install folder",
                                            "--filename=" + start.string() + "/"}));
      }
      // Removed so the next case reads only its own arguments.
      fs::remove(args);
    }
  }
  // Back to no picker, so later tests do not reach this one's.
  settings::use_picker({});
}

// The log's scroll area, found among the toolkit's windows.
ImGuiWindow* log_area() {
  // Matched on the ##log part of the window name, which ImGui keeps out of visible text; null
  // while the log section is not drawn.
  for (ImGuiWindow* w : GImGui->Windows) {
    if (std::string_view(w->Name).find("##log") != std::string_view::npos) return w;
  }
  return nullptr;
}

TEST(LogView, ClearLogOnlyWithLinesAndLongLinesWrap) {
  state::State state = settings_open_state();
  DialogDriver d([&] { return settings::show(state); });
  d.settle();
  EXPECT_FALSE(d.shows("Clear log"));
  d.click(Role::Button, "Log");  // the section opens
  d.settle();
  // Opening the section is not enough: Clear log needs at least one line.
  EXPECT_FALSE(d.shows("Clear log"));

  state.push_log(events::LogLevel::Info, "short");
  const std::string long_line(600, 'w');
  state.push_log(events::LogLevel::Error, long_line);
  d.settle();
  const auto frame = d.find(Role::Dialog, "Settings");
  ASSERT_TRUE(frame);
  // The dialog keeps its fixed width, 640 plus a margin on each side, with a 600-character line in
  // it.
  EXPECT_EQ(frame->max.x - frame->min.x, 640 + 2 * dialog::kInnerMargin);
  const auto short_row = d.find(Role::Label, "short");
  const auto long_row = d.find(Role::Label, long_line);
  ASSERT_TRUE(short_row);
  ASSERT_TRUE(long_row);
  // The long line wraps instead of widening the dialog: it is more than twice a one-line row's
  // height and ends inside the right margin.
  EXPECT_GT(long_row->max.y - long_row->min.y, 2 * (short_row->max.y - short_row->min.y));
  EXPECT_LE(long_row->max.x, frame->max.x - dialog::kInnerMargin);
  // The level dots: subtext for information, danger for an error.
  EXPECT_TRUE(ostrel::testing::has_colour(log_area()->DrawList, palette::subtext));
  EXPECT_TRUE(ostrel::testing::has_colour(log_area()->DrawList, palette::danger));
  EXPECT_FALSE(ostrel::testing::has_colour(log_area()->DrawList, palette::success));
  // With lines present, Clear log shows and its click returns ClearLog alone.
  EXPECT_EQ(d.click(Role::Button, "Clear log"), Actions{Action::ClearLog{}});
}

TEST(LogView, FollowsTheNewestLineUnlessScrolledUp) {
  state::State state = settings_open_state();
  DialogDriver d([&] { return settings::show(state); });
  d.settle();
  d.click(Role::Button, "Log");
  // Forty lines overflow the area, which stops growing at log::kMaxHeight and scrolls instead.
  for (int i = 0; i < 40; ++i) state.push_log(events::LogLevel::Info, "line " + std::to_string(i));
  d.settle();
  ImGuiWindow* area = log_area();
  ASSERT_TRUE(area);
  EXPECT_FLOAT_EQ(area->Size.y, log::kMaxHeight);
  EXPECT_GT(area->ScrollMax.y, 0);
  EXPECT_FLOAT_EQ(area->Scroll.y, area->ScrollMax.y);

  state.push_log(events::LogLevel::Success, "newest");
  d.settle();
  EXPECT_FLOAT_EQ(area->Scroll.y, area->ScrollMax.y);

  // Lines scrolled out of the area are told apart for a screen reader:
  // they lie over the rows above it.
  const auto first = d.find(Role::Label, "line 0");
  const auto last = d.find(Role::Label, "newest");
  ASSERT_TRUE(first && last);
  EXPECT_FALSE(first->showing);
  EXPECT_LT(first->max.y, area->Pos.y);
  EXPECT_TRUE(last->showing);

  // Scrolled to the top by hand: a new line no longer pulls the area down, so the first line shows
  // and the newest does not.
  ImGui::SetScrollY(area, 0);
  state.push_log(events::LogLevel::Info, "one more");
  d.settle();
  EXPECT_FLOAT_EQ(area->Scroll.y, 0);
  EXPECT_TRUE(d.find(Role::Label, "line 0")->showing);
  EXPECT_FALSE(d.find(Role::Label, "one more")->showing);
}

}  // namespace
}  // namespace ostrel::ui::panels

namespace ostrel::ui::panels {
namespace {

// Each folder row is followed by 16 points before the next item, and the
// "Log" header stays inside the dialog's 24-point margin.
TEST(SettingsDialog, FolderRowsAreFollowedBySixteenPointsAndTheLogHeaderKeepsTheMargin) {
  state::State state = settings_open_state();
  state.settings.vst3_auto = false;  // "Set VST3 from my DAWs" follows the VST3 row
  DialogDriver d([&] { return settings::show(state); });
  d.settle();
  const auto vst3 = d.find(Role::CheckBox, "VST3");
  const auto daws = d.find(Role::Button, "Set VST3 from my DAWs");
  const std::vector<Node> browse{all("Browse for the CLAP install folder").at(0),
                                 all("Browse for the VST3 install folder").at(0)};
  ASSERT_TRUE(vst3 && daws);
  // The gap from a row's Browse button down to the next item is 16 points for both rows.
  EXPECT_EQ(vst3->min.y - browse[0].max.y, 16);
  EXPECT_EQ(daws->min.y - browse[1].max.y, 16);

  const auto frame = d.find(Role::Dialog, "Settings");
  const auto log = d.find(Role::Button, "Log");
  ASSERT_TRUE(frame && log);
  // The Log header lies inside the dialog's inner margin on both sides.
  EXPECT_GE(log->min.x, frame->min.x + dialog::kInnerMargin);
  EXPECT_LE(log->max.x, frame->max.x - dialog::kInnerMargin);
}

// With everything shown, the dialog is taller than a small window: it keeps
// clear of the title bar and the bottom edge, and what does not fit scrolls.
TEST(SettingsDialog, StaysInsideTheWindowBelowTheTitleBarAndScrolls) {
  for (const ImVec2 size : {ImVec2(1280, 800), ImVec2(960, 600)}) {
    SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
    state::State state = settings_open_state();
    state.settings.vst3_auto = false;  // "Set VST3 from my DAWs" shows
    // With the log opened, these 36 lines make the dialog taller than either window size.
    for (int i = 0; i < 36; ++i) state.push_log(events::LogLevel::Info, "Line " + std::to_string(i));
    DialogDriver d([&] { return settings::show(state); });
    // One frame is drawn first; the display size is then set by hand and kept for the frames that
    // follow.
    d.ui().frame([] {});
    ImGui::GetIO().DisplaySize = size;
    d.settle();
    d.click(Role::Button, "Log");
    d.settle();
    ASSERT_TRUE(d.shows("Clear log"));
    const auto frame = d.find(Role::Dialog, "Settings");
    ASSERT_TRUE(frame);
    // The dialog starts below the title bar and ends inside the window.
    EXPECT_GE(frame->min.y, widgets::titlebar::kHeight);
    EXPECT_LE(frame->max.y, size.y);
    // The wheel over the dialog brings its last row into it.
    const auto heading = d.find(Role::Heading, "Settings");
    ASSERT_TRUE(heading);
    // The pointer rests on the heading so the wheel scrolls the dialog; ten frames of -10 each
    // take it down to its end.
    d.ui().move(ImVec2(heading->min.x, heading->min.y));
    for (int i = 0; i < 10; ++i) {
      ImGui::GetIO().MouseWheel = -10;
      d.frame();
    }
    d.settle();
    const auto sign_out = d.find(Role::Button, "Sign out");
    ASSERT_TRUE(sign_out);
    // Sign out, the last row, now lies inside the dialog's bottom edge.
    EXPECT_LE(sign_out->max.y, d.find(Role::Dialog, "Settings")->max.y);
  }
}

// A screen reader tells every button of the dialog apart, the two folder
// rows' alike-looking ones too.
TEST(SettingsDialog, EveryButtonHasAnAccessibleNameOfItsOwn) {
  state::State state = settings_open_state();
  // Both folder texts, the DAWs button and a log line bring in the optional buttons, so they too
  // face the check.
  state.settings.vst3_auto = false;
  state.clap_text = "/tmp/clap";
  state.vst3_text = "/tmp/vst3";
  state.push_log(events::LogLevel::Info, "Checked for updates");
  DialogDriver d([&] { return settings::show(state); });
  d.settle();
  d.click(Role::Button, "Log");
  d.settle();
  std::vector<std::string> names;
  for (const auto& n : widgets::kit::nodes()) {
    if (n.role == Role::Button) names.push_back(n.label);
  }
  // At least nine buttons must be present; sorting puts any repeated name next to itself, where
  // adjacent_find finds the first.
  ASSERT_GE(names.size(), 9u);
  std::sort(names.begin(), names.end());
  const auto twice = std::adjacent_find(names.begin(), names.end());
  EXPECT_TRUE(twice == names.end()) << "named twice: " << (twice == names.end() ? "" : *twice);
}

}  // namespace
}  // namespace ostrel::ui::panels
