// Preloaded (LD_PRELOAD) into both sides of bench/window_start_bench: when
// the program's first buffer swap returns, its first frame is on the screen:
// SDL_GL_SwapWindow for a program that swaps through SDL (SDL calls the
// driver's glXSwapBuffers through a pointer of its own, unseen here), or
// glXSwapBuffers for one that draws over a connection of its own. The probe then writes one line to standard output,
// once: "OSTREL_FIRST_SWAP <monotonic ns> <process CPU ns> <peak KiB>", the clock and CPU read as the swap returned and
// the peak resident memory just after. The same probe in both programs times the same event on both sides; it links
// nothing, so a process that never draws loads nothing more with it.
#include <GL/glx.h>
#include <SDL_video.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

using Swap = void (*)(SDL_Window*);
using GlxSwap = void (*)(Display*, GLXDrawable);

std::atomic<bool> g_reported{false};

long long nanoseconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// VmHWM from /proc/self/status, -1 when missing.
long peak_kib() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[8192];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* field = std::strstr(text, "VmHWM:");
  long kib = -1;
  if (field == nullptr || std::sscanf(field, "VmHWM: %ld", &kib) != 1) return -1;
  return kib;
}

void report_first_swap() {
  if (g_reported.exchange(true)) return;
  const long long at = nanoseconds(CLOCK_MONOTONIC);
  const long long cpu = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
  char line[128];
  const int length = std::snprintf(line, sizeof line, "OSTREL_FIRST_SWAP %lld %lld %ld\n", at, cpu, peak_kib());
  // One write of the whole line, so it reaches the pipe whole.
  if (length > 0) (void)!::write(STDOUT_FILENO, line, static_cast<std::size_t>(length));
}

}  // namespace

extern "C" void SDL_GL_SwapWindow(SDL_Window* window) {
  static const auto real = reinterpret_cast<Swap>(::dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
  if (real != nullptr) real(window);
  report_first_swap();
}

extern "C" void glXSwapBuffers(Display* display, GLXDrawable drawable) {
  static const auto real = reinterpret_cast<GlxSwap>(::dlsym(RTLD_NEXT, "glXSwapBuffers"));
  if (real != nullptr) real(display, drawable);
  report_first_swap();
}
