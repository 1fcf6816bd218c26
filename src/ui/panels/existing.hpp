#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ui/events.hpp"

// The result of a search for unmanaged copies of a product's current release.
namespace ostrel::ui::panels::existing {

using events::Action;
using events::ExistingInstallation;

inline constexpr std::string_view kTakeOver =
    "Install a managed copy here using your current format settings. Existing files are kept as a backup.";
inline constexpr std::string_view kNoMatch =
    "No matching installation of the current release was found in your enabled plugin folders.";

// "Verified version {}"
std::string verified_line(std::string_view version);
// A path as text: bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// `idle`: no job runs, so "Manage installation" can start one.
std::vector<Action> show(const ExistingInstallation& result, bool idle);

}  // namespace ostrel::ui::panels::existing
