#include <gtest/gtest.h>

#include <SDL.h>

#include "window/keys.hpp"

// Which of the toolkit's keys a key is, for the layouts people type on.
namespace ostrel::window::keys {
namespace {

struct Case {
  const char* layout;
  SDL_Scancode place;  // where the key sits, named as on an American keyboard
  SDL_Keycode gives;   // what the layout makes it
  int slot;
};

TEST(KeySlot, ShortcutsFollowTheLetterTheLayoutGivesAndThePlaceElsewhere) {
  const Case cases[] = {
      {"us", SDL_SCANCODE_Z, SDLK_z, SDL_SCANCODE_Z},
      {"us", SDL_SCANCODE_A, SDLK_a, SDL_SCANCODE_A},
      // German: Z and Y change places, so Ctrl+Z undoes rather than redoes.
      {"de", SDL_SCANCODE_Y, SDLK_z, SDL_SCANCODE_Z},
      {"de", SDL_SCANCODE_Z, SDLK_y, SDL_SCANCODE_Y},
      // French: A where Q is, Z where W is; Q and W where A and Z are.
      {"fr", SDL_SCANCODE_Q, SDLK_a, SDL_SCANCODE_A},
      {"fr", SDL_SCANCODE_W, SDLK_z, SDL_SCANCODE_Z},
      {"fr", SDL_SCANCODE_A, SDLK_q, SDL_SCANCODE_Q},
      {"fr", SDL_SCANCODE_M, SDLK_COMMA, -1},
      // Dvorak: C where I is, Z where '/' is; ';' where Z is undoes nothing.
      {"dvorak", SDL_SCANCODE_I, SDLK_c, SDL_SCANCODE_C},
      {"dvorak", SDL_SCANCODE_SLASH, SDLK_z, SDL_SCANCODE_Z},
      {"dvorak", SDL_SCANCODE_Z, SDLK_SEMICOLON, -1},
      {"dvorak", SDL_SCANCODE_Q, SDLK_QUOTE, -1},
      // Russian: no Latin letter to follow, so by place.
      {"ru", SDL_SCANCODE_Z, 0x44F, SDL_SCANCODE_Z},
      {"ru", SDL_SCANCODE_C, 0x441, SDL_SCANCODE_C},
      // Keys that are no letters keep their place.
      {"de", SDL_SCANCODE_SEMICOLON, 0xF6, SDL_SCANCODE_SEMICOLON},
      {"us", SDL_SCANCODE_TAB, SDLK_TAB, SDL_SCANCODE_TAB},
      {"us", SDL_SCANCODE_LEFT, SDLK_LEFT, SDL_SCANCODE_LEFT},
      {"us", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER},
      {"us", SDL_SCANCODE_1, SDLK_1, SDL_SCANCODE_1},
      // A spare key that a sender maps to a letter is that letter's.
      {"us", SDL_SCANCODE_UNKNOWN, SDLK_v, SDL_SCANCODE_V},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slot(c.place, c.gives), c.slot) << c.layout << " " << SDL_GetScancodeName(c.place);
  }
}

}  // namespace
}  // namespace ostrel::window::keys
