/*
 * Carries the toolkit's clipboard calls from the frame thread to the input thread: get posts a
 * read and waits for its answer, while set posts a write of its own copy of the text and returns
 * at once.
 */
#include "window/clipboard.hpp"

#include <SDL.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "window/frames.hpp"
#include "window/shared.hpp"

namespace ostrel::window::clipboard {

const char* get(void*) {
  frames::Shell* shell = shared::state().shell;
  if (!shell) return "";
  auto answer = std::make_shared<std::promise<std::string>>();
  auto text = answer->get_future();
  shared::post([answer] {
    char* got = SDL_GetClipboardText();
    answer->set_value(got ? got : "");
    SDL_free(got);
  });
  // After two seconds without an answer, as with no shell, the text is empty. The returned text
  // lives in the shell until the next get.
  if (text.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return "";
  try {
    shell->clipboard = text.get();
  } catch (const std::future_error&) {  // the window closed first
    shell->clipboard.clear();
  }
  return shell->clipboard.c_str();
}

void set(void*, const char* text) {
  shared::post([copy = std::string(text ? text : "")] { SDL_SetClipboardText(copy.c_str()); });
}

}  // namespace ostrel::window::clipboard
