/*
 * Keeps the sign-in session for the Controller. Signing in goes through the browser in one of two
 * ways: a loopback redirect with PKCE when the website offers it, or otherwise a device code.
 * Either way the issued token is stored with an expiry set a little early. Every read goes through
 * `migrate_session` on the same three token-store accounts. An expired session is cleared as soon
 * as `session` or `signed_in` sees it, and `sign_out` clears the local copy even when the website
 * cannot confirm the revoke.
 */
#include "controller/auth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "codes.hpp"
#include "controller.hpp"
#include "endpoints.hpp"
#include "http.hpp"
#include "messages.hpp"
#include "platform/fd.hpp"

namespace ostrel::controller::auth {

// Worked example: a lifetime of 3600 s is 3,600,000 ms, and the margin is min(360,000, 60,000) =
// 60,000. The token therefore counts as valid for 3,540,000 ms after `now_ms`. A lifetime of 100 s
// gives a margin of 10,000 and 90,000 ms of validity.
std::optional<std::int64_t> expiry_after(std::int64_t now_ms, std::optional<std::uint64_t> lifetime_s) {
  if (!lifetime_s) return std::nullopt;
  constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
  // Lifetimes too large to multiply by 1000 clamp to the largest value instead of wrapping.
  const std::uint64_t lifetime_ms = *lifetime_s > kMaxU64 / 1000 ? kMaxU64 : *lifetime_s * 1000;
  const std::uint64_t margin = std::min<std::uint64_t>(lifetime_ms / 10, 60'000);
  // The margin is at most a tenth of the lifetime, so this never underflows. A lifetime of 0 gives
  // an expiry equal to `now_ms`, which `session_expired` treats as already expired.
  const std::uint64_t valid_for = lifetime_ms - margin;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // kMax - now_ms, exact in unsigned arithmetic for every now_ms.
  const std::uint64_t headroom = static_cast<std::uint64_t>(kMax) - static_cast<std::uint64_t>(now_ms);
  // Saturates at the largest time instead of overflowing the signed result.
  if (valid_for > headroom) return kMax;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(now_ms) + valid_for);
}

// Polls until ten seconds before the code lapses, but never for less than 30 s. For example, 600
// gives 590, and 25 gives 0, which is raised to 30.
std::uint64_t device_poll_budget_s(std::uint64_t lifetime_s) {
  const std::uint64_t left = lifetime_s > 10 ? lifetime_s - 10 : 0;
  return std::max<std::uint64_t>(left, 30);
}

}  // namespace ostrel::controller::auth

namespace ostrel::controller {

namespace {

using loopback_flow::CancellableWait;

Error sign_in_first() { return Error(ErrorKind::Manifest, {}, "Sign in first."); }

// Every read of the stored session passes through this one call with the same three accounts. That
// keeps `session`, `signed_in` and `sign_out` in agreement about what is stored.
tokens::StoreResult<std::optional<tokens::SessionCredential>> stored_session(tokens::TokenStore& store) {
  return store.migrate_session(tokens::kCredentialAccount, tokens::kExpiryAccount, tokens::kDeviceAccount);
}

tokens::StoreResult<void> clear_stored(tokens::TokenStore& store) {
  return store.clear_session(tokens::kCredentialAccount, tokens::kExpiryAccount, tokens::kDeviceAccount);
}

// `port` stays 0 when the bound address could not be read back.
struct LoopbackListener {
  fd::UniqueFd fd;
  std::uint16_t port = 0;
};

Result<LoopbackListener> listen_on_loopback() {
  const auto refused = [](int err) {
    return fail(ErrorKind::SignIn, "Could not listen for the browser on this computer: " + os_error_text(err));
  };
  // `SOCK_CLOEXEC` closes the socket in any program this process executes.
  LoopbackListener listener{fd::UniqueFd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)}};
  if (!listener.fd) return refused(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 in `address` lets the system pick a free port. `getsockname` then reads that port back
  // for the redirect address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return refused(errno);
  if (::listen(listener.fd.get(), SOMAXCONN) != 0) return refused(errno);
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    listener.port = ntohs(address.sin_port);
  }
  return listener;
}

}  // namespace

Result<std::string> Controller::session() {
  auto stored = stored_session(*tokens_);
  // A store error and an empty store both read as "Sign in first".
  if (!stored || !*stored) return std::unexpected(sign_in_first());
  // By the time this reports the session as expired, `session_expired` has already cleared the
  // stored copy.
  if (session_expired((*stored)->expiry_ms)) {
    return fail(ErrorKind::Manifest, std::string(messages::kSessionExpired), codes::kUnauthorized);
  }
  return std::move((*stored)->token);
}

bool Controller::session_expired(std::optional<std::int64_t> expiry_ms) {
  // A session with no expiry never expires. Clearing is attempted once it has expired, and a
  // failure to clear is ignored.
  if (!expiry_ms || now_ms() < *expiry_ms) return false;
  (void)clear_stored(*tokens_);
  return true;
}

