/*
 * Carries out installs and removals of plug-in bundles for the controller, along with the path and
 * record helpers they share. install_release and uninstall_app take the mutation lock, finish any
 * change left in flight, read the records and check the target paths for overlaps. They then begin
 * a journal and run install_transaction or uninstall_transaction through it. finish commits that
 * journal on success or hands the failure to recovery, and trouble after a commit becomes a
 * controller warning. sweep_staging separately removes staged folders and partial downloads that
 * no process holds.
 */
#include "controller/apps.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "controller.hpp"
#include "in_use.hpp"
#include "install/durable.hpp"
#include "install/lock.hpp"
#include "install/recovery.hpp"
#include "install/transaction.hpp"
#include "platform/fsops.hpp"
#include "platform/path_text.hpp"
#include "platform/unicode.hpp"
#include "receipts.hpp"
#include "self_update/startup.hpp"
#include "staging.hpp"

namespace ostrel::controller::apps {

namespace {

// Only the name is lowercased, so the suffix must already be lowercase: "Bass.VST3" matches
// ".vst3".
bool ends_with_lower(std::string_view name, std::string_view suffix) {
  return unicode::to_lower(name).ends_with(suffix);
}

// A state file or folder that could not be written: the system's cause
// kept, the path named.
Error io_failure(const Error& error, const std::filesystem::path& path) {
  return naming(error.relabel(ErrorKind::Local), path);
}

}  // namespace

// A side record is identified by key and version, a plain one by key alone. Key "k" with side
// false matches whatever version is recorded, so these lookups cannot tell two plain records of
// one key apart.
bool same_record(const installed_app::InstalledApp& record, std::string_view key, bool side, std::string_view version) {
  return record.key == key && record.side == side && (!side || record.version == version);
}

std::optional<installed_app::InstalledApp> find_record(const std::vector<installed_app::InstalledApp>& records,
                                                       std::string_view key, bool side, std::string_view version) {
  for (const installed_app::InstalledApp& record : records) {
    if (same_record(record, key, side, version)) return record;
  }
  return std::nullopt;
}

// Keeps the order of names, and keeps every name that is neither .clap nor .vst3. With CLAP off,
// ["A.clap", "A.vst3", "A.component"] becomes ["A.vst3", "A.component"].
std::vector<std::string> keep_enabled_formats(const std::vector<std::string>& names, const formats::FormatPlan& plan) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (!plan.clap && ends_with_lower(name, ".clap")) continue;
    if (!plan.vst3 && ends_with_lower(name, ".vst3")) continue;
    kept.push_back(name);
  }
  return kept;
}

Error no_matching_format() {
  return Error::local("Nothing in this download matches the formats you turned on in Settings.");
}

// Each scalar that is not a space, dot, hyphen, underscore or unicode::is_alphanumeric character
// becomes '_', so "Synth/Pro:2" becomes "Synth_Pro_2". Text whose sanitised form cannot be split
// into scalars gives an empty string.
std::string sanitize_name(std::string_view text) {
  const auto scalars = unicode::scalars(unicode::sanitise(text));
  std::string out;
  if (!scalars) return out;
  for (const char32_t c : *scalars) {
    const bool kept = c == U' ' || c == U'.' || c == U'-' || c == U'_' || unicode::is_alphanumeric(c);
    unicode::append_utf8(out, kept ? c : U'_');
  }
  return out;
}

// Joins the two sanitised parts with one space and trims the result. "Bass" and "2.0" give "Bass
// 2.0". An empty title and version give " ", which trims to empty and is refused.
Result<std::string> side_label(std::string_view title, std::string_view version) {
  std::string label(unicode::trim(sanitize_name(title) + " " + sanitize_name(version)));
  // Empty, "." or ".." would put the copy in the format folder itself or above it.
  if (label.empty() || label == "." || label == "..") {
    return std::unexpected(Error::local(
        "This version cannot be installed side by side: its title and version give no folder name of its own."));
  }
  return label;
}

// formats::dir_for picks the format folder from the settings and the bundle's name; a label adds
// one subfolder beneath it.
std::filesystem::path install_target_dir(const settings::Settings& settings, const std::optional<std::string>& label,
                                         std::string_view bundle_name) {
  std::filesystem::path folder = formats::dir_for(settings, bundle_name);
  if (label) folder /= *label;
  return folder;
}

