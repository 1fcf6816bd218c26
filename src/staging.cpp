#include "staging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "archive.hpp"
#include "archive/names.hpp"
#include "data_dir.hpp"
#include "environment.hpp"
#include "platform/clock.hpp"
#include "platform/copy.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"
#include "platform/unicode.hpp"
#include "quote.hpp"

namespace ostrel::staging {

StagedRelease::StagedRelease(StagedRelease&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      names_(std::exchange(other.names_, {})),
      plain_file_(other.plain_file_),
      lock_(std::move(other.lock_)) {}

StagedRelease& StagedRelease::operator=(StagedRelease&& other) noexcept {
  if (this != &other) {
    drop();
    folder_ = std::exchange(other.folder_, {});
    names_ = std::exchange(other.names_, {});
    plain_file_ = other.plain_file_;
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void StagedRelease::drop() noexcept {
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  folder_.clear();
  names_.clear();
  // Only once the folder is gone: a sweep must never find it unlocked while it is still in use.
  lock_.reset();
}

namespace {

// The unpacking's own kind stays inside it; callers of staging see Local.
Error relabelled(const Error& error) { return error.relabel(ErrorKind::Local); }

void remove_quietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

struct StageFolder {
  std::filesystem::path path;
  fd::UniqueFd lock;
};

// "{base}", or "{base}-{n}" from 2 on while that is taken; the folder is
// created by this call alone and comes locked.
// A failure names the folder it is about.
Result<StageFolder> make_stage_folder(const std::filesystem::path& staging_dir, const std::string& base) {
  if (auto made = fsops::make_dirs(staging_dir, data_dir::kFolderMode, data_dir::private_levels(staging_dir)); !made) {
    return std::unexpected(naming(made.error(), fsops::first_non_folder(staging_dir)));
  }
  std::filesystem::path folder = staging_dir / base;
  for (int counter = 2;; ++counter) {
    if (::mkdir(folder.c_str(), 0777) == 0) {
      auto lock = lock_stage_folder(folder);
      if (lock && fsops::still_named(lock->get(), folder)) return StageFolder{folder, std::move(*lock)};
      // A sweep (another copy's or this one's) took the fresh folder for a
      // leftover in the instant before the lock: it holds it or has deleted
      // it already, so it is left to that sweep and the next name taken.
      const int err = lock ? 0 : lock.error().os_error;
      if (!lock && err != EWOULDBLOCK && err != ENOENT) {
        (void)::rmdir(folder.c_str());
        return std::unexpected(naming(lock.error(), folder));
      }
    } else if (errno != EEXIST) {
      return std::unexpected(naming(Error::os(errno, "mkdir"), folder));
    }
    folder = staging_dir / (base + "-" + std::to_string(counter));
  }
}

// Zip, gzip or tar by the first bytes. Only a file that was read decides:
// one that could not be read fails the staging, or a download that failed
// to read would be installed as a plain file.
Result<bool> looks_like_archive(const std::filesystem::path& file) {
  auto head = OSTREL_TRY(fsops::read_head(file, 512));
  const std::string_view bytes = head;
  if (bytes.starts_with("PK") || bytes.starts_with("\x1F\x8B")) return true;
  return bytes.size() >= 262 && bytes.substr(257, 5) == "ustar";
}

}  // namespace

Result<fd::UniqueFd> lock_stage_folder(const std::filesystem::path& folder) {
  auto fd = OSTREL_TRY(fsops::open_folder(folder));
  OSTREL_TRY(fsops::lock_now(fd.get(), folder));
  return fd;
}

BundleKind bundle_kind(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  if (lower.ends_with(".clap")) return BundleKind::Clap;
  if (lower.ends_with(".vst3")) return BundleKind::Vst3;
  return BundleKind::Other;
}

std::filesystem::path default_plugin_dir(std::string_view bundle_name) {
  std::filesystem::path base;
  if (const auto& manager_home = environment::current().manager_home) {
    base = *manager_home;  // even when empty: the folders are then relative
  } else if (auto home = environment::home_folder()) {
    base = *home;
  } else {
    base = ".";
  }
  switch (bundle_kind(bundle_name)) {
    case BundleKind::Clap:
      return base / "Library/Audio/Plug-Ins" / "CLAP";
    case BundleKind::Vst3:
      return base / "Library/Audio/Plug-Ins" / "VST3";
    case BundleKind::Other:
      break;
  }
  return base / "Ostrel Manager";
}

Result<StagedRelease> stage_download(const std::filesystem::path& downloaded, const std::filesystem::path& staging_dir,
                                     std::string_view release_file_name, const archive::ArchiveLimits& limits) {
  if (auto checked = archive::names::check_name(release_file_name, limits); !checked) {
    return std::unexpected(relabelled(checked.error()));
  }
  const auto archive = looks_like_archive(downloaded);
  if (!archive) {
    return std::unexpected(archive.error().with_message(
        "Cannot read the download " + quote::literal(downloaded.string()) + ": " + archive.error().message));
  }
  const std::string stem = unicode::sanitise(downloaded.filename().stem().native());
  // Made here and only here, exclusively: a folder some other staging made in
  // the same millisecond is never ours to fill or to delete.
  auto folder = OSTREL_TRY(make_stage_folder(staging_dir, "stage-" + stem + "-" + std::to_string(clock::unix_ms())));

  const std::filesystem::path& path = folder.path;

  if (*archive) {
    auto names = archive::extract_archive(downloaded, path, limits);
    if (!names) {
      remove_quietly(path);
      return std::unexpected(relabelled(names.error()));
    }
    return StagedRelease(path, std::move(*names), false, std::move(folder.lock));
  }

  if (auto copied = copy::copy_flushed(downloaded, path / release_file_name, copy::CopyRules{}); !copied) {
    remove_quietly(path);
    return std::unexpected(std::move(copied).error().error);
  }
  return StagedRelease(path, {std::string(release_file_name)}, true, std::move(folder.lock));
}

std::vector<std::string> installable(const StagedRelease& staged) {
  std::vector<std::string> bundles;
  for (const auto& name : staged.names()) {
    if (bundle_kind(name) != BundleKind::Other) bundles.push_back(name);
  }
  if (bundles.empty() && staged.plain_file()) return staged.names();
  return bundles;
}

}  // namespace ostrel::staging
