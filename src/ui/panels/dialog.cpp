/*
 * Gives every dialog kind its width, close behaviour and safe button, and wraps a dialog's content
 * between open and close. open begins the modal area, focuses the safe button and pushes the body
 * font. close pops that font, so each open must be paired with one close of the same kind in the
 * same frame. close then decides whether Escape or a backdrop click dismisses the dialog, and
 * appends that kind's close actions after the content's own.
 */
#include "ui/panels/dialog.hpp"
#include "ui/fonts.hpp"

#include <imgui_internal.h>

#include <string>

#include "ui/theme.hpp"
#include "ui/widgets/focus.hpp"

namespace ostrel::ui::panels::dialog {

namespace kit = widgets::kit;

float content_width(Kind kind) {
  switch (kind) {
    case Kind::Confirm:
      return 380;
    case Kind::InUse:
      return 420;
    case Kind::Existing:
      return 520;
    case Kind::Versions:
      return 560;
    case Kind::Settings:
      return 640;
  }
  return 380;
}

std::vector<Action> close_actions(Kind kind) {
  switch (kind) {
    case Kind::Confirm:
    case Kind::Existing:
      return {Action::Dismiss{}};
    case Kind::Versions:
      return {Action::CloseVersions{}};
    case Kind::Settings:
      // Settings are saved before the dialog closes, in this order.
      return {Action::SaveSettings{}, Action::CloseSettings{}};
    case Kind::InUse:
      break;
  }
  return {};
}

std::string_view safe_button(Kind kind) {
  switch (kind) {
    case Kind::Confirm:
    case Kind::InUse:
      return "Cancel";
    case Kind::Existing:
    case Kind::Versions:
    case Kind::Settings:
      return "Close";
  }
  return "Close";
}

// Example: Shift+Escape, or Escape while a combo popup is open, leaves the dialog open.
bool escape_closes(bool escape_pressed, ImGuiKeyModFlags modifiers, bool popup_open) {
  return escape_pressed && modifiers == ImGuiKeyModFlags_None && !popup_open;
}

namespace {

std::string_view area_id(Kind kind) {
  switch (kind) {
    case Kind::Confirm:
      return "confirm";
    case Kind::InUse:
      return "in-use";
    case Kind::Existing:
      return "existing";
    case Kind::Versions:
      return "versions";
    case Kind::Settings:
      return "settings";
  }
  return "dialog";
}

}  // namespace

kit::ModalResult open(Kind kind, std::string_view title) {
  // The modal area is the content width plus the margin on both sides: a confirm dialog is 380 +
  // 48 = 428 points.
  auto input = kit::begin_modal(area_id(kind), title, content_width(kind) + 2 * kInnerMargin);
  const ImGuiID safe = kit::id_of(safe_button(kind));
  // Focus is requested only on the frame the dialog opens, so later keyboard moves are not pulled
  // back.
  if (input.opened) kit::request_focus(safe);
  widgets::focus::home(safe);
  ImGui::PushFont(theme::font(theme::TextStyle::Body));
  return input;
}

void close(Kind kind, const kit::ModalResult& input, std::vector<Action>& actions) {
  ImGui::PopFont();
  const ImGuiIO& io = ImGui::GetIO();
  // The toolkit closes an open popup on the same Escape press before any
  // window is drawn, so a popup open at the end of the last frame counts too.
  const bool popup_now = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID popup_key = ImGui::GetID("##popup-seen");
  // The flag lives in the window's state storage, so this frame's value is read back on the next
  // frame.
  const bool popup_before = memory->GetBool(popup_key, false);
  memory->SetBool(popup_key, popup_now);
  const bool escape = kind != Kind::InUse && escape_closes(input.escape, io.KeyMods, popup_now || popup_before);
  const bool backdrop = kind != Kind::InUse && input.backdrop_clicked;
  kit::end_modal();
  if (escape) {
    // Taken: nothing drawn after the dialog sees this press.
    ImGui::GetIO().KeysDownDuration[ImGui::GetKeyIndex(ImGuiKey_Escape)] = 1.0f;
  }
  if (escape || backdrop) {
    for (auto& action : close_actions(kind)) actions.push_back(std::move(action));
  }
}

void heading(std::string_view text) {
  ImGui::PushTextWrapPos(0.0f);
  theme::heading(text);
  ImGui::PopTextWrapPos();
  kit::record(kit::Role::Heading, text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void label(std::string_view text, ImU32 colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  fonts::need(text);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  kit::record(kit::Role::Label, text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// Item spacing is subtracted so the gap below the previous item totals exactly `points`.
void space(float points) { ImGui::Dummy(ImVec2(0, points - ImGui::GetStyle().ItemSpacing.y)); }

}  // namespace ostrel::ui::panels::dialog
