/*
 * Serves the loopback listener's side of HTTP on an already accepted socket. read_request makes
 * the socket blocking and sets the receive timeout again before each recv, so every read shares
 * one overall deadline. answer takes ownership of the connection, builds a status line, fixed
 * headers and an optional HTML page, and sends the head and then the body through send_all.
 */
#include "loopback_http.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>

#include "platform/fd.hpp"
#include "platform/unicode.hpp"

namespace ostrel::loopback_http {
namespace {

constexpr std::chrono::milliseconds kRequestTime{2000};
constexpr std::size_t kRequestBuffer = 8192;

// Wraps the message in a minimal page that centres it on a dark background.
std::string page(std::string_view message) {
  return std::string(
             "<!doctype html><meta charset=utf-8><title>Ostrel Application Manager</title><body style=\""
             "margin:0;display:grid;place-items:center;height:100vh;background:#090C0E;color:#F2F4EE;"
             "font:600 20px system-ui;text-align:center;padding:24px\">") +
         std::string(message) + "</body>";
}

// Stops at the first failure other than an interruption, or at a write that takes nothing.
// A peer that went away must not raise SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  const auto sent = fd::write_all(
      bytes,
      [fd](std::string_view rest) -> std::expected<std::size_t, int> {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
      },
      "send");
  // Only whether every byte was accepted matters; the error value is dropped.
  return sent.has_value();
}

}  // namespace

std::string read_request(int connection) {
  // Without O_NONBLOCK, recv waits and SO_RCVTIMEO bounds that wait; if F_GETFL fails, the flags
  // are left as they are.
  if (const int flags = ::fcntl(connection, F_GETFL); flags >= 0) ::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + kRequestTime;
  std::string buffer(kRequestBuffer, '\0');
  std::size_t used = 0;
  for (;;) {
    using std::chrono::microseconds;
    // The time left is recomputed on each pass, so several slow reads together still stop at the
    // one deadline.
    const auto left = std::chrono::duration_cast<microseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= microseconds::zero()) return {};
    // Clamped to at least 1 µs because a zero timeval would mean no timeout. For example, 1 500
    // 000 µs left gives tv_sec 1 and tv_usec 500000.
    const auto micros = std::max<long long>(left.count(), 1);
    timeval timeout{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const ssize_t n = ::recv(connection, buffer.data() + used, buffer.size() - used, 0);
    // A closed peer (0), an error or a receive timeout (negative) ends the loop, keeping the bytes
    // already read.
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
    // The whole buffer is searched each time, so a blank line split across two reads is still
    // found.
    if (std::string_view(buffer.data(), used).find("\r\n\r\n") != std::string_view::npos) break;
    // A full buffer ends the read even with no blank line.
    if (used == buffer.size()) break;
  }
  buffer.resize(used);
  return unicode::sanitise(buffer);
}

void answer(fd::UniqueFd connection, AnswerKind kind) {
  std::string status = "200 OK";
  std::string body;
  switch (kind) {
    case AnswerKind::SignedIn:
      body = page("Signed in. You can close this tab.");
      break;
    case AnswerKind::NotCompleted:
      body = page("Sign-in was not completed. You can close this tab and try again in Ostrel Application Manager.");
      break;
    case AnswerKind::NotFound:
      // The body stays empty here, so Content-Length is 0.
      status = "404 Not Found";
      break;
  }
  const std::string head = "HTTP/1.1 " + status +
                           "\r\n"
                           "Content-Type: text/html; charset=utf-8\r\n"
                           "Cache-Control: no-store\r\n"
                           "Referrer-Policy: no-referrer\r\n"
                           "Connection: close\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  // The body is sent only if the whole head went out.
  if (send_all(connection.get(), head)) send_all(connection.get(), body);
}

}  // namespace ostrel::loopback_http
