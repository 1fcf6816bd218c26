#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "manifest.hpp"
#include "self_update/unix.hpp"

namespace ostrel::controller::self_update {

inline constexpr const char* kUnsupportedPackage =
    "No supported Manager update package is published for this platform.";
inline constexpr const char* kNoParent = "Manager installation has no parent folder.";
inline constexpr const char* kNoDataFolder = "Missing Manager data folder";
inline constexpr const char* kLinkedInstallation = "The Manager installation is a link. Update it with its installer.";
inline constexpr const char* kLinkOrSpecial = "Update contains a link or special file";
inline constexpr const char* kStagedBundleName = "Ostrel Application Manager.app";

// Replaces the running application bundle with the one in a verified
// downloaded package and starts the new copy, which must confirm its start
// within `deadline`. On success the new copy runs on and this one should end.
Result<void> install_manager_package(const std::filesystem::path& downloaded, std::string_view release_file_name,
                                     const std::filesystem::path& staging_folder,
                                     std::chrono::milliseconds deadline = ostrel::self_update::unix::kReadyDeadline);

// Copies a bundle tree to a destination that must not exist, flushing every
// file and folder it writes. Only folders and regular files are copied; a
// failure of the system carries its errno (EEXIST: the destination was there).
Result<void> copy_bundle(const std::filesystem::path& source, const std::filesystem::path& destination);

// Best-effort removal of whatever is at the path.
void discard_path(const std::filesystem::path& path);

// "{failure}; recovery needs attention: {recovery failure}".
Error needs_attention(const Error& failure, const Error& recovery_failure);

// Under the update lock of `data_folder`: puts a copy of `staged_bundle`
// beside `bundle`, exchanges the two under a replacement record, and starts
// the new copy through `executable`, which must confirm within `deadline`.
// On success the new copy keeps running; on failure the previous bundle is
// put back.
Result<void> replace_bundle(const std::filesystem::path& staged_bundle, const std::filesystem::path& bundle,
                            const std::filesystem::path& executable, const std::filesystem::path& data_folder,
                            std::chrono::milliseconds deadline = ostrel::self_update::unix::kReadyDeadline);

inline constexpr const char* kManagerUpdateGone = "The Manager update is no longer available. Check for updates again.";

// The application's own package to install from a verified manifest: the
// first release of the "manager" entry's current version built for the
// platform and architecture of `wanted`, named "ostrel-manager-*.zip", and
// only when it is newer than the running version.
std::optional<manifest::Release> newer_manager_package(const std::vector<manifest::Release>& releases,
                                                       const manifest::Release& wanted);

}  // namespace ostrel::controller::self_update
