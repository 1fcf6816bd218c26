// A bare SDL window that writes down the characters typed into it: what any
// single-threaded SDL + OpenGL program reads, for the window tests to hold the
// application's window against on the same display. One thread reads the
// events and draws a frame after each batch of them, as SDL's own examples do.
//
// Each character typed is added to FILE as it is read; with FOCUS_FILE, a
// line is added to that file each time the window gains the keyboard focus.
//
// Usage: bare_text_window TITLE FILE [FOCUS_FILE]
#include <SDL.h>

#include <GL/gl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: bare_text_window TITLE FILE [FOCUS_FILE]\n", stderr);
    return 2;
  }
  const int typed = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (typed < 0) {
    std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  const int focuses = argc == 4 ? ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600) : -1;
  if (argc == 4 && focuses < 0) {
    std::fprintf(stderr, "%s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "%s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window =
      SDL_CreateWindow(argv[1], SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 400, SDL_WINDOW_OPENGL);
  SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!gl) {
    std::fprintf(stderr, "%s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_StartTextInput();
  for (;;) {
    glClearColor(0.1f, 0.1f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    SDL_Event event;
    if (SDL_WaitEvent(&event) == 0) break;
    do {
      if (event.type == SDL_QUIT) {
        SDL_GL_DeleteContext(gl);
        SDL_DestroyWindow(window);
        SDL_Quit();
        return 0;
      }
      if (event.type == SDL_TEXTINPUT) (void)!::write(typed, event.text.text, std::strlen(event.text.text));
      if (focuses >= 0 && event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        (void)!::write(focuses, "focused\n", 8);
      }
    } while (SDL_PollEvent(&event) != 0);
  }
  return 1;
}
