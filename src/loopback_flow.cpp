/*
 * Runs the browser sign-in against a website origin: a probe of the authorize endpoint, a PKCE
 * verifier and challenge, a registration of the attempt on a detached thread, the authorize
 * address, the exchange of the code for tokens, and a wait for the browser's callback on a
 * loopback listener. The callback wait accepts connections without blocking and hands each one to
 * a detached handler thread. The handlers report through a shared CallbackMailbox, and the wait
 * returns the first outcome queued there. Every pause goes through the caller's CancellableWait,
 * so a cancel is noticed within one step, and time limits are read from the injected
 * MonotonicClock.
 */
#include "loopback_flow.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "codes.hpp"
#include "endpoints.hpp"
#include "http.hpp"
#include "loopback_http.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "platform/random.hpp"
#include "platform/sha256.hpp"
#include "platform/unicode.hpp"

namespace ostrel::loopback_flow {
namespace {

using namespace std::chrono_literals;

// The registration gets 5 s in all, polled every 50 ms; the callback wait polls every 120 ms, so a
// cancel is seen within 120 ms.
constexpr auto kRegistrationTime = 5s;
constexpr auto kRegistrationStep = 50ms;
constexpr auto kCallbackStep = 120ms;
// At most 64 handler threads are alive at once, and at most 16 connections are accepted per pass
// before the mailbox, deadline and cancel are checked again.
constexpr unsigned kMaxLiveHandlers = 64;
constexpr unsigned kAcceptsPerPass = 16;

// Rounding up means that less than a millisecond left, such as 0.4 ms, still waits 1 ms. A zero
// wait would only ask about a cancel and return at once.
std::chrono::milliseconds ceil_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::ceil<std::chrono::milliseconds>(d);
}

// The one-slot channel between the registration worker and the waiting job.
struct RegistrationSlot {
  std::mutex mutex;
  // This stays empty until the worker stores the HTTP outcome under the mutex.
  std::optional<Result<std::pair<std::uint16_t, json::Value>>> outcome;
};

std::optional<std::string> usable_authorize_url(const Result<std::pair<std::uint16_t, json::Value>>& outcome,
                                                std::string_view origin) {
  // Only a 200 reply with an "authorize_url" on the same origin is used; anything else gives none,
  // not an error.
  if (!outcome || outcome->first != 200) return std::nullopt;
  auto address = json::text_member(outcome->second, "authorize_url");
  if (!address || !http::same_origin(*address, origin)) return std::nullopt;
  return address;
}

// The outcome of one connection: none for anything that is not a valid callback.
std::optional<Result<std::string>> judge(std::string_view head, std::uint16_t port, std::string_view state) {
  // The request line ends at the first newline, and a trailing "\r" is dropped.
  const auto line_end = head.find('\n');
  std::string_view request_line = head.substr(0, line_end);
  if (request_line.ends_with('\r')) request_line.remove_suffix(1);
  if (!request_line.starts_with("GET ")) return std::nullopt;
  const std::string_view rest = request_line.substr(4);
  const std::string_view target = rest.substr(0, rest.find(' '));
  // "/callback" is 9 characters, so this only screens the target early. The exact path check after
  // parsing rejects targets such as "/callbackx".
  if (target.size() < 9 || !target.starts_with("/callback")) return std::nullopt;

  // Only a browser that came for this exact listener names it; a page served
  // under another name (DNS rebinding) does not.
  const std::string expected_host = "127.0.0.1:" + std::to_string(port);
  bool host_ok = false;
  std::string_view lines = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 1);
  while (!lines.empty() && !host_ok) {
    const auto end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    if (line == "\r" || line.empty()) break;  // end of the head
    const std::string lower = unicode::to_lower(line);
    if (lower.starts_with("host:")) host_ok = unicode::trim(std::string_view(lower).substr(5)) == expected_host;
  }

  // The target is parsed under the expected host only to split its path from its query.
  const auto address = url::parse("http://" + expected_host + std::string(target));
  if (!address || !host_ok || address->path() != "/callback") return std::nullopt;
  // A missing or different state is treated as not a callback, so the browser gets NotFound and
  // the wait goes on.
  if (query_param(*address, "state") != state) return std::nullopt;
  // The "error" value becomes the error's code, and the message is fixed text.
  if (auto error = query_param(*address, "error")) {
    return Result<std::string>(
        std::unexpected(Error(ErrorKind::SignIn, std::move(*error), "The website declined the sign in.")));
  }
  // An empty code is ignored like any other invalid request.
  if (auto code = query_param(*address, "code"); code && !code->empty()) return Result<std::string>(std::move(*code));
  return std::nullopt;
}

}  // namespace