std::vector<std::filesystem::path> target_dirs(const std::vector<std::string>& names,
                                               const settings::Settings& settings,
                                               const std::optional<std::string>& label) {
  std::vector<std::filesystem::path> paths;
  // Each target is its folder plus the bundle name, such as <VST3 folder>/Bass 2.0/Bass.vst3 when
  // labelled.
  for (const std::string& name : names) paths.push_back(install_target_dir(settings, label, name) / name);
  return paths;
}

// Produces a lowercase text key for overlap tests. It uses the real path when the path resolves,
// otherwise the parent's real path plus the file name, otherwise the path as given.
std::string canonical_path(const std::filesystem::path& path) {
  const auto real = [](const std::filesystem::path& p) -> std::optional<std::string> {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
  };
  std::string text;
  if (auto whole = real(path)) {
    text = std::move(*whole);
  } else if (const auto parent = path.parent_path(); !parent.empty() && parent != path) {
    if (auto base = real(parent)) {
      text = (std::filesystem::path(*base) / path.filename()).native();
    } else {
      text = path.native();
    }
  } else {
    text = path.native();
  }
  // Lowercasing makes two paths that differ only by case count as the same place.
  return unicode::to_lower(unicode::sanitise(text));
}

// Lists each placed bundle followed by its backup, when it has one. The same path can appear more
// than once, and uninstall_app removes the repeats before use.
std::vector<std::filesystem::path> recorded_paths(const installed_app::InstalledApp& record) {
  std::vector<std::filesystem::path> paths;
  for (const installed_app::Placed& placed : record.placed) {
    paths.push_back(placed.installed);
    if (placed.backup) paths.push_back(*placed.backup);
  }
  return paths;
}

// Checks each path in order and stops at the first failure. With fresh false, as in removal, paths
// with dot parts are accepted. Creating the format folders is part of the check, so a later
// refusal can leave them made.
Result<void> check_targets(const std::vector<std::filesystem::path>& paths,
                           const std::vector<installed_app::InstalledApp>& records,
                           const std::optional<installed_app::InstalledApp>& old, bool fresh, bool labelled) {
  for (const std::filesystem::path& path : paths) {
    if (path.empty() || !path.native().starts_with('/')) {
      return std::unexpected(Error::local("Choose an absolute installation folder in Settings."));
    }
    // The records keep every path as UTF-8 text; any other name cannot be kept.
    if (!unicode::is_utf8(path.native())) {
      return std::unexpected(Error::local("The name of the folder " + unicode::sanitise(path.parent_path().native()) +
                                          " cannot be stored: it is not valid UTF-8. Choose another installation "
                                          "folder in Settings."));
    }
    // "a/../b" could leave the chosen folder; only plain paths are installed to.
    if (fresh && path_text::has_dot_part(path.native())) {
      return std::unexpected(
          Error::local("Choose an installation folder without \".\" or \"..\" in its path in Settings."));
    }
    const auto parent = path.parent_path();
    const bool has_parent = !parent.empty() && parent != path;
    if (has_parent) {
      const auto folder = labelled ? parent.parent_path() : parent;
      // When labelled, the label folder itself is not made here; install_transaction lists it in
      // the journal first. A creation error names the first part of the folder path that is not a
      // folder.
      if (auto made = install::durable::create_dir_all(folder); !made) {
        return std::unexpected(io_failure(made.error(), fsops::first_non_folder(folder)));
      }
    }
    if (records.empty()) continue;
    // A label folder not made yet resolves as the plain folder it will be.
    const std::string mine =
        labelled && has_parent && !fsops::lookup(parent, true)
            ? canonical_path(parent) + "/" + unicode::to_lower(unicode::sanitise(path.filename().native()))
            : canonical_path(path);
    for (const installed_app::InstalledApp& record : records) {
      // The record being replaced or removed may share these paths without counting as an overlap.
      if (old && same_record(record, old->key, old->side, old->version)) continue;
      for (const auto& theirs : recorded_paths(record)) {
        const std::string other = canonical_path(theirs);
        // Containment in either direction is refused: a target inside another record's bundle, or
        // a recorded bundle inside the target, such as .../Bass.vst3 against
        // .../Bass.vst3/Contents.
        if (path_text::within(mine, other) || path_text::within(other, mine)) {
          return std::unexpected(Error::local("The chosen location overlaps " + record.name + " " + record.version +
                                              ". Choose a separate installation folder."));
        }
      }
    }
  }
  return {};
}

