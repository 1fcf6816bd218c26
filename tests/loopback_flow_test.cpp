#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "loopback_flow.hpp"
#include "platform/json.hpp"
#include "support/test_clock.hpp"
#include "support/test_website.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::Request;
using testing::Response;
using testing::TestClock;
using testing::TestWebsite;

// Shared opening markup of both pages the listener returns; the expected answers below are
// compared byte for byte, so any change here must match the listener's output exactly.
const std::string kPageStart =
    "<!doctype html><meta charset=utf-8><title>Ostrel Application Manager</title><body style=\"margin:0;display:grid;"
    "place-items:center;height:100vh;background:#090C0E;color:#F2F4EE;font:600 20px system-ui;text-align:center;"
    "padding:24px\">";
const std::string kSignedInPage = kPageStart + "Signed in. You can close this tab.</body>";
const std::string kNotCompletedPage =
    kPageStart +
    "Sign-in was not completed. You can close this tab and try again in Ostrel Application Manager.</body>";

// Builds the exact HTTP reply the listener is expected to send: status line, fixed headers
// including Connection: close, and a Content-Length computed from the body, so an empty body gives
// Content-Length: 0.
std::string answer_bytes(std::string_view status, const std::string& body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: "
         "no-referrer\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}
// Reply expected for anything that is not the awaited callback: wrong paths, hosts, states,
// truncated heads and silent clients alike.
const std::string kNotFound = answer_bytes("404 Not Found", "");
const std::string kSignedIn = answer_bytes("200 OK", kSignedInPage);
const std::string kNotCompleted = answer_bytes("200 OK", kNotCompletedPage);

// The caller's part: a listener on 127.0.0.1 with a port the system picks.
struct Listener {
  fd::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;
  // Binding to port 0 lets the system pick a free port, which getsockname then reads back; if
  // bind, listen or getsockname fails the test is marked failed, addr keeps its zero port and port
  // stays 0.
  Listener() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 128) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port = ntohs(addr.sin_port);
  }
  // Host header value the callback must carry; the listener tests refuse a Host without the port
  // or naming localhost.
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

