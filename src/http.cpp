/*
 * Carries out HTTPS requests to the website through a dynamically loaded client library, one
 * client per request. Each public call first checks the address with client_address(). start()
 * then builds a Transfer that owns the handles and buffers, and into_reply() drives it until the
 * headers are in, refuses redirects and wraps the Transfer in a Reply. The Reply pulls the body
 * through drive(): read_some() takes it in pieces, with back-pressure from pausing, and
 * read_limited() takes it all at once up to a cap. The callbacks receive the Transfer's address,
 * so it lives on the heap and never moves.
 */
#include "http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "codes.hpp"
#include "platform/ascii.hpp"
#include "platform/curl_library.hpp"
#include "platform/fd.hpp"
#include "platform/json.hpp"
#include "quote.hpp"

namespace ostrel::http {

using Clock = std::chrono::steady_clock;

namespace {

// With 1 MiB or more unread, the client is paused until the reader catches up, which bounds memory
// during streaming reads.
constexpr std::size_t kPauseAbove = 1 << 20;
// The most a whole body of unannounced length is given at once.
constexpr std::uint64_t kRoomWithoutLength = 8 << 20;

// The client's functions; loaded by `client_address`, the first step of every request.
const curl_library::Api& lib() { return **curl_library::get(); }

// The client's own sockets would be inherited by every child we start.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct CurlUrlFree {
  void operator()(CURLU* handle) const { lib().url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// Any failure, or a null text, reads as none; the client's string is copied and then released with
// the client's own free.
std::optional<std::string> curl_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (lib().url_get(handle, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  lib().free(text);
  return out;
}

// The address the client will connect to. The client has a URL parser of its
// own that reads some texts differently (a backslash, user information), so it
// gets the serialisation that was checked, and its reading of that text must
// name the checked scheme, host and port before anything is sent.
Result<CurlUrl> client_address(std::string_view address) {
  // The client sees only the checked serialisation; the original address appears only in error
  // messages.
  auto checked = OSTREL_TRY(url::require_secure_origin(address));
  if (auto client = curl_library::get(); !client) {
    Error error = client.error().relabel(ErrorKind::Transport);
    error.message = "Could not reach the website: " + error.message;
    return std::unexpected(std::move(error));
  }
  const std::string serialised = checked.href();
  const auto origin = origin_of(serialised);
  CurlUrl handle(lib().url());
  if (!handle) return fail(ErrorKind::Transport, "Could not reach the website: out of memory");
  if (!origin || lib().url_set(handle.get(), CURLUPART_URL, serialised.c_str(), CURLU_DISALLOW_USER) != CURLUE_OK) {
    return std::unexpected(url::not_acceptable(address));
  }
  const auto scheme = curl_part(handle.get(), CURLUPART_SCHEME);
  const auto host = curl_part(handle.get(), CURLUPART_HOST);
  const auto port = curl_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // Any user, password or login options found here would mean the client read the text differently
  // from the check.
  const bool has_user = curl_part(handle.get(), CURLUPART_USER) || curl_part(handle.get(), CURLUPART_PASSWORD) ||
                        curl_part(handle.get(), CURLUPART_OPTIONS);
  if (has_user || scheme != origin->scheme || host != origin->host || port != std::to_string(origin->port)) {
    return std::unexpected(url::not_acceptable(address));
  }
  return handle;
}

}  // namespace

// One request on its own client; driven step by step so the body can stream.
struct Transfer {
  // The multi handle drives the single easy handle without blocking, so drive() can stop as soon
  // as its condition holds.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  CurlUrl address;  // read by the client for the whole exchange
  curl_slist* request_headers = nullptr;
  // These keep alive the bytes the client reads in place: the CA blob is passed with NOCOPY, and
  // the client does not copy POST fields.
  std::string roots;
  std::string request_body;
  // The client writes its own failure text here; client_error() prefers that text over the generic
  // text for the code.
  char errbuf[CURL_ERROR_SIZE] = {};

  Timing timing;
  // started bounds the wait for the headers; last_byte bounds the gap between body pieces once the
  // headers are in.
  Clock::time_point started = Clock::now();
  Clock::time_point last_byte = Clock::now();

  // Status from the latest status line; it is reset together with the headers whenever a new
  // response begins.
  long status = 0;
  bool headers_complete = false;
  std::vector<std::pair<std::string, std::string>> response_headers;

  // Streaming reads hand out bytes from buffer_offset onward and compact only once everything has
  // been taken, so buffered() is the unread length.
  std::string buffer;  // received, not yet handed out
  std::size_t buffer_offset = 0;
  // While the whole body is wanted: kept in `buffer` up to this size, unpaused.
  std::optional<std::uint64_t> collect_limit;
  // Set by on_body when a chunk would push the collected body past collect_limit; read_limited()
  // checks it before the client's error.
  bool over_limit = false;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Transfer() {
    if (multi && easy) lib().multi_remove_handle(multi, easy);
    if (easy) lib().easy_cleanup(easy);
    if (multi) lib().multi_cleanup(multi);
    lib().slist_free_all(request_headers);
  }

  std::size_t buffered() const { return buffer.size() - buffer_offset; }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    // Each status line starts a new response, such as an interim 1xx, so the headers gathered so
    // far are dropped. 'HTTP/1.1 204 No Content' gives 204, read from the digits after the first
    // space.
    if (line.starts_with("HTTP/")) {
      self->response_headers.clear();
      self->status = 0;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        long code = 0;
        for (std::size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
          code = code * 10 + (line[i] - '0');
        }
        self->status = code;
      }
    } else if (line == "\r\n" || line == "\n") {
      // An empty line ends the headers only after a final status, so a 1xx response is not taken
      // as the answer.
      if (self->status >= 200) self->headers_complete = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() &&
             (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      // Names keep their case and order; into_reply() compares them case-insensitively.
      self->response_headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    // While collecting, the client is never paused; a chunk that would take the total past the
    // limit is refused. Example: with a limit of 100 and 90 held, an arriving chunk of 20 is
    // refused.
    if (self->collect_limit) {
      if (self->buffer.size() + size * count > *self->collect_limit) {
        self->over_limit = true;
        return 0;  // ends the transfer
      }
      self->buffer.append(data, size * count);
      self->last_byte = Clock::now();
      return size * count;
    }
    // While streaming, with 1 MiB or more unread, pausing makes the client hold this chunk and
    // deliver it again after drive() resumes it.
    if (self->buffered() >= kPauseAbove) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Once the reader has taken everything, the buffer is emptied, so it does not keep growing
    // over a long download.
    if (self->buffer_offset > 0 && self->buffer_offset == self->buffer.size()) {
      self->buffer.clear();
      self->buffer_offset = 0;
    }
    self->buffer.append(data, size * count);
    self->last_byte = Clock::now();
    return size * count;
  }

  std::string client_error() const {
    if (errbuf[0]) return errbuf;
    return lib().easy_strerror(result);
  }

  // Runs the exchange until `ready()` holds or it ends; fails on time-out
  // or when the client gave up, with the client's text.
  template <class Ready>
  Result<void> drive(Ready ready) {
    while (!ready() && !done) {
      // Resume when collecting, or once the reader has brought the unread bytes under the
      // threshold; then loop back to recheck before performing.
      if (paused && (collect_limit || buffered() < kPauseAbove)) {
        paused = false;
        lib().easy_pause(easy, CURLPAUSE_CONT);
        continue;
      }
      int running = 0;
      lib().multi_perform(multi, &running);
      // Repeated after each perform, which is where the client may have opened new descriptors.
      fd::mark_all_close_on_exec();
      int queued = 0;
      // Only one easy handle is attached, so any DONE message is this transfer's end and carries
      // its result.
      while (CURLMsg* msg = lib().multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (ready() || done) break;
      const auto now = Clock::now();
      Clock::time_point deadline;
      // Until the headers are complete, the overall budget counts from the start; after that, when
      // an idle limit is set, each received byte restarts the clock.
      if (timing.idle && headers_complete)
        deadline = last_byte + *timing.idle;
      else
        deadline = started + timing.overall;
      if (now >= deadline) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            timing.idle && headers_complete ? *timing.idle : timing.overall);
        return std::unexpected(Error::local("operation timed out after " + std::to_string(ms.count()) + " ms"));
      }
      if (paused) continue;
      // Waits at most 200 ms at a time. The added 1 ms stops a sub-millisecond remainder, e.g. 0.4
      // ms cast down to 0, from spinning.
      const auto wait = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(200));
      lib().multi_poll(multi, nullptr, 0,
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1,
                       nullptr);
    }
    // When ready() holds, the buffered data is handed out first; the failure surfaces on the next
    // call, whose empty buffer skips the loop.
    if (done && result != CURLE_OK && !ready()) return std::unexpected(Error::local(client_error()));
    return {};
  }
};

namespace {

Result<std::unique_ptr<Transfer>> start(CurlUrl address, bool post, Timing timing, std::vector<std::string> headers,
                                        std::string body) {
  // Allocated on the heap, so the address given to the callbacks stays valid when the Transfer
  // moves into a Reply.
  auto t = std::make_unique<Transfer>();
  t->address = std::move(address);
  t->timing = timing;
  t->multi = lib().multi_init();
  t->easy = lib().easy_init();
  if (!t->multi || !t->easy) return fail(ErrorKind::Transport, "Could not reach the website: out of memory");
  t->roots = trusted_roots_pem();
  t->request_body = std::move(body);
  // No 100-continue round trip, and only the headers asked for.
  headers.push_back("Expect:");
  for (const auto& h : headers) t->request_headers = lib().slist_append(t->request_headers, h.c_str());

  CURL* e = t->easy;
  lib().easy_setopt(e, CURLOPT_CURLU, t->address.get());
  lib().easy_setopt(e, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
  lib().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed here; into_reply() turns any 3xx into a Redirect failure.
  lib().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  lib().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  lib().easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  lib().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  lib().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Trust the compiled-in roots alone, never the system's files or environment.
  lib().easy_setopt(e, CURLOPT_CAINFO, nullptr);
  lib().easy_setopt(e, CURLOPT_CAPATH, nullptr);
  lib().easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  lib().easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  // With NOCOPY, the client points into t->roots, which lives as long as the Transfer.
  curl_blob blob{t->roots.data(), t->roots.size(), CURL_BLOB_NOCOPY};
  lib().easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  lib().easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  lib().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  lib().easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  lib().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
  lib().easy_setopt(e, CURLOPT_HTTPHEADER, t->request_headers);
  lib().easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  // Both callbacks receive the Transfer itself as their last argument.
  lib().easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  lib().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  lib().easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (post) {
    lib().easy_setopt(e, CURLOPT_POST, 1L);
    lib().easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
    lib().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
  } else {
    lib().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  lib().multi_add_handle(t->multi, e);
  fd::mark_all_close_on_exec();
  return t;
}

// The client's outcome of one request, judged.
Result<Reply> into_reply(std::unique_ptr<Transfer> t) {
  // Drives only until the headers are complete; the body stays with the client until the Reply
  // reads it.
  if (auto driven = t->drive([&] { return t->headers_complete; }); !driven) {
    return fail(ErrorKind::Transport, "Could not reach the website: " + driven.error().message);
  }
  if (!t->headers_complete) {
    return fail(ErrorKind::Transport, "Could not reach the website: the connection ended before a response");
  }
  // The first Location header decides. It is quoted only if every byte is printable ASCII or a
  // tab; otherwise the message quotes an empty text.
  if (t->status >= 300 && t->status <= 399) {
    std::string location;
    for (const auto& [name, value] : t->response_headers) {
      if (!ascii::iequals(name, "Location")) continue;
      const bool clean = std::all_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 32 && u <= 126) || u == '\t';
      });
      if (clean) location = value;
      break;
    }
    return fail(ErrorKind::Redirect,
                "Server requested a redirect to " + quote::literal(location) + ". Refusing to follow it.");
  }
  return Reply(std::move(t));
}

}  // namespace

