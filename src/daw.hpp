#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/parse.hpp"

namespace ostrel::daw {

// One detected audio workstation and whether it loads CLAP plug-ins.
struct Evidence {
  std::string_view name;  // from the known-DAW table
  bool clap = false;
  bool operator==(const Evidence&) const = default;
};

struct MinimumVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

struct KnownDaw {
  std::string_view name;
  std::string_view key;                   // lower case, no spaces, hyphens, dots or underscores
  std::optional<MinimumVersion> minimum;  // none: never CLAP-capable; 0.0: every version is
};

struct FoundApp {
  std::string name;
  std::optional<parse::Version> version;
  bool operator==(const FoundApp&) const = default;
};

inline constexpr std::size_t kMaxEntriesPerRoot = 4096;
inline constexpr int kMaxDepth = 3;
inline constexpr std::uint64_t kPlistCap = 1024 * 1024;
inline constexpr std::uint64_t kDesktopEntryCap = 256 * 1024;
inline constexpr std::size_t kDesktopEntryLines = 256;

// The known DAWs, in the order of the result.
extern const std::array<KnownDaw, 29> kKnownDaws;

// Every known DAW found in the application folders, in table order. Never fails.
std::vector<Evidence> scan();
// The same over other roots.
std::vector<Evidence> scan_in(const std::vector<std::filesystem::path>& roots);

// The walk of "/Applications" and "~/Applications".
std::vector<FoundApp> find_apps();
// The walk of the given roots, each with its own entry budget.
std::vector<FoundApp> find_apps_in(const std::vector<std::filesystem::path>& roots);

// The evidence of the first table row from `next_row` on that has matches,
// moving `next_row` past it; none when no row is left.
std::optional<Evidence> match_row(std::size_t& next_row, std::span<const FoundApp> apps);

std::string normalize_name(std::string_view text);
std::optional<parse::Version> folder_version(const std::filesystem::path& path, std::string_view name);
// At most `cap` bytes of a regular file; none for anything else, larger or unreadable.
std::optional<std::string> read_capped_text(const std::filesystem::path& path, std::uint64_t cap);
// The program path at the start of a desktop entry's Exec value.
std::string exec_program(std::string_view command);

}  // namespace ostrel::daw
