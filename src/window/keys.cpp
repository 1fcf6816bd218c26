#include "window/keys.hpp"

#include <SDL.h>

namespace ostrel::window::keys {

int slot(int scancode, std::int32_t keycode) {
  if (keycode >= 'a' && keycode <= 'z') return SDL_SCANCODE_A + (keycode - 'a');
  const bool letter_place = scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z;
  // Keys without a character (arrows, F-keys) carry their scan code with a mark.
  const bool latin = keycode > 0 && keycode < 0x80;
  if (letter_place && latin) return -1;
  return scancode;
}

}  // namespace ostrel::window::keys
