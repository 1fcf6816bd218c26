#pragma once

#include <cstdint>

#include <imgui.h>

// Which of the toolkit's keys a key of the keyboard is. The toolkit's
// shortcuts (Ctrl+A, C, V, X, Y, Z) name letters, and a person presses the
// key that gives the letter in the layout they use, wherever it sits: on a
// German keyboard Z is where Y is on an American one, on a French one A is
// where Q is.
namespace ostrel::window::keys {

// The slot in the toolkit's table of held keys for a key at `scancode`
// (SDL's, by position) that gives `keycode` (SDL's, by the layout): a key
// that gives a Latin letter is that letter's key; one that sits where a
// letter sits on an American keyboard but gives another Latin character
// (Dvorak's ';' where Z is) is no letter's key, so -1; any other key, and
// one that gives a letter of another script (Russian), keeps its position.
int slot(int scancode, std::int32_t keycode);

// Tells the toolkit which slots its navigation and editing keys are in.
void map(ImGuiIO& io);

}  // namespace ostrel::window::keys
