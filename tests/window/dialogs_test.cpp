/*
 * Drives the modal dialogs (confirmation, in-use, existing installation, versions, settings)
 * headlessly through DialogDriver, which runs a draw callback each frame, feeds keys and clicks,
 * and returns the Actions that frame produced. The builders release, record, tape and
 * signed_in_state give one catalogue entry whose four releases cover the current, installed,
 * side-kept and undownloadable cases most tests share. Results are read from the returned Actions,
 * the nodes listed by widgets::kit::nodes(), and the vertices in the draw lists of windows named
 * "##dialog-" and "##backdrop-". The pixel-density tests change fonts::set_pixel_scale and put it
 * back to 1 before returning.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cfloat>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "support/dialog_driver.hpp"
#include "ui/fonts.hpp"
#include "ui/panels/confirm.hpp"
#include "ui/panels/dialog.hpp"
#include "ui/panels/existing.hpp"
#include "ui/panels/settings.hpp"
#include "ui/panels/versions.hpp"
#include "ui/state.hpp"
#include "ui/theme.hpp"

namespace ostrel::ui::panels {
namespace {

using events::Action;
using events::ExistingInstallation;
using events::Job;
using events::JobKind;
using ostrel::testing::DialogDriver;
using Actions = std::vector<Action>;
using Role = widgets::kit::Role;

// The channel defaults to "stable". With downloadable false the url stays empty, which is how
// tape() gets the 1.5 and 1.0 rows that have nothing to download.
manifest::Release release(std::string version, std::string channel = "stable", bool downloadable = true) {
  manifest::Release r;
  r.version = std::move(version);
  r.title = "Tape";
  r.card_id = "tape";
  r.channel = std::move(channel);
  // The URL ends in the version, so release "3.0" gets a download named tape-3.0.zip.
  if (downloadable) r.url = "https://ostrel.audio/downloads/tape-" + r.version + ".zip";
  return r;
}

// The key and name match tape()'s entry, so the record counts as a copy of that product; side
// marks a copy kept beside the main installation.
installed_app::InstalledApp record(std::string version, bool side = false) {
  installed_app::InstalledApp app;
  app.key = "tape";
  app.name = "Tape";
  app.version = std::move(version);
  app.side = side;
  return app;
}

// Tape: 3.0 current; 2.0 installed; 1.5 kept beside it; 1.0 no longer downloadable.
catalog::Entry tape() {
  catalog::Entry e;
  e.key = "tape";
  e.title = "Tape";
  // Order matters: front() becomes current on the next line, and the versions dialog draws its
  // rows in this order. The capitalised "Beta" on 1.0 tests that channel pills match only the
  // exact spelling.
  e.releases = {release("3.0"), release("2.0", "beta"), release("1.5", "alpha", false), release("1.0", "Beta", false)};
  e.current = e.releases.front();
  e.installed = record("2.0");
  e.side_copies = {record("1.5", true)};
  return e;
}

// Holds only the catalogue. Each test sets versions_key or settings_open itself to make a dialog
// appear.
state::State signed_in_state() {
  state::State s;
  s.signed_in = true;
  s.entries = {tape()};
  return s;
}

// A click far from any dialog lands on the backdrop.
const ImVec2 kOutside{10, 10};

// Each case lists the Actions that closing its dialog emits. The in-use dialog's empty list means
// Escape and the backdrop leave it open. Settings closes by saving first, then closing.
TEST(Dialogs, EscapeAndBackdropCloseEveryDialogButTheInUseOne) {
  state::State state = signed_in_state();
  state.versions_key = "tape";
  const Job job = Job::main(JobKind::Uninstall, tape());
  const ExistingInstallation found{tape(), tape().current, {}};
  const struct {
    const char* name;
    std::function<Actions()> draw;
    Actions closes;
  } cases[] = {
      {"confirmation", [&] { return confirm::show(job); }, {Action::Dismiss{}}},
      {"in use", [&] { return confirm::blocked("Tape", "process 42 has it open"); }, {}},
      {"existing", [&] { return existing::show(found, true); }, {Action::Dismiss{}}},
      {"versions", [&] { return versions::show(state); }, {Action::CloseVersions{}}},
      {"settings", [&] { return settings::show(state); }, {Action::SaveSettings{}, Action::CloseSettings{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool popup = false;
    // The callback first draws a window "##behind" with a popup, so the test can check that Escape
    // reaches an open popup before the dialog.
    DialogDriver d([&] {
      // A popup of the window behind, open while `popup` is set.
      ImGui::Begin("##behind");
      // The guard opens the popup once instead of calling OpenPopup every frame.
      if (popup && !ImGui::IsPopupOpen("menu")) ImGui::OpenPopup("menu");
      if (ImGui::BeginPopup("menu")) {
        ImGui::TextUnformatted("menu");
        ImGui::EndPopup();
      }
      ImGui::End();
      return c.draw();
    });
    // A dialog that is only being shown emits nothing.
    EXPECT_EQ(d.settle(), Actions{});
    EXPECT_EQ(d.key(ImGuiKey_Escape), c.closes);
    // Ctrl+Escape is not a close shortcut.
    EXPECT_EQ(d.key(ImGuiKey_Escape, /*ctrl=*/true), Actions{});
    // At (10, 10) the click hits the backdrop and closes the dialog just as Escape does.
    EXPECT_EQ(d.click_at(kOutside), c.closes);
    // Escape then closes the popup, not the dialog.
    popup = true;
    // Settling with popup set opens the menu. Clearing popup afterwards only stops the reopening;
    // the menu stays open, so the next Escape closes it and the dialog emits nothing.
    d.settle();
    popup = false;
    EXPECT_EQ(d.key(ImGuiKey_Escape), Actions{});
  }
}

