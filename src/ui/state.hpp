#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.hpp"
#include "daw.hpp"
#include "device_flow.hpp"
#include "manifest.hpp"
#include "registry.hpp"
#include "settings.hpp"
#include "ui/events.hpp"

namespace ostrel::ui::state {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// The busy code while no job runs.
inline constexpr std::uint8_t kIdle = 255;
// The busy code while a job of this kind runs.
constexpr std::uint8_t busy_code(events::TaskKind kind) { return static_cast<std::uint8_t>(kind); }

// How long password sign-in stays refused after the website's rate limit.
inline constexpr std::chrono::seconds kRateLimitLock{300};

struct LogLine {
  std::string time;  // UTC time of day, "HH:MM:SS"
  std::string text;
  events::LogLevel level = events::LogLevel::Info;
  bool operator==(const LogLine&) const = default;
};

// The notice the window shows over everything for a while.
struct Toast {
  std::string text;
  MonotonicInstant raised;
  events::LogLevel level = events::LogLevel::Info;
};

// Everything the window shows. Read and written on the UI thread only; job
// threads report through events folded in by `apply`.
struct State {
  explicit State(std::optional<std::string> startup_error = std::nullopt);

  // The generation a background poll was started in; none while none runs.
  std::optional<std::uint64_t> poll_in_flight;
  std::optional<manifest::VerifiedManifest> manifest;
  std::optional<events::Job> pending;  // parked for confirmation
  std::optional<events::ExistingInstallation> existing;
  std::optional<events::Progress> progress;  // none hides the progress display
  std::vector<installed_app::InstalledApp> installed;
  std::vector<catalog::Entry> entries;  // derived: see rebuild_entries
  std::string username;
  std::string password;
  std::string one_time_code;
  std::optional<std::string> login_error;
  std::optional<MonotonicInstant> locked_until;
  bool code_required = false;
  std::vector<LogLine> log;  // oldest first
  std::string clap_text;
  std::string vst3_text;
  std::vector<daw::Evidence> daws;
  std::optional<std::string> startup_error;
  std::optional<std::string> busy_key;                   // the product of the running work job
  events::JobKind busy_kind = events::JobKind::Install;  // meaningful only while busy_key is set
  std::optional<std::string> versions_key;
  bool keep_old = false;  // meaningful only while versions_key is set
  std::optional<device_flow::DeviceCode> device_prompt;
  settings::Settings settings;
  std::optional<Toast> toast;
  std::optional<events::HostHold> in_use;
  MonotonicInstant last_check;
  events::CancelFlag cancel;
  unsigned logo_variant = 0;     // 0 to 2
  std::uint64_t generation = 0;  // counts sign-in changes
  bool signed_in = false;
  bool settings_open = false;
  bool session_expired = false;
  std::uint8_t busy = kIdle;  // the events::TaskKind of the running job

  // Folds one event from a job; never fails.
  void apply(events::TaskEvent event);
  void push_log(events::LogLevel level, std::string_view text);
  // The settings' folders into the two folder texts.
  void sync_texts();
  void rebuild_entries();

 private:
  void begin_sign_in_change();
};

// "HH:MM:SS" of the UTC time of day; a time before 1970 reads as 0.
std::string log_time(std::chrono::system_clock::time_point now);

// Which logo design a window shows, fixed when it opens.
unsigned logo_variant_at(std::chrono::system_clock::time_point now);

// The log line for a verified catalogue of `count` releases.
std::string catalogue_line(std::size_t count);

// The log line for the detected DAWs.
std::string daws_line(const std::vector<daw::Evidence>& daws);

}  // namespace ostrel::ui::state
