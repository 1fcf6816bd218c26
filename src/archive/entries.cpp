/*
 * Judges the whole member list once it is known, and maps a checked member to its output path.
 * validate keys each member by its lower-cased components, so duplicates are found regardless of
 * case. It then checks every key's parent prefixes against that same map to find a file that is
 * also used as a folder.
 */
#include "archive/entries.hpp"

#include <limits>
#include <unordered_map>

#include "messages.hpp"
#include "platform/unicode.hpp"
#include "quote.hpp"

namespace ostrel::archive::entries {
namespace {

// Components never hold "/", so the joined lower-cased text compares
// component by component.
std::string fold_key(const std::vector<std::string>& components) {
  std::string key;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) key.push_back('/');
    key += unicode::to_lower(components[i]);
  }
  return key;
}

}  // namespace

Result<void> validate(const std::vector<Entry>& entries, const ArchiveLimits& limits) {
  if (entries.size() > limits.max_entries) return std::unexpected(blocked(messages::kTooManyEntries));
  std::unordered_map<std::string, bool> folders;
  folders.reserve(entries.size());
  std::uint64_t total = 0;
  for (const Entry& entry : entries) {
    // Because the key ignores case, "Docs/A.txt" and "docs/a.TXT" share one key and the second is
    // refused.
    if (!folders.emplace(fold_key(entry.components), entry.folder).second) {
      return std::unexpected(blocked("duplicate entry " + quote::literal(entry.name) + "."));
    }
    if (entry.size > limits.max_entry_bytes) return std::unexpected(blocked(messages::kDeclaredSizeOverCap));
    // The sum saturates at the largest value instead of wrapping, so overflowing sizes still
    // exceed any smaller total cap.
    total = entry.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                           : total + entry.size;
    if (total > limits.max_total_bytes) return std::unexpected(blocked(messages::kDeclaredSizeOverCap));
  }
  for (const auto& [key, folder] : folders) {
    // Each slash ends one parent key: for "docs/readme" the prefix "docs" is looked up, and if
    // "docs" was stored as a file the archive is refused. Parents with no entry of their own pass.
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      const auto prefix = folders.find(key.substr(0, slash));
      if (prefix != folders.end() && !prefix->second) {
        return std::unexpected(blocked("a file is also used as a folder."));
      }
    }
  }
  return {};
}

std::filesystem::path output_path(const std::filesystem::path& destination, const Entry& entry) {
  std::filesystem::path out = destination;
  for (const std::string& component : entry.components) out /= component;
  return out;
}

}  // namespace ostrel::archive::entries