Error cancelled() { return Error(ErrorKind::SignIn, codes::kCancelled, "Sign-in was cancelled."); }

bool available(std::string_view origin) {
  // Only a 400 reply counts as available. Any other status, or no reply within 8 s, reads as
  // unavailable.
  auto reply = http::get(std::string(origin) + std::string(endpoints::kAuthorize), std::nullopt, 8s);
  return reply && reply->status() == 400;
}

Result<std::string> random_token(std::size_t byte_count) {
  auto bytes = random::bytes(byte_count);
  if (!bytes) {
    return fail(ErrorKind::SignIn, "The system could not provide random bytes: " + bytes.error().message,
                codes::kNoRandomness);
  }
  return base64::encode_url(base64::as_text(*bytes));
}

Result<Pkce> pkce() {
  // 32 random bytes give a 43-character unpadded verifier.
  auto verifier = OSTREL_TRY(random_token(32));
  auto challenge = OSTREL_TRY(challenge_for(verifier));
  return Pkce{std::move(verifier), std::move(challenge)};
}

Result<std::string> challenge_for(std::string_view verifier) {
  const auto digest = OSTREL_TRY(sha256::of(verifier));
  // The 32-byte digest also encodes to 43 characters.
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::optional<std::string>> register_cancellable(std::string_view origin, std::string_view client_id,
                                                        std::string_view scope, std::string_view redirect_uri,
                                                        std::string_view state, std::string_view challenge,
                                                        const CancellableWait& wait, const MonotonicClock& clock) {
  // A zero wait checks for a cancel before any request is sent.
  if (!wait(0ms)) return std::unexpected(cancelled());
  const json::Value body = {
      {"client_id", client_id},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"redirect_uri", redirect_uri},
      {"scope", scope},
      {"state", state},
  };
  // The worker and this call share ownership of the slot, so a worker that finishes late still
  // writes to live memory.
  auto slot = std::make_shared<RegistrationSlot>();
  try {
    // Detached so the job can keep asking for a cancel; a late outcome lands in
    // the slot after everyone else has let go of it.
    std::thread([slot, origin = std::string(origin), body] {
      // Any exception in the worker is swallowed and the slot stays empty, so the poll below gives
      // up after 5 s with none.
      try {
        auto outcome = http::post_json_within(origin, endpoints::kAuthorizeRegister, body, kRegistrationTime);
        std::lock_guard lock(slot->mutex);
        slot->outcome = std::move(outcome);
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // When no thread can start, the attempt goes on without a registered address instead of
    // failing.
    return std::optional<std::string>();
  }

  const auto start = clock();
  for (;;) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->outcome) return usable_authorize_url(*slot->outcome, origin);
    }
    const auto elapsed = clock() - start;
    // After 5 s the result is none, and the worker is left to finish on its own.
    if (elapsed >= kRegistrationTime) return std::optional<std::string>();
    // The step is the smaller of 50 ms and the time left, rounded up: at 4.98 s elapsed, the wait
    // is 20 ms.
    if (!wait(std::min<std::chrono::milliseconds>(kRegistrationStep, ceil_ms(kRegistrationTime - elapsed)))) {
      return std::unexpected(cancelled());
    }
  }
}

Result<std::string> authorize_url(std::string_view origin, std::string_view client_id, std::string_view scope,
                                  std::string_view redirect_uri, std::string_view state, std::string_view challenge) {
  auto address = url::parse(std::string(origin) + std::string(endpoints::kAuthorize));
  if (!address) return fail(ErrorKind::SignIn, "The website address is not valid.", codes::kInvalidUri);
  const std::string pairs = url::form_urlencode({
      {"client_id", std::string(client_id)},
      {"scope", std::string(scope)},
      {"redirect_uri", std::string(redirect_uri)},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
  });
  // An origin whose address already has a query keeps it: "a=1" becomes "a=1&client_id=...".
  address->query = address->query && !address->query->empty() ? *address->query + "&" + pairs : pairs;
  return address->href();
}

