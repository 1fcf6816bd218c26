// Start-up of the window under a private Xvfb: the time from starting the
// program to its first frame, and the peak memory once it has settled,
// beside a bare SDL + Dear ImGui + OpenGL window that loads the same fonts.
// Target: at most 1.5 times both. The first frame is where the program
// prints the ready line of the restart handshake; the bare window prints
// the same line in its first frame.
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <signal.h>
#include <sys/wait.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "ui/fonts.hpp"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;
// The machine may be busy with other work: many interleaved runs, and the
// fastest of each besides the median, which load disturbs least.
constexpr int kRuns = 11;

// The bare window: what any SDL + ImGui + OpenGL program must do to show a frame.
int bare_window() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_Window* window = SDL_CreateWindow("Bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 800,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!window || !gl) return 1;
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ui::fonts::install();
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");
  bool first = true;
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) ImGui_ImplSDL2_ProcessEvent(&event);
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
    ImGui::Render();
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
    SDL_WaitEvent(nullptr);
  }
}

struct Sample {
  double first_frame_ms = 0;
  long peak_kib = 0;
};

long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

Sample measure(const std::string& program, std::vector<std::string> args, const std::string& display,
               const std::filesystem::path& home) {
  process::Command command{program, std::move(args),
                           {"DISPLAY=" + display, "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "OSTREL_MANAGER_UPDATE_READY=bench"},
                           true, false};
  const auto start = Clock::now();
  auto child = process::spawn(command);
  if (!child) return {};
  auto line = child->read_stdout_line(256);
  Sample s;
  s.first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!line || line->find("READY") == std::string::npos) s.first_frame_ms = -1;
  // Settled: the start-up job has reported and the window is idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  s.peak_kib = peak_kib(child->pid());
  child->kill();
  (void)child->wait();
  return s;
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare") return bare_window();
  testing::Xvfb x;
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb could not start\n");
    return 1;
  }
  testing::TempDir home;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<double> ours_ms, bare_ms;
  std::vector<long> ours_kib, bare_kib;
  for (int i = 0; i < kRuns; ++i) {
    const Sample ours = measure(OSTREL_APP_PATH, {}, x.display(), home.path());
    const Sample bare = measure(self, {"--bare"}, x.display(), home.path());
    ours_ms.push_back(ours.first_frame_ms);
    bare_ms.push_back(bare.first_frame_ms);
    ours_kib.push_back(ours.peak_kib);
    bare_kib.push_back(bare.peak_kib);
  }
  const double t_ours = median(ours_ms), t_bare = median(bare_ms);
  const long m_ours = median(ours_kib), m_bare = median(bare_kib);
  const double f_ours = *std::min_element(ours_ms.begin(), ours_ms.end());
  const double f_bare = *std::min_element(bare_ms.begin(), bare_ms.end());
  std::printf("first frame, median of %d: ostrel-manager %.0f ms, bare window %.0f ms, ratio %.2f\n", kRuns, t_ours,
              t_bare, t_ours / t_bare);
  std::printf("first frame, fastest of %d: ostrel-manager %.0f ms, bare window %.0f ms, ratio %.2f\n", kRuns, f_ours,
              f_bare, f_ours / f_bare);
  std::printf("peak memory, median of %d: ostrel-manager %ld KiB, bare window %ld KiB, ratio %.2f\n", kRuns, m_ours,
              m_bare, static_cast<double>(m_ours) / static_cast<double>(m_bare));
  std::printf("target: at most 1.50 for both\n");
  return 0;
}
