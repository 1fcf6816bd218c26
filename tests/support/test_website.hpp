#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // target before "?"
  Headers headers;     // in the order received
  std::string body;
  std::optional<std::string> header(std::string_view name) const;  // first, case-insensitive
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Content-Length to announce instead of the body's size.
  std::optional<std::uint64_t> declared_length;
  // Leave out Content-Length; the body then ends when the connection closes.
  bool no_length = false;
  std::chrono::milliseconds delay{0};  // before the status line
  // Send this many body bytes, then stall (or hang up, with `hang_up`).
  std::optional<std::size_t> stall_after;
  bool hang_up = false;
  // A large body made on the fly: append the next piece, false when done.
  std::function<bool(std::string&)> body_source;
};

using Handler = std::function<Response(const Request&)>;

// A real HTTP(S) server on 127.0.0.1 (or another loopback address) on a port
// of its own, answering scripted responses and recording every request. TLS
// uses the process's test CA.
class TestWebsite {
 public:
  // `port` 0 takes one the system chooses.
  explicit TestWebsite(bool tls = true, std::string address = "127.0.0.1", std::uint16_t port = 0);
  ~TestWebsite();
  TestWebsite(const TestWebsite&) = delete;
  TestWebsite& operator=(const TestWebsite&) = delete;

  std::string origin() const;
  std::uint16_t port() const { return port_; }

  // Answers requests whose path (target before "?") matches exactly; others get 404.
  void on(std::string method, std::string path, Handler handler);
  std::vector<Request> requests() const;
  // Called with every request and the status it got, on the request's thread.
  void observe(std::function<void(const Request&, int status)> observer);

 private:
  struct Impl;
  void serve();
  void handle(int fd);

  bool tls_;
  std::string address_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
};

// Removes the proxy variables so loopback requests go straight to the server.
void clear_proxy_environment();

}  // namespace ostrel::testing
