#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace ostrel::ui::events
