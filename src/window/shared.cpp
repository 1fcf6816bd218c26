#include "window/shared.hpp"

#include <unistd.h>

namespace ostrel::window::shared {
namespace {

State g_state;

}  // namespace

Inbox& inbox() {
  static auto* box = new Inbox;  // never destroyed: wakers outlive the window
  return *box;
}

State& state() { return g_state; }

void wake_input_thread() {
  const int fd = inbox().wake_fd;
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

void post(std::function<void()> command) {
  Inbox& box = inbox();
  {
    std::lock_guard lock(box.mutex);
    if (!box.open) return;
    box.commands.push_back(std::move(command));
  }
  wake_input_thread();
}

// The toolkit shows hover and a pressed look in the frame that reads the
// pointer, so motion needs one frame; keys and buttons need a second, in
// which keyboard navigation lands and a click's effect shows.
int frames_for(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_HIDDEN:
          return 0;
        case SDL_WINDOWEVENT_ENTER:
        case SDL_WINDOWEVENT_LEAVE:
          return 1;
        default:
          return kFramesAfterInput;
      }
    case SDL_MOUSEMOTION:
      return 1;
    case SDL_QUIT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
      return kFramesAfterInput;
    default:
      return 0;
  }
}

}  // namespace ostrel::window::shared
