// A bare window, the peer of bench/window_start_bench, (with --motion) of
// bench/window_motion_bench and (with --spinner) of bench/window_spinner_bench:
// what any SDL + Dear ImGui + OpenGL program does to show a frame, with the
// toolkit's default font, drawing only when input comes (or, for the spinner,
// every display refresh) and ending on SDL's quit event. A program of its own
// that links nothing else, so it loads what such a program loads.
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <string_view>
#include <thread>

namespace {

void draw(SDL_Window* window) {
  ImGui::Render();
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window);
}

// Start-up: a frame at once, then a frame after each batch of input. The
// window is given its place and size, so that the first frame shows the
// text: a window the toolkit sizes itself is hidden in its first frame.
int start_loop(SDL_Window* window) {
  bool quit = false;
  while (!quit) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(60, 60), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(320, 120), ImGuiCond_FirstUseEver);
    ImGui::Begin("Bare");
    ImGui::TextUnformatted("A bare window");
    ImGui::End();
    draw(window);
    SDL_Event event;
    if (SDL_WaitEvent(&event) == 0) break;
    do {
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_QUIT) quit = true;
    } while (SDL_PollEvent(&event) != 0);
  }
  return 0;
}

// Pointer motion: the toolkit's own example loop, waiting for input instead
// of spinning; it drains all pending events, draws one frame and waits for
// the next event, at most once per display refresh as vsync would hold it on
// a real screen.
int motion_loop(SDL_Window* window) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kRefresh = std::chrono::microseconds(16667);
  Clock::time_point last{};
  for (;;) {
    SDL_Event event;
    if (!SDL_WaitEvent(&event)) return 1;
    const auto wait = last + kRefresh - Clock::now();
    if (wait > Clock::duration::zero()) std::this_thread::sleep_for(wait);
    do {
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_QUIT) return 0;
    } while (SDL_PollEvent(&event));
    last = Clock::now();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("Bare", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("A bare window");
    ImGui::Button("Sign in", ImVec2(360, 72));
    ImGui::SameLine();
    ImGui::Button("Sign in with browser", ImVec2(360, 72));
    ImGui::End();
    draw(window);
  }
}

// A turning spinner: the toolkit's own example loop, drawing a frame every
// display refresh as vsync would hold it on a real screen, each frame the
// application's 16-point arc (a turn a second, breathing between a sliver and
// two thirds) in the middle of the window.
int spinner_loop(SDL_Window* window) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kRefresh = std::chrono::microseconds(16667);
  auto next = Clock::now();
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_QUIT) return 0;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::Begin("Bare", nullptr, ImGuiWindowFlags_NoDecoration);
    constexpr float kSize = 16, kPi = 3.14159265358979f;
    const ImVec2 centre(display.x * 0.5f, display.y * 0.5f);
    const float radius = kSize * 0.5f - 2;
    const double time = ImGui::GetTime();
    const auto start = static_cast<float>(std::fmod(time, 1.0) * 2 * kPi);
    const float sweep = kPi * (0.15f + 1.2f * static_cast<float>(0.5 + 0.5 * std::sin(time * 2)));
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PathArcTo(centre, radius, start, start + sweep, 20);
    painter->PathStroke(IM_COL32(0xF2, 0xF4, 0xEE, 0xFF), 0, kSize / 8);
    ImGui::End();
    draw(window);
    next += kRefresh;
    const auto now = Clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  // Undecorated like the Manager's window, for the benches that draw after start-up.
  const bool borderless = mode == "--motion" || mode == "--spinner";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const Uint32 flags =
      borderless ? Uint32{SDL_WINDOW_BORDERLESS} : Uint32{SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI};
  SDL_Window* window =
      SDL_CreateWindow("Bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 800, SDL_WINDOW_OPENGL | flags);
  if (!window) return 1;
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) return 1;
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");
  const int status = mode == "--spinner"  ? spinner_loop(window)
                     : mode == "--motion" ? motion_loop(window)
                                          : start_loop(window);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}