// Maps each bundle name to the parent folder of its target, pairing by index and stopping at the
// shorter list.
TargetFolders target_folders(const std::vector<std::string>& names, const std::vector<std::filesystem::path>& paths) {
  TargetFolders folders;
  for (std::size_t i = 0; i < names.size() && i < paths.size(); ++i) folders.emplace(names[i], paths[i].parent_path());
  return folders;
}

// Works through a journal already begun, so finish can either commit every change made here or
// hand them to recovery. Nothing is saved to the records until the bundles are placed.
Result<installed_app::InstalledApp> install_transaction(install::journal::Journal& journal,
                                                        const std::filesystem::path& data_dir,
                                                        const staging::StagedRelease& staged,
                                                        const std::vector<std::string>& names,
                                                        const InstallPlan& plan) {
  // Only labelled installs get folders of their own; plain ones go into format folders that
  // check_targets made.
  if (plan.keep_old) {
    // Listed in the journal before they exist, so a failed or killed install
    // takes away the label folders it made.
    for (const auto& [name, folder] : plan.folders) {
      OSTREL_TRY(journal.create_folder(folder));
    }
  }
  // An unknown name gets no folder, which the transaction refuses.
  const auto folder_of = [&](std::string_view name) {
    const auto found = plan.folders.find(name);
    return found == plan.folders.end() ? std::filesystem::path() : found->second;
  };
  // An install error returns here with no record saved, leaving the journal for finish.
  auto placed = OSTREL_TRY(install::transaction::install_durable(staged, names, folder_of, journal));

  installed_app::InstalledApp app;
  app.key = plan.entry.key;
  app.name = plan.entry.title;
  app.version = plan.release.version;
  app.channel = plan.release.channel;
  app.build = plan.release.build;
  app.side = plan.keep_old;
  app.placed = placed;
  // Example: an old record holding Bass.vst3 and Bass.clap, reinstalled with only VST3 turned on,
  // keeps Bass.clap listed with no backup beside the new Bass.vst3.
  if (plan.old) {
    // Bundles of a format this install left alone stay recorded.
    for (const auto& path : recorded_paths(*plan.old)) {
      const bool touched = std::ranges::any_of(placed, [&](const installed_app::Placed& p) {
        return p.installed == path || (p.backup && *p.backup == path);
      });
      if (!touched) app.placed.push_back(installed_app::Placed{path, std::nullopt});
    }
    // previousVersion is set only when at least one placed bundle has a backup.
    if (std::ranges::any_of(placed, [](const installed_app::Placed& p) { return p.backup.has_value(); })) {
      app.previousVersion = plan.old->version;
    }
  }

  std::vector<installed_app::InstalledApp> records;
  // The record that same_record matches for the new one is dropped, and the new record is appended
  // at the end.
  for (const installed_app::InstalledApp& record : plan.records) {
    if (!same_record(record, app.key, app.side, app.version)) records.push_back(record);
  }
  records.push_back(app);

  // The receipt first: it captures the registry as it was before the change.
  if (auto saved = receipts::save(data_dir, placed); !saved) {
    return std::unexpected(io_failure(saved.error(), data_dir / receipts::kFileName));
  }
  // If this save fails, the receipt has already been written. The journal is still uncommitted, so
  // finish then runs recovery.
  if (auto saved = registry::save(data_dir, records); !saved) {
    return std::unexpected(io_failure(saved.error(), data_dir / registry::kFileName));
  }
  return app;
}

