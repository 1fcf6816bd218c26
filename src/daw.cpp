/*
 * Finds known audio workstations in the application folders and judges whether each loads CLAP
 * plug-ins. walk_root walks each root breadth first under a depth limit and an entry budget. It
 * turns every entry into name and version candidates: desktop entries through their Name and Exec
 * lines, bundles through Info.plist and their own name, and anything else through its name.
 * scan_in then calls match_row until it returns none, which gives one Evidence per table row that
 * matched some candidate, in table order.
 */
#include "daw.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>
#include <utility>

#include "data_dir.hpp"
#include "daw/metadata.hpp"
#include "environment.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"
#include "platform/plist.hpp"
#include "platform/unicode.hpp"

namespace ostrel::daw {

namespace fs = std::filesystem;

// Row order is the order of scan results. Each key is matched as a substring of normalized names,
// so any name containing a key counts for that row, and one name can count for several rows.
const std::array<KnownDaw, 29> kKnownDaws = {{
    {"Ostrelaudio", "ostrelaudio", MinimumVersion{0, 0}},
    {"Bitwig Studio", "bitwig", MinimumVersion{4, 3}},
    {"REAPER", "reaper", MinimumVersion{6, 71}},
    {"FL Studio", "flstudio", MinimumVersion{24, 1}},
    {"Studio One", "studioone", std::nullopt},
    {"Carla", "carla", MinimumVersion{0, 0}},
    {"Qtractor", "qtractor", MinimumVersion{0, 0}},
    {"Zrythm", "zrythm", MinimumVersion{0, 0}},
    {"n-Track Studio", "ntrack", MinimumVersion{0, 0}},
    {"MuLab", "mulab", MinimumVersion{0, 0}},
    {"MultitrackStudio", "multitrackstudio", MinimumVersion{0, 0}},
    {"Bass Studio", "bassstudio", MinimumVersion{0, 0}},
    {"Anklang", "anklang", MinimumVersion{0, 0}},
    {"UltraDAW", "ultradaw", MinimumVersion{0, 0}},
    {"Blockhead", "blockhead", MinimumVersion{0, 0}},
    {"Ardour", "ardour", std::nullopt},
    {"Ableton Live", "ableton", std::nullopt},
    {"Logic Pro", "logicpro", std::nullopt},
    {"Cubase", "cubase", std::nullopt},
    {"Nuendo", "nuendo", std::nullopt},
    {"Pro Tools", "protools", std::nullopt},
    {"Cakewalk", "cakewalk", std::nullopt},
    {"Reason", "reason", std::nullopt},
    {"GarageBand", "garageband", std::nullopt},
    {"Waveform", "waveform", std::nullopt},
    {"Mixcraft", "mixcraft", std::nullopt},
    {"Digital Performer", "digitalperformer", std::nullopt},
    {"LMMS", "lmms", std::nullopt},
    {"Samplitude", "samplitude", std::nullopt},
}};

namespace {

std::optional<parse::Version> version_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse::version(*text);
}

// The entry's own type, a symbolic link not followed.
bool is_folder_itself(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && fs::is_directory(status);
}

// The version comes from Contents/Info.plist for a folder, or from the entry itself otherwise.
// Both candidates, the bundle name and the entry's stem, share that version.
std::vector<FoundApp> bundle_candidates(const fs::path& entry, const std::string& name) {
  std::error_code ec;
  const bool folder = fs::is_directory(entry, ec) && !ec;
  const fs::path info = entry / "Contents" / "Info.plist";

  std::optional<parse::Version> version;
  if (auto bytes = fsops::read_regular(folder ? info : entry, kPlistCap)) {
    auto dictionary = plist::read_dictionary(*bytes);
    if (dictionary) {
      for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
        if ((version = version_of(dictionary->string(key)))) break;
      }
    }
    // A list beyond the reader's bounds counts as unreadable, like one too large.
    const bool refused = !dictionary && dictionary.error() == plist::Unread::TooComplex;
    if (!version && !refused) {
      // What the reader could not read may still name its version as text.
      const std::string text = unicode::sanitise(*bytes);
      auto value = metadata::plist_string(text, "CFBundleShortVersionString");
      if (!value) value = metadata::plist_string(text, "CFBundleVersion");
      version = version_of(value);
    }
  }

