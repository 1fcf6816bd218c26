/*
 * Builds the work plans the confirmation and the work job act on. `Job::main` plans a card's main
 * button, `ExistingInstallation::job` plans an install over unmanaged copies, and `Job::note`
 * words the confirmation's sentence from either. `Action::idle_only` sorts the user's requests
 * into those that start work and those allowed while a job runs.
 */
#include "ui/events.hpp"

#include <utility>

namespace ostrel::ui::events {

Job Job::main(JobKind kind, catalog::Entry entry) {
  manifest::Release release = entry.current;
  // Only a repair of an installed entry looks for the installed version; if none of the offered
  // releases matches, the current release stays.
  if (entry.installed && kind == JobKind::Repair) {
    for (const manifest::Release& offered : entry.releases) {
      if (offered.version == entry.installed->version) {
        release = offered;
        break;
      }
    }
  }
  std::optional<installed_app::InstalledApp> record = entry.installed;
  return Job{std::move(entry), std::move(release), std::move(record), false, kind};
}

std::optional<std::string> Job::note() const {
  if (kind == JobKind::Uninstall) return "This deletes the plugin files.";
  if (!entry.installed) return std::nullopt;
  // Repairs and uninstalls of an installed copy fall through to none, apart from the uninstall
  // note above.
  const bool replaces = kind == JobKind::Install || kind == JobKind::Update;
  if (!replaces) return std::nullopt;
  const std::string& installed_version = entry.installed->version;
  if (keep_old) return "Version " + installed_version + " stays installed.";
  // An install or update of the version already installed gets no sentence.
  if (installed_version != release.version) {
    return "Replaces version " + installed_version + ". The old copy is kept as a backup.";
  }
  return std::nullopt;
}

namespace {

Job install_over(catalog::Entry entry, manifest::Release release,
                 const std::vector<discovery::model::Candidate>& candidates) {
  installed_app::InstalledApp record;
  record.key = entry.key;
  record.name = entry.title;
  record.version = release.version;
  record.channel = release.channel;
  record.build = release.build;
  // Each found copy becomes a placed path, so the record describes exactly the files the install
  // replaces.
  for (const auto& candidate : candidates) record.placed.push_back(installed_app::Placed{candidate.path, std::nullopt});
  return Job{std::move(entry), std::move(release), std::move(record), false, JobKind::Install};
}

}  // namespace

Job ExistingInstallation::job() const& { return install_over(entry, release, candidates); }

// The entry and release are moved from the expiring object; the candidates are still copied, as
// `install_over` takes them by reference.
Job ExistingInstallation::job() && { return install_over(std::move(entry), std::move(release), candidates); }

}  // namespace ostrel::ui::events

namespace ostrel::ui::events {

bool Action::idle_only() const {
  return std::visit(
      [](const auto& action) {
        using A = std::decay_t<decltype(action)>;
        // Anything not listed here, such as cancelling, dismissing or opening and closing dialogs,
        // still goes through while a job is busy.
        return std::is_same_v<A, SignInWithBrowser> || std::is_same_v<A, SignIn> || std::is_same_v<A, SignOut> ||
               std::is_same_v<A, CheckForUpdates> || std::is_same_v<A, PollCatalogue> || std::is_same_v<A, Start> ||
               std::is_same_v<A, StartVersion> || std::is_same_v<A, FindExisting> ||
               std::is_same_v<A, ManageExisting> || std::is_same_v<A, Confirm>;
      },
      value);
}

}  // namespace ostrel::ui::events
