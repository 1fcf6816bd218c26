// What continuous pointer motion costs the window under a private Xvfb: CPU
// seconds per second of motion (xdotool moving the pointer across the
// window, as a hand does), beside a bare SDL + Dear ImGui + OpenGL window
// with the toolkit's default font taking the same motion. The bare window
// drains all pending events, draws one frame and waits for the next event,
// at most once per display refresh as vsync would hold it on a real screen.
// Target: at most 1.5 times the bare window's CPU.
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <unistd.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 7;
constexpr double kMotionSeconds = 2.0;
constexpr int kMovesPerSecond = 200;

// The peer: the toolkit's own example loop, waiting for input instead of spinning.
int bare_window() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_Window* window = SDL_CreateWindow("Bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 800,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!window || !gl) return 1;
  SDL_GL_SetSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");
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
    ImGui::Render();
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
  }
}

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// One xdotool run that sweeps the pointer to and fro across the window's
// middle band for the whole motion time.
std::vector<std::string> sweep(const testing::WindowInfo& w) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  const int moves = static_cast<int>(kMotionSeconds * kMovesPerSecond);
  char pause[16];
  std::snprintf(pause, sizeof pause, "%.3f", 1.0 / kMovesPerSecond);
  for (int i = 0; i < moves; ++i) {
    const int phase = i % 200;
    const int step = phase < 100 ? phase : 200 - phase;
    const int x = w.x + 100 + step * (w.width - 200) / 100;
    const int y = w.y + 250 + (i % 50) * 6;
    argv.insert(argv.end(), {"mousemove", std::to_string(x), std::to_string(y), "sleep", pause});
  }
  return argv;
}

struct Sample {
  double cpu_per_second = -1;
  long peak_kib = -1;
};

Sample measure(const std::string& program, std::vector<std::string> args, const std::string& title,
               const std::string& display, const std::filesystem::path& home) {
  process::Command command{program, std::move(args),
                           {"DISPLAY=" + display, "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"},
                           false, false};
  auto child = process::spawn(command);
  if (!child) return {};
  Sample s;
  const auto w = testing::find_window(display, title, std::chrono::seconds(20));
  if (w) {
    testing::run_on(display, {"/usr/bin/xdotool", "mousemove", std::to_string(w->x + 100), std::to_string(w->y + 250)});
    // Settled: first frames drawn, the start-up job reported, the window idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto argv = sweep(*w);
    const double before = cpu_seconds(child->pid());
    const auto start = Clock::now();
    testing::run_on(display, argv);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double after = cpu_seconds(child->pid());
    if (before >= 0 && after >= 0 && wall > 0) s.cpu_per_second = (after - before) / wall;
    s.peak_kib = peak_kib(child->pid());
  }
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
  std::vector<double> ours_cpu, bare_cpu;
  std::vector<long> ours_kib, bare_kib;
  for (int i = 0; i < kRuns; ++i) {
    // Alternate which side goes first, so neither always meets a warmer machine.
    const bool ours_first = i % 2 == 0;
    Sample ours, bare;
    if (ours_first) ours = measure(OSTREL_APP_PATH, {}, "Ostrel Manager", x.display(), home.path());
    bare = measure(self, {"--bare"}, "Bare", x.display(), home.path());
    if (!ours_first) ours = measure(OSTREL_APP_PATH, {}, "Ostrel Manager", x.display(), home.path());
    if (ours.cpu_per_second < 0 || bare.cpu_per_second < 0) {
      std::fprintf(stderr, "a window did not appear\n");
      return 1;
    }
    ours_cpu.push_back(ours.cpu_per_second);
    bare_cpu.push_back(bare.cpu_per_second);
    ours_kib.push_back(ours.peak_kib);
    bare_kib.push_back(bare.peak_kib);
  }
  const double c_ours = median(ours_cpu), c_bare = median(bare_cpu);
  const long m_ours = median(ours_kib), m_bare = median(bare_kib);
  std::printf("pointer motion, %d moves a second for %.1f s, median of %d runs\n", kMovesPerSecond, kMotionSeconds,
              kRuns);
  std::printf("CPU seconds per second of motion: ostrel-manager %.3f, bare window %.3f, ratio %.2f\n", c_ours, c_bare,
              c_ours / c_bare);
  std::printf("peak memory: ostrel-manager %ld KiB, bare window %ld KiB\n", m_ours, m_bare);
  std::printf("target: CPU ratio at most 1.50\n");
  return 0;
}