  std::vector<FoundApp> candidates;
  // CFBundleName is found by text search, so it is only read when Info.plist holds it in XML text
  // form.
  if (auto text = read_capped_text(info, kPlistCap)) {
    if (auto bundle_name = metadata::plist_string(*text, "CFBundleName"); bundle_name && !bundle_name->empty()) {
      candidates.push_back({*bundle_name, version});
    }
  }
  std::string_view stem = name;
  while (stem.ends_with(".app")) stem.remove_suffix(4);
  if (!stem.empty()) candidates.push_back({std::string(stem), version});
  return candidates;
}

std::vector<FoundApp> desktop_entry_candidates(const fs::path& entry) {
  auto text = read_capped_text(entry, kDesktopEntryCap);
  if (!text) return {};
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  // At most kDesktopEntryLines lines are kept, and a last line without a newline is kept too.
  while (lines.size() < kDesktopEntryLines) {
    const auto lf = rest.find('\n');
    lines.push_back(unicode::trim(rest.substr(0, lf)));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }

  // The first pass takes the program path from the first Exec line of the [Desktop Entry] group.
  // The second pass keeps the last Name and Exec values found there, so a later line overrides an
  // earlier one.
  std::optional<std::string> program_path;
  bool open = false;
  for (auto line : lines) {
    if (line.starts_with("[")) {
      // Any other group header closes the entry group, so lines of other groups are ignored until
      // [Desktop Entry] appears again.
      open = line == "[Desktop Entry]";
    } else if (open && line.starts_with("Exec=")) {
      program_path = exec_program(line.substr(5));
      break;
    }
  }

  std::string name, program_name;
  open = false;
  for (auto line : lines) {
    if (line.starts_with("[")) {
      open = line == "[Desktop Entry]";
      continue;
    }
    if (!open || line.starts_with("#") || line.size() < 5) continue;
    if (line.starts_with("Name=")) {
      name = std::string(unicode::trim(line.substr(5)));
    } else if (line.starts_with("Exec=")) {
      program_name = fs::path(exec_program(line.substr(5))).filename().string();
    }
  }

  std::vector<FoundApp> candidates;
  for (const std::string& text_of_candidate : {name, program_name}) {
    if (text_of_candidate.empty()) continue;
    auto version = parse::version(text_of_candidate);
    // A name without a version falls back to the folder holding the program. Exec "/opt/REAPER
    // 7.1/reaper" gives candidate "reaper" and parent "REAPER 7.1", whose key "reaper71" contains
    // the row key "reaper", so the version is 7.1.
    if (!version && program_path && !program_path->empty()) {
      version = folder_version(*program_path, text_of_candidate);
    }
    candidates.push_back({text_of_candidate, version});
  }
  return candidates;
}

std::vector<fs::path> application_roots() {
  const auto home = environment::home_folder();
  // Without a home folder, the second root is the relative path "Applications", resolved against
  // the working directory.
  return {"/Applications", home ? fs::path(*home) / "Applications" : fs::path("Applications")};
}

// The entry budget covers the whole root at every depth. Once it is spent, or a folder beyond
// kMaxDepth comes up, the walk of this root ends; an unreadable folder is skipped and the walk
// goes on.
void walk_root(const fs::path& root, std::vector<FoundApp>& found) {
  std::deque<std::pair<fs::path, int>> queue{{root, 0}};
  std::size_t counted = 0;
  while (!queue.empty()) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    if (depth > kMaxDepth || counted >= kMaxEntriesPerRoot) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (counted >= kMaxEntriesPerRoot) return;
      const fs::path entry = it->path();
      const std::string name = unicode::sanitise(entry.filename().string());
      std::vector<FoundApp> candidates;
      if (name.ends_with(".desktop"))
        candidates = desktop_entry_candidates(entry);
      else if (name.ends_with(".app"))
        candidates = bundle_candidates(entry, name);
      else
        candidates.push_back({name, parse::version(name)});

      const bool folder_itself = is_folder_itself(entry);
      // Only entries that are not folders themselves and sit inside a subfolder of the root take
      // the parent folder's version, for example a file in "Bitwig Studio 5.1" whose candidate
      // names Bitwig.
      if (depth >= 1 && !folder_itself) {
        for (auto& candidate : candidates) {
          if (!candidate.version) candidate.version = folder_version(entry, candidate.name);
        }
      }
      for (auto& candidate : candidates) found.push_back(std::move(candidate));
      // Bundles are never entered.
      if (depth < kMaxDepth && folder_itself && entry.extension() != ".app") queue.emplace_back(entry, depth + 1);
      // Every entry counts against the budget, even one that gave no candidates.
      ++counted;
    }
  }
}

}  // namespace

