#pragma once

// The clipboard belongs to the window: the toolkit's calls for it come on the
// frame thread and are carried out on the input thread.
namespace ostrel::window::clipboard {

// The clipboard's text, read while the frame thread waits, for a bounded time.
const char* get(void* context);
void set(void* context, const char* text);

}  // namespace ostrel::window::clipboard
