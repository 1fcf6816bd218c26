/*
 * Makes one window-system cursor for each pointer shape in the table, indexed by the toolkit's
 * shape number. It shows the one the toolkit asks for and frees them all.
 */
#include "window/cursors.hpp"

#include <cstddef>
#include <utility>

namespace ostrel::window::cursors {

Set make() {
  Set cursors{};
  const std::pair<ImGuiMouseCursor, SDL_SystemCursor> shapes[] = {
      {ImGuiMouseCursor_Arrow, SDL_SYSTEM_CURSOR_ARROW},
      {ImGuiMouseCursor_TextInput, SDL_SYSTEM_CURSOR_IBEAM},
      {ImGuiMouseCursor_ResizeAll, SDL_SYSTEM_CURSOR_SIZEALL},
      {ImGuiMouseCursor_ResizeNS, SDL_SYSTEM_CURSOR_SIZENS},
      {ImGuiMouseCursor_ResizeEW, SDL_SYSTEM_CURSOR_SIZEWE},
      {ImGuiMouseCursor_ResizeNESW, SDL_SYSTEM_CURSOR_SIZENESW},
      {ImGuiMouseCursor_ResizeNWSE, SDL_SYSTEM_CURSOR_SIZENWSE},
      {ImGuiMouseCursor_Hand, SDL_SYSTEM_CURSOR_HAND},
      {ImGuiMouseCursor_NotAllowed, SDL_SYSTEM_CURSOR_NO},
  };
  // A shape not in the table stays null, as does any cursor SDL could not make. For such a shape
  // show() keeps the current cursor but still shows the pointer.
  for (const auto& [shape, system] : shapes) cursors[static_cast<std::size_t>(shape)] = SDL_CreateSystemCursor(system);
  return cursors;
}

void free(Set& cursors) {
  for (SDL_Cursor*& c : cursors) {
    if (c) SDL_FreeCursor(c);
    // Nulled so that freeing the same set again frees nothing twice.
    c = nullptr;
  }
}

void show(const Set& cursors, ImGuiMouseCursor wanted) {
  if (wanted == ImGuiMouseCursor_None) {
    SDL_ShowCursor(SDL_FALSE);
    return;
  }
  if (SDL_Cursor* cursor = cursors[static_cast<std::size_t>(wanted)]) SDL_SetCursor(cursor);
  SDL_ShowCursor(SDL_TRUE);
}

}  // namespace ostrel::window::cursors
