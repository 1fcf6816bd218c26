/*
 * Lists this process's connected Unix sockets by reading /proc/self/fd, pairing each descriptor
 * with the name its link shows, and tells apart the sockets that appeared since an earlier
 * listing. A socket counts only if getpeername reports an AF_UNIX peer with a name. The caller
 * takes unix_connections before SDL starts and passes it to connections afterwards, which drops
 * the socket whose peer is the X server's. unread_bytes lets the caller see whether anyone read a
 * socket after it woke.
 */
#include "window/ime.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <filesystem>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace ostrel::window::ime {
namespace {

// The address a Unix socket is connected to; empty for any other descriptor.
std::string socket_peer(int fd) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX) {
    return {};
  }
  // The name's length comes from what getpeername returned, not from a terminating zero, so names
  // holding zero bytes keep them; a peer with no name gives 0 and is skipped like a non-socket.
  const auto path_length = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
  return std::string(address.sun_path, path_length);
}

}  // namespace

int unread_bytes(int fd) {
  int bytes = 0;
  // A failing ioctl counts as nothing waiting.
  return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
}

Connections unix_connections() {
  Connections found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    if (socket_peer(fd).empty()) continue;
    std::error_code unreadable;
    // An unreadable link leaves an empty name; a reused number with another name still differs
    // from its old pair.
    found.emplace_back(fd, std::filesystem::read_symlink(entry.path(), unreadable).string());
  }
  return found;
}

std::vector<int> connections(const Connections& before, _XDisplay* display) {
  // Without a display nothing is excluded by address.
  const std::string server = display ? socket_peer(ConnectionNumber(display)) : std::string();
  std::vector<int> found;
  for (const auto& connection : unix_connections()) {
    const bool old = std::find(before.begin(), before.end(), connection) != before.end();
    if (!old && socket_peer(connection.first) != server) found.push_back(connection.first);
  }
  return found;
}

}  // namespace ostrel::window::ime
