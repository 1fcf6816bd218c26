#include "ui/widgets/input.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/focus.hpp"
#include "ui/widgets/strokes.hpp"

namespace ostrel::ui::widgets::input {
namespace {

constexpr const char* kDot = "\xe2\x97\x8f";  // "●"
constexpr ImWchar kDotChar = 0x25CF;

// While one lives, the font's '*' is drawn as its dot: the toolkit masks a
// password with the glyph it finds for '*', and desktop fields mask with
// dots. Nothing else is drawn with the font meanwhile but the field's hint.
class DotsForStars {
 public:
  explicit DotsForStars(bool on) {
    ImFont* font = ImGui::GetFont();
    if (!on || font->IndexLookup.Size <= '*' || font->FindGlyphNoFallback(kDotChar) == nullptr) return;
    slot_ = &font->IndexLookup.Data['*'];
    star_ = *slot_;
    *slot_ = font->IndexLookup.Data[kDotChar];
  }
  ~DotsForStars() {
    if (slot_) *slot_ = star_;
  }
  DotsForStars(const DotsForStars&) = delete;
  DotsForStars& operator=(const DotsForStars&) = delete;

 private:
  ImWchar* slot_ = nullptr;
  ImWchar star_ = 0;
};

}  // namespace

kit::Response text_field(std::string& text, std::string_view hint, bool password, float min_height, float font_size,
                         std::string_view id, std::string_view name) {
  ImGui::PushFont(theme::font(fonts::kProportional, font_size));
  const float line = ImGui::GetFontSize();
  // The inner margin is 16 left and right, 12 top and bottom, more when the field is taller.
  const float vertical = std::max(12.0f, (min_height - line) / 2);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(16, vertical));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, theme::kWidgetRadius);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);  // the outline is drawn below
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, palette::muted);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, palette::ink);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, palette::ink);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, palette::ink);
  ImGui::SetNextItemWidth(-FLT_MIN);
  const std::string label = "##" + std::string(id.empty() ? hint : id);
  const std::string hint_text(hint);
  // Escape ends the editing and keeps what was typed: the toolkit would put
  // back the text the field had when the editing began.
  ImGuiIO& io = ImGui::GetIO();
  const int escape_key = io.KeyMap[ImGuiKey_Escape];
  const bool escaping =
      escape_key >= 0 && ImGui::GetActiveID() == ImGui::GetID(label.c_str()) && ImGui::IsKeyPressed(escape_key, false);
  const float escape_held = escaping ? io.KeysDownDuration[escape_key] : 0.0f;
  const float cancel_held = io.NavInputsDownDuration[ImGuiNavInput_Cancel];
  if (escaping) io.KeysDownDuration[escape_key] = io.NavInputsDownDuration[ImGuiNavInput_Cancel] = -1.0f;
  fonts::need(hint);
  if (password) fonts::need(kDot);
  const bool changed = [&] {
    const DotsForStars dots(password && hint.find('*') == std::string_view::npos);
    return ImGui::InputTextWithHint(label.c_str(), hint_text.c_str(), &text,
                                    password ? ImGuiInputTextFlags_Password : ImGuiInputTextFlags_None);
  }();
  fonts::need(text);  // what was typed or pasted this frame
  if (escaping) {
    io.KeysDownDuration[escape_key] = escape_held;
    io.NavInputsDownDuration[ImGuiNavInput_Cancel] = cancel_held;
    ImGui::ClearActiveID();
  }
  kit::Response r = kit::last_item(false);
  r.changed = changed;
  // A field being typed in counts as focused whether or not the focus is shown.
  r.focused = ImGui::IsItemActive() || ImGui::IsItemFocused();
  r.lost_focus = ImGui::IsItemDeactivated();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
  // The outline follows the state: a 2-point light stroke while typing.
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 min = strokes::snap(r.min), max = strokes::snap(r.max);
  if (r.held) {
    strokes::inside(painter, min, max, palette::text, theme::kWidgetRadius, 2.0f);
  } else {
    strokes::inside(painter, min, max, r.hovered && r.enabled ? palette::muted : palette::border, theme::kWidgetRadius,
                    1.0f);
  }
  // Focused by the keyboard but not being typed in: the rings, as any control.
  kit::Response ring = r;
  ring.focused = !r.held && kit::item_has_visible_focus();
  focus::outline(ring, focus::Kind::TextField);
  // The caret is known while the field is being edited; otherwise it rests after the text.
  const ImGuiInputTextState* editing = ImGui::GetInputTextState(r.id);
  const int length = static_cast<int>(ImTextCountCharsFromUtf8(text.data(), text.data() + text.size()));
  const int caret = editing && r.held ? std::clamp(editing->Stb.cursor, 0, length) : length;
  kit::record_text_field(name.empty() ? hint : name, r, password, text, caret);
  return r;
}

}  // namespace ostrel::ui::widgets::input
