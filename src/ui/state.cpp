/*
 * Keeps the window's state in step with events from background jobs and builds the log lines the
 * window shows. `apply` visits each event, stores its result and rebuilds `entries` whenever the
 * manifest, the installed records or the sign-in changes. Every sign-in change raises
 * `generation`, so poll and existing-installation results started under an earlier sign-in are
 * dropped. `busy` is cleared only by a Finished event whose task kind equals it.
 */
#include "ui/state.hpp"

#include <cstdio>
#include <utility>
#include <variant>

#include "codes.hpp"
#include "config.hpp"
#include "manager_entry.hpp"
#include "platform/unicode.hpp"

namespace ostrel::ui::state {

namespace {

// Merges the given lambdas into one callable whose call operator overloads on each, so std::visit
// picks the lambda matching the variant's alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::int64_t seconds_since_epoch(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  // Times before 1970 clamp to 0, so the modulo arithmetic in log_time never sees a negative count
  // and reads "00:00:00".
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string folder_text(const std::optional<std::filesystem::path>& dir) {
  return dir ? unicode::sanitise(dir->native()) : std::string();
}

}  // namespace

std::string log_time(std::chrono::system_clock::time_point now) {
  const std::int64_t s = seconds_since_epoch(now);
  char text[16];
  // Each field wraps: 90061 s gives 25 hours, % 24 = 1; 1501 minutes, % 60 = 1; 1 second, so
  // "01:01:01".
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>((s / 3600) % 24), static_cast<int>((s / 60) % 60),
                static_cast<int>(s % 60));
  return text;
}

unsigned logo_variant_at(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  // Only the fraction of the current second counts, so the design depends on the nanosecond the
  // window opens at.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
  return static_cast<unsigned>(nanos % 3);
}

std::string catalogue_line(std::size_t count) {
  // The second sentence is added only for an empty catalogue; for 3 releases the line ends at "3
  // file(s). ".
  return "Manifest verified with the pinned key. " + std::to_string(count) + " file(s). " +
         (count == 0 ? "No downloads are published for this account yet." : "");
}

// Names every DAW, then again those without CLAP: A with CLAP and B without gives "DAWs found: A,
// B. No CLAP support in B."
std::string daws_line(const std::vector<daw::Evidence>& daws) {
  if (daws.empty()) return "No DAW found.";
  std::string names;
  std::string without_clap;
  for (const daw::Evidence& daw : daws) {
    if (!names.empty()) names += ", ";
    names += daw.name;
    if (!daw.clap) {
      if (!without_clap.empty()) without_clap += ", ";
      without_clap += daw.name;
    }
  }
  if (without_clap.empty()) return "DAWs found: " + names + ".";
  return "DAWs found: " + names + ". No CLAP support in " + without_clap + ".";
}

State::State(std::optional<std::string> startup_error_text)
    : startup_error(std::move(startup_error_text)),
      last_check(std::chrono::steady_clock::now()),
      cancel(std::make_shared<std::atomic<bool>>(false)),
      logo_variant(logo_variant_at(std::chrono::system_clock::now())) {}

void State::push_log(events::LogLevel level, std::string_view text) {
  log.push_back(LogLine{log_time(std::chrono::system_clock::now()), std::string(text), level});
  // Any level but Info also replaces the toast, so Success lines are announced as well as errors.
  if (level != events::LogLevel::Info) toast = Toast{std::string(text), std::chrono::steady_clock::now(), level};
}

void State::sync_texts() {
  clap_text = folder_text(settings.clap.dir);
  vst3_text = folder_text(settings.vst3.dir);
}

void State::rebuild_entries() {
  // The static empty list gives build_entries_for a list to refer to before any manifest arrives,
  // so installed records still produce entries.
  static const std::vector<manifest::Release> kNoReleases;
  entries = catalog::build_entries_for(manifest ? manifest->releases : kNoReleases, installed, config::kBuildPlatform,
                                       config::kBuildArch);
  if (signed_in) manager_entry::mark(entries);
}

