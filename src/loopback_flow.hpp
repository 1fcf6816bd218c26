#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "platform/fd.hpp"
#include "platform/url.hpp"
#include "tokens.hpp"

// The browser sign-in: the probe, PKCE, the registration of the attempt, the
// authorize address, the code exchange, and the loopback wait for the code.
namespace ostrel::loopback_flow {

// Waits up to the given time; false as soon as the user has cancelled. A zero
// time only asks. The sign-in never sleeps any other way.
using CancellableWait = std::function<bool(std::chrono::milliseconds)>;

// The monotonic clock the flows measure their time limits on.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// What every sign-in step reports when the wait says the user cancelled.
Error cancelled();

struct Pkce {
  std::string verifier;
  std::string challenge;
};

bool available(std::string_view origin);

// Unpadded base64url text of `byte_count` random bytes.
Result<std::string> random_token(std::size_t byte_count);
Result<Pkce> pkce();
// The S256 challenge: unpadded base64url of the SHA-256 of the verifier text.
Result<std::string> challenge_for(std::string_view verifier);

// The website's own authorize address for this attempt, or none when it gave
// no usable one within 5 s. Fails only when the user cancels.
Result<std::optional<std::string>> register_cancellable(std::string_view origin, std::string_view client_id,
                                                        std::string_view scope, std::string_view redirect_uri,
                                                        std::string_view state, std::string_view challenge,
                                                        const CancellableWait& wait,
                                                        const MonotonicClock& clock = steady_now);

Result<std::string> authorize_url(std::string_view origin, std::string_view client_id, std::string_view scope,
                                  std::string_view redirect_uri, std::string_view state, std::string_view challenge);

Result<tokens::Issued> exchange(std::string_view origin, std::string_view client_id, std::string_view code,
                                std::string_view verifier, std::string_view redirect_uri);

// What the connection handlers share with the wait: their outcomes (a code or
// a declined sign-in) and how many of them are alive. Outcomes that arrive
// after the wait has ended are dropped with it.
struct CallbackMailbox {
  std::mutex mutex;
  std::deque<Result<std::string>> outcomes;
  std::atomic<unsigned> live_handlers{0};
};

// The authorization code of the first valid callback on `listener` (bound to
// 127.0.0.1:`port`), or the error it carried, the deadline or a cancel.
Result<std::string> wait_for_callback(int listener, std::uint16_t port, std::string_view state,
                                      std::chrono::milliseconds deadline, const CancellableWait& wait,
                                      const MonotonicClock& clock = steady_now);

// One connection: read, check, answer, report. Runs on its own thread and
// counts itself out of `mailbox` last.
void handle_callback(fd::UniqueFd connection, std::uint16_t port, std::string state,
                     std::shared_ptr<CallbackMailbox> mailbox);

// The decoded value of the first query pair whose decoded name is `key`.
std::optional<std::string> query_param(const url::Url& address, std::string_view key);

}  // namespace ostrel::loopback_flow
