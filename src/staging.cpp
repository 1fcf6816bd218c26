#include "staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "archive/archive.hpp"
#include "archive/names.hpp"
#include "environment.hpp"
#include "platform/clock.hpp"
#include "platform/copy.hpp"
#include "platform/fd.hpp"
#include "platform/unicode.hpp"

namespace ostrel {

StagedRelease::StagedRelease(StagedRelease&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      names_(std::exchange(other.names_, {})),
      plain_file_(other.plain_file_) {}

StagedRelease& StagedRelease::operator=(StagedRelease&& other) noexcept {
  if (this != &other) {
    drop();
    folder_ = std::exchange(other.folder_, {});
    names_ = std::exchange(other.names_, {});
    plain_file_ = other.plain_file_;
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
}

namespace staging {
namespace {

// The unpacking's own kind stays inside it; callers of staging see Local.
Error relabelled(const Error& error) { return error.relabel(ErrorKind::Local); }

void remove_quietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// "{base}", or "{base}-{n}" from 2 on while that is taken; the folder is
// created by this call alone.
Result<std::filesystem::path> make_stage_folder(const std::filesystem::path& staging_dir, const std::string& base) {
  std::error_code ec;
  std::filesystem::create_directories(staging_dir, ec);
  if (ec) return os_failure(ec.value());
  std::filesystem::path folder = staging_dir / base;
  for (int counter = 2;; ++counter) {
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST) return os_failure(errno, "mkdir");
    folder = staging_dir / (base + "-" + std::to_string(counter));
  }
}

// Zip, gzip or tar by the first bytes; anything unreadable counts as a plain file.
bool looks_like_archive(const std::filesystem::path& file) {
  UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return false;
  unsigned char head[512];
  std::size_t have = 0;
  while (have < sizeof head) {
    const ssize_t got = ::read(fd.get(), head + have, sizeof head - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have >= 2 && head[0] == 'P' && head[1] == 'K') return true;
  if (have >= 2 && head[0] == 0x1F && head[1] == 0x8B) return true;
  return have >= 262 && std::string_view(reinterpret_cast<const char*>(head) + 257, 5) == "ustar";
}

}  // namespace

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
  const std::string stem = unicode::sanitise(downloaded.filename().stem().native());
  // Made here and only here, exclusively: a folder some other staging made in
  // the same millisecond is never ours to fill or to delete.
  auto folder = make_stage_folder(staging_dir, "stage-" + stem + "-" + std::to_string(clock::unix_ms()));
  if (!folder) return std::unexpected(folder.error());

  if (looks_like_archive(downloaded)) {
    auto names = archive::extract_archive(downloaded, *folder, limits);
    if (!names) {
      remove_quietly(*folder);
      return std::unexpected(relabelled(names.error()));
    }
    return StagedRelease(*folder, std::move(*names), false);
  }

  if (auto copied = copy::copy_flushed(downloaded, *folder / release_file_name, copy::CopyRules{}); !copied) {
    remove_quietly(*folder);
    return std::unexpected(std::move(copied).error().error);
  }
  return StagedRelease(*folder, {std::string(release_file_name)}, true);
}

std::vector<std::string> installable(const StagedRelease& staged) {
  std::vector<std::string> bundles;
  for (const auto& name : staged.names()) {
    if (bundle_kind(name) != BundleKind::Other) bundles.push_back(name);
  }
  if (bundles.empty() && staged.plain_file()) return staged.names();
  return bundles;
}

}  // namespace staging
}  // namespace ostrel