// A failed connect only records a test failure; the socket is returned anyway and later reads
// simply come back empty.
fd::UniqueFd connect_to(std::uint16_t port) {
  fd::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "cannot connect";
  // A ten-second receive timeout keeps read_all from blocking forever if the listener neither
  // answers nor closes.
  timeval tv{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Everything the listener sends until it closes the connection.
std::string read_all(const fd::UniqueFd& fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    // recv gives 0 when the listener closes and a negative value on error or after the receive
    // timeout; both end the read with whatever arrived so far.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string exchange_raw(std::uint16_t port, std::string_view request) {
  fd::UniqueFd fd = connect_to(port);
  // MSG_NOSIGNAL keeps a send to an already closed connection from raising SIGPIPE and ending the
  // test process; the whole request is expected to go out in one send.
  EXPECT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  return read_all(fd);
}

// A wait on its own thread, with real time, that the test can cancel.
struct BackgroundWait {
  // Set by the destructor; the waiter checks it before and after sleeping, and returning false
  // tells wait_for_callback to stop with a cancelled error.
  std::atomic<bool> cancel{false};
  std::future<Result<std::string>> result;
  BackgroundWait(const Listener& listener, std::string state) {
    // The task captures this and the listener by reference, so it must finish before either goes
    // away; state is captured by value so the caller's string may end first.
    result = std::async(std::launch::async, [this, &listener, state] {
      return loopback_flow::wait_for_callback(listener.fd.get(), listener.port, state, 300s,
                                              [this](std::chrono::milliseconds d) {
                                                if (!cancel) std::this_thread::sleep_for(d);
                                                return !cancel.load();
                                              });
    });
  }
  // Cancel has to be set before waiting, otherwise the wait would run on to its 300-second
  // deadline; waiting here also keeps the thread from outliving the Listener it reads.
  ~BackgroundWait() {
    cancel = true;
    if (result.valid()) result.wait();
  }
  // A zero-length wait_for reports timeout while the task is still running, so true means nothing
  // has ended the wait yet.
  bool still_waiting() { return result.wait_for(0s) == std::future_status::timeout; }
};

TEST(LoopbackFlow, PkceAndRandomTexts) {
  // RFC 7636, appendix B.
  EXPECT_EQ(loopback_flow::challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").value(),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The verifier must be 43 URL-safe characters, the length 32 bytes take in unpadded base64url,
  // and its challenge must match what challenge_for computes separately.
  auto pkce = loopback_flow::pkce();
  ASSERT_TRUE(pkce) << pkce.error();
  EXPECT_EQ(pkce->verifier.size(), 43u);
  EXPECT_EQ(pkce->challenge, loopback_flow::challenge_for(pkce->verifier).value());
  EXPECT_EQ(pkce->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Sixteen bytes are 128 bits, which need 22 six-bit characters (21 full ones plus a partial),
  // hence the expected length; two draws must differ.
  auto state = loopback_flow::random_token(16);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size(), 22u);
  EXPECT_NE(*state, *loopback_flow::random_token(16));
}

TEST(LoopbackFlow, AuthorizeUrlIsBuiltByteForByte) {
  // Each query value is form-encoded: the colon and slashes become %3A and %2F, the space in the
  // state becomes + and its literal + becomes %2B, while - and _ stay as they are;
  // code_challenge_method is appended as S256.
  auto address = loopback_flow::authorize_url("https://ostrel.example", "ostrel-updater", "updater:read",
                                              "http://127.0.0.1:49152/callback", "st-ate_1 +",
                                              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address,
            "https://ostrel.example/api/auth/updater/authorize?client_id=ostrel-updater&scope=updater%3Aread"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback&state=st-ate_1+%2B"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256");
  // An origin containing a space is refused with a SignIn error instead of yielding an address.
  auto refused = loopback_flow::authorize_url("https://exa mple.com", "c", "s", "r", "st", "ch");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_uri");
  EXPECT_EQ(refused.error().message, "The website address is not valid.");
  EXPECT_EQ(refused.error().kind, ErrorKind::SignIn);
}

TEST(LoopbackFlow, OnlyA400ProbeOffersTheBrowserSignIn) {
  // Only a 400 answer to the bare authorize path counts as offering browser sign-in; 404, 401, 200
  // and 500 all mean it is not offered, and the probe's target carries no query string.
  for (int status : {400, 404, 401, 200, 500}) {
    SCOPED_TRACE(status);
    TestWebsite site;
    site.on("GET", "/api/auth/updater/authorize", [&](const Request&) { return Response{.status = status}; });
    EXPECT_EQ(loopback_flow::available(site.origin()), status == 400);
    EXPECT_EQ(site.requests().at(0).target, "/api/auth/updater/authorize");
  }
  // A redirect is not followed and counts as not offered.
  TestWebsite redirecting;
  redirecting.on("GET", "/api/auth/updater/authorize", [](const Request&) {
    return Response{.status = 302, .headers = {{"Location", "/elsewhere"}}};
  });
  EXPECT_FALSE(loopback_flow::available(redirecting.origin()));
  // The website is destroyed when the block ends, so nothing answers at its origin and the probe
  // must simply report false.
  std::string gone_origin;
  {
    TestWebsite gone;
    gone_origin = gone.origin();
  }
  EXPECT_FALSE(loopback_flow::available(gone_origin));
}

TEST(LoopbackFlow, RegistrationUsesOnlyASameOriginAnswer) {
  // The registration answer is used only when the status is exactly 200 and authorize_url is a
  // string on the website's own origin; another host, 201, a number or a 500 page all yield no
  // address, yet the call itself still succeeds.
  const auto own = [](const TestWebsite& site) { return site.origin() + "/api/auth/updater/authorize?request=r1"; };
  const struct {
    int status;
    std::function<std::string(const TestWebsite&)> body;
    bool used;
  } cases[] = {
      {200, [&](const TestWebsite& s) { return R"({"authorize_url":")" + own(s) + "\"}"; }, true},
      {200, [](const TestWebsite&) { return R"({"authorize_url":"https://elsewhere.example/authorize"})"; }, false},
      {201, [&](const TestWebsite& s) { return R"({"authorize_url":")" + own(s) + "\"}"; }, false},
      {200, [](const TestWebsite&) { return R"({"authorize_url":5})"; }, false},
      {500, [](const TestWebsite&) { return "<html>down</html>"; }, false},
  };
  for (const auto& c : cases) {
    TestWebsite site;
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body(site));
    site.on("POST", "/api/auth/updater/authorize/register",
            [&](const Request&) { return Response{.status = c.status, .body = c.body(site)}; });
    // Elapsed simulated time staying under five seconds shows a prompt answer ends the wait before
    // the registration limit.
    TestClock time(10ms);
    auto address = loopback_flow::register_cancellable(site.origin(), "ostrel-updater", "updater:read",
                                                       "http://127.0.0.1:5/callback", "state1", "chal", time.waiter(),
                                                       time.clock());
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(*address, c.used ? std::optional(own(site)) : std::nullopt);
    EXPECT_LT(time.elapsed(), 5s);
    // The request body lists its keys in sorted order, so the expected JSON is written
    // alphabetically.
    EXPECT_EQ(site.requests().at(0).body,
              R"({"client_id":"ostrel-updater","code_challenge":"chal","code_challenge_method":"S256",)"
              R"("redirect_uri":"http://127.0.0.1:5/callback","scope":"updater:read","state":"state1"})");
  }
}

// Counts this process's threads from the Linux /proc task directory, one entry per thread, to
// detect workers still running.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(LoopbackFlow, RegistrationGivesUpAfterFiveSecondsOrOnCancel) {
  // Taken before any registration so the end of the test can check that every worker thread
  // started here has exited.
  const std::size_t threads_before = thread_count();
  {
    TestWebsite site;
    // The answer comes after six seconds, past the five-second registration limit.
    site.on("POST", "/api/auth/updater/authorize/register", [&](const Request&) {
      return Response{.body = R"({"authorize_url":")" + site.origin() + "/x\"}", .delay = 6s};
    });
    TestClock time;
    auto late =
        loopback_flow::register_cancellable(site.origin(), "c", "s", "r", "st", "ch", time.waiter(), time.clock());
    ASSERT_TRUE(late) << late.error();
    EXPECT_EQ(*late, std::nullopt);
    // One zero-length wait and then 100 steps of 50 ms make the 5000 ms; a late answer gives an
    // empty optional, not an error.
    EXPECT_EQ(time.elapsed(), 5s);
    const auto waits = time.waits();
    EXPECT_EQ(waits.front(), 0ms);
    EXPECT_EQ(waits.size(), 101u);  // the zero ask, then 50 ms steps

    TestClock cancelling;
    // Cancelling on the fourth wait ends the call with the cancelled error after exactly four
    // recorded waits.
    cancelling.cancel_at_wait(4);
    auto cancelled = loopback_flow::register_cancellable(site.origin(), "c", "s", "r", "st", "ch", cancelling.waiter(),
                                                         cancelling.clock());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, "cancelled");
    EXPECT_EQ(cancelled.error().message, "Sign-in was cancelled.");
    EXPECT_EQ(cancelling.waits().size(), 4u);

    TestWebsite untouched;
    TestClock at_once;
    // Cancelling at the first, zero-length wait must stop before any request reaches the website.
    at_once.cancel_at_wait(1);
    EXPECT_FALSE(loopback_flow::register_cancellable(untouched.origin(), "c", "s", "r", "st", "ch", at_once.waiter(),
                                                     at_once.clock()));
    EXPECT_TRUE(untouched.requests().empty());
  }
  // The abandoned workers get their answers once the website goes; let them
  // finish so that nothing of theirs is alive when the process ends.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (thread_count() > threads_before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // The count must return to exactly its starting value, so every thread the registrations started
  // has to be gone.
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(LoopbackFlow, ExchangeMapsTheTokenAnswer) {
  // Cases trace the token answer mapping. An access_token wins even under a 400 status, with
  // absent expires_in and device_id left empty. Without a token, the error field becomes the code,
  // and an empty error falls back to invalid_grant with the default message. A given
  // error_description becomes the message, and a non-JSON 502 gives http_error.
  const struct {
    int status;
    std::string body;
    std::optional<tokens::Issued> issued;
    std::string code, message;
  } cases[] = {
      {200, R"({"access_token":"tok","expires_in":60,"device_id":"d"})", tokens::Issued{"tok", 60, "d"}, "", ""},
      {400, R"({"access_token":"tok","error":"invalid_grant"})", tokens::Issued{"tok", std::nullopt, std::nullopt}, "",
       ""},
      {400, R"({"error":"invalid_grant"})", std::nullopt, "invalid_grant", "The website did not accept the sign in."},
      {400, R"({"error":"","error_description":""})", std::nullopt, "invalid_grant",
       "The website did not accept the sign in."},
      {400, R"({"error":"bad_verifier","error_description":"Verifier mismatch."})", std::nullopt, "bad_verifier",
       "Verifier mismatch."},
      {502, "<html></html>", std::nullopt, "http_error", "The website did not accept the sign in."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TestWebsite site;
    site.on("POST", "/api/auth/updater/token",
            [&](const Request&) { return Response{.status = c.status, .body = c.body}; });
    auto result =
        loopback_flow::exchange(site.origin(), "ostrel-updater", "the code", "verif", "http://127.0.0.1:7/callback");
    if (c.issued) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *c.issued);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, c.code);
      EXPECT_EQ(result.error().message, c.message);
      EXPECT_EQ(result.error().kind, ErrorKind::SignIn);
    }
    // As with registration, the token request lists its keys in sorted order and carries
    // grant_type authorization_code.
    EXPECT_EQ(site.requests().at(0).body,
              R"({"client_id":"ostrel-updater","code":"the code","code_verifier":"verif",)"
              R"("grant_type":"authorization_code","redirect_uri":"http://127.0.0.1:7/callback"})");
  }
  TestWebsite moved;
  // A 307 is not followed; the failure carries the Redirect kind rather than SignIn.
  moved.on("POST", "/api/auth/updater/token", [](const Request&) {
    return Response{.status = 307, .headers = {{"Location", "https://x/"}}};
  });
  auto redirected = loopback_flow::exchange(moved.origin(), "c", "code", "v", "r");
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind, ErrorKind::Redirect);
}

