/*
 * Replaces the running Manager's application bundle with a downloaded package, and restarts it.
 * `install_manager_package` checks the name, stages the archive within `kPackageLimits`, and finds
 * the running bundle and the data folder. It then calls `replace_bundle`, which works under a lock
 * on the data folder's "manager-update" folder. There it recovers any earlier replacement, copies
 * the new bundle beside the running one, records the swap, swaps and restarts. On failure it stops
 * the new process and rolls back through `recover_replacement`. The file also chooses and
 * downloads the package for `Controller::update_manager`.
 */
#include "controller/self_update.hpp"

#include <cerrno>
#include <optional>
#include <vector>

#include "archive.hpp"
#include "catalog.hpp"
#include "catalog/version.hpp"
#include "codes.hpp"
#include "config.hpp"
#include "controller.hpp"
#include "downloads.hpp"
#include "install/durable.hpp"
#include "install/lock.hpp"
#include "platform/ascii.hpp"
#include "platform/copy.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"
#include "platform/random.hpp"
#include "platform/self_process.hpp"
#include "self_update/bundle.hpp"
#include "self_update/transaction.hpp"
#include "staging.hpp"

namespace ostrel::controller::self_update {
namespace {

namespace fs = std::filesystem;
namespace tx = ostrel::self_update::transaction;
namespace unix = ostrel::self_update::unix;

const archive::ArchiveLimits kPackageLimits{5000, 1073741824ULL, 4294967296ULL, 200, 16};

}  // namespace

// A copy refused for meeting a link or special file becomes `kLinkOrSpecial`. Any other copy error
// is returned as it came.
Result<void> copy_bundle(const fs::path& source, const fs::path& destination) {
  // The install's copier; folders keep the default bits, files all of theirs.
  auto copied = copy::copy_flushed(source, destination, {.folder_bits = false, .file_bits = 07777});
  if (copied) return {};
  if (copied.error().refused != copy::CopyStop::Refused::No) {
    return std::unexpected(Error::local(kLinkOrSpecial));
  }
  return std::unexpected(std::move(copied).error().error);
}

// Errors from the removal are ignored.
void discard_path(const fs::path& path) {
  // Whatever is there goes; a link goes itself, never what it leads to.
  (void)install::durable::remove_tree(path);
}

// Keeps the original failure's message first and appends why recovery failed, relabelled as a
// local error.
Error needs_attention(const Error& failure, const Error& recovery_failure) {
  return failure.relabel(ErrorKind::Local)
      .with_message(failure.message + "; recovery needs attention: " + recovery_failure.message);
}

Result<void> replace_bundle(const fs::path& staged_bundle, const fs::path& bundle, const fs::path& executable,
                            const fs::path& data_folder, std::chrono::milliseconds deadline) {
  const fs::path parent = bundle.parent_path();
  // The bundle needs a real parent folder, because the new copy is prepared beside it.
  if (parent.empty() || parent == bundle) return std::unexpected(Error::local(kNoParent));
  const fs::path update_folder = data_folder / "manager-update";
  // The guard lives until the function returns, covering recovery, the swap, the restart and any
  // rollback.
  auto guard = OSTREL_TRY(install::lock::mutation_guard(update_folder));
  // Settles a replacement an earlier run left recorded before a new one begins. If that recovery
  // fails, nothing new is attempted.
  OSTREL_TRY(tx::recover_replacement(update_folder));
  // A copy an earlier attempt was killed while preparing, before any record named it.
  tx::remove_unrecorded_copies(update_folder, parent, bundle);

  auto random = OSTREL_TRY(random::bytes(16));
  // The new copy goes in the bundle's own folder. A random 16-byte hex part keeps it from meeting
  // an earlier name.
  const fs::path temporary = parent / (std::string(tx::kTemporaryPrefix) + ascii::hex(random) + ".new");

  auto kind = OSTREL_TRY(fsops::lookup(bundle, false));
  // A running bundle reached through a link is refused before anything is copied.
  if (kind == fsops::Kind::Link) return std::unexpected(Error::local(kLinkedInstallation));

  if (auto copied = copy_bundle(staged_bundle, temporary); !copied) {
    // A name that was taken already is someone else's and stays.
    if (copied.error().os_error != EEXIST) discard_path(temporary);
    return std::unexpected(copied.error().with_message("Cannot prepare Manager update: " + copied.error().message));
  }
  // Records the swap only after the copy is complete. Failing here, no record names the temporary,
  // so it is removed directly.
  auto record = tx::begin_replacement(update_folder, bundle, temporary);
  if (!record) {
    discard_path(temporary);
    return std::unexpected(record.error());
  }

  std::optional<unix::Replacement> started;
  auto replaced = tx::swap_recorded(*record);
  // Restarts only after a successful swap. `restart` fills `started` when it launched the new
  // copy.
  if (replaced) replaced = unix::restart(*record, executable, started, deadline);
  if (replaced) {
    // Lets the started copy keep running while this process carries on.
    started->release();
    return {};
  }
  const Error& failure = replaced.error();
  if (failure.code == codes::kManagerUpdateIndeterminate) {
    // The new copy confirmed and runs; only the record's state is unknown.
    if (started) started->release();
    return std::unexpected(failure);
  }
  // Even a copy that confirmed is stopped before its bundle is moved away
  // from under it: left running, two copies would run, one of them from a
  // bundle that recovery is about to delete.
  started.reset();
  // Rollback runs after the new process is stopped, under the same guard.
  if (auto recovered = tx::recover_replacement(update_folder); !recovered) {
    return std::unexpected(needs_attention(failure, recovered.error()));
  }
  // The message tells the user the previous bundle is back in place.
  return std::unexpected(Error::local(failure.message + ". Your previous Manager was restored."));
}

Result<void> install_manager_package(const fs::path& downloaded, std::string_view name, const fs::path& staging_folder,
                                     std::chrono::milliseconds deadline) {
  // The same name rule as the package search, checked again on the downloaded file's name.
  if (!name.starts_with("ostrel-manager-") || !name.ends_with(".zip")) {
    return std::unexpected(Error::local(kUnsupportedPackage));
  }
  // Deleted with its folder however this ends.
  auto staged = OSTREL_TRY(staging::stage_download(downloaded, staging_folder, name, kPackageLimits));
  auto executable = OSTREL_TRY(self_process::executable_path());
  // The bundle is derived from the running executable's path, not from settings.
  auto bundle = OSTREL_TRY(ostrel::self_update::bundle::running(executable));
  const fs::path staged_bundle = staged.folder() / kStagedBundleName;
  const fs::path parent = bundle.parent_path();
  if (parent.empty() || parent == bundle) return std::unexpected(Error::local(kNoParent));
  // Assumes the staging folder sits directly in the data folder, which is how `update_manager`
  // builds it: `data_dir() / "staging"`.
  const fs::path data_folder = staging_folder.parent_path();
  if (data_folder.empty() || data_folder == staging_folder) return std::unexpected(Error::local(kNoDataFolder));
  return replace_bundle(staged_bundle, bundle, executable, data_folder, deadline);
}

}  // namespace ostrel::controller::self_update

