#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installed_app.hpp"
#include "manifest.hpp"

namespace ostrel::catalog {

// Which button a catalogue card shows.
enum class EntryState : std::uint8_t {
  Installable = 0,      // no main installation, and current can be downloaded
  UpdateAvailable = 1,  // current can be downloaded and is newer than the installed version
  NothingToDo = 2,      // up to date, installed newer, or current cannot be downloaded
};

// One product of the catalogue.
struct Entry {
  manifest::Release current;                // what install and update fetch; one of `releases`
  std::string key;                          // the product key, as in its InstalledApp records
  std::string title;                        // current's title
  std::vector<manifest::Release> releases;  // one per version text, newest first, placeholders last among equals
  std::vector<installed_app::InstalledApp> side_copies;  // newest first
  std::optional<installed_app::InstalledApp> installed;  // the main installation
  bool is_manager = false;
  EntryState state = EntryState::NothingToDo;

  // The newest downloadable release of every other channel, newest first:
  // what the card offers under "Switch to".
  std::vector<const manifest::Release*> channel_choices() const;

  bool operator==(const Entry&) const = default;
};

// A placeholder (made from an installed record) has no url and cannot be downloaded.
inline bool can_download(const manifest::Release& release) { return !release.url.empty(); }

// One entry per product offered for `platform` and `architecture`, plus one
// for every installed product the manifest no longer offers, sorted by
// lower-cased title. Never fails.
std::vector<Entry> build_entries_for(const std::vector<manifest::Release>& releases,
                                     const std::vector<installed_app::InstalledApp>& installed,
                                     std::string_view platform, std::string_view architecture);

// Whether the manifest offers `release` for this platform and architecture.
bool offered(const manifest::Release& release, std::string_view platform, std::string_view architecture);

// The card id, or else the title with the full Unicode lower-case mapping.
std::string product_key(const manifest::Release& release);

}  // namespace ostrel::catalog