TEST(LoopbackFlow, QueryParamDecodesTheFirstMatchingPair) {
  // Only the first pair whose decoded name is exactly a counts: later duplicates are ignored and
  // empty pairs skipped. A name without = yields an empty value, + becomes a space, and a
  // malformed escape stays literal. A byte that is not valid UTF-8 becomes U+FFFD, while a longer
  // name like ab, or no query at all, gives nothing.
  const struct {
    std::string address;
    std::optional<std::string> value;
  } cases[] = {
      {"http://h/callback?a=1&a=2", "1"},       {"http://h/callback?&&b&a", ""},
      {"http://h/callback?%61=x+y%21", "x y!"}, {"http://h/callback?a=%ZZ", "%ZZ"},
      {"http://h/callback?a=%FF", "\uFFFD"},    {"http://h/callback?ab=1", std::nullopt},
      {"http://h/callback", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The parse result is dereferenced directly, so every address in the table must be one
    // url::parse accepts.
    EXPECT_EQ(loopback_flow::query_param(*url::parse(c.address), "a"), c.value);
  }
}

TEST(LoopbackFlow, BrowserSignInEndToEnd) {
  TestWebsite site;
  // The website's handlers run off the test thread; the mutex orders the register handler's write
  // of registered against the token handler's read.
  std::mutex registered_mutex;
  json::Value registered;
  site.on("GET", "/api/auth/updater/authorize", [](const Request&) { return Response{.status = 400}; });
  site.on("POST", "/api/auth/updater/authorize/register", [&](const Request& r) {
    std::lock_guard lock(registered_mutex);
    registered = *json::parse(r.body);
    // Answering 404 makes registration yield no address, so the flow falls back to the locally
    // built authorize address.
    return Response{.status = 404};
  });
  site.on("POST", "/api/auth/updater/token", [&](const Request& r) {
    const auto sent = *json::parse(r.body);
    std::lock_guard lock(registered_mutex);
    // Tokens are issued only if the code arrives decoded as c0de/+, the redirect address equals
    // the registered one and the verifier hashes to the registered challenge, which ties
    // registration, callback and exchange together.
    const bool good =
        sent["code"] == "c0de/+" && sent["redirect_uri"] == registered["redirect_uri"] &&
        loopback_flow::challenge_for(sent["code_verifier"].get<std::string>()).value() == registered["code_challenge"];
    return good ? Response{.body = R"({"access_token":"tok-1","expires_in":3600,"device_id":"dev-1"})"}
                : Response{.status = 400, .body = R"({"error":"invalid_grant"})"};
  });

  ASSERT_TRUE(loopback_flow::available(site.origin()));
  Listener listener;
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.port) + "/callback";
  auto pkce = loopback_flow::pkce();
  auto state = loopback_flow::random_token(16);
  ASSERT_TRUE(pkce && state);
  // Real sleeping that never cancels, for calls expected to finish on their own.
  const auto real_wait = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
    return true;
  };
  auto registered_address = loopback_flow::register_cancellable(site.origin(), "ostrel-updater", "updater:read",
                                                                redirect_uri, *state, pkce->challenge, real_wait);
  ASSERT_TRUE(registered_address);
  ASSERT_EQ(*registered_address, std::nullopt);
  auto address = loopback_flow::authorize_url(site.origin(), "ostrel-updater", "updater:read", redirect_uri, *state,
                                              pkce->challenge);
  ASSERT_TRUE(address);

  // The browser: reads the authorize address, asks for the site icon first,
  // then comes back to the redirect address with the code.
  std::string icon_answer, callback_answer;
  // The browser thread takes the port and state from the authorize address itself, so their
  // encoding is checked too; the favicon request comes first to show an unrelated request is
  // answered 404 without ending the wait.
  std::thread browser([&, address = *address] {
    const auto page = *url::parse(address);
    const auto back = *url::parse(*loopback_flow::query_param(page, "redirect_uri"));
    const std::string host = *back.host + ":" + std::to_string(*back.port);
    icon_answer = exchange_raw(*back.port, "GET /favicon.ico HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    // The code is sent escaped as c0de%2F%2B and must come back from the listener decoded.
    const std::string target = back.path() + "?code=c0de%2F%2B&state=" + *loopback_flow::query_param(page, "state");
    callback_answer = exchange_raw(*back.port, "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                                   "\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n");
  });
  // Blocks the test thread until the callback arrives; the join that follows makes both browser
  // answers visible before they are checked.
  auto code = loopback_flow::wait_for_callback(listener.fd.get(), listener.port, *state, 300s, real_wait);
  browser.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, "c0de/+");
  EXPECT_EQ(icon_answer, kNotFound);
  EXPECT_EQ(callback_answer, kSignedIn);
  // Pins the page length so a change to its markup is noticed here as well as in the compared
  // bytes.
  EXPECT_EQ(kSignedInPage.size(), 273u);

  auto issued = loopback_flow::exchange(site.origin(), "ostrel-updater", *code, pkce->verifier, redirect_uri);
  ASSERT_TRUE(issued) << issued.error();
  EXPECT_EQ(*issued, (tokens::Issued{"tok-1", 3600, "dev-1"}));
  EXPECT_EQ(registered["redirect_uri"], redirect_uri);
  EXPECT_EQ(registered["state"], *state);
}