Result<tokens::Issued> exchange(std::string_view origin, std::string_view client_id, std::string_view code,
                                std::string_view verifier, std::string_view redirect_uri) {
  const json::Value body = {
      {"client_id", client_id},       {"code", code}, {"code_verifier", verifier}, {"grant_type", "authorization_code"},
      {"redirect_uri", redirect_uri},
  };
  // Transport failures pass through unchanged; only a reply that is not a token set is read as a
  // refusal.
  auto reply = OSTREL_TRY(http::post_json_within(origin, endpoints::kToken, body, 20s));
  if (auto issued = tokens::Issued::from_response(reply.second)) return *issued;
  auto error = json::text_member(reply.second, "error");
  auto description = json::text_member(reply.second, "error_description");
  // The website's description and error code are used when present and non-empty. Otherwise the
  // fixed message and kInvalidGrant are used.
  return fail(ErrorKind::SignIn,
              description && !description->empty() ? *description : "The website did not accept the sign in.",
              error && !error->empty() ? *error : std::string(codes::kInvalidGrant));
}

Result<std::string> wait_for_callback(int listener, std::uint16_t port, std::string_view state,
                                      std::chrono::milliseconds deadline, const CancellableWait& wait,
                                      const MonotonicClock& clock) {
  const int flags = ::fcntl(listener, F_GETFL);
  // A non-blocking listener lets accept4 return at once when no connection is waiting, so the loop
  // can keep polling.
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(ErrorKind::SignIn, "Could not wait for the browser: " + os_error_text(errno), codes::kListenFailed);
  }
  auto mailbox = std::make_shared<CallbackMailbox>();
  const auto start = clock();
  for (;;) {
    // Once accept4 finds nothing waiting it returns failure and the pass ends early; a flood of
    // connections still stops after 16.
    for (unsigned accepted = 0; accepted < kAcceptsPerPass; ++accepted) {
      fd::UniqueFd connection{::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)};
      if (!connection) break;
      // Beyond the cap a connection is closed unanswered: no thread for it.
      if (mailbox->live_handlers.load() >= kMaxLiveHandlers) continue;
      // The count is raised before the thread starts, so the handler's own decrement balances it.
      // It is lowered again here if the thread cannot be created.
      ++mailbox->live_handlers;
      try {
        // The handler holds its own copy of the mailbox pointer, so the mailbox outlives this call
        // for as long as any handler runs.
        std::thread(handle_callback, std::move(connection), port, std::string(state), mailbox).detach();
      } catch (const std::system_error&) {
        --mailbox->live_handlers;
      }
    }
    {
      std::lock_guard lock(mailbox->mutex);
      // The first queued outcome wins, whether it carries a code or a declined sign-in.
      if (!mailbox->outcomes.empty()) {
        auto outcome = std::move(mailbox->outcomes.front());
        mailbox->outcomes.pop_front();
        return outcome;
      }
    }
    // The deadline is checked only after the mailbox is drained, so an outcome that arrives right
    // at the limit is still returned.
    if (clock() - start > deadline) {
      return fail(ErrorKind::SignIn, "Sign in took too long. Try again.", codes::kExpiredToken);
    }
    if (!wait(kCallbackStep)) return std::unexpected(cancelled());
  }
}

void handle_callback(fd::UniqueFd connection, std::uint16_t port, std::string state,
                     std::shared_ptr<CallbackMailbox> mailbox) {
  try {
    const std::string head = loopback_http::read_request(connection.get());
    auto outcome = judge(head, port, state);
    // An invalid request gets NotFound, a code gets SignedIn, and a carried error gets
    // NotCompleted.
    const auto kind = !outcome               ? loopback_http::AnswerKind::NotFound
                      : outcome->has_value() ? loopback_http::AnswerKind::SignedIn
                                             : loopback_http::AnswerKind::NotCompleted;
    loopback_http::answer(std::move(connection), kind);
    // Only valid callbacks reach the mailbox; everything else is answered and dropped.
    if (outcome) {
      std::lock_guard lock(mailbox->mutex);
      mailbox->outcomes.push_back(std::move(*outcome));
    }
  } catch (...) {
  }
  // The count is lowered after the try, so a handler that throws still counts itself out.
  --mailbox->live_handlers;
}

std::optional<std::string> query_param(const url::Url& address, std::string_view key) {
  if (!address.query) return std::nullopt;
  // Pairs are decoded before the names are compared, and the first match wins over any later
  // duplicate.
  for (auto& [name, value] : url::form_urldecode(*address.query)) {
    if (name == key) return std::move(value);
  }
  return std::nullopt;
}

}  // namespace ostrel::loopback_flow