// records is taken by value and edited here; the caller's list is not changed.
Result<void> uninstall_transaction(install::journal::Journal& journal, const std::filesystem::path& data_dir,
                                   const std::vector<std::filesystem::path>& paths,
                                   const installed_app::InstalledApp& stored,
                                   std::vector<installed_app::InstalledApp> records) {
  // Files go first, so a removal error returns before any record changes.
  if (auto removed = install::transaction::remove_durable(paths, journal); !removed) return removed;
  if (stored.side) {
    // The label folders go with the copy they held, once nothing else is in them.
    std::vector<std::filesystem::path> folders;
    // Each distinct parent is listed once, so a label folder holding two bundles is handed to the
    // journal only once.
    for (const auto& path : paths) {
      if (std::ranges::find(folders, path.parent_path()) == folders.end()) folders.push_back(path.parent_path());
    }
    for (const auto& folder : folders) journal.remove_when_empty(folder);
  }
  std::erase_if(records, [&](const installed_app::InstalledApp& r) {
    return same_record(r, stored.key, stored.side, stored.version);
  });
  // The registry first, so the receipt's copy of it is the one after the removal.
  if (auto saved = registry::save(data_dir, records); !saved) {
    return std::unexpected(io_failure(saved.error(), data_dir / registry::kFileName));
  }
  // The receipt is saved with an empty list of placed bundles.
  if (auto saved = receipts::save(data_dir, {}); !saved) {
    return std::unexpected(io_failure(saved.error(), data_dir / receipts::kFileName));
  }
  return {};
}

namespace {

// Consumes the journal. On success it commits with the plug-in folders: a failing commit turns the
// whole result into the commit's error, while trouble after the commit only fills warning. On
// failure, the pending change is recovered from disk.
template <class T>
Result<T> finish(Result<T> outcome, install::journal::Journal journal, const std::filesystem::path& data_dir,
                 const std::vector<std::filesystem::path>& plugin_folders, std::optional<std::string>& warning) {
  if (outcome) {
    const auto committed = OSTREL_TRY(std::move(journal).commit(plugin_folders));
    if (committed.trouble) warning = "The change was made, but a step after it failed: " + committed.trouble->message;
    return outcome;
  }
  auto recovered = install::recovery::recover_pending(data_dir);
  // Recovery has done the journal's work, or left it on disk for the next start.
  journal.mark_finished();
  if (recovered) return outcome;
  // Keeps the original failure first and appends the recovery error, as in "<install error>;
  // recovery needs attention: <recovery error>", with the kind relabelled Local.
  return std::unexpected(
      outcome.error()
          .relabel(ErrorKind::Local)
          .with_message(outcome.error().message + "; recovery needs attention: " + recovered.error().message));
}

}  // namespace

// Wrappers that fix finish's result type to an install record, or to nothing for removal.
Result<installed_app::InstalledApp> finish_install(Result<installed_app::InstalledApp> outcome,
                                                   install::journal::Journal journal,
                                                   const std::filesystem::path& data_dir,
                                                   const std::vector<std::filesystem::path>& plugin_folders,
                                                   std::optional<std::string>& warning) {
  return finish(std::move(outcome), std::move(journal), data_dir, plugin_folders, warning);
}

Result<void> finish_uninstall(Result<void> outcome, install::journal::Journal journal,
                              const std::filesystem::path& data_dir,
                              const std::vector<std::filesystem::path>& plugin_folders,
                              std::optional<std::string>& warning) {
  return finish(std::move(outcome), std::move(journal), data_dir, plugin_folders, warning);
}

namespace {

// Known to be held by no process but, with `self_allowed`, this one. A check
// that could not be made counts as held.
bool known_free(const std::filesystem::path& path, bool self_allowed, std::chrono::milliseconds check_limit) {
  const auto ids = in_use::holders(path, check_limit);
  // A lookup that fails counts as held; an empty list of holders counts as free.
  if (!ids) return false;
  const std::string self = std::to_string(::getpid());
  // Holders ["123"] with getpid 123 count as free only when self_allowed is set. ["123", "456"]
  // always count as held.
  return std::ranges::all_of(*ids, [&](const std::string& id) { return self_allowed && id == self; });
}

// Opens the partial download for reading and locks it. If either step fails, the sweep skips the
// file.
Result<fd::UniqueFd> lock_partial(const std::filesystem::path& path) {
  auto fd = OSTREL_TRY(fsops::open_read(path));
  OSTREL_TRY(fsops::lock_now(fd.get(), path));
  return fd;
}

}  // namespace

