/*
 * Chooses each key's slot by the letter its layout gives first and by its position otherwise. map
 * points the toolkit's editing and navigation keys at scan codes, matching slot, which puts
 * letters at SDL_SCANCODE_A plus the letter's offset.
 */
#include "window/keys.hpp"

#include <SDL.h>

#include <utility>

namespace ostrel::window::keys {

int slot(int scancode, std::int32_t keycode) {
  // On a German layout the key at SDL_SCANCODE_Z gives 'y', so this returns SDL_SCANCODE_A + 24,
  // which is SDL_SCANCODE_Y.
  if (keycode >= 'a' && keycode <= 'z') return SDL_SCANCODE_A + (keycode - 'a');
  const bool letter_place = scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z;
  // Keys without a character (arrows, F-keys) carry their scan code with a mark.
  const bool latin = keycode > 0 && keycode < 0x80;
  // Dvorak's ';' (0x3B) at SDL_SCANCODE_Z reaches here and gets -1; a Cyrillic keycode is at least
  // 0x80, so that key keeps its scan code.
  if (letter_place && latin) return -1;
  return scancode;
}

void map(ImGuiIO& io) {
  const std::pair<ImGuiKey_, SDL_Scancode> keys[] = {
      {ImGuiKey_Tab, SDL_SCANCODE_TAB},
      {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
      {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
      {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
      {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
      {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
      {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN},
      {ImGuiKey_Home, SDL_SCANCODE_HOME},
      {ImGuiKey_End, SDL_SCANCODE_END},
      {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
      {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
      {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
      {ImGuiKey_Space, SDL_SCANCODE_SPACE},
      {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
      {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
      {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
      {ImGuiKey_A, SDL_SCANCODE_A},
      {ImGuiKey_C, SDL_SCANCODE_C},
      {ImGuiKey_V, SDL_SCANCODE_V},
      {ImGuiKey_X, SDL_SCANCODE_X},
      {ImGuiKey_Y, SDL_SCANCODE_Y},
      {ImGuiKey_Z, SDL_SCANCODE_Z},
  };
  for (const auto& [key, code] : keys) io.KeyMap[key] = code;
}

}  // namespace ostrel::window::keys
