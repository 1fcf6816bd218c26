#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "platform/json.hpp"

namespace ostrel::self_update::transaction {

inline constexpr const char* kRecordName = "replacement.json";
inline constexpr const char* kTemporaryPrefix = ".ostrel-manager-";

inline constexpr const char* kLinkMessage = "Manager installation is a link; use its installer.";
inline constexpr const char* kInvalidRecordPaths = "Invalid Manager replacement record; preserve the installation.";
inline constexpr const char* kInvalidPaths = "Invalid Manager replacement paths; preserve the installation.";
inline constexpr const char* kInvalidRecord = "Invalid Manager replacement record.";
inline constexpr const char* kCommittedChanged = "Committed Manager update changed; preserve both copies.";
inline constexpr const char* kChangedDuringRecovery =
    "Manager installation changed during recovery; preserve both copies.";

// One replacement of the application bundle in flight, described by
// "replacement.json" in the update folder: `committed`, `new`, `old`,
// `schema`, `target`, `temporary`.
struct ReplacementRecord {
  std::filesystem::path update_folder;
  json::Value record;
};

// Every error here has an empty code and kind Local.

// [device, inode] of the path itself; a link is refused.
Result<json::Value> fingerprint(const std::filesystem::path& path);

// Fingerprints both bundles and writes the uncommitted record.
Result<ReplacementRecord> begin_replacement(const std::filesystem::path& update_folder,
                                            const std::filesystem::path& target,
                                            const std::filesystem::path& temporary);

Result<void> write_replacement_record(const ReplacementRecord& replacement);

// An absolute path text member of the record.
Result<std::filesystem::path> recorded_path(const json::Value& record, std::string_view name);

// (target, temporary): two names in one folder, the second one ours by its prefix.
Result<std::pair<std::filesystem::path, std::filesystem::path>> recorded_paths(const json::Value& record);

Result<void> swap_recorded(const ReplacementRecord& replacement);

// Removes whatever is at the path, a whole folder included; nothing there is
// success. Flushes nothing.
Result<void> remove_existing(const std::filesystem::path& path);

// Removes the prepared copies a killed update left in `folder` before any
// record named them: folders named ".ostrel-manager-{32 hex digits}.new",
// never `running` nor anything else. Does nothing while a record exists in
// the update folder, so run it after a successful recovery. Best effort: a
// copy that cannot be removed is tried again next time.
void remove_unrecorded_copies(const std::filesystem::path& update_folder, const std::filesystem::path& folder,
                              const std::filesystem::path& running);

// Finishes or undoes the replacement the record describes, deciding from the
// bundles' identities alone. The target comes back when the bundle now there
// is the previous one; none when there was nothing to undo.
Result<std::optional<std::filesystem::path>> recover_replacement(const std::filesystem::path& update_folder);

}  // namespace ostrel::self_update::transaction