// Enter at once presses the button that changes nothing, never "Uninstall".
TEST(Dialogs, OpenWithTheFocusOnTheSafeButton) {
  // settings_open and versions_key are both set, so the settings and versions cases each draw
  // their dialog.
  state::State state = signed_in_state();
  state.versions_key = "tape";
  state.settings_open = true;
  const Job job = Job::main(JobKind::Uninstall, tape());
  const ExistingInstallation found{tape(), tape().current, {}};
  const struct {
    const char* name;
    dialog::Kind kind;
    std::function<Actions()> draw;
    std::string_view safe;
    Actions pressed;
  } cases[] = {
      {"confirmation", dialog::Kind::Confirm, [&] { return confirm::show(job); }, "Cancel", {Action::Dismiss{}}},
      {"in use",
       dialog::Kind::InUse,
       [&] { return confirm::blocked("Tape", "process 42 has it open"); },
       "Cancel",
       {Action::CancelJob{}}},
      {"existing", dialog::Kind::Existing, [&] { return existing::show(found, true); }, "Close", {Action::Dismiss{}}},
      {"versions", dialog::Kind::Versions, [&] { return versions::show(state); }, "Close", {Action::CloseVersions{}}},
      {"settings",
       dialog::Kind::Settings,
       [&] { return settings::show(state); },
       "Close",
       {Action::SaveSettings{}, Action::CloseSettings{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dialog::safe_button(c.kind), c.safe);
    DialogDriver d(c.draw);
    // A single frame, not settle(): the focus must already be on the safe button in the dialog's
    // first frame.
    EXPECT_EQ(d.frame(), Actions{});
    std::vector<std::string> focused;
    for (const auto& n : widgets::kit::nodes()) {
      if (n.focused) focused.push_back(n.label);
    }
    EXPECT_EQ(focused, std::vector<std::string>{std::string(c.safe)});
    // Enter activates the focused button, so each case gets its safe button's Actions. The in-use
    // Cancel, for example, emits CancelJob rather than Dismiss.
    EXPECT_EQ(d.key(ImGuiKey_Enter), c.pressed);
  }
}

// Whether a triangle of this colour in the dialog's drawing covers part of the rectangle.
bool dialog_paints_over(ImU32 colour, ImVec2 min, ImVec2 max) {
  for (const ImGuiWindow* w : GImGui->Windows) {
    // WasActive skips dialog windows that still exist but were not drawn in the last frame.
    if (!std::string_view(w->Name).starts_with("##dialog-") || !w->WasActive) continue;
    const ImDrawList* list = w->DrawList;
    // The index buffer is read as triangles, three indices each. The i + 2 bound stops before an
    // incomplete triple.
    for (int i = 0; i + 2 < list->IdxBuffer.Size; i += 3) {
      // The bounds start inverted, so the first vertex sets both.
      ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
      bool all = true;
      for (int k = 0; k < 3; ++k) {
        const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[i + k]];
        all = all && v.col == colour;
        lo = ImMin(lo, v.pos);
        hi = ImMax(hi, v.pos);
      }
      // A stroke's triangles reach a pixel past it, into its transparent edge.
      constexpr float kEdge = 1.5f;
      // Overlap must exceed kEdge on every side. A triangle spanning x 0..11 tested against a
      // rectangle at x 10..20 needs hi.x > 11.5, so it does not count.
      if (all && lo.x < max.x - kEdge && hi.x > min.x + kEdge && lo.y < max.y - kEdge && hi.y > min.y + kEdge) {
        return true;
      }
    }
  }
  return false;
}

// The rings of a focused switch, section header or checkbox lie around it,
// never over its label ("CLAP" read "CLA").
TEST(Dialogs, FocusRingsLeaveTheLabelsClear) {
  // settings_open lets settings::show draw. versions_key selects the entry whose versions dialog
  // is drawn.
  state::State state = signed_in_state();
  state.versions_key = "tape";
  state.settings_open = true;
  const struct {
    const char* name;
    std::function<Actions()> draw;
    Role role;
    std::string label;
    float label_from;  // where the label starts in the widget
  } cases[] = {
      {"switch", [&] { return settings::show(state); }, Role::CheckBox, "CLAP", 48},
      {"section header", [&] { return settings::show(state); }, Role::Button, "Log", 0},
      {"checkbox", [&] { return versions::show(state); }, Role::CheckBox, versions::keep_label("2.0"), 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogDriver d(c.draw);
    d.settle();
    std::optional<widgets::kit::Node> node;
    // Tabs up to 20 times until the widget holds focus. The node is looked up again after each key
    // because the node list is rebuilt every frame.
    for (int i = 0; i < 20 && !(node && node->focused); ++i) {
      d.key(ImGuiKey_Tab);
      node = d.find(c.role, c.label);
    }
    ASSERT_TRUE(node && node->focused);
    const float middle = (node->min.y + node->max.y) / 2;
    // A band 12 points tall, centred on the widget's vertical middle, running from where the label
    // starts to the widget's right edge.
    const ImVec2 min(node->min.x + c.label_from, middle - 6), max(node->max.x, middle + 6);
    // Text colour inside the band shows that the band covers the label; no ink there shows that
    // the inner ring stays off it.
    EXPECT_TRUE(dialog_paints_over(palette::text, min, max));  // the label itself
    EXPECT_FALSE(dialog_paints_over(palette::ink, min, max));
    // Both rings still show, just outside.
    EXPECT_TRUE(dialog_paints_over(palette::ink, ImVec2(node->min.x - 3, node->min.y - 3), node->min));
    EXPECT_TRUE(dialog_paints_over(palette::text, ImVec2(node->min.x - 5, node->min.y - 5),
                                   ImVec2(node->min.x - 2, node->min.y - 2)));
  }
}

// Pairs each dialog kind with its fixed content width and checks that the drawn frame matches it.
TEST(Dialogs, FixedContentWidthsAndCloseActions) {
  const struct {
    dialog::Kind kind;
    float width;
  } cases[] = {{dialog::Kind::Confirm, 380},
               {dialog::Kind::InUse, 420},
               {dialog::Kind::Existing, 520},
               {dialog::Kind::Versions, 560},
               {dialog::Kind::Settings, 640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(dialog::content_width(c.kind), c.width);
    DialogDriver d([&] {
      Actions actions;
      const auto input = dialog::open(c.kind, "Dialog");
      // A sentence far longer than the dialog wraps instead of widening it.
      dialog::label(std::string(400, 'x') + " " + std::string(400, 'y'), palette::text);
      // close() takes the value open() returned and appends any close Actions to actions.
      dialog::close(c.kind, input, actions);
      return actions;
    });
    d.settle();
    const auto frame = d.find(Role::Dialog, "Dialog");
    ASSERT_TRUE(frame);
    // The frame is the content width plus the inner margin on both sides. For Confirm that is 380
    // + 2 * kInnerMargin.
    EXPECT_EQ(frame->max.x - frame->min.x, c.width + 2 * dialog::kInnerMargin);
    // Black at alpha 100 over the window; the dialog on the surface colour with a border.
    for (ImGuiWindow* w : GImGui->Windows) {
      const std::string_view name = w->Name;
      if (name.starts_with("##backdrop-")) {
        EXPECT_TRUE(ostrel::testing::has_colour(w->DrawList, IM_COL32(0, 0, 0, 100)));
      } else if (name.starts_with("##dialog-")) {
        EXPECT_TRUE(ostrel::testing::has_colour(w->DrawList, palette::surface));
        EXPECT_TRUE(ostrel::testing::has_colour(w->DrawList, palette::border));
      }
    }
  }
}

// Repair names the installed 2.0, not the current 3.0. The older uninstall names 1.5 because it is
// not the current release. The install with keep_old names 3.0. A plain uninstall or update names
// only the product.
TEST(ConfirmDialog, HeadingNamesTheVersionWhenItIsNotTheCurrentOne) {
  Job current = Job::main(JobKind::Uninstall, tape());
  // A copy of the current-release uninstall with only the release swapped to 1.5.
  Job older = current;
  older.release = release("1.5");
  Job beside = Job::main(JobKind::Install, tape());
  beside.keep_old = true;
  Job repair = Job::main(JobKind::Repair, tape());
  Job update = Job::main(JobKind::Update, tape());
  const struct {
    const Job& job;
    std::string heading;
  } cases[] = {
      {current, "Uninstall Tape?"},  {older, "Uninstall Tape 1.5?"},
      {beside, "Install Tape 3.0?"}, {repair, "Repair Tape 2.0?"},  // the installed version, not the current one
      {update, "Update Tape?"},
  };
  for (const auto& c : cases) EXPECT_EQ(confirm::heading(c.job), c.heading);
}

TEST(ConfirmDialog, ShowsTheNoteAndAsksOrDismisses) {
  {
    const Job uninstall = Job::main(JobKind::Uninstall, tape());
    DialogDriver d([&] { return confirm::show(uninstall); });
    d.settle();
    EXPECT_TRUE(d.shows("This deletes the plugin files."));
    EXPECT_EQ(d.click(Role::Button, "Uninstall"), Actions{Action::Confirm{}});
    EXPECT_EQ(d.click(Role::Button, "Cancel"), Actions{Action::Dismiss{}});
  }

  // No note: the heading, then the gap and the buttons.
  catalog::Entry fresh = tape();
  // Without an installed copy, the install job has no note, as the next assert confirms.
  fresh.installed.reset();
  const Job install = Job::main(JobKind::Install, fresh);
  ASSERT_FALSE(install.note());
  DialogDriver plain([&] { return confirm::show(install); });
  plain.settle();
  const auto heading = plain.find(Role::Heading, "Install Tape?");
  const auto button = plain.find(Role::Button, "Install");
  ASSERT_TRUE(heading);
  ASSERT_TRUE(button);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Heading to button is one ItemSpacing.y plus kGap, so an absent note takes up no extra space.
  EXPECT_FLOAT_EQ(button->min.y - heading->max.y, spacing + dialog::kGap);
}

TEST(InUseDialog, OnlyCancelActsAndCanBeClickedAgain) {
  DialogDriver d([&] { return confirm::blocked("Tape", "process 42 has it open"); });
  d.settle();
  EXPECT_TRUE(d.shows("Tape is open"));
  EXPECT_TRUE(d.shows(confirm::kBlockedHint));
  EXPECT_TRUE(d.shows("process 42 has it open"));
  // Clicking Cancel a second time emits CancelJob again: the button stays active after its first
  // use.
  EXPECT_EQ(d.click(Role::Button, "Cancel"), Actions{Action::CancelJob{}});
  EXPECT_EQ(d.click(Role::Button, "Cancel"), Actions{Action::CancelJob{}});
}

TEST(ExistingDialog, ListsEveryCopyAndOffersToManageThemWhileIdle) {
  ExistingInstallation found{tape(), tape().current, {}};
  found.candidates.resize(2);
  found.candidates[0].path = "/Library/Audio/Plug-Ins/CLAP/Tape.clap";
  found.candidates[1].path = "/Users/u/Plug-Ins/Caf\xe9/Tape.vst3";
  bool idle = true;
  DialogDriver d([&] { return existing::show(found, idle); });
  d.settle();
  EXPECT_TRUE(d.find(Role::Heading, "Tape"));
  EXPECT_TRUE(d.shows("Verified version 3.0"));
  EXPECT_TRUE(d.shows("/Library/Audio/Plug-Ins/CLAP/Tape.clap"));
  EXPECT_TRUE(d.shows("/Users/u/Plug-Ins/Caf\xef\xbf\xbd/Tape.vst3"));
  EXPECT_TRUE(d.shows(existing::kTakeOver));
  EXPECT_FALSE(d.shows(existing::kNoMatch));
  EXPECT_EQ(d.click(Role::Button, "Manage installation"), Actions{Action::ManageExisting{}});

  // Once not idle, Manage installation is disabled and its click emits nothing, while Close still
  // dismisses.
  idle = false;
  d.settle();
  EXPECT_FALSE(d.find(Role::Button, "Manage installation")->enabled);
  EXPECT_EQ(d.click(Role::Button, "Manage installation"), Actions{});
  EXPECT_EQ(d.click(Role::Button, "Close"), Actions{Action::Dismiss{}});
}

// With no candidates, the nodes other than the dialog frame are exactly the heading, the kNoMatch
// sentence and Close, in that order.
TEST(ExistingDialog, NothingFoundShowsTitleSentenceAndClose) {
  const ExistingInstallation found{tape(), tape().current, {}};
  DialogDriver d([&] { return existing::show(found, true); });
  d.settle();
  std::vector<std::string> labels;
  for (const auto& n : widgets::kit::nodes()) {
    if (n.role != Role::Dialog) labels.push_back(n.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Tape", std::string(existing::kNoMatch), "Close"}));
}

// row_button is derived from the facts alone. For 3.0, the facts differ only in their last value
// between keep_old off and on, and both give Install. 1.0, with every fact false, gives
// Unavailable.
TEST(VersionsDialog, RowFactsAndTheirButtons) {
  const catalog::Entry e = tape();
  using B = versions::RowButton;
  const struct {
    const char* version;
    bool keep_old;
    versions::RowFacts facts;
    B button;
  } cases[] = {
      {"3.0", false, {false, true, false}, B::Install},      {"3.0", true, {false, true, true}, B::Install},
      {"2.0", true, {true, true, false}, B::Uninstall},  // the installed copy's own row
      {"1.5", true, {true, false, true}, B::Uninstall},  // held only beside it
      {"1.0", false, {false, false, false}, B::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.keep_old ? " keep" : ""));
    // Finds the release by version through a projection. The dereference relies on every case's
    // version being in tape().
    const auto& r = *std::ranges::find(e.releases, std::string(c.version), &manifest::Release::version);
    const auto facts = versions::row_facts(e, r, c.keep_old);
    EXPECT_EQ(facts, c.facts);
    EXPECT_EQ(versions::row_button(facts), c.button);
  }
  // Without an installed copy nothing is kept, whatever the flag.
  catalog::Entry fresh = e;
  fresh.installed.reset();
  // The flag is ignored here, so keep stays false.
  EXPECT_FALSE(versions::row_facts(fresh, e.releases[0], true).keep);
}

TEST(VersionsDialog, RowsStartJobsWithTheKeepFlag) {
  state::State state = signed_in_state();
  state.versions_key = "tape";
  DialogDriver d([&] { return versions::show(state); });
  d.settle();
  EXPECT_TRUE(d.find(Role::Heading, "Tape"));
  EXPECT_TRUE(d.shows("Unavailable"));
  // The checkbox flips state.keep_old directly and emits no Action.
  EXPECT_EQ(d.click(Role::CheckBox, "Keep 2.0 installed too"), Actions{});
  EXPECT_TRUE(state.keep_old);
  // Settles again so the rows are laid out with keep_old set.
  d.settle();
  // The rows are drawn top to bottom: 3.0 Install, 2.0 and 1.5 Uninstall.
  std::vector<widgets::kit::Node> buttons;
  for (const auto& n : widgets::kit::nodes()) {
    if (n.role == Role::Button && n.label != "Close") buttons.push_back(n);
  }
  // Unavailable 1.0 shows a label instead of a button, leaving three buttons besides Close.
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].label, "Install");
  // Centre of a node's rectangle, used as a click position.
  const auto at = [](const widgets::kit::Node& n) { return ImVec2((n.min.x + n.max.x) / 2, (n.min.y + n.max.y) / 2); };
  // The install carries keep_old as true. The uninstall of the installed 2.0 carries false even
  // though keep_old is set.
  EXPECT_EQ(d.click_at(at(buttons[0])), (Actions{Action::StartVersion{"tape", "3.0", true, JobKind::Install}}));
  EXPECT_EQ(d.click_at(at(buttons[1])), (Actions{Action::StartVersion{"tape", "2.0", false, JobKind::Uninstall}}));

  // busy set to Work disables the row buttons; the positions found earlier still hit them. Close
  // keeps working.
  state.busy = static_cast<std::uint8_t>(events::TaskKind::Work);
  d.settle();
  EXPECT_EQ(d.click_at(at(buttons[0])), Actions{});
  EXPECT_EQ(d.click(Role::Button, "Close"), Actions{Action::CloseVersions{}});
}

// The toolkit's own checkbox has the inactive look: a raised fill with a
// 1-point border on the dialog's surface.
TEST(VersionsDialog, KeepCheckboxHasTheInactiveFillAndBorder) {
  state::State state = signed_in_state();
  state.versions_key = "tape";
  DialogDriver d([&] { return versions::show(state); });
  d.settle();
  const auto box = d.find(Role::CheckBox, "Keep 2.0 installed too");
  ASSERT_TRUE(box);
  // The versions dialog's window is looked up by name so only its draw list is searched.
  const ImGuiWindow* dialog = ImGui::FindWindowByName("##dialog-versions");
  ASSERT_TRUE(dialog);
  // The box is a square as tall as the row, starting at the row's left edge.
  const float side = box->max.y - box->min.y;  // the square at the row's start
  const ImVec2 square_max(box->min.x + side, box->max.y);
  EXPECT_TRUE(ostrel::testing::has_colour_in(dialog->DrawList, palette::raised, box->min, square_max));
  EXPECT_TRUE(ostrel::testing::has_colour_in(dialog->DrawList, palette::border, box->min, square_max));
}

TEST(VersionsDialog, WithoutAnInstalledCopyNoCheckboxAndNothingKept) {
  state::State state = signed_in_state();
  state.entries[0].installed.reset();
  state.entries[0].side_copies.clear();
  state.versions_key = "tape";
  state.keep_old = true;
  DialogDriver d([&] { return versions::show(state); });
  d.settle();
  // Neither an installed copy nor a side copy exists, so the keep checkbox is not drawn.
  for (const auto& n : widgets::kit::nodes()) EXPECT_NE(n.role, Role::CheckBox);
  // keep_old was set to true, yet the install goes out with false.
  EXPECT_EQ(d.click(Role::Button, "Install"), (Actions{Action::StartVersion{"tape", "3.0", false, JobKind::Install}}));
}

// The second field of VerifiedManifest turns tester mode on. Pills show only in tester mode, and
// only for channels spelled exactly "beta" or "alpha", upper-cased.
TEST(VersionsDialog, ChannelPillsOnlyForTestersAndExactChannels) {
  for (const bool tester : {false, true}) {
    SCOPED_TRACE(tester);
    state::State state = signed_in_state();
    state.manifest = manifest::VerifiedManifest{{}, tester};
    state.versions_key = "tape";
    DialogDriver d([&] { return versions::show(state); });
    d.settle();
    EXPECT_EQ(d.shows("BETA"), tester);   // 2.0, "beta"
    EXPECT_EQ(d.shows("ALPHA"), tester);  // 1.5, "alpha"
    // "Beta" is not spelled exactly; "stable" never shows one.
    int pills = 0;
    // Counts the pill labels: "BETA" for 2.0 and "ALPHA" for 1.5 give 2. "Beta" on 1.0 and
    // "stable" add none.
    for (const auto& n : widgets::kit::nodes()) pills += n.label == "BETA" || n.label == "ALPHA" || n.label == "STABLE";
    EXPECT_EQ(pills, tester ? 2 : 0);
  }
}

TEST(VersionsDialog, ClosesWhenTheProductLeavesTheCatalogue) {
  state::State state = signed_in_state();
  DialogDriver d([&] { return versions::show(state); });
  // Without versions_key the dialog draws nothing and emits nothing.
  EXPECT_EQ(d.frame(), Actions{});  // no key: nothing drawn
  EXPECT_TRUE(widgets::kit::nodes().empty());
  state.versions_key = "tape";
  d.settle();
  state.entries.clear();
  // Once the entry is gone, the dialog emits CloseVersions and draws no nodes.
  EXPECT_EQ(d.frame(), Actions{Action::CloseVersions{}});
  EXPECT_TRUE(widgets::kit::nodes().empty());
}

}  // namespace
}  // namespace ostrel::ui::panels

