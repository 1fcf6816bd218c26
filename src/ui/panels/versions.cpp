/*
 * Draws the versions dialog for the catalog entry named by state.versions_key. Each release gets a
 * fixed-height row with its version, an optional channel pill and an Install, Uninstall or
 * "Unavailable" slot. A "keep" checkbox follows when something is installed, then a Close button.
 * row_facts, row_button and row_action are pure rules deciding what each row shows and which job a
 * click starts. row paints with the draw list at computed positions, then reserves exactly one row
 * of layout. show asks to close the dialog when the key no longer matches any entry.
 */
#include "ui/panels/versions.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "platform/unicode.hpp"
#include "ui/fonts.hpp"
#include "ui/panels/dialog.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/focus.hpp"
#include "ui/widgets/kit.hpp"
#include "ui/widgets/strokes.hpp"

namespace ostrel::ui::panels::versions {

namespace kit = widgets::kit;
using widgets::buttons::button_sized;
using widgets::buttons::ButtonKind;

RowFacts row_facts(const catalog::Entry& entry, const manifest::Release& release, bool keep_old) {
  RowFacts facts;
  const std::string& version = release.version;
  // A release counts as installed when either the main install or any side copy has its version.
  facts.installed = (entry.installed && entry.installed->version == version) ||
                    std::ranges::any_of(entry.side_copies,
                                        [&](const installed_app::InstalledApp& c) { return c.version == version; });
  facts.available = std::ranges::any_of(
      entry.releases, [&](const manifest::Release& r) { return r.version == version && catalog::can_download(r); });
  // Installed 1.2 with keep_old set gives keep on the 1.3 row but not on the 1.2 row.
  facts.keep = entry.installed && keep_old && entry.installed->version != version;
  return facts;
}

RowButton row_button(const RowFacts& facts) {
  // Installed is checked first, so an installed version shows Uninstall even when it can also be
  // downloaded.
  if (facts.installed) return RowButton::Uninstall;
  if (facts.available) return RowButton::Install;
  return RowButton::Unavailable;
}

Action row_action(const catalog::Entry& entry, const manifest::Release& release, const RowFacts& facts) {
  const auto kind = row_button(facts) == RowButton::Uninstall ? events::JobKind::Uninstall : events::JobKind::Install;
  return Action::StartVersion{entry.key, release.version, facts.keep, kind};
}

// Only the exact lowercase channel names match, and only for testers.
bool shows_pill(bool tester, std::string_view channel) { return tester && (channel == "alpha" || channel == "beta"); }

std::string keep_label(std::string_view installed_version) {
  return "Keep " + std::string(installed_version) + " installed too";
}

float list_height(std::size_t rows, float item_spacing) {
  if (rows == 0) return 0;
  // Three rows with spacing 4 need 3 * kRowHeight + 8; past kListMaxHeight the height is capped
  // and the child holds the rest.
  const float content = static_cast<float>(rows) * kRowHeight + static_cast<float>(rows - 1) * item_spacing;
  return std::min(content, kListMaxHeight);
}

namespace {

constexpr ImU32 kPillFill = palette::pill_fill;

// The channel in capitals in a fully rounded frame, its left edge at `x`,
// centred on `middle`; returns its width.
float pill(std::string_view channel, float x, float middle) {
  const std::string text = unicode::to_upper(channel);
  const float points = theme::text_style(theme::TextStyle::Caption).size;
  ImFont* font = theme::font(theme::TextStyle::Caption);
  const ImVec2 size = font->CalcTextSizeA(points, FLT_MAX, 0, text.c_str());
  // On whole points, so its outline covers whole pixels.
  const ImVec2 min = widgets::strokes::snap(ImVec2(x, middle - size.y / 2 - 3));
  // Ten points of padding on each side and three above and below; ceil keeps the size whole so the
  // outline stays on pixel edges.
  const ImVec2 max(min.x + std::ceil(size.x + 20), min.y + std::ceil(size.y + 6));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // Half the height as radius makes both ends fully round.
  const float radius = std::min(255.0f, (max.y - min.y) / 2);
  painter->AddRectFilled(min, max, kPillFill, radius);
  widgets::strokes::inside(painter, min, max, palette::subtext, radius, 1.0f);
  fonts::need(text);
  painter->AddText(font, points, ImVec2(min.x + 10, min.y + 3), palette::subtext, text.c_str());
  kit::record(kit::Role::Label, text, min, max);
  return max.x - min.x;
}

void row(const catalog::Entry& entry, const manifest::Release& release, bool keep_old, bool tester, bool idle,
         std::vector<Action>& actions) {
  // Everything in the row is painted at positions worked out from this top corner; the layout
  // moves only through the Dummy at the end.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float middle = top.y + kRowHeight / 2;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;

  const float version_points = theme::text_style(theme::TextStyle::H3).size;
  ImFont* version_font = theme::font(fonts::kHeading, version_points);
  fonts::need(release.version);
  const ImVec2 version_size = version_font->CalcTextSizeA(version_points, FLT_MAX, 0, release.version.c_str());
  const ImVec2 version_at(top.x, middle - version_size.y / 2);
  ImGui::GetWindowDrawList()->AddText(version_font, version_points, version_at, palette::text, release.version.c_str());
  kit::record(kit::Role::Label, release.version, version_at,
              ImVec2(version_at.x + version_size.x, version_at.y + version_size.y));
  if (shows_pill(tester, release.channel)) pill(release.channel, top.x + version_size.x + spacing, middle);

  const RowFacts facts = row_facts(entry, release, keep_old);
  // The button slot is right-aligned in the row and its box vertically centred on the row's
  // middle.
  const float right = top.x + width - kRowButtonWidth;
  const float box_top = middle - theme::kInteractHeight / 2;
  switch (row_button(facts)) {
    case RowButton::Uninstall:
    case RowButton::Install: {
      const bool install = row_button(facts) == RowButton::Install;
      ImGui::SetCursorScreenPos(ImVec2(right, box_top));
      if (const widgets::focus::Guard guard(!install);
          button_sized(install ? ButtonKind::Primary : ButtonKind::Secondary, install ? "Install" : "Uninstall", idle,
                       kRowButtonWidth, dialog::kButtonHeight, dialog::kButtonFont)
              .clicked) {
        actions.push_back(row_action(entry, release, facts));
      }
      break;
    }
    case RowButton::Unavailable: {
      constexpr std::string_view kText = "Unavailable";
      const ImVec2 size = ImGui::CalcTextSize(kText.data(), kText.data() + kText.size());
      // "Unavailable" is centred in the same slot the buttons use, so the columns line up.
      const ImVec2 at(right + (kRowButtonWidth - size.x) / 2, middle - size.y / 2);
      ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), kText.data(),
                                          kText.data() + kText.size());
      kit::record(kit::Role::Label, kText, at, ImVec2(at.x + size.x, at.y + size.y));
      break;
    }
  }
  // The strip itself: the layout moves on by exactly one row.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, kRowHeight));
}

}  // namespace