namespace ostrel::controller::self_update {

namespace {

constexpr std::string_view kManagerKey = "manager";
constexpr std::string_view kPackagePrefix = "ostrel-manager-";
constexpr std::string_view kPackageSuffix = ".zip";

bool package_name(std::string_view name) {
  return name.size() >= kPackagePrefix.size() + kPackageSuffix.size() && name.starts_with(kPackagePrefix) &&
         name.ends_with(kPackageSuffix);
}

}  // namespace

// Returns the first release that matches the "manager" entry's current version, with the platform
// and architecture of `wanted` and a package name. It is returned only when that release is newer
// than the running build.
std::optional<manifest::Release> newer_manager_package(const std::vector<manifest::Release>& releases,
                                                       const manifest::Release& wanted) {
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

namespace ostrel::controller {

Result<void> Controller::update_manager(const manifest::Release& release,
                                        const downloads::stream::DownloadProgress& progress) {
  // Never the catalogue on screen: a package withdrawn since then must not install.
  auto verified = OSTREL_TRY(check(manifest::Channel::All));
  // Looks the package up again in the verified manifest. A refusal here means no newer package is
  // offered any more.
  const auto package = controller::self_update::newer_manager_package(verified.releases, release);
  if (!package) return std::unexpected(Error::local(controller::self_update::kManagerUpdateGone));

  const std::filesystem::path staging_dir = data_dir() / "staging";
  auto token = OSTREL_TRY(session());
  auto downloaded = OSTREL_TRY(downloads::download_verified(package->url, token, package->sha256, package->size,
                                                            staging_dir, config().website, progress));
  // The downloaded file's staging folder also locates the data folder used for the update lock.
  return controller::self_update::install_manager_package(downloaded, package->name, staging_dir);
}

}  // namespace ostrel::controller
