/*
 * Finds, in the enabled CLAP and VST3 plug-in folders, bundles whose content equals a trusted
 * bundle. scan runs scan_folder once per enabled format, all writing into one shared ScanReport.
 * scan_folder lists the folder through a descriptor opened non-blocking and hands each entry to
 * examine. examine filters by extension and trusted file name, refuses links, walks the bundle
 * once, and compares that inventory with every trusted bundle of the same name. Each examined
 * entry ends up as a candidate, a skipped name or at least one issue. scan sorts candidates and
 * skipped names last.
 */
#include "discovery/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/version.hpp"
#include "discovery/fingerprint.hpp"
#include "platform/fd.hpp"
#include "platform/unicode.hpp"
#include "staging.hpp"

namespace ostrel::discovery::scan {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Only ASCII A to Z in the name is lowered, so `suffix` must already be lower case; for example
// "Synth.CLAP" matches ".clap".
bool ends_with_ascii_nocase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char s, char n) {
                      const char lower = (n >= 'A' && n <= 'Z') ? static_cast<char>(n - 'A' + 'a') : n;
                      return s == lower;
                    });
}

std::optional<model::PluginFormat> format_of(std::string_view name) {
  if (ends_with_ascii_nocase(name, ".clap")) return model::PluginFormat::Clap;
  if (ends_with_ascii_nocase(name, ".vst3")) return model::PluginFormat::Vst3;
  return std::nullopt;
}

void examine(const std::filesystem::path& folder, const std::string& name, model::PluginFormat format,
             const std::vector<model::TrustedBundle>& trusted, const model::DiscoveryOptions& options,
             model::ScanReport& report) {
  // A name with the other format's extension, or with neither, is skipped; for example "X.vst3"
  // met in the CLAP folder.
  if (format_of(name) != format) {
    report.skipped.push_back(name);
    return;
  }
  const bool named =
      std::any_of(trusted.begin(), trusted.end(), [&](const model::TrustedBundle& t) { return t.file_name == name; });
  if (!named) {
    report.skipped.push_back(name);
    return;
  }

  const std::filesystem::path found = folder / name;
  struct stat st {};
  // lstat rather than stat, so a link at the name is seen as itself and reported instead of
  // followed.
  if (::lstat(found.c_str(), &st) != 0) {
    report.issues.push_back({found, os_error_text(errno)});
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    report.issues.push_back({found, "bundle symlink skipped"});
    return;
  }

  // One walk serves every trusted bundle of this name; its outcome is the same for each.
  const auto inventory = fingerprint::inventory(found, options.bundle, "bundle symlink skipped");
  // Matches are counted rather than taking the first. Two trusted bundles of this name with
  // identical inventories are ambiguous and end as an issue.
  const model::TrustedBundle* match = nullptr;
  int matches = 0;
  for (const auto& t : trusted) {
    if (t.file_name != name) continue;
    // A failed walk adds its error once for every trusted bundle of this name. With no match it
    // also falls through to the mismatch issue below.
    if (!inventory) {
      report.issues.push_back({found, inventory.error()});
      continue;
    }
    if (*inventory == t.inventory) {
      match = &t;
      ++matches;
    }
  }
  if (matches == 1) {
    report.candidates.push_back(
        {found, name, match->key, match->title, match->version, match->build, match->channel, format});
  } else {
    report.issues.push_back({found, "bundle name matches but content does not match a unique trusted inventory"});
  }
}

}  // namespace

void scan_folder(const std::filesystem::path& folder, model::PluginFormat format,
                 const std::vector<model::TrustedBundle>& trusted, const model::DiscoveryOptions& options,
                 model::ScanReport& report) {
  std::unique_ptr<DIR, DirCloser> dir;
  {
    // O_NONBLOCK keeps a FIFO at the folder path from hanging the open. O_DIRECTORY refuses
    // anything that is not a folder.
    fd::UniqueFd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    if (fd) {
      dir.reset(::fdopendir(fd.get()));
      // fdopendir now owns the descriptor; releasing it keeps UniqueFd from closing it a second
      // time. If fdopendir failed, UniqueFd still closes it.
      if (dir) fd.release();
    }
    if (!dir) {
      // errno here is from whichever of open or fdopendir failed.
      report.issues.push_back({folder, "cannot list directory: " + os_error_text(errno)});
      return;
    }
  }

  const std::uint32_t limit = std::max<std::uint32_t>(options.folder_entry_limit, 1);
  std::uint32_t examined = 0;
  for (;;) {
    // readdir returns null both at the end and on an error. Clearing errno first is what tells the
    // two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    const int err = errno;
    if (!entry && err == 0) return;
    if (entry && (std::string_view(entry->d_name) == "." || std::string_view(entry->d_name) == "..")) continue;
    // The check comes before counting, so with a limit of 512 the 513th real entry ends the scan
    // with an issue. "." and ".." never count.
    if (examined >= limit) {
      report.issues.push_back({folder, "directory entry limit reached"});
      return;
    }
    // A failed read counts too, so a folder that keeps failing still ends.
    ++examined;
    if (!entry) {
      report.issues.push_back({folder, os_error_text(err)});
      continue;
    }
    // The sanitised name is what gets compared with trusted file names and stored in the report.
    examine(folder, unicode::sanitise(entry->d_name), format, trusted, options, report);
  }
}

model::ScanReport scan(const model::DiscoveryOptions& options, const std::vector<model::TrustedBundle>& trusted) {
  model::ScanReport report;
  if (options.clap) {
    // An unset folder falls back to staging::default_plugin_dir for that format.
    scan_folder(options.clap_dir.value_or(staging::default_plugin_dir("Ostrel Tamsel.clap")), model::PluginFormat::Clap,
                trusted, options, report);
  }
  if (options.vst3) {
    scan_folder(options.vst3_dir.value_or(staging::default_plugin_dir("Ostrel Tamsel.vst3")), model::PluginFormat::Vst3,
                trusted, options, report);
  }
  // Our own stable sort: libstdc++ 12's temporary buffer does not build under the fuzzer's clang.
  catalog::version::stable_order(report.candidates, [](const model::Candidate& a, const model::Candidate& b) {
    // Being stable, the sort keeps CLAP candidates ahead of VST3 ones that share an entry name.
    return a.entry_name < b.entry_name;
  });
  // Byte order; duplicate names are kept.
  std::sort(report.skipped.begin(), report.skipped.end());
  return report;
}

}  // namespace ostrel::discovery::scan
