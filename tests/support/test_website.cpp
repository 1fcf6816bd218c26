/*
 * Serves HTTP or HTTPS on a loopback address for tests. An acceptor thread polls the listener and
 * starts one worker per connection, reaping finished workers as it goes. Each worker reads one
 * request and logs it. It looks up a handler by exact method and path (404 if none) and tells the
 * observer. It then writes a Connection: close response, which a Response can shape with a delay,
 * a false or absent length, a streamed body or a stall. Routes, observer, log and workers share
 * Impl's mutex, and the stop flag ends every wait.
 */
#include "support/test_website.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "support/loopback.hpp"
#include "support/test_ca.hpp"

namespace ostrel::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One accepted connection, plain or TLS.
class Conn {
 public:
  // The TLS handshake runs here on the worker thread; a failed handshake leaves ok false, and
  // handle then drops the connection.
  Conn(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx) {
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, fd);
      ok_ = SSL_accept(ssl_) == 1;
    }
  }
  ~Conn() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  long read(char* buf, size_t n) {
    if (ssl_) return SSL_read(ssl_, buf, static_cast<int>(n));
    return ::recv(fd_, buf, n, 0);
  }
  bool write(std::string_view data) {
    // Loops because a send or SSL_write may take only part of the data; any return of zero or less
    // counts as failure.
    while (!data.empty()) {
      long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                    : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // True once the peer has closed (or sent anything more).
  bool peer_gone() {
    // A zero timeout only checks: readable means either a close (a read would return 0) or more
    // bytes from the peer.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool ok_ = true;
};

const char* reason_for(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

// Names match without regard to case, and the first match wins when a header repeats.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct TestWebsite::Impl {
  SSL_CTX* ctx = nullptr;
  mutable std::mutex mutex;
  // Keyed by method and query-free path, so GET /a?x=1 reaches the handler for (GET, /a).
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::function<void(const Request&, int)> observer;
  std::vector<Request> requests;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers;
  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

TestWebsite::TestWebsite(bool tls, std::string address, std::uint16_t port)
    : tls_(tls), address_(std::move(address)), port_(port), impl_(std::make_unique<Impl>()) {
  if (tls_) {
    // TLS serves the server certificate of the process's test CA, so clients need trust_test_ca or
    // the same roots.
    const TestCa& ca = test_ca();
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(impl_->ctx, TLS1_2_VERSION);
    BIO* cb = BIO_new_mem_buf(ca.server_cert_pem.data(), static_cast<int>(ca.server_cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO* kb = BIO_new_mem_buf(ca.server_key_pem.data(), static_cast<int>(ca.server_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    if (!cert || !key || SSL_CTX_use_certificate(impl_->ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey(impl_->ctx, key) != 1) {
      throw std::runtime_error("test website: TLS set-up failed");
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
  }
  listener_ = listen_on_loopback(port_, 128, address_.c_str());
  acceptor_ = std::thread([this] { serve(); });
}

TestWebsite::~TestWebsite() {
  stop_ = true;
  acceptor_.join();
  ::close(listener_);
  // Workers are moved out under the lock and joined outside it, because each worker takes that
  // mutex to log its request.
  std::vector<Impl::Worker> workers;
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
  }
  for (auto& w : workers) w.thread.join();
}

std::string TestWebsite::origin() const {
  return std::string(tls_ ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_);
}

void TestWebsite::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<Request> TestWebsite::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void TestWebsite::observe(std::function<void(const Request&, int)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

void TestWebsite::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A server that runs for hours must not keep a thread for every request it ever answered.
    std::vector<Impl::Worker> finished;
    {
      std::lock_guard lock(impl_->mutex);
      std::vector<Impl::Worker> running;
      // Sorts the workers by their done flag: finished ones are joined after the lock is released,
      // and running ones stay in the list.
      for (auto& w : impl_->workers) (*w.done ? finished : running).push_back(std::move(w));
      impl_->workers = std::move(running);
      auto done = std::make_shared<std::atomic<bool>>(false);
      // done is shared, so the thread's flag outlives the Worker entry as it moves between
      // vectors.
      impl_->workers.push_back({std::thread([this, fd, done] {
                                  handle(fd);
                                  *done = true;
                                }),
                                done});
    }
    for (auto& w : finished) w.thread.join();
  }
}

void TestWebsite::handle(int fd) {
  // A 10-second receive timeout keeps a silent client from holding a worker indefinitely; reads
  // then fail and the worker returns.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Conn conn(fd, impl_->ctx);
  if (!conn.ok()) return;

  std::string data;
  char buf[16384];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const long n = conn.read(buf, sizeof buf);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
  }
  Request req;
  std::string_view head(data.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  // rfind finds the space before the version, so the target is everything between the first and
  // last spaces.
  const auto sp2 = request_line.rfind(' ');
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.path = req.target.substr(0, req.target.find('?'));
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    // Lines without a colon are dropped; leading spaces are trimmed from the value, and trailing
    // ones are kept.
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = end + 2;
  }
  req.body = data.substr(head_end + 4);
  // Reads until Content-Length bytes have arrived or the peer stops. Without the header, only what
  // came along with the head is kept. A final chunk that overshoots is kept whole.
  if (auto length = req.header("Content-Length")) {
    const std::size_t want = std::stoul(*length);
    while (req.body.size() < want) {
      const long n = conn.read(buf, sizeof buf);
      if (n <= 0) break;
      req.body.append(buf, static_cast<size_t>(n));
    }
  }

  Handler handler;
  std::function<void(const Request&, int)> observer;
  {
    std::lock_guard lock(impl_->mutex);
    // Logged before the handler runs, so requests() shows it even while a delayed response is
    // still pending.
    impl_->requests.push_back(req);
    if (auto it = impl_->routes.find({req.method, req.path}); it != impl_->routes.end()) handler = it->second;
    observer = impl_->observer;
  }
  Response res;
  if (handler)
    res = handler(req);
  else
    res.status = 404;
  // The handler and observer run outside the lock, so they may call on, observe or requests
  // without deadlock.
  if (observer) observer(req, res.status);

  // Sleeps in 10 ms steps, so the stop flag ends a long delay within about one step.
  auto sleep_unless_stopped = [this](std::chrono::milliseconds total) {
    const auto until = std::chrono::steady_clock::now() + total;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  sleep_unless_stopped(res.delay);

  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_for(res.status) + "\r\n";
  for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  if (!res.no_length) {
    // declared_length replaces the real size, so a response can claim more or fewer bytes than it
    // sends, e.g. 100 declared with a 10-byte body.
    const std::uint64_t length = res.declared_length ? *res.declared_length : res.body.size();
    // With a body_source and no declared_length, the length line is left out and the close marks
    // the end.
    if (!res.body_source || res.declared_length) out += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (!conn.write(out)) return;

  std::string_view body = res.body;
  // stall_after cuts the fixed body: with 10 bytes and stall_after 4, only the first 4 are sent.
  if (res.stall_after) body = body.substr(0, std::min(*res.stall_after, body.size()));
  if (!conn.write(body)) return;
  if (res.body_source) {
    std::string piece;
    for (;;) {
      piece.clear();
      // The source fills the next piece and returns whether more follows; an empty piece with true
      // just loops again.
      const bool more = res.body_source(piece);
      if (!piece.empty() && !conn.write(piece)) return;
      if (!more || stop_) break;
    }
  }
  // After a stall the connection stays open, unless hang_up is set, until the client closes or
  // writes, or the site stops.
  if (res.stall_after && !res.hang_up) {
    while (!stop_ && !conn.peer_gone()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Removes both the upper-case and lower-case proxy variables, which libcurl reads, so requests in
// this process go straight to loopback servers.
void clear_proxy_environment() {
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
    ::unsetenv(name);
  }
}

}  // namespace ostrel::testing