TEST(LoopbackListener, AnswersEveryOtherRequestNotFoundAndWaitsOn) {
  Listener listener;
  const std::string host = listener.host();
  BackgroundWait waiting(listener, "S1");
  // Each request below must be refused in turn: wrong or lowercase method, other paths including a
  // prefix and a trailing slash, a Host naming localhost or lacking the port, a missing Host or
  // one after the blank line, a wrong or extended state, and a missing, empty or misnamed code.
  const std::string bad[] = {
      "POST /callback?code=c&state=S1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "get /callback?code=c&state=S1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /favicon.ico HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /callbackx?code=c&state=S1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /callback/?code=c&state=S1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /callback?code=c&state=S1 HTTP/1.1\r\nHost: localhost:" + std::to_string(listener.port) + "\r\n\r\n",
      "GET /callback?code=c&state=S1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /callback?code=c&state=S1 HTTP/1.1\r\nUser-Agent: x\r\n\r\n",
      "GET /callback?code=c&state=S1 HTTP/1.1\r\n\r\nHost: " + host + "\r\n\r\n",
      "GET /callback?code=c&state=S2 HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /callback?code=c&state=S1x HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /callback?code=c HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /callback?code=&state=S1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /callback?state=S1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /callback?state=S1&codes=c HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
      "GET /callback?code=c&state=S1 HTTP/1.1\r\n",  // the client closes before the head ends
  };
  for (const auto& request : bad) {
    SCOPED_TRACE(request);
    fd::UniqueFd fd = connect_to(listener.port);
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    // Shutting down the write side ends the input, so the listener sees the head cut short instead
    // of waiting for more bytes.
    if (!request.ends_with("\r\n\r\n")) ::shutdown(fd.get(), SHUT_WR);
    EXPECT_EQ(read_all(fd), kNotFound);
    // A refused request must leave the wait running for the next one.
    EXPECT_TRUE(waiting.still_waiting());
  }

  // A head that fills the whole buffer is judged on what fits; the header
  // name may be written in capitals; the code is decoded.
  std::string valid = "GET /callback?state=S1&code=a%20b%26c HTTP/1.1\r\nHOST:  " + host + " \r\nX-Pad: ";
  // The X-Pad value stretches the head to exactly 8192 bytes with no closing blank line, and the
  // Host value has extra spaces around it that must be ignored.
  valid.append(8192 - valid.size(), 'p');
  EXPECT_EQ(exchange_raw(listener.port, valid), kSignedIn);
  // get blocks until the background wait returns with the accepted code.
  auto code = waiting.result.get();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, "a b&c");
}