// Works on a best-effort basis: an unreadable folder, a vanished entry, an entry still locked or
// held, or a failed removal is skipped without an error.
void sweep_staging(const std::filesystem::path& staging_dir, std::chrono::milliseconds check_limit) {
  auto names = fsops::list_folder(staging_dir);
  if (!names) return;
  for (const std::string& name : *names) {
    const std::filesystem::path path = staging_dir / name;
    const auto before = fsops::identity(path);
    if (!before) continue;
    const bool stage = name.starts_with("stage-") && before->kind == fsops::Kind::Folder;
    // A plain file only: opening a FIFO to lock it would wait.
    const bool partial = name.starts_with("ostrel-dl-") && name.ends_with(".part") && before->regular;
    if (!stage && !partial) continue;
    // A living staged release or a download not yet linked into the cache,
    // of this copy or another, holds the lock.
    auto locked = stage ? staging::lock_stage_folder(path) : lock_partial(path);
    if (!locked) continue;
    // The lock stays held to the end of this iteration, across the in-use check and the removal.
    const fd::UniqueFd lock = std::move(*locked);
    // Copies of the program that take no lock are found open; with the lock
    // held, this copy holds nothing there but the lock itself.
    if (!known_free(path, true, check_limit)) continue;
    const auto now = fsops::identity(path);
    // Removes only the same device and inode that were locked and checked; an entry replaced
    // meanwhile, even under the same name, is skipped.
    if (!now || now->device != before->device || now->inode != before->inode) continue;
    (void)install::durable::remove(path);
  }
}

}  // namespace ostrel::controller::apps

