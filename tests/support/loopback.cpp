/*
 * Opens an IPv4 TCP listening socket on the given address and reports the port actually bound back
 * through `port`, which matters when the caller asked for 0.
 */
#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace ostrel::testing {

int listen_on_loopback(std::uint16_t& port, int backlog, const char* address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // A fixed port is reused at once after a restart.
  const int reuse = 1;
  if (fd >= 0 && port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (fd < 0 || ::inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Any failure, including an address inet_pton cannot parse, closes the descriptor before
    // throwing; the message shows the port as requested.
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string("cannot listen on ") + address + ":" + std::to_string(port));
  }
  // getsockname refilled addr with the bound address, so a requested 0 becomes the system's pick,
  // such as 54321.
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace ostrel::testing