Result<void> Controller::store_session(const tokens::Issued& issued) {
  // Stored, an empty token would look like a sign-in while every request fails.
  if (issued.access_token.empty()) {
    return fail(ErrorKind::SignIn, "The website did not issue a sign-in token. Try signing in again.");
  }
  // The expiry counts from when the token is stored, not from when the website issued it.
  const tokens::SessionCredential credential{
      issued.access_token, controller::auth::expiry_after(now_ms(), issued.expires_in), issued.device_id};
  if (auto saved = tokens_->save_session(tokens::kCredentialAccount, credential); !saved) {
    return fail(ErrorKind::SignIn, saved.error());
  }
  return {};
}

Result<void> Controller::finish_sign_in(const tokens::Issued& issued, const CancellableWait& wait) {
  // A zero-length wait only asks whether the sign-in was cancelled. A cancellation during the
  // token exchange therefore stores nothing.
  if (!wait(std::chrono::milliseconds(0))) return std::unexpected(loopback_flow::cancelled());
  return store_session(issued);
}

Result<void> Controller::sign_in(const DeviceCodePrompt& prompt, const CancellableWait& wait) {
  const std::string& origin = config_.website;
  const std::string& client = config_.client_id;
  const std::string_view scope = endpoints::kScope;

  if (loopback_flow::available(origin)) {
    auto listener = OSTREL_TRY(listen_on_loopback());
    // The redirect must name the exact port the listener got.
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port) + "/callback";
    auto pkce = OSTREL_TRY(loopback_flow::pkce());
    auto state = OSTREL_TRY(loopback_flow::random_token(16));

    auto registered = loopback_flow::register_cancellable(origin, client, scope, redirect, state, pkce.challenge, wait);
    // A registration error ends the sign-in. A successful registration with no address falls back
    // to an authorize address built here.
    if (!registered) return std::unexpected(registered.error());
    std::string address;
    if (*registered) {
      address = std::move(**registered);
    } else {
      auto built = OSTREL_TRY(loopback_flow::authorize_url(origin, client, scope, redirect, state, pkce.challenge));
      address = std::move(built);
    }
    // Checked before the browser opens, so a cancelled sign-in shows no page.
    if (!wait(std::chrono::milliseconds(0))) return std::unexpected(loopback_flow::cancelled());
    browser_(address);

    // Waits at most 300 seconds for a callback whose state matches this attempt's state.
    auto code = OSTREL_TRY(
        loopback_flow::wait_for_callback(listener.fd.get(), listener.port, state, std::chrono::seconds(300), wait));
    auto issued = OSTREL_TRY(loopback_flow::exchange(origin, client, code, pkce.verifier, redirect));
    return finish_sign_in(issued, wait);
  }

  auto device_code = OSTREL_TRY(device_flow::request_device_code(origin, client, scope));
  // Prefers `verification_uri_complete` when the website sent one.
  const std::string& page = device_code.verification_uri_complete.empty() ? device_code.verification_uri
                                                                          : device_code.verification_uri_complete;
  auto target = OSTREL_TRY(device_flow::verification_target(page, origin));
  prompt(device_code);
  browser_(target);
  // A lifetime beyond any clock's range is as good as no limit at all.
  constexpr std::uint64_t kLongest = std::numeric_limits<std::int64_t>::max() / 1000;
  // The clamp keeps the multiplication by 1000 below within `int64_t`.
  const std::uint64_t budget_s = std::min(controller::auth::device_poll_budget_s(device_code.expires_in), kLongest);
  const std::chrono::milliseconds budget(static_cast<std::int64_t>(budget_s) * 1000);
  auto issued = OSTREL_TRY(
      device_flow::poll_for_token(origin, client, device_code.device_code, device_code.interval, budget, wait));
  return finish_sign_in(issued, wait);
}

bool Controller::signed_in() {
  auto stored = stored_session(*tokens_);
  if (!stored || !*stored) return false;
  return !session_expired((*stored)->expiry_ms);
}

std::optional<std::string> Controller::sign_out() {
  bool confirmed = true;
  if (auto stored = stored_session(*tokens_); stored && *stored) {
    auto status = http::post_bearer(config_.website, endpoints::kRevokeSelf, (*stored)->token);
    // A 401 also counts as confirmed. With no stored session nothing is revoked, and `confirmed`
    // stays true.
    confirmed = status && ((*status >= 200 && *status <= 299) || *status == 401);
  }
  // A failure to clear the local copy is reported ahead of any doubt about the revoke.
  if (auto cleared = clear_stored(*tokens_); !cleared) return cleared.error();
  if (!confirmed) {
    return "Signed out here, but the website could not confirm it. The sign-in stays valid until you revoke it in "
           "your account page.";
  }
  return std::nullopt;
}

}  // namespace ostrel::controller