namespace ostrel::controller {

Result<std::vector<installed_app::InstalledApp>> Controller::installed_checked() {
  // A change whose journal is left uncommitted is undone by the next
  // recovery: until then the records are the ones it started from, never
  // the ones it was writing.
  const auto pending = install::recovery::pending_on_disk(data_dir_);
  // When no journal is pending, or the pending one is already committed, the registry on disk is
  // current.
  const bool from_journal = pending && !pending->committed;
  // before[0] is the journal's copy of the registry text from before the change. An absent copy
  // gives an empty list, as if nothing had been installed.
  auto records = !from_journal        ? registry::load_checked(data_dir_)
                 : pending->before[0] ? registry::from_text(*pending->before[0])
                                      : std::vector<installed_app::InstalledApp>{};
  if (!records) {
    // What could not be read: the records' file, or the journal's copy of it.
    const Error named =
        naming(records.error(), data_dir_ / (from_journal ? install::journal::kFileName : registry::kFileName));
    return std::unexpected(
        named.relabel(ErrorKind::Local).with_message("Installation records could not be read: " + named.message));
  }
  return records;
}

// Returns a copy under the lock, so the caller keeps one consistent set even if replace_settings
// runs meanwhile.
settings::Settings Controller::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void Controller::replace_settings(settings::Settings settings) {
  std::lock_guard lock(settings_mutex_);
  settings_ = std::move(settings);
}

std::vector<daw::Evidence> Controller::daws() { return daw::scan(); }

// Scans for DAWs again on every call.
formats::FormatPlan Controller::format_plan() { return formats::plan(settings(), daws()); }

Result<installed_app::InstalledApp> Controller::install_release(const catalog::Entry& entry,
                                                                const manifest::Release& release, bool keep_old,
                                                                bool hosts_closed,
                                                                const downloads::stream::DownloadProgress& progress) {
  // This check and the next run before the lock or any download, so a refusal here leaves nothing
  // behind.
  if (!hosts_closed) return std::unexpected(Error::local("Close your DAW and plugin hosts before installing."));
  if (!catalog::can_download(release)) {
    return std::unexpected(Error::local("This version is no longer available to download."));
  }

  // Declared in this order, so that on every way out a journal left
  // uncommitted rolls back first, then the staged folder goes, then the lock.
  auto guard = OSTREL_TRY(install::lock::mutation_guard(data_dir_));
  // A change left by a killed job is finished or undone before the records are read, so the
  // records describe the disk.
  OSTREL_TRY(recover_pending());
  auto records = OSTREL_TRY(installed_checked());
  // For a side install, old is the side record of this exact version; otherwise it is the key's
  // plain record, whatever its version.
  const std::optional<installed_app::InstalledApp> old =
      apps::find_record(records, entry.key, keep_old, release.version);

  // The download runs while the mutation lock is held, so no other change can start meanwhile.
  auto staged = OSTREL_TRY(download(release, progress));

  // One copy of the settings for the whole install: a save meanwhile cannot
  // mix the formats of one with the folders of another.
  const settings::Settings chosen = settings();
  const formats::FormatPlan plan = formats::plan(chosen, daws());
  // Only bundles of enabled formats are installed. If none is left, the install fails before any
  // folder is made.
  const std::vector<std::string> names = apps::keep_enabled_formats(staging::installable(staged), plan);
  if (names.empty()) return std::unexpected(apps::no_matching_format());

  std::optional<std::string> label;
  // Only keep_old installs get a label, which puts every bundle one folder deeper, in a folder
  // named after the title and version.
  if (keep_old) label = OSTREL_TRY(apps::side_label(entry.title, release.version));
  const auto paths = apps::target_dirs(names, chosen, label);
  if (auto checked = apps::check_targets(paths, records, old, true, label.has_value()); !checked) {
    return std::unexpected(checked.error());
  }

  // The journal begins only after every check has passed. Failures before this point leave only
  // the download and any format folders already made.
  auto journal = OSTREL_TRY(install::journal::Journal::begin(data_dir_));
  const apps::InstallPlan install_plan{entry, release, keep_old, old, records, apps::target_folders(names, paths)};
  auto outcome = apps::install_transaction(journal, data_dir_, staged, names, install_plan);
  std::optional<std::string> warning;
  auto finished =
      apps::finish_install(std::move(outcome), std::move(journal), data_dir_, formats::plugin_folders(chosen), warning);
  // Trouble after a successful commit is kept for take_warnings, and the install still returns
  // success.
  if (warning) add_warning(std::move(*warning));
  return finished;
}

Result<void> Controller::uninstall_app(const installed_app::InstalledApp& record, bool hosts_closed) {
  if (!hosts_closed) return std::unexpected(Error::local("Close your DAW and plugin hosts before removing."));

  auto guard = OSTREL_TRY(install::lock::mutation_guard(data_dir_));
  OSTREL_TRY(recover_pending());
  auto records = OSTREL_TRY(installed_checked());

  // The record passed in only names what to remove; the copy used here is looked up again in the
  // records read above.
  const std::optional<installed_app::InstalledApp> stored =
      apps::find_record(records, record.key, record.side, record.version);
  if (!stored) return std::unexpected(Error::local("This software is no longer installed."));

  std::vector<std::filesystem::path> paths = apps::recorded_paths(*stored);
  // Sorted and deduplicated, because recorded_paths can list the same path more than once.
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // The record itself is skipped in the overlap test, and fresh is false, so the dot-part test
  // does not apply.
  if (auto checked = apps::check_targets(paths, records, stored, false); !checked) return checked;

  auto journal = OSTREL_TRY(install::journal::Journal::begin(data_dir_));
  auto outcome = apps::uninstall_transaction(journal, data_dir_, paths, *stored, records);
  std::optional<std::string> warning;
  auto finished = apps::finish_uninstall(std::move(outcome), std::move(journal), data_dir_,
                                         formats::plugin_folders(settings()), warning);
  if (warning) add_warning(std::move(*warning));
  return finished;
}

Result<void> Controller::recover_startup() {
  // The application's own update is recovered first, before the mutation lock is taken.
  if (auto recovered = ostrel::self_update::startup::recover_before_launch(data_dir_); !recovered) return recovered;
  auto guard = OSTREL_TRY(install::lock::mutation_guard(data_dir_));
  OSTREL_TRY(recover_pending());
  // Reading the records here makes an unreadable registry or journal copy fail at startup; the
  // records themselves are discarded.
  OSTREL_TRY(installed_checked());
  return {};
}

Result<void> Controller::recover_pending() {
  std::vector<Error> left;
  // Recovery gets the current plug-in folders. Each problem it reports in left becomes a warning,
  // and its own result is returned unchanged.
  auto recovered = install::recovery::recover_pending(data_dir_, &left, formats::plugin_folders(settings()));
  for (const Error& error : left) add_warning(error.message);
  return recovered;
}

void Controller::sweep_staging() { apps::sweep_staging(data_dir_ / "staging"); }

void Controller::add_warning(std::string text) {
  std::lock_guard lock(warnings_mutex_);
  warnings_.push_back(std::move(text));
}

// Takes the whole list under the same mutex add_warning uses, so a warning added concurrently
// lands either in this batch or the next.
std::vector<std::string> Controller::take_warnings() {
  std::lock_guard lock(warnings_mutex_);
  return std::exchange(warnings_, {});
}

}  // namespace ostrel::controller
