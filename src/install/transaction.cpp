/*
 * Installs and removes bundles so that every change to a plug-in folder goes through the journal
 * and can be rolled back or finished after an interruption. install_durable checks the chosen
 * names against the staged release, copies each one into a fresh sibling of its destination,
 * flushes the parent folder, then moves any existing bundle aside and the copy into place with
 * journal moves. remove_durable checks every path before it moves any, then renames each present
 * path to a sibling that is registered with the journal. unique_sibling and path_exists choose
 * those sibling names, and the journal's owner undoes a failed change.
 */
#include "install/transaction.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "in_use.hpp"
#include "install/durable.hpp"
#include "platform/clock.hpp"
#include "platform/copy.hpp"
#include "platform/fsops.hpp"
#include "platform/unicode.hpp"

namespace ostrel::install::transaction {
namespace {

std::unexpected<Error> failure(std::string message) { return std::unexpected(Error::local(std::move(message))); }

// A failed call on a plug-in or label folder, the folder named: the
// system's text alone would not say which of the folders it was.
Result<void> folder_named(Result<void> outcome, const std::filesystem::path& folder) {
  if (!outcome) return std::unexpected(naming(outcome.error(), folder));
  return outcome;
}

std::string in_use_message(const std::filesystem::path& path, const std::string& reason) {
  return path.string() + " is in use: " + reason + ". Close the host and retry.";
}

}  // namespace

// The first lookup follows links and the second does not, so a dangling link still counts as
// present and its name is never reused.
bool path_exists(const std::filesystem::path& path) {
  return fsops::lookup(path, true).has_value() || fsops::lookup(path, false).has_value();
}

std::filesystem::path unique_sibling(const std::filesystem::path& path, std::string_view tag) {
  // Whole seconds only: two calls within the same second start from the same name, and the counter
  // below tells them apart.
  const std::int64_t seconds = clock::unix_ms() / 1000;
  std::filesystem::path base = path;
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // "a/b/" names "b"
  const std::filesystem::path last = base.filename();
  // An empty, "." or ".." last part gives no name, so the tagged entry goes inside `base` itself.
  // For "/p/Foo.vst3" with tag "ostrel-new" at 1000 s, the result is
  // "/p/Foo.vst3.ostrel-new-1000".
  const bool normal = !last.empty() && last != "." && last != "..";
  const std::string name = normal ? unicode::sanitise(last.native()) : std::string();
  const std::filesystem::path folder = normal ? base.parent_path() : base;

  const std::string first = name + "." + std::string(tag) + "-" + std::to_string(seconds);
  std::filesystem::path candidate = folder / first;
  // When that name is taken, the loop tries "-2", then "-3", and so on until nothing answers at
  // the path.
  for (std::int64_t counter = 2; path_exists(candidate); ++counter) {
    candidate = folder / (first + "-" + std::to_string(counter));
  }
  return candidate;
}

Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto copied = copy::copy_flushed(source, destination, copy::CopyRules{});
  // copy_flushed reports a wrapper, and only the Error inside it is passed on.
  if (!copied) return std::unexpected(std::move(copied).error().error);
  return {};
}

Result<std::vector<installed_app::Placed>> install_durable(const staging::StagedRelease& staged,
                                                           const std::vector<std::string>& names,
                                                           const FolderFor& folder_for, journal::Journal& journal) {
  const auto& staged_names = staged.names();
  // Every requested name must be among the staged names, and an empty request is refused.
  const bool verified =
      !names.empty() && !staged_names.empty() && std::ranges::all_of(names, [&](const std::string& n) {
        return std::ranges::find(staged_names, n) != staged_names.end();
      });
  if (!verified) return failure("Select bundles that are in the verified download.");

  std::vector<installed_app::Placed> placed;
  for (const auto& name : names) {
    const std::filesystem::path destination = folder_for(name) / name;
    if (!destination.native().starts_with('/')) return failure("Choose an absolute installation folder in Settings.");
    if (auto reason = in_use::in_use_reason(destination)) return failure(in_use_message(destination, *reason));
    const std::filesystem::path parent = destination.parent_path();
    // A destination with no real parent cannot get a sibling copy.
    if (parent.empty() || parent == destination) return failure("Missing install parent");
    // The error names the first part of the parent that is not a folder, so the user sees which
    // part blocked the creation.
    OSTREL_TRY(folder_named(durable::create_dir_all(parent), fsops::first_non_folder(parent)));

    // Copied beside the destination, so that putting it in place is a rename
    // the journal can undo.
    const std::filesystem::path fresh = unique_sibling(destination, "ostrel-new");
    // The fresh path is registered before the copy starts, so a recovery also removes a copy that
    // stopped halfway.
    OSTREL_TRY(journal.cleanup_path(fresh, false));
    OSTREL_TRY(copy_tree(staged.folder() / name, fresh));
    // The parent is flushed so that the new entry survives a crash before the journaled rename.
    OSTREL_TRY(folder_named(durable::sync_dir(parent), parent));

    std::optional<std::filesystem::path> backup;
    // The old bundle is moved aside before the new one arrives, so a roll-back can rename the
    // backup to its old place.
    if (path_exists(destination)) {
      backup = unique_sibling(destination, "ostrel-backup");
      OSTREL_TRY(journal.move_path(destination, *backup));
    }
    OSTREL_TRY(journal.move_path(fresh, destination));
    placed.push_back({destination, backup});
  }
  return placed;
}

Result<void> remove_durable(const std::vector<std::filesystem::path>& paths, journal::Journal& journal) {
  // All or nothing: a busy host must not leave half a product behind.
  for (const auto& path : paths) {
    // The journal holds absolute paths only; a relative one would stop every later recovery.
    if (!path.native().starts_with('/')) return failure(path.string() + " is not an absolute path.");
    if (auto reason = in_use::in_use_reason(path)) return failure(in_use_message(path, *reason));
  }
  for (const auto& path : paths) {
    // A path that is already gone is skipped, so removing it again is not an error.
    if (!path_exists(path)) continue;
    const std::filesystem::path aside = unique_sibling(path, "ostrel-delete");
    // The aside name is registered before the move, so a journal that records the move already
    // knows that name.
    OSTREL_TRY(journal.cleanup_path(aside, true));
    OSTREL_TRY(journal.move_path(path, aside));
  }
  return {};
}

}  // namespace ostrel::install::transaction
