/*
 * Turns the manifest's releases and the installed records into catalogue entries, one per product
 * key. build_entries_for keeps only the releases offered for the platform and architecture, and
 * groups them with the installed records by key in first-seen order. build_entry then reduces each
 * group to one release per version text, adds placeholders for installed versions no longer
 * listed, and picks a current release and a button state. Finally the entries are ordered stably
 * by lower-cased title.
 */
#include "catalog.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "catalog/version.hpp"
#include "platform/unicode.hpp"

namespace ostrel::catalog {
namespace {

using manifest::Release;
using version::version_cmp;

// ASCII lower case, spaces and "_" as "-"; everything else unchanged.
std::string normalised_token(std::string_view text) {
  // For example, "Mac OS_X" becomes "mac-os-x".
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == '_') c = '-';
  }
  return out;
}

std::string canonical_arch(std::string_view arch) {
  std::string token = normalised_token(arch);
  // Tokens are normalised first, so "x86_64" arrives as "x86-64" and "AMD64" as "amd64", and both
  // give "x86_64". Anything unlisted comes back normalised, e.g. "ARMv7" as "armv7".
  if (token == "x86-64" || token == "amd64" || token == "x64") return "x86_64";
  if (token == "arm64") return "aarch64";
  return token;
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
  return std::ranges::find(choices, text) != choices.end();
}

bool mac_family(std::string_view wanted) { return one_of(wanted, {"mac", "osx", "macos", "darwin"}); }

bool platform_matches(std::string_view release_platform, std::string_view wanted_platform) {
  const std::string have = normalised_token(release_platform);
  const std::string want = normalised_token(wanted_platform);
  auto family = [&](std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
      // A family name matches exactly or when followed by '-': "linux-x64" is linux, but
      // "linuxmint" is not. A wanted "win" still accepts only release platforms of the "windows"
      // family.
      if (have == name || (have.starts_with(name) && have.size() > name.size() && have[name.size()] == '-'))
        return true;
    }
    return false;
  };
  if (mac_family(want)) return family({"osx", "macos", "darwin"});
  if (one_of(want, {"win", "windows"})) return family({"windows"});
  if (want == "linux") return family({"linux"});
  // Any other wanted platform matches no release.
  return false;
}

// The architecture an ending of the platform names, if it ends with one.
std::optional<std::string_view> platform_suffix_arch(std::string_view platform) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSuffixes = {{
      {"-x86-64", "x86_64"},
      {"-x64", "x86_64"},
      {"-amd64", "x86_64"},
      {"-aarch64", "aarch64"},
      {"-arm64", "aarch64"},
  }};
  // The platform here is already normalised, so "_x86_64" has become "-x86-64".
  for (const auto& [suffix, arch] : kSuffixes) {
    if (platform.ends_with(suffix)) return arch;
  }
  return std::nullopt;
}

bool arch_matches(const Release& release, std::string_view wanted_platform, std::string_view wanted_arch) {
  const std::string platform = normalised_token(release.platform);
  // A universal macOS build is offered for any wanted architecture, but only under these three
  // exact platform names.
  if (normalised_token(release.arch) == "universal" && mac_family(normalised_token(wanted_platform)) &&
      one_of(platform, {"macos-universal", "osx-universal", "darwin-universal"})) {
    return true;
  }
  const std::string want = canonical_arch(wanted_arch);
  // Outside that case only x86_64 and aarch64 are offered.
  if (want != "x86_64" && want != "aarch64") return false;
  if (canonical_arch(release.arch) != want) return false;
  const auto suffix = platform_suffix_arch(platform);
  // A platform without an architecture suffix passes, but one with a suffix must agree, so arch
  // "x64" on "linux-arm64" is rejected.
  return !suffix || *suffix == want;
}

bool is_stable(const Release& release) { return release.channel == "stable"; }

// Whether `candidate` should take the place of `chosen`, which has the same version text.
bool preferred(const Release& candidate, const Release& chosen, std::string_view wanted_arch) {
  // Stable beats any other channel. Next comes an exact architecture match, which among offered
  // releases only puts non-universal builds above universal ones. After that the smaller channel
  // text wins, then the smaller platform text, and full ties keep the release seen first.
  if (is_stable(candidate) != is_stable(chosen)) return is_stable(candidate);
  const std::string want = canonical_arch(wanted_arch);
  const bool candidate_exact = canonical_arch(candidate.arch) == want;
  if (candidate_exact != (canonical_arch(chosen.arch) == want)) return candidate_exact;
  if (candidate.channel != chosen.channel) return candidate.channel < chosen.channel;
  if (candidate.platform != chosen.platform) return candidate.platform < chosen.platform;
  return false;
}

// The placeholder has no url, so can_download is false for it.
Release placeholder(const installed_app::InstalledApp& record) {
  Release release;
  release.version = record.version;
  release.build = record.build;
  release.title = record.name;
  release.card_id = record.key;
  release.channel = record.channel;
  return release;
}

const std::string& version_of_release(const Release& release) { return release.version; }
const std::string& version_of_record(const installed_app::InstalledApp& record) { return record.version; }

// releases is newest first, so this is the newest stable downloadable release, else the newest
// downloadable one, else the newest of all. The list is never empty: a key exists only through an
// offered release or an installed record, and a record's version is either listed or added as a
// placeholder.
const Release& choose_current(const std::vector<Release>& releases) {
  for (const auto& release : releases) {
    if (is_stable(release) && can_download(release)) return release;
  }
  for (const auto& release : releases) {
    if (can_download(release)) return release;
  }
  return releases.front();
}