void State::begin_sign_in_change() {
  // A result that carries the old generation is now stale; clearing poll_in_flight lets a new poll
  // start at once.
  ++generation;
  poll_in_flight.reset();
  session_expired = false;
}

void State::apply(events::TaskEvent event) {
  using E = events::TaskEvent;
  const auto now = [] { return std::chrono::steady_clock::now(); };
  std::visit(Overloaded{
                 [](E::Exit&) {},
                 [&](E::Session& e) {
                   // Rises whether or not anything changed: results started before
                   // this point belong to another sign-in.
                   begin_sign_in_change();
                   signed_in = e.signed_in;
                   // Signing out drops everything tied to the account: catalogue, parked job,
                   // versions dialog, found installation and settings panel.
                   if (!signed_in) {
                     manifest.reset();
                     pending.reset();
                     versions_key.reset();
                     existing.reset();
                     settings_open = false;
                   }
                   rebuild_entries();
                 },
                 [&](E::Log& e) { push_log(e.level, e.text); },
                 [&](E::DeviceCode& e) { device_prompt = std::move(e.code); },
                 [&](E::SignedIn&) {
                   begin_sign_in_change();
                   signed_in = true;
                   device_prompt.reset();
                   username.clear();
                   password.clear();
                   one_time_code.clear();
                   login_error.reset();
                   locked_until.reset();
                   code_required = false;
                   push_log(events::LogLevel::Info, "Signed in.");
                   rebuild_entries();
                 },
                 [&](E::SignInFailed& e) {
                   // The typed code is cleared on every failure; a rate-limit answer refuses
                   // password sign-in for kRateLimitLock (300 s), checked by sign_in in dispatch.
                   if (e.code == codes::kMfaRequired) code_required = true;
                   one_time_code.clear();
                   if (e.code == codes::kRateLimited) locked_until = now() + kRateLimitLock;
                   login_error = std::move(e.message);
                 },
                 [&](E::Catalogue& e) {
                   push_log(events::LogLevel::Info, catalogue_line(e.manifest.releases.size()));
                   manifest = std::move(e.manifest);
                   installed = std::move(e.records);
                   rebuild_entries();
                 },
                 [&](E::Polled& e) {
                   // Cleared only by the answer to the recorded poll; an answer from an earlier
                   // generation leaves a newer poll marked.
                   if (poll_in_flight == e.generation) poll_in_flight.reset();
                   const bool counts =
                       e.generation == generation && signed_in && busy != busy_code(events::TaskKind::SignOut);
                   if (!counts) return;
                   last_check = now();
                   if (e.result) {
                     manifest = std::move(*e.result);
                     rebuild_entries();
                   } else {
                     session_expired = e.result.error().code == codes::kUnauthorized;
                     push_log(events::LogLevel::Error, e.result.error().message);
                   }
                 },
                 [&](E::Installed& e) {
                   installed = std::move(e.records);
                   rebuild_entries();
                 },
                 [&](E::Existing& e) {
                   if (signed_in && e.generation == generation) existing = std::move(e.result);
                 },
                 [&](E::Daws& e) {
                   push_log(events::LogLevel::Info, daws_line(e.daws));
                   daws = std::move(e.daws);
                 },
                 [&](E::InUse& e) { in_use = std::move(e.hold); },
                 [&](E::ProgressUpdate& e) { progress = e.progress; },
                 [&](E::Finished& e) {
                   if (e.kind == events::TaskKind::Session || e.kind == events::TaskKind::Check) last_check = now();
                   // TaskKind values serve as busy codes; a Finished of any other kind stops here,
                   // leaving the running job marked.
                   if (static_cast<std::uint8_t>(e.kind) != busy) return;
                   busy = kIdle;
                   progress.reset();
                   if (e.kind == events::TaskKind::Work) {
                     busy_key.reset();
                     // A job that stopped while a host held its files never said the wait was over.
                     in_use.reset();
                   }
                   if (e.kind == events::TaskKind::BrowserSignIn) device_prompt.reset();
                 },
             },
             event.value);
}

}  // namespace ostrel::ui::state
