/*
 * Keeps a crash-safe record of exchanging an application bundle with a prepared copy and uses it
 * at start-up to finish or undo the exchange. begin_replacement fingerprints both folders by
 * device and inode and durably writes an uncommitted record, and swap_recorded exchanges the
 * recorded paths. recover_replacement compares current fingerprints with the record to tell
 * whether the exchange happened. It swaps back an unconfirmed exchange, then deletes the leftover
 * copy and the record. remove_unrecorded_copies deletes prepared copies left behind before any
 * record named them.
 */
#include "self_update/transaction.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "install/durable.hpp"
#include "platform/fsops.hpp"
#include "platform/path_text.hpp"
#include "self_update.hpp"
#include "self_update/exchange.hpp"

namespace ostrel::self_update::transaction {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> refuse(const char* message) { return std::unexpected(Error::local(message)); }

// An I/O failure about one path: the system's cause kept, the path named,
// since at start-up the text is all the user has to act on.
std::unexpected<Error> failed_at(const Error& cause, const fs::path& path) {
  return std::unexpected(naming(cause.relabel(ErrorKind::Local), path));
}

// The path rebuilt from its components: "/" then the named parts.
fs::path rooted(const std::vector<std::string_view>& parts) {
  // The first component is the root itself, so it is replaced by "/" and skipped.
  fs::path out = "/";
  for (std::size_t i = 1; i < parts.size(); ++i) out /= parts[i];
  return out;
}

}  // namespace

// A bundle is identified by [device, inode], so a folder moved by the exchange keeps its print; a
// symbolic link is refused.
Result<json::Value> fingerprint(const fs::path& path) {
  auto id = fsops::identity(path);
  if (!id) return failed_at(id.error(), path);
  if (id->kind == fsops::Kind::Link) return refuse(kLinkMessage);
  return json::Value::array({id->device, id->inode});
}

Result<void> write_replacement_record(const ReplacementRecord& replacement) {
  auto text = json::write(replacement.record);
  if (!text) return std::unexpected(text.error().relabel(ErrorKind::Local));
  const fs::path record_path = replacement.update_folder / kRecordName;
  if (auto written = install::durable::write(record_path, *text); !written)
    return failed_at(written.error(), record_path);
  return {};
}

Result<ReplacementRecord> begin_replacement(const fs::path& update_folder, const fs::path& target,
                                            const fs::path& temporary) {
  // Both prints are taken before anything is written, so a missing or linked folder aborts before
  // any record exists.
  auto old_print = OSTREL_TRY(fingerprint(target));
  auto new_print = OSTREL_TRY(fingerprint(temporary));
  ReplacementRecord replacement{update_folder, json::Value::object()};
  auto& record = replacement.record;
  record["schema"] = 1;
  record["committed"] = false;
  record["target"] = target.string();
  record["temporary"] = temporary.string();
  record["old"] = std::move(old_print);
  record["new"] = std::move(new_print);
  OSTREL_TRY(write_replacement_record(replacement));
  return replacement;
}

Result<fs::path> recorded_path(const json::Value& record, std::string_view name) {
  const auto text = json::text_member(record, name);
  // Only absolute text is accepted; an empty or relative path is refused.
  if (!text || text->empty() || text->front() != '/') return refuse(kInvalidRecordPaths);
  return fs::path(*text);
}

Result<std::pair<fs::path, fs::path>> recorded_paths(const json::Value& record) {
  auto target = OSTREL_TRY(recorded_path(record, "target"));
  auto temporary = OSTREL_TRY(recorded_path(record, "temporary"));
  // Both are rooted, so each list starts with "/".
  const auto target_parts = path_text::components(target.native());
  const auto temporary_parts = path_text::components(temporary.native());
  // Both must name an entry of one folder; the root names none.
  if (target_parts.size() < 2 || temporary_parts.size() < 2) return refuse(kInvalidPaths);
  // Compares every component but the last, so both paths must share one parent folder, as the
  // single-step exchange requires.
  if (!std::equal(target_parts.begin(), target_parts.end() - 1, temporary_parts.begin(), temporary_parts.end() - 1)) {
    return refuse(kInvalidPaths);
  }
  // Only a name this program gives its prepared copies is ever deleted.
  const std::string_view name = temporary_parts.back();
  const std::string_view prefix = kTemporaryPrefix;
  // The temporary name must start with kTemporaryPrefix, be longer than 15 bytes and not be "..".
  if (name == ".." || name.size() <= 15 || !name.starts_with(prefix)) return refuse(kInvalidPaths);
  // One folder named twice, or a target ".." that holds the temporary: the
  // clean-up would delete the installation itself.
  if (target_parts.back() == name || target_parts.back() == "..") return refuse(kInvalidPaths);
  // The paths are rebuilt from the components just checked, so later steps act on exactly what
  // passed these tests.
  return std::pair{rooted(target_parts), rooted(temporary_parts)};
}

Result<void> swap_recorded(const ReplacementRecord& replacement) {
  auto paths = OSTREL_TRY(recorded_paths(replacement.record));
  if (auto swapped = exchange::swap(paths.first, paths.second); !swapped)
    return failed_at(swapped.error(), paths.first);
  return {};
}