TEST(LoopbackListener, AnErrorParameterEndsTheWait) {
  Listener listener;
  BackgroundWait waiting(listener, "S1");
  // An error parameter ends the wait even though a code is also present; it is percent-decoded
  // into the error code, so access%5Fdenied%21 becomes access_denied!, and a lowercase host header
  // name is accepted.
  EXPECT_EQ(exchange_raw(listener.port, "GET /callback?code=c&error=access%5Fdenied%21&state=S1 HTTP/1.1\r\nhost: " +
                                            listener.host() + "\r\n\r\n"),
            kNotCompleted);
  // Pins the page length alongside the byte comparison above.
  EXPECT_EQ(kNotCompletedPage.size(), 333u);
  auto result = waiting.result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "access_denied!");
  EXPECT_EQ(result.error().message, "The website declined the sign in.");
  EXPECT_EQ(result.error().kind, ErrorKind::SignIn);
}

TEST(LoopbackListener, SilentClientsAreAnsweredAfterTwoSecondsAndCapped) {
  Listener listener;
  BackgroundWait waiting(listener, "S1");
  std::vector<fd::UniqueFd> silent;
  // Sixty-four connections that send nothing fill the listener's limit on open clients.
  for (int i = 0; i < 64; ++i) silent.push_back(connect_to(listener.port));
  const auto start = std::chrono::steady_clock::now();
  // One more connection past the limit is closed without any answer, well before the silent ones
  // are answered.
  fd::UniqueFd extra = connect_to(listener.port);
  EXPECT_EQ(read_all(extra), "");  // closed unanswered
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  // Each silent client gets 404 only once its idle time runs out, which the 1500 ms lower bound
  // below checks.
  for (auto& fd : silent) EXPECT_EQ(read_all(fd), kNotFound);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(waiting.still_waiting());

  std::this_thread::sleep_for(300ms);  // the handlers count themselves out after answering
  EXPECT_EQ(
      exchange_raw(listener.port, "GET /callback?state=S1&code=k HTTP/1.1\r\nHost: " + listener.host() + "\r\n\r\n"),
      kSignedIn);
  EXPECT_EQ(waiting.result.get().value_or("(failed)"), "k");
}