// After unicode::to_lower, spaces, hyphens, dots and underscores are dropped, so names differing
// only in those separators give the same key.
std::string normalize_name(std::string_view text) {
  std::string lower = unicode::to_lower(text);
  std::erase_if(lower, [](char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; });
  return lower;
}

// The parent folder's key and the name's key must both contain the same table key; the version is
// then parsed from the folder's raw name. A path with no parent folder name gives none.
std::optional<parse::Version> folder_version(const fs::path& path, std::string_view name) {
  const std::string folder = path.parent_path().filename().string();
  if (folder.empty()) return std::nullopt;
  const std::string folder_key = normalize_name(folder);
  const std::string name_key = normalize_name(name);
  for (const auto& row : kKnownDaws) {
    if (folder_key.find(row.key) != std::string::npos && name_key.find(row.key) != std::string::npos) {
      return parse::version(folder);
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_capped_text(const fs::path& path, std::uint64_t cap) {
  auto bytes = fsops::read_regular(path, cap);
  if (!bytes) return std::nullopt;
  return unicode::sanitise(*bytes);
}

// Takes the first word of the command, dropping double quotes and keeping white space inside them:
// "\"/opt/My App/run\" %U" gives /opt/My App/run.
std::string exec_program(std::string_view command) {
  const std::string text = unicode::sanitise(command);
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = unicode::next_scalar(text, i);
    if (c == U'"') {
      // A quote as the last character ends the scan and is not kept.
      if (i == text.size()) break;
      quoted = !quoted;
      continue;
    }
    if (!quoted && unicode::is_white_space(c)) break;
    out.append(text, start, i - start);
  }
  // A leading field code such as "%f" names no program.
  if (out.starts_with("%")) return {};
  return out;
}

std::optional<Evidence> match_row(std::size_t& next_row, std::span<const FoundApp> apps) {
  std::vector<std::string> names;
  names.reserve(apps.size());
  for (const auto& app : apps) names.push_back(normalize_name(app.name));
  while (next_row < kKnownDaws.size()) {
    const KnownDaw& row = kKnownDaws[next_row++];
    bool matched = false;
    // Capability starts true only for rows with a minimum. Any matching app below it, or with no
    // version, clears it: installs of 5.0 and 4.1 against Bitwig's 4.3 give false. Rows of 0.0
    // skip the check, and only major and minor are compared.
    bool capable = row.minimum.has_value();
    for (std::size_t i = 0; i < apps.size(); ++i) {
      if (names[i].find(row.key) == std::string::npos) continue;
      matched = true;
      if (!row.minimum || (row.minimum->major == 0 && row.minimum->minor == 0)) continue;
      const auto& v = apps[i].version;
      if (!v || std::pair(v->major, v->minor) < std::pair(row.minimum->major, row.minimum->minor)) capable = false;
    }
    if (matched) return Evidence{row.name, capable};
  }
  return std::nullopt;
}

std::vector<FoundApp> find_apps_in(const std::vector<fs::path>& roots) {
  std::vector<FoundApp> found;
  for (const auto& root : roots) walk_root(root, found);
  return found;
}

std::vector<FoundApp> find_apps() { return find_apps_in(application_roots()); }

std::vector<Evidence> scan_in(const std::vector<fs::path>& roots) {
  const auto apps = find_apps_in(roots);
  std::vector<Evidence> evidence;
  std::size_t next_row = 0;
  while (auto e = match_row(next_row, apps)) evidence.push_back(*e);
  return evidence;
}

std::vector<Evidence> scan() { return scan_in(application_roots()); }

}  // namespace ostrel::daw
