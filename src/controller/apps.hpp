#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.hpp"
#include "error.hpp"
#include "formats.hpp"
#include "in_use.hpp"
#include "install/journal.hpp"
#include "manifest.hpp"
#include "registry.hpp"
#include "settings.hpp"
#include "staging.hpp"

// The steps of installing and removing a product that the Controller orders.
namespace ostrel::controller::apps {

// One record stands for one copy: same key and side-by-side flag, and for a
// side-by-side copy the same version too.
bool same_record(const installed_app::InstalledApp& record, std::string_view key, bool side, std::string_view version);

// The first record in registry order that is that copy.
std::optional<installed_app::InstalledApp> find_record(const std::vector<installed_app::InstalledApp>& records,
                                                       std::string_view key, bool side, std::string_view version);

// Drops CLAP and VST3 bundles of a format the plan leaves off; keeps everything else.
std::vector<std::string> keep_enabled_formats(const std::vector<std::string>& names, const formats::FormatPlan& plan);
Error no_matching_format();

// Letters and digits of any script, space, ".", "-" and "_" stay; everything else becomes "_".
std::string sanitize_name(std::string_view text);

// The folder a side-by-side copy goes in, inside each format folder: "{title}
// {version}", trimmed. Refused when it would name no folder of its own.
Result<std::string> side_label(std::string_view title, std::string_view version);

// Where a bundle of this name goes: its format folder, then the label.
std::filesystem::path install_target_dir(const settings::Settings& settings, const std::optional<std::string>& label,
                                         std::string_view bundle_name);

// The destination path of each name, in order.
std::vector<std::filesystem::path> target_dirs(const std::vector<std::string>& names,
                                               const settings::Settings& settings,
                                               const std::optional<std::string>& label);

// For the overlap check only: resolved as far as the file system allows, lower-cased.
std::string canonical_path(const std::filesystem::path& path);

// Each installed path, then its backup when there is one.
std::vector<std::filesystem::path> recorded_paths(const installed_app::InstalledApp& record);

// Refuses relative paths, paths with "." or ".." among their components
// (`fresh` destinations only), and paths that overlap the files of any record
// other than `old`; creates the parent folders on the way. With `labelled`
// each parent is a side-by-side label folder, which the install makes under
// its journal: only the folders above it are made here.
Result<void> check_targets(const std::vector<std::filesystem::path>& paths,
                           const std::vector<installed_app::InstalledApp>& records,
                           const std::optional<installed_app::InstalledApp>& old, bool fresh, bool labelled = false);

// The folder each bundle goes in, resolved once from one copy of the settings.
using TargetFolders = std::map<std::string, std::filesystem::path, std::less<>>;
TargetFolders target_folders(const std::vector<std::string>& names, const std::vector<std::filesystem::path>& paths);

struct InstallPlan {
  const catalog::Entry& entry;
  const manifest::Release& release;
  bool keep_old = false;
  const std::optional<installed_app::InstalledApp>& old;
  std::vector<installed_app::InstalledApp> records;
  TargetFolders folders;
};

// Makes the side-by-side label folders under the journal, moves the bundles
// into place, then writes the receipt and the registry. Leaves a failure for
// the journal's owner to roll back.
Result<installed_app::InstalledApp> install_transaction(install::journal::Journal& journal,
                                                        const std::filesystem::path& data_dir,
                                                        const staging::StagedRelease& staged,
                                                        const std::vector<std::string>& names, const InstallPlan& plan);

// Moves the paths aside to be deleted, then writes the registry and the receipt.
Result<void> uninstall_transaction(install::journal::Journal& journal, const std::filesystem::path& data_dir,
                                   const std::vector<std::filesystem::path>& paths,
                                   const installed_app::InstalledApp& stored,
                                   std::vector<installed_app::InstalledApp> records);

// Commits a success; rolls a failure back through recovery, so the journal is
// spent either way. A change that stands in spite of a failure on its way (a
// flush, the clean-up) is a success, and that failure becomes `warning`. The
// label folders it emptied go only from `plugin_folders`.
Result<installed_app::InstalledApp> finish_install(Result<installed_app::InstalledApp> outcome,
                                                   install::journal::Journal journal,
                                                   const std::filesystem::path& data_dir,
                                                   const std::vector<std::filesystem::path>& plugin_folders,
                                                   std::optional<std::string>& warning);
Result<void> finish_uninstall(Result<void> outcome, install::journal::Journal journal,
                              const std::filesystem::path& data_dir,
                              const std::vector<std::filesystem::path>& plugin_folders,
                              std::optional<std::string>& warning);

// Leftovers of a killed job in the staging folder: "stage-" folders and
// "ostrel-dl-" partial files. Removed only when known to be free: a stage
// folder whose lock another staged release holds, and anything a process
// holds open or whose in-use check failed or ran out of time, stays. Slow
// (lsof for each), so never on the window's thread.
void sweep_staging(const std::filesystem::path& staging_dir,
                   std::chrono::milliseconds check_limit = in_use::kTimeLimit);

}  // namespace ostrel::controller::apps
