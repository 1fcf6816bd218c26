/*
 * Finds copies of a product's current release that lie in the CLAP and VST3 folders without any
 * install record naming them. `find_existing` first re-checks the manifest and downloads and
 * stages the current release. It then fingerprints each installable bundle into a `TrustedBundle`
 * and scans the folders against those fingerprints. Finally it drops every candidate whose path an
 * installed record already placed.
 */
#include "controller/discovery.hpp"

#include <algorithm>
#include <utility>

#include "catalog.hpp"
#include "config.hpp"
#include "controller.hpp"
#include "discovery/fingerprint.hpp"
#include "discovery/scan.hpp"
#include "platform/path_text.hpp"

namespace ostrel::controller::discovery {

namespace model = ostrel::discovery::model;

// All or nothing: one failed or empty inventory fails the whole list. Each fingerprint is tagged
// with the product key, title, version, build, channel and bundle name.
Result<std::vector<model::TrustedBundle>> trusted_bundles(const staging::StagedRelease& staged,
                                                          const std::vector<std::string>& names, std::string_view key,
                                                          std::string_view title, const manifest::Release& release,
                                                          const model::DiscoveryOptions& options) {
  std::vector<model::TrustedBundle> trusted;
  for (const std::string& name : names) {
    auto inventory = ostrel::discovery::fingerprint::inventory(staged.folder() / name, options.bundle);
    if (!inventory) return std::unexpected(Error::local(std::move(inventory.error())));
    if (inventory->empty()) return std::unexpected(Error::local("verified extraction bundle is empty"));
    trusted.push_back({std::string(key), std::string(title), release.version, release.build, release.channel, name,
                       std::move(*inventory)});
  }
  return trusted;
}

// Passed to `download` where no one watches the progress.
void ignore_progress(std::uint64_t, std::optional<std::uint64_t>) {}

}  // namespace ostrel::controller::discovery

namespace ostrel::controller {

Result<std::pair<manifest::Release, std::vector<ostrel::discovery::model::Candidate>>> Controller::find_existing(
    const catalog::Entry& entry) {
  namespace model = ostrel::discovery::model;

  // A fresh, verified manifest across all channels, not the catalogue last shown.
  auto verified = OSTREL_TRY(check(manifest::Channel::All));

  // The account's catalogue as the website sends it now, whatever is installed.
  const auto entries = catalog::build_entries_for(verified.releases, {}, config::kBuildPlatform, config::kBuildArch);
  const auto found = std::ranges::find_if(entries, [&](const catalog::Entry& e) { return e.key == entry.key; });
  // The key is matched against the freshly built entries. A product the account has lost since the
  // screen was drawn is refused here.
  if (found == entries.end()) {
    return std::unexpected(Error::local("This product is no longer available to your account."));
  }
  const catalog::Entry& current = *found;

  // Dropped on every return, which discards the staged folder.
  auto staged = OSTREL_TRY(download(current.current, controller::discovery::ignore_progress));

  // One copy of the settings: the folders scanned and the formats looked for
  // come from the same one, whatever is saved meanwhile.
  const settings::Settings chosen = settings();
  const formats::FormatPlan plan = formats::plan(chosen, daws());
  // Both plug-in folders and both format choices come from `chosen`, so the scan and the plan
  // cannot disagree.
  model::DiscoveryOptions options;
  options.clap_dir = chosen.clap.dir;
  options.vst3_dir = chosen.vst3.dir;
  options.folder_entry_limit = 512;
  options.bundle = model::BundleLimits{4096, 536'870'912, 2'147'483'648, 16};
  options.clap = plan.clap;
  options.vst3 = plan.vst3;

  // Only the staged bundles this release can install are fingerprinted.
  const std::vector<std::string> names = staging::installable(staged);
  auto trusted =
      controller::discovery::trusted_bundles(staged, names, current.key, current.title, current.current, options);
  if (!trusted) return std::unexpected(trusted.error());

  model::ScanReport report = ostrel::discovery::scan::scan(options, *trusted);

  // Loads the installed records only once the scan has run, so the filter below uses the records
  // as they are after the scan.
  auto installed = OSTREL_TRY(installed_checked());

  std::vector<model::Candidate> unrecorded;
  for (auto& candidate : report.candidates) {
    // A candidate counts as recorded when its path matches, by `path_text::same`, any placed path
    // of any record.
    const bool recorded = std::ranges::any_of(installed, [&](const installed_app::InstalledApp& app) {
      return std::ranges::any_of(app.placed, [&](const installed_app::Placed& placed) {
        return path_text::same(placed.installed.native(), candidate.path.native());
      });
    });
    // Candidates are moved out of the report, which is not used afterwards.
    if (!recorded) unrecorded.push_back(std::move(candidate));
  }
  // Returns the release that was downloaded, paired with the unrecorded candidates.
  return std::pair{current.current, std::move(unrecorded)};
}

}  // namespace ostrel::controller
