#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/fd.hpp"

namespace ostrel::archive {
struct ArchiveLimits;
}

namespace ostrel::staging {

// One staged download. Owns its stage folder: dropping it deletes the folder
// with everything in it, errors ignored. While it lives it holds the folder's
// lock (`lock`), which tells the start-up sweep of any running copy that the
// folder is not a leftover.
class StagedRelease {
 public:
  StagedRelease(std::filesystem::path folder, std::vector<std::string> names, bool plain_file, fd::UniqueFd lock = {})
      : folder_(std::move(folder)), names_(std::move(names)), plain_file_(plain_file), lock_(std::move(lock)) {}
  StagedRelease(StagedRelease&& other) noexcept;
  StagedRelease& operator=(StagedRelease&& other) noexcept;
  StagedRelease(const StagedRelease&) = delete;
  StagedRelease& operator=(const StagedRelease&) = delete;
  ~StagedRelease() { drop(); }

  const std::filesystem::path& folder() const { return folder_; }
  // The top-level names inside the folder, sorted.
  const std::vector<std::string>& names() const { return names_; }
  // The download was not an archive and was copied as it is.
  bool plain_file() const { return plain_file_; }

 private:
  void drop() noexcept;

  std::filesystem::path folder_;
  std::vector<std::string> names_;
  bool plain_file_ = false;
  fd::UniqueFd lock_;
};
enum class BundleKind : std::uint8_t { Clap, Vst3, Other };

// By the name's ending after Unicode lower-casing: ".clap", ".vst3" or anything else.
BundleKind bundle_kind(std::string_view name);

// Where a bundle of this name goes by default: the CLAP or VST3 plug-in
// folder, or "Ostrel Manager", under OSTREL_MANAGER_HOME (even when empty) or
// else the home folder.
std::filesystem::path default_plugin_dir(std::string_view bundle_name);

// Takes a stage folder's lock without waiting: an open descriptor of the
// folder with an exclusive `flock`, close-on-exec, held until it is closed.
// Fails with EWOULDBLOCK while a living staged release (of this or another
// process) holds it.
Result<fd::UniqueFd> lock_stage_folder(const std::filesystem::path& folder);

// Unpacks an archive, or copies a plain file under `release_file_name`, into
// a fresh "stage-{stem}-{ms}" folder of `staging_dir` ("-{n}" added from 2 on
// while the name is taken). A failure leaves no folder behind and never
// touches a folder this call did not create.
Result<StagedRelease> stage_download(const std::filesystem::path& downloaded, const std::filesystem::path& staging_dir,
                                     std::string_view release_file_name, const archive::ArchiveLimits& limits);

// The staged names to install: the CLAP and VST3 bundles, or the plain file
// itself when it is neither.
std::vector<std::string> installable(const StagedRelease& staged);

}  // namespace ostrel::staging