Result<void> remove_existing(const fs::path& path) {
  // A path already gone counts as removed, so recovery can be rerun after a crash part-way through
  // clean-up.
  if (auto kind = fsops::lookup(path, false); !kind) {
    if (kind.error().os_error == ENOENT) return {};
    return failed_at(kind.error(), path);
  }
  if (auto removed = install::durable::remove_tree(path); !removed) return failed_at(removed.error(), path);
  return {};
}

namespace {

// Exactly the name a prepared copy gets.
bool prepared_copy_name(std::string_view name) {
  const std::string_view prefix = kTemporaryPrefix, suffix = ".new";
  // The name must be exactly the prefix, 32 lowercase hex digits and ".new"; uppercase hex or a
  // shorter random part does not match.
  if (name.size() != prefix.size() + 32 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  for (const char c : name.substr(prefix.size(), 32)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

void remove_unrecorded_copies(const fs::path& update_folder, const fs::path& folder, const fs::path& running) {
  // Does nothing while a record exists or its presence cannot be checked, since
  // recover_replacement handles any copy a record names.
  if (auto record = fsops::lookup(update_folder / kRecordName, false); record || record.error().os_error != ENOENT)
    return;
  auto names = fsops::list_folder(folder);
  // Clean-up here is best effort: failures to list, identify or remove are ignored.
  if (!names) return;
  const auto running_id = fsops::identity(running);
  for (const auto& name : *names) {
    if (!prepared_copy_name(name)) continue;
    const fs::path path = folder / name;
    const auto id = fsops::identity(path);
    // Skips anything that is not a folder, and skips the running bundle both by path and by device
    // and inode, so the copy this process runs from is not deleted.
    if (!id || id->kind != fsops::Kind::Folder || path == running) continue;
    if (running_id && running_id->device == id->device && running_id->inode == id->inode) continue;
    (void)install::durable::remove_tree(path);
  }
}

Result<std::optional<fs::path>> recover_replacement(const fs::path& update_folder) {
  const fs::path record_path = update_folder / kRecordName;
  auto text = fsops::read_file(record_path);
  if (!text) {
    // No record means no replacement was in progress.
    if (text.error().os_error == ENOENT) return std::nullopt;
    return failed_at(text.error(), record_path);
  }
  auto parsed = json::parse(*text);
  if (!parsed) return std::unexpected(parsed.error().relabel(ErrorKind::Local));
  const json::Value& record = *parsed;
  const json::Value* schema = json::member(record, "schema");
  const json::Value* committed = json::member(record, "committed");
  // Only a record with schema 1 and a boolean committed flag is acted on.
  if (!schema || json::integer(*schema) != 1 || !committed || !committed->is_boolean()) return refuse(kInvalidRecord);

  auto paths = OSTREL_TRY(recorded_paths(record));
  const auto& [target, temporary] = paths;

  // The target must exist and not be a link. The temporary may be gone, for example when clean-up
  // removed it before the record was unlinked.
  auto now_target = OSTREL_TRY(fingerprint(target));
  std::optional<json::Value> now_temporary;
  if (auto print = fingerprint(temporary)) {
    now_temporary = std::move(*print);
  } else if (auto look = fsops::lookup(temporary, false); look) {
    return std::unexpected(print.error());
  } else if (look.error().os_error != ENOENT) {
    return failed_at(look.error(), temporary);
  }

  // A missing old or new print compares against a default-constructed value, which no fingerprint
  // array matches.
  static const json::Value kNone;
  const json::Value* old_print = json::member(record, "old");
  const json::Value* new_print = json::member(record, "new");
  const json::Value& old_bundle = old_print ? *old_print : kNone;
  const json::Value& new_bundle = new_print ? *new_print : kNone;
  const bool target_new = now_target == new_bundle;
  const bool target_old = now_target == old_bundle;

  // The leftover copy is removed and its folder flushed before the record is unlinked, so a crash
  // in between leaves the record in place to redo the clean-up.
  auto clean_up = [&]() -> Result<void> {
    if (auto removed = remove_existing(temporary); !removed) return removed;
    if (auto synced = install::durable::sync_dir(target.parent_path()); !synced) {
      return failed_at(synced.error(), target.parent_path());
    }
    if (auto unlinked = fsops::unlink(record_path); !unlinked) return failed_at(unlinked.error(), record_path);
    if (auto synced = install::durable::sync_dir(update_folder); !synced)
      return failed_at(synced.error(), update_folder);
    return {};
  };

  // After commit, the new bundle must be at the target and the temporary, if present, must be the
  // old one; anything else is refused, not repaired.
  if (committed->get<bool>()) {
    if (!target_new || (now_temporary && *now_temporary != old_bundle)) return refuse(kCommittedChanged);
    OSTREL_TRY(clean_up());
    return std::nullopt;
  }
  if (target_new && now_temporary && *now_temporary == old_bundle) {
    // The exchange happened but was never confirmed: the previous bundle goes back.
    if (auto swapped = exchange::swap(target, temporary); !swapped) return failed_at(swapped.error(), target);
  } else if (!target_old || (now_temporary && *now_temporary != new_bundle)) {
    // Reached when the target is neither the new bundle with the old one beside it nor the
    // untouched old bundle with the new one, if any, beside it.
    return refuse(kChangedDuringRecovery);
  }
  OSTREL_TRY(clean_up());
  // Returning the target tells the caller the previous bundle is back in place, whereas a
  // committed replacement returns none.
  return std::optional<fs::path>(target);
}

}  // namespace ostrel::self_update::transaction
