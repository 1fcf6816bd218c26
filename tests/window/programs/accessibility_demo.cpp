// Draws the widgets of the sign-in form, of two catalogue cards, of the title
// bar and of a confirmation dialog, records them as the widgets kit does, and
// publishes them through the accessibility bridge. Enter in a form field
// signs in; a card's "Remove" opens the dialog; Escape or its "Cancel"
// closes it. Exits when the window closes, or after two minutes.
#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/window/accessibility.hpp"

namespace a11y = ostrel::platform::window::accessibility;
namespace tree = ostrel::platform::window::a11y_tree;

namespace {

// The SDL event type registered in main; the bridge's wake callback pushes an event of this type
// so that a blocked SDL_WaitEventTimeout returns and the loop goes on to pump the bridge.
Uint32 wake_event = 0;

// Holds the form's state and the node tree of the latest frame; frame() runs once per drawn frame
// between ImGui::NewFrame and ImGui::Render, and main hands nodes to the bridge after it.
struct Demo {
  tree::Tree nodes;
  bool signed_in = false;
  bool dialog = false;
  bool beta = false;
  bool running = true;
  char user[64] = "";
  char password[64] = "";

  bool recording = false;  // only while a client listens

  // Turns the item ImGui drew last into a node, so it must follow that item's call at once; bounds
  // come from the item rectangle, e.g. min (10, 20) and max (110, 44) give width 100 and height
  // 24. A container node is opened and stays the parent of later nodes until nodes.close().
  void record(tree::Role role, const std::string& label, bool container = false) {
    if (!recording) return;
    tree::Node n;
    n.role = role;
    n.label = label;
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    n.x = min.x;
    n.y = min.y;
    n.width = max.x - min.x;
    n.height = max.y - min.y;
    // Focus counts once it is shown: ImGui marks the first item before any key was pressed.
    n.focused = ImGui::IsItemActive() || (ImGui::IsItemFocused() && !ImGui::GetCurrentContext()->NavDisableHighlight);
    if (container) {
      nodes.open(std::move(n));
    } else {
      nodes.add(std::move(n));
    }
  }
  bool button(const std::string& label) {
    const bool clicked = ImGui::Button(label.c_str());
    record(tree::Role::Button, label);
    return clicked;
  }
  // The hint is both ImGui's ID and the node's label. Returns true only in the frame the field
  // lets go of focus while Enter is pressed, which is how Enter in either field signs in.
  bool field(const char* hint, char* buffer, std::size_t size, bool secret) {
    ImGui::InputTextWithHint(hint, hint, buffer, size,
                             secret ? ImGuiInputTextFlags_Password : ImGuiInputTextFlags_None);
    record(secret ? tree::Role::PasswordField : tree::Role::TextField, hint);
    return ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  }

  void frame(bool listening) {
    // Cleared every frame so the tree describes only what this frame drew; with no listener
    // nothing is recorded and the tree stays empty.
    nodes.clear();
    recording = listening;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // Fills the display from its origin with no title bar, so the SDL window shows no ImGui chrome
    // around the widgets.
    ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
    button("Minimise window");
    ImGui::SameLine();
    if (button("Close window")) running = false;
    if (!signed_in) {
      ImGui::TextUnformatted("Sign in to Ostrel Software");
      record(tree::Role::Heading, "Sign in to Ostrel Software");
      const bool enter_user = field("User name", user, sizeof user, false);
      const bool enter_password = field("Password", password, sizeof password, true);
      if (button("Sign in") || enter_user || enter_password) signed_in = true;
    } else {
      ImGui::Checkbox("Beta releases", &beta);
      record(tree::Role::CheckBox, "Beta releases");
      // Sets the checked state on the node just appended; guarded because without a listener
      // record appends nothing and the last node would not be the checkbox's.
      if (recording) nodes.at(nodes.nodes().size() - 1).checked = beta;
      for (const char* title : {"Aurora Reverb", "Basalt Comp"}) {
        ImGui::PushID(title);
        ImGui::TextUnformatted(title);
        record(tree::Role::Heading, title);
        button(std::string("Install ") + title);
        ImGui::SameLine();
        // The visible label is the same on both cards and PushID keeps their IDs apart; the
        // recorded name adds the card's title so a screen reader tells each Remove apart.
        if (ImGui::Button("Remove")) dialog = true;
        record(tree::Role::Button, std::string("Remove ") + title);
        ImGui::PopID();
      }
    }
    ImGui::End();
    if (dialog) {
      ImGui::SetNextWindowPos(ImVec2(80, 80));
      ImGui::Begin("Remove Basalt Comp?", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);
      // Opened as a container, so the two buttons below become its children until nodes.close().
      record(tree::Role::Dialog, "Remove Basalt Comp?", true);
      if (button("Remove")) dialog = false;
      ImGui::SameLine();
      if (button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) dialog = false;
      nodes.close();
      ImGui::End();
    }
  }
};

}  // namespace

int main() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "%s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_Window* window = SDL_CreateWindow("Ostrel Manager", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 420,
                                        SDL_WINDOW_OPENGL);
  if (!window) {
    std::fprintf(stderr, "%s\n", SDL_GetError());
    return 1;
  }
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 150");

  // One custom event type; SDL_PushEvent, used in the callback, may be called from threads other
  // than the one reading events.
  wake_event = SDL_RegisterEvents(1);
  auto bridge = a11y::Bridge::start({"Ostrel Manager", "Ostrel Manager", [] {
                                       SDL_Event e{};
                                       e.type = wake_event;
                                       SDL_PushEvent(&e);
                                     }});
  if (!bridge) {
    std::fprintf(stderr, "%s\n", bridge.error().message.c_str());
    return 1;
  }

  Demo demo;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Frames still owed before the loop sleeps; every event sets it back to 2, so each batch of
  // input, or a wake, is followed by two drawn frames before the loop waits again.
  int frames_left = 2;
  while (demo.running && std::chrono::steady_clock::now() < end) {
    SDL_Event event;
    // Sleeps until input or the bridge wakes it: a request must not wait for the next input.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Polls without waiting while frames are owed; otherwise waits until the two-minute end, the
    // +1 keeping the timeout at least 1 ms when less than a millisecond is left.
    bool got = frames_left > 0 ? SDL_PollEvent(&event) != 0
                               : SDL_WaitEventTimeout(&event, static_cast<int>(left.count()) + 1) != 0;
    while (got) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_QUIT) demo.running = false;
      frames_left = 2;
      // A key's press and release in one frame would cancel out: draw in between.
      if (event.type == SDL_KEYDOWN) break;
      got = SDL_PollEvent(&event) != 0;
    }
    (*bridge)->pump();
    if (frames_left == 0) continue;
    --frames_left;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    // Widgets are recorded only in frames where the bridge reports a listener.
    demo.frame((*bridge)->listening());
    ImGui::Render();
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
    int x = 0, y = 0;
    // Taken after the swap and handed to frame_done with a scale of 1.0, so the tree sent belongs
    // to the frame now on screen.
    SDL_GetWindowPosition(window, &x, &y);
    (*bridge)->frame_done(demo.nodes, {x, y, 1.0f});
  }
  // With OSTREL_DEMO_REPORT set, prints whether a client was still listening at the end, for the
  // driving test to read.
  if (std::getenv("OSTREL_DEMO_REPORT")) std::printf("listening %d\n", (*bridge)->listening() ? 1 : 0);
  // The bridge ends first, while the SDL queue its callback pushes into is still up.
  bridge->reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