std::vector<Action> show(state::State& state) {
  std::vector<Action> actions;
  // Without a key the dialog is not drawn and nothing is returned.
  if (!state.versions_key) return actions;
  const auto found = std::ranges::find(state.entries, *state.versions_key, &catalog::Entry::key);
  if (found == state.entries.end()) {
    // The entry has gone, so the dialog asks to be closed instead of drawing.
    actions.push_back(Action::CloseVersions{});
    return actions;
  }
  const catalog::Entry& entry = *found;
  const bool tester = state.manifest && state.manifest->tester;
  const bool idle = state.busy == state::kIdle;

  const auto input = dialog::open(dialog::Kind::Versions, entry.title);
  dialog::heading(entry.title);
  dialog::space(dialog::kGap);
  const float height = list_height(entry.releases.size(), ImGui::GetStyle().ItemSpacing.y);
  ImGui::BeginChild("##versions", ImVec2(0, height), false);
  for (std::size_t i = 0; i < entry.releases.size(); ++i) {
    const auto& release = entry.releases[i];
    // Each row keeps its toolkit state apart, also when two share a version text.
    ImGui::PushID((release.version + "#" + std::to_string(i)).c_str());
    row(entry, release, state.keep_old, tester, idle, actions);
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (entry.installed) {
    dialog::space(dialog::kGap);
    const std::string text = keep_label(entry.installed->version);
    fonts::need(text);
    // The checkbox writes state.keep_old directly; rows drawn above this frame used the old value,
    // so a change reaches their facts on the next frame.
    const kit::Response box = kit::last_item(ImGui::Checkbox(text.c_str(), &state.keep_old));
    kit::record(kit::Role::CheckBox, text, box, state.keep_old);
    widgets::focus::outline_around(box);
  }
  dialog::space(dialog::kGap);
  if (button_sized(ButtonKind::Secondary, "Close", true, 0, dialog::kButtonHeight, dialog::kButtonFont).clicked) {
    // Close only queues CloseVersions; the dialog's other input is handled by dialog::close below.
    actions.push_back(Action::CloseVersions{});
  }
  dialog::close(dialog::Kind::Versions, input, actions);
  return actions;
}

}  // namespace ostrel::ui::panels::versions