namespace ostrel::ui::panels {
namespace {

// What the versions dialog and the log measure, at one pixel density.
struct Measured {
  // Sizes of the "3.0" version label and the "BETA" pill, and the height of the log window.
  ImVec2 version, pill;
  float log_height = 0;
};

// When the node is missing, records a failure and returns a zero size, so the caller can keep
// comparing.
ImVec2 size_of(const DialogDriver& d, Role role, std::string_view label) {
  const auto n = d.find(role, label);
  EXPECT_TRUE(n) << label;
  return n ? ImVec2(n->max.x - n->min.x, n->max.y - n->min.y) : ImVec2();
}

// Tester mode is turned on because pills need it. The log gets two lines, and its section opens
// once the "Log" button in settings is clicked.
Measured measure_at(float density) {
  fonts::set_pixel_scale(density);
  Measured m;
  {
    state::State state = signed_in_state();
    state.manifest = manifest::VerifiedManifest{{}, true};
    state.versions_key = "tape";
    DialogDriver d([&] { return versions::show(state); });
    d.settle();
    m.version = size_of(d, Role::Label, "3.0");
    m.pill = size_of(d, Role::Label, "BETA");
  }
  {
    state::State state = signed_in_state();
    state.push_log(events::LogLevel::Info, "one");
    state.push_log(events::LogLevel::Success, "two");
    DialogDriver d([&] { return settings::show(state); });
    d.settle();
    d.click(Role::Button, "Log");
    d.settle();
    for (ImGuiWindow* w : GImGui->Windows) {
      // The window name only has to contain "##log"; if several match, the last one wins.
      if (std::string_view(w->Name).find("##log") != std::string_view::npos) m.log_height = w->Size.y;
    }
  }
  // Restores density 1 so later tests are not measured at this density.
  fonts::set_pixel_scale(1);
  return m;
}

// On a screen of density 2 glyphs are rasterised at twice the points, and
// text is still laid out in points.
TEST(PixelDensity, VersionsAndLogTextIsSizedInPoints) {
  // Every size at density 2 must stay within one point of density 1.
  const Measured one = measure_at(1), two = measure_at(2);
  EXPECT_NEAR(two.version.x, one.version.x, 1);
  EXPECT_NEAR(two.version.y, one.version.y, 1);
  EXPECT_NEAR(two.pill.x, one.pill.x, 1);
  EXPECT_NEAR(two.pill.y, one.pill.y, 1);
  ASSERT_GT(one.log_height, 0);
  EXPECT_NEAR(two.log_height, one.log_height, 1);
}

}  // namespace
}  // namespace ostrel::ui::panels
