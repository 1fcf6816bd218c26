// A bare window, the peer of bench/window_start_bench and (with --motion) of
// bench/window_motion_bench: what any SDL + Dear ImGui + OpenGL program does
// to show a frame, with the toolkit's default font, drawing only when input
// comes and ending on SDL's quit event. A program of its own that links
// nothing else, so it loads what such a program loads.
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace {

void draw(SDL_Window* window) {
  ImGui::Render();
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window);
}

// Start-up: a frame at once, printing the ready line of the restart
// handshake in the first, then a frame after each batch of input.
int start_loop(SDL_Window* window) {
  bool first = true;
  bool quit = false;
  while (!quit) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    if (first) {
      std::fputs("OSTREL_MANAGER_READY:bench\n", stdout);
      std::fflush(stdout);
      first = false;
    }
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

}  // namespace

int main(int argc, char** argv) {
  const bool motion = argc > 1 && std::string_view(argv[1]) == "--motion";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const Uint32 flags = motion ? Uint32{SDL_WINDOW_BORDERLESS} : Uint32{SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI};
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
  const int status = motion ? motion_loop(window) : start_loop(window);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}
