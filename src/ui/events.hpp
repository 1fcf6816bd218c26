#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "catalog.hpp"
#include "discovery/model.hpp"
#include "manifest.hpp"
#include "registry.hpp"

namespace ostrel::ui::events {

enum class JobKind : std::uint8_t { Install = 0, Update = 1, Repair = 2, Uninstall = 3 };

// A plan of work on one product, parked for confirmation or carried out by
// the work job.
struct Job {
  catalog::Entry entry;                // a copy taken when the job was planned
  manifest::Release release;           // what to install; an uninstall ignores it
  std::optional<InstalledApp> record;  // the copy replaced, or removed
  bool keep_old = false;               // install beside the existing copy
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

  using Variant = std::variant<SignInWithBrowser, CancelSignIn, CancelJob, SignIn, SignOut, CheckForUpdates,
                               PollCatalogue, Start, StartVersion, ShowVersions, FindExisting, ManageExisting,
                               CloseVersions, Confirm, Dismiss, OpenSettings, CloseSettings, SaveSettings, ClearLog,
                               OpenAccount>;
  Variant value;

  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Action>)
  Action(T&& action) : value(std::forward<T>(action)) {}

  // Dropped while a job runs: everything that would start work.
  bool idle_only() const;

  bool operator==(const Action&) const = default;
};

}  // namespace ostrel::ui::events
