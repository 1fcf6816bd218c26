/*
 * Builds a private ImGui context of 1280×800 at 60 frames per second, with the application theme
 * and a built font atlas, and runs frames on it with no platform window. Each frame helper makes
 * the context current, lets the body draw and renders to draw lists. Input helpers only change IO,
 * so a frame must follow before ImGui sees the change.
 */
#include "support/headless.hpp"

#include <imgui_internal.h>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "window.hpp"

namespace ostrel::testing {

Headless::Headless() {
  context_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  io.DeltaTime = 1.0f / 60.0f;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Keys are addressed by their ImGuiKey value plus kKeyBase in KeysDown.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = kKeyBase + k;
  ui::theme::apply();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Fetching the texture data builds the font atlas, which NewFrame requires; the pixels
  // themselves are not kept.
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
}

Headless::~Headless() { ImGui::DestroyContext(context_); }

void Headless::bare_frame(const std::function<void()>& body) {
  ImGui::SetCurrentContext(context_);
  // As the window does: what a frame lacked is built and the frame drawn again.
  for (int pass = 1;; ++pass) {
    if (ui::fonts::rebuild_pending()) ui::fonts::rebuild();
    window::begin_frame_requests();
    ImGui::NewFrame();
    body();
    // There are at most two passes, and a rebuild still pending after the second waits for the
    // next frame. EndFrame closes a discarded pass so that the next NewFrame starts clean.
    if (pass == 2 || !ui::fonts::rebuild_pending()) break;
    ImGui::EndFrame();
  }
  ImGui::Render();
}

void Headless::frame(const std::function<void()>& body) {
  bare_frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    // Bodies start at screen position (100,100), so tests can place clicks relative to that point.
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    body();
    // This is taken before End, while the test window is still current.
    last_list_ = ImGui::GetWindowDrawList();
    ImGui::End();
  });
}

void Headless::key(ImGuiKey_ key, const std::function<void()>& body) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[kKeyBase + key] = true;
  frame(body);
  io.KeysDown[kKeyBase + key] = false;
  frame(body);
}

void Headless::move(ImVec2 to) { ImGui::GetIO().MousePos = to; }
void Headless::press() { ImGui::GetIO().MouseDown[0] = true; }
void Headless::release() { ImGui::GetIO().MouseDown[0] = false; }

void Headless::click(ImVec2 at, const std::function<void()>& body) {
  move(at);
  frame(body);
  press();
  frame(body);
  release();
  frame(body);
}

bool has_colour(const ImDrawList* list, ImU32 colour) {
  for (const ImDrawVert& v : list->VtxBuffer) {
    if (v.col == colour) return true;
  }
  return false;
}

bool has_colour_in(const ImDrawList* list, ImU32 colour, ImVec2 min, ImVec2 max) {
  for (const ImDrawVert& v : list->VtxBuffer) {
    // The bounds are inclusive on all four edges, and only vertex positions are tested, not whole
    // shapes.
    if (v.col == colour && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y) return true;
  }
  return false;
}

}  // namespace ostrel::testing