// One release per version text, in first-seen order, the preferred one kept.
std::vector<Release> distinct_versions_of(const std::vector<const Release*>& releases, std::string_view architecture) {
  std::vector<Release> chosen;
  // The keys view the version strings of the manifest's Release objects, which outlive this map.
  std::unordered_map<std::string_view, std::size_t> at;  // version text -> index in chosen
  at.reserve(releases.size());
  for (const Release* release : releases) {
    auto [slot, fresh] = at.try_emplace(release->version, chosen.size());
    if (fresh) {
      chosen.push_back(*release);
    } else if (preferred(*release, chosen[slot->second], architecture)) {
      chosen[slot->second] = *release;
    }
  }
  version::sort_newest_first(chosen, version_of_release);
  return chosen;
}

// What one product's entry is built from: its offered releases in manifest
// order and its installed records in registry order.
struct Gathered {
  std::vector<const Release*> releases;
  std::vector<const installed_app::InstalledApp*> installed;
};

Entry build_entry(const std::string& key, const Gathered& gathered, std::string_view architecture) {
  Entry entry;
  entry.key = key;
  entry.releases = distinct_versions_of(gathered.releases, architecture);

  for (const installed_app::InstalledApp* record : gathered.installed) {
    // The first record without the side flag is the main installation; any later ones are not
    // kept.
    if (record->side) {
      entry.side_copies.push_back(*record);
    } else if (!entry.installed) {
      entry.installed = *record;
    }
  }
  version::sort_newest_first(entry.side_copies, version_of_record);

  // Installed versions the manifest no longer lists still show, as placeholders.
  std::unordered_set<std::string_view> listed;
  for (const auto& release : entry.releases) listed.insert(release.version);
  std::vector<Release> placeholders;
  auto add_placeholder = [&](const installed_app::InstalledApp& record) {
    // A version already listed adds nothing. The main record is tried first, so a side copy of the
    // same version never adds a second placeholder.
    if (listed.insert(record.version).second) placeholders.push_back(placeholder(record));
  };
  if (entry.installed) add_placeholder(*entry.installed);
  for (const auto& side : entry.side_copies) add_placeholder(side);
  // Placeholders are appended, so the stable sort keeps one behind a release that compares equal,
  // e.g. placeholder "1.0.0" after release "1.0".
  std::ranges::move(placeholders, std::back_inserter(entry.releases));
  version::sort_newest_first(entry.releases, version_of_release);

  entry.current = choose_current(entry.releases);
  entry.title = entry.current.title;
  if (!can_download(entry.current)) {
    entry.state = EntryState::NothingToDo;
  } else if (!entry.installed) {
    entry.state = EntryState::Installable;
  } else if (version_cmp(entry.current.version, entry.installed->version) == std::strong_ordering::greater) {
    entry.state = EntryState::UpdateAvailable;
  } else {
    entry.state = EntryState::NothingToDo;
  }
  return entry;
}

}  // namespace

bool offered(const Release& release, std::string_view platform, std::string_view architecture) {
  return platform_matches(release.platform, platform) && arch_matches(release, platform, architecture);
}

std::string product_key(const Release& release) {
  if (!release.card_id.empty()) return release.card_id;
  return unicode::to_lower(release.title);
}

std::vector<Entry> build_entries_for(const std::vector<Release>& releases,
                                     const std::vector<installed_app::InstalledApp>& installed,
                                     std::string_view platform, std::string_view architecture) {
  // Keys in first-seen order, each with what its entry is built from.
  std::vector<std::string> keys;
  std::vector<Gathered> gathered;
  std::unordered_map<std::string, std::size_t> index_of;
  // Releases are gathered before records, so among equal titles, products that are only installed
  // come after offered ones.
  auto slot = [&](std::string key) -> Gathered& {
    auto [it, fresh] = index_of.try_emplace(key, keys.size());
    if (fresh) {
      keys.push_back(std::move(key));
      gathered.emplace_back();
    }
    return gathered[it->second];
  };
  for (const auto& release : releases) {
    // These pointers refer into `releases` and are used only within this call.
    if (offered(release, platform, architecture)) slot(product_key(release)).releases.push_back(&release);
  }
  for (const auto& record : installed) slot(record.key).installed.push_back(&record);

  std::vector<Entry> built;
  built.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) built.push_back(build_entry(keys[i], gathered[i], architecture));

  // Sorted as (lower-cased title, place) pairs, so each entry moves once.
  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(built.size());
  for (std::size_t i = 0; i < built.size(); ++i) order.emplace_back(unicode::to_lower(built[i].title), i);
  version::stable_order(order, [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<Entry> entries;
  entries.reserve(built.size());
  for (const auto& [lowered, at] : order) entries.push_back(std::move(built[at]));
  return entries;
}

std::vector<const Release*> Entry::channel_choices() const {
  // The reference is the channel of the release matching the installed version, when one is
  // listed; otherwise it is current's channel.
  const std::string* reference = &current.channel;
  if (installed) {
    auto same = std::ranges::find_if(releases, [&](const Release& r) { return r.version == installed->version; });
    if (same != releases.end()) reference = &same->channel;
  }
  std::vector<const Release*> chosen;
  for (const auto& release : releases) {
    // Releases are newest first, so the first one kept for a channel is its newest. Versions
    // already installed, as the main copy or a side copy, are skipped.
    if (!can_download(release) || release.channel == *reference) continue;
    if (installed && release.version == installed->version) continue;
    if (std::ranges::any_of(side_copies,
                            [&](const installed_app::InstalledApp& s) { return s.version == release.version; }))
      continue;
    if (std::ranges::any_of(chosen, [&](const Release* c) { return c->channel == release.channel; })) continue;
    chosen.push_back(&release);
  }
  return chosen;
}

}  // namespace ostrel::catalog
