/*
 * Picks and installs a newer package of the Manager itself. `newer_manager_package` builds the
 * catalogue for this build's platform and architecture to learn the "manager" entry's current
 * version, then searches the releases for a matching package file. `update_manager` re-checks the
 * manifest and requires a session token. It then downloads the verified package into the data
 * folder's "staging" folder and hands it to `install_manager_package`.
 */
#include "controller/manager_update.hpp"

#include <string_view>

#include "catalog.hpp"
#include "catalog/version.hpp"
#include "config.hpp"
#include "controller.hpp"
#include "controller/self_update.hpp"
#include "downloads.hpp"

namespace ostrel::controller::self_update {

namespace {

constexpr std::string_view kManagerKey = "manager";
constexpr std::string_view kPackagePrefix = "ostrel-manager-";
constexpr std::string_view kPackageSuffix = ".zip";

// True only for names that begin with "ostrel-manager-" and end with ".zip".
bool package_name(std::string_view name) {
  return name.size() >= kPackagePrefix.size() + kPackageSuffix.size() && name.starts_with(kPackagePrefix) &&
         name.ends_with(kPackageSuffix);
}

}  // namespace

std::optional<manifest::Release> newer_manager_package(const std::vector<manifest::Release>& releases,
                                                       const manifest::Release& wanted) {
  // The catalogue uses this build's platform and architecture, while the package search below
  // matches those of `wanted`.
  const auto entries = catalog::build_entries_for(releases, {}, config::kBuildPlatform, config::kBuildArch);
  const catalog::Entry* manager = nullptr;
  for (const auto& entry : entries) {
    if (entry.key == kManagerKey) {
      manager = &entry;
      break;
    }
  }
  if (!manager) return std::nullopt;
  const std::string& version = manager->current.version;
  // Scans in manifest order. The version must equal the catalogue's current version for "manager".
  for (const manifest::Release& release : releases) {
    if (release.version != version || release.card_id != kManagerKey || release.platform != wanted.platform ||
        release.arch != wanted.arch || !package_name(release.name)) {
      continue;
    }
    // Only the first match counts; an equal or older package is never installed.
    if (catalog::version::version_cmp(release.version, config::kBuildVersion) != std::strong_ordering::greater) {
      return std::nullopt;
    }
    return release;
  }
  return std::nullopt;
}

}  // namespace ostrel::controller::self_update

namespace ostrel {

Result<void> Controller::update_manager(const manifest::Release& release, const DownloadProgress& progress) {
  // Never the catalogue on screen: a package withdrawn since then must not install.
  auto verified = OSTREL_TRY(check(manifest::Channel::All));
  const auto package = controller::self_update::newer_manager_package(verified.releases, release);
  if (!package) return std::unexpected(Error::local(controller::self_update::kManagerUpdateGone));

  const std::filesystem::path staging_dir = data_dir() / "staging";
  // Fails unless a session is stored and unexpired.
  auto token = OSTREL_TRY(session());
  auto downloaded = OSTREL_TRY(downloads::download_verified(package->url, token, package->sha256, package->size,
                                                            staging_dir, config().website, progress));
  return controller::self_update::install_manager_package(downloaded, package->name, staging_dir);
}

}  // namespace ostrel
