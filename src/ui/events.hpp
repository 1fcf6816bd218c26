#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "catalog.hpp"
#include "daw.hpp"
#include "device_flow.hpp"
#include "discovery/model.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "registry.hpp"

namespace ostrel::ui::events {

enum class JobKind : std::uint8_t { Install = 0, Update = 1, Repair = 2, Uninstall = 3 };

// A plan of work on one product, parked for confirmation or carried out by
// the work job.
struct Job {
  catalog::Entry entry;                               // a copy taken when the job was planned
  manifest::Release release;                          // what to install; an uninstall ignores it
  std::optional<installed_app::InstalledApp> record;  // the copy replaced, or removed
  bool keep_old = false;                              // install beside the existing copy
  JobKind kind = JobKind::Install;

  // The job a card's main button starts: a repair reinstalls the installed
  // version when the entry still offers it, everything else takes current.
  static Job main(JobKind kind, catalog::Entry entry);

  // The sentence under the confirmation's heading, when there is one.
  std::optional<std::string> note() const;

  bool operator==(const Job&) const = default;
};

// What a search for unmanaged copies of a product found.
struct ExistingInstallation {
  catalog::Entry entry;
  manifest::Release release;  // the verified current release
  std::vector<discovery::model::Candidate> candidates;

  // An install over the found copies, recorded as the copy it replaces so
  // that the work job waits for hosts holding them.
  Job job() const&;
  Job job() &&;

  bool operator==(const ExistingInstallation&) const = default;
};

// What the user asked for in one frame; the dispatcher carries it out.
struct Action {
  struct SignInWithBrowser {
    bool operator==(const SignInWithBrowser&) const = default;
  };
  struct CancelSignIn {
    bool operator==(const CancelSignIn&) const = default;
  };
  struct CancelJob {
    bool operator==(const CancelJob&) const = default;
  };
  struct SignIn {  // the form's texts are in the state
    bool operator==(const SignIn&) const = default;
  };
  struct SignOut {
    bool operator==(const SignOut&) const = default;
  };
  struct CheckForUpdates {
    bool operator==(const CheckForUpdates&) const = default;
  };
  struct PollCatalogue {
    bool operator==(const PollCatalogue&) const = default;
  };
  struct Start {
    std::string key;
    JobKind kind = JobKind::Install;
    bool operator==(const Start&) const = default;
  };
  struct StartVersion {
    std::string key;
    std::string version;
    bool keep_old = false;
    JobKind kind = JobKind::Install;
    bool operator==(const StartVersion&) const = default;
  };
  struct ShowVersions {
    std::string key;
    bool operator==(const ShowVersions&) const = default;
  };
  struct FindExisting {
    std::string key;
    bool operator==(const FindExisting&) const = default;
  };
  struct ManageExisting {
    bool operator==(const ManageExisting&) const = default;
  };
  struct CloseVersions {
    bool operator==(const CloseVersions&) const = default;
  };
  struct Confirm {
    bool operator==(const Confirm&) const = default;
  };
  struct Dismiss {
    bool operator==(const Dismiss&) const = default;
  };
  struct OpenSettings {
    bool operator==(const OpenSettings&) const = default;
  };
  struct CloseSettings {
    bool operator==(const CloseSettings&) const = default;
  };
  struct SaveSettings {  // the edited settings are in the state
    bool operator==(const SaveSettings&) const = default;
  };
  struct ClearLog {
    bool operator==(const ClearLog&) const = default;
  };
  struct OpenAccount {
    bool operator==(const OpenAccount&) const = default;
  };

  using Variant =
      std::variant<SignInWithBrowser, CancelSignIn, CancelJob, SignIn, SignOut, CheckForUpdates, PollCatalogue, Start,
                   StartVersion, ShowVersions, FindExisting, ManageExisting, CloseVersions, Confirm, Dismiss,
                   OpenSettings, CloseSettings, SaveSettings, ClearLog, OpenAccount>;
  Variant value;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&(!std::is_same_v<std::remove_cvref_t<T>, Action>)Action(T&& action)
      : value(std::forward<T>(action)) {}

  // Dropped while a job runs: everything that would start work.
  bool idle_only() const;

  bool operator==(const Action&) const = default;
};

// The busy code of a running job and the payload of its end; 255 in the
// state means none runs, and no job has that kind.
enum class TaskKind : std::uint8_t {
  Session = 0,
  BrowserSignIn = 1,
  PasswordSignIn = 2,
  SignOut = 3,
  Check = 4,  // also the search for existing copies
  Work = 5,   // install, update, repair, uninstall, the application's update
};

// How far a work job's download has got.
struct Progress {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;  // the expected size, when known
  bool operator==(const Progress&) const = default;
};

// How a log line is shown; success and error lines also raise the notice.
enum class LogLevel : std::uint8_t { Info = 0, Success = 1, Error = 2 };

// A host application holding a product's files: the product's title and why.
struct HostHold {
  std::string title;
  std::string reason;
  bool operator==(const HostHold&) const = default;
};

// One message from a job thread to the window; everything in it is owned.
struct TaskEvent {
  struct Exit {};
  struct Session {
    bool signed_in = false;
  };
  struct Log {
    std::string text;
    LogLevel level = LogLevel::Info;
  };
  struct DeviceCode {
    device_flow::DeviceCode code;
  };
  struct SignedIn {};
  struct SignInFailed {
    std::string code;
    std::string message;
  };
  struct Catalogue {
    manifest::VerifiedManifest manifest;
    std::vector<installed_app::InstalledApp> records;
  };
  struct Polled {
    Result<manifest::VerifiedManifest> result;
    std::uint64_t generation = 0;
  };
  struct Installed {
    std::vector<installed_app::InstalledApp> records;
  };
  struct Existing {
    ExistingInstallation result;
    std::uint64_t generation = 0;
  };
  struct Daws {
    std::vector<daw::Evidence> daws;
  };
  struct InUse {
    std::optional<HostHold> hold;  // none: no host holds anything any more
  };
  struct ProgressUpdate {
    Progress progress;
  };
  struct Finished {
    TaskKind kind = TaskKind::Session;
  };

  using Variant = std::variant<Exit, Session, Log, DeviceCode, SignedIn, SignInFailed, Catalogue, Polled, Installed,
                               Existing, Daws, InUse, ProgressUpdate, Finished>;
  Variant value;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, TaskEvent>)TaskEvent(T&& event)
      : value(std::forward<T>(event)) {}
};

// Shared with the running work job or browser sign-in; set when the user cancels.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace ostrel::ui::events