TEST(LoopbackListener, DeadlineCancelAndListenFailure) {
  Listener listener;
  {
    TestClock time;
    // With a 240 ms deadline and 120 ms steps, the waits end at 120, 240 and 360 ms; 240 is not
    // yet past it, so the third wait is what ends the call.
    auto late =
        loopback_flow::wait_for_callback(listener.fd.get(), listener.port, "S", 240ms, time.waiter(), time.clock());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, "expired_token");
    EXPECT_EQ(late.error().message, "Sign in took too long. Try again.");
    EXPECT_EQ(late.error().kind, ErrorKind::SignIn);
    // Exactly the deadline is not yet too late.
    EXPECT_EQ(time.waits(), (std::vector<std::chrono::milliseconds>{120ms, 120ms, 120ms}));
  }
  {
    TestClock time;
    auto late =
        loopback_flow::wait_for_callback(listener.fd.get(), listener.port, "S", 300s, time.waiter(), time.clock());
    EXPECT_EQ(late.error().code, "expired_token");
    // 300 s is 2500 steps of 120 ms, and one more step, at 300120 ms, passes the deadline.
    EXPECT_EQ(time.elapsed(), 300120ms);
  }
  {
    TestClock time;
    // Cancelling at the second wait ends the call with the cancelled error.
    time.cancel_at_wait(2);
    auto cancelled =
        loopback_flow::wait_for_callback(listener.fd.get(), listener.port, "S", 300s, time.waiter(), time.clock());
    EXPECT_EQ(cancelled.error().code, "cancelled");
    EXPECT_EQ(cancelled.error().message, "Sign-in was cancelled.");
  }
  TestClock time;
  // An fd of -1 cannot be waited on, so the call fails at once with listen_failed and a message
  // that starts with a fixed prefix.
  auto failed = loopback_flow::wait_for_callback(-1, 1, "S", 300s, time.waiter(), time.clock());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "listen_failed");
  EXPECT_TRUE(failed.error().message.starts_with("Could not wait for the browser: ")) << failed.error();
  EXPECT_EQ(failed.error().kind, ErrorKind::SignIn);
}

}  // namespace
}  // namespace ostrel