Reply::Reply(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&&) noexcept = default;
Reply::~Reply() = default;

std::uint16_t Reply::status() const { return static_cast<std::uint16_t>(transfer_->status); }

std::optional<std::uint64_t> Reply::content_length() const {
  // The client reports -1 when no length was announced, and that reads as none.
  curl_off_t length = -1;
  if (lib().easy_getinfo(transfer_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

Result<std::size_t> Reply::read_some(char* out, std::size_t capacity) {
  Transfer& t = *transfer_;
  // Waits until at least one byte is buffered or the exchange ends; at a clean end with nothing
  // left, it returns 0.
  if (auto driven = t.drive([&] { return t.buffered() > 0; }); !driven) {
    return fail(ErrorKind::Transport, "Could not read the response: " + driven.error().message);
  }
  const std::size_t n = std::min(capacity, t.buffered());
  std::copy_n(t.buffer.data() + t.buffer_offset, n, out);
  t.buffer_offset += n;
  return n;
}

Result<std::string> Reply::read_limited(std::uint64_t limit) && {
  // The body is gathered where the client hands it over, in one buffer sized
  // from the announced length, or else from the limit, so it never grows by
  // copying what it holds (room never written takes no memory): no copy on
  // the way out either.
  Transfer& t = *transfer_;
  // Drops what streaming reads have already taken, so only unread bytes count against the limit.
  t.buffer.erase(0, t.buffer_offset);
  t.buffer_offset = 0;
  auto larger = [&] {
    return fail(ErrorKind::Transport,
                "Could not read the response: the body is larger than " + std::to_string(limit) + " bytes");
  };
  if (t.buffer.size() > limit) return larger();
  // Example with a 1 MiB limit: an announced 600 KiB reserves 600 KiB, and an announced 3 MiB
  // reserves nothing, as on_body stops it past 1 MiB. With no announced length, min(limit, 8 MiB)
  // is reserved.
  if (const auto length = content_length(); length && *length <= limit) {
    t.buffer.reserve(static_cast<std::size_t>(*length));
  } else if (!length) {
    t.buffer.reserve(static_cast<std::size_t>(std::min(limit, kRoomWithoutLength)));
  }
  // From here on, on_body neither pauses nor hands out data, and a condition that never holds runs
  // the exchange to its end.
  t.collect_limit = limit;
  auto driven = t.drive([] { return false; });
  // Checked before the driven result, since refusing a chunk makes the client fail with its own
  // write error.
  if (t.over_limit) return larger();
  if (!driven) return fail(ErrorKind::Transport, "Could not read the response: " + driven.error().message);
  return std::move(t.buffer);
}

std::optional<Origin> origin_of(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || !parsed->host) return std::nullopt;
  Origin o{parsed->scheme, *parsed->host, 0};
  if (parsed->port) {
    o.port = *parsed->port;
  } else if (o.scheme == "http" || o.scheme == "ws") {
    o.port = 80;
  } else if (o.scheme == "https" || o.scheme == "wss") {
    o.port = 443;
  } else if (o.scheme == "ftp") {
    o.port = 21;
  } else {
    return std::nullopt;
  }
  return o;
}

bool same_origin(std::string_view first, std::string_view second) {
  auto a = origin_of(first);
  auto b = origin_of(second);
  return a && b && *a == *b;
}

Result<Reply> get(std::string_view address, std::optional<std::string_view> bearer_token, Timing timing) {
  auto checked = OSTREL_TRY(client_address(address));
  std::vector<std::string> headers{"Accept: application/json"};
  if (bearer_token) headers.push_back("Authorization: Bearer " + std::string(*bearer_token));
  auto t = OSTREL_TRY(start(std::move(checked), false, timing, std::move(headers), {}));
  return into_reply(std::move(t));
}

Result<std::uint16_t> post_bearer(std::string_view origin, std::string_view path, std::string_view bearer_token) {
  const std::string address = std::string(origin) + std::string(path);
  auto checked = OSTREL_TRY(client_address(address));
  // Five seconds in all, with no idle limit; only the status is used, and the body is never read.
  auto t = OSTREL_TRY(start(std::move(checked), true, Timing{std::chrono::seconds(5), std::nullopt},
                            {"Authorization: Bearer " + std::string(bearer_token), "Accept: application/json"}, {}));
  auto reply = OSTREL_TRY(into_reply(std::move(t)));
  return reply.status();
}

Result<std::pair<std::uint16_t, json::Value>> post_json_within(std::string_view origin, std::string_view path,
                                                               const json::Value& body,
                                                               std::chrono::milliseconds timeout) {
  const std::string address = std::string(origin) + std::string(path);
  auto checked = OSTREL_TRY(client_address(address));
  auto text = json::write(body);
  if (!text) return fail(ErrorKind::Transport, "Could not reach the website: " + text.error().message);
  auto t = OSTREL_TRY(start(std::move(checked), true, Timing{timeout, std::nullopt},
                            {"Content-Type: application/json", "Accept: application/json"}, std::move(*text)));
  auto reply = OSTREL_TRY(into_reply(std::move(t)));
  const std::uint16_t status = reply.status();
  // Capped at kJsonReplyLimit; a larger body fails the call rather than being cut short.
  auto bytes = OSTREL_TRY(std::move(reply).read_limited(kJsonReplyLimit));
  auto value = json::parse(bytes);
  // A body that is not JSON keeps its status and becomes {"error": kHttpError}, so callers see one
  // shape either way.
  if (!value) return std::pair{status, json::Value{{"error", codes::kHttpError}}};
  return std::pair{status, std::move(*value)};
}

}  // namespace ostrel::http
