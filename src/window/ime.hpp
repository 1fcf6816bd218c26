#pragma once

#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

// SDL's connections to an input method (fcitx over the session bus, IBus
// over its own), on which it hands on what the method commits only when
// asked for events: the input thread wakes on them while a text field takes
// text.
namespace ostrel::window::ime {

// This process's connected Unix sockets: each descriptor with the socket's
// own name ("socket:[inode]"), which a descriptor number reused does not keep.
using Connections = std::vector<std::pair<int, std::string>>;
Connections unix_connections();

// The connections SDL made as it started (those not in `before`), other
// than those to the X server `display`: the only others it reads when asked
// for events are the input method's.
std::vector<int> connections(const Connections& before, _XDisplay* display);

// The bytes waiting on `fd`, unread.
int unread_bytes(int fd);

}  // namespace ostrel::window::ime
