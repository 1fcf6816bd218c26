#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daw.hpp"
#include "settings.hpp"

namespace ostrel::formats {

// Which plug-in formats an install puts in place.
struct FormatPlan {
  std::vector<std::string> daws_needing_vst3;  // detected DAWs that cannot load CLAP; empty unless vst3_auto
  bool clap = false;
  bool vst3 = false;
  bool operator==(const FormatPlan&) const = default;
};

// With vst3_auto on, VST3 goes in exactly when a detected DAW cannot load
// CLAP, whatever the VST3 setting says.
FormatPlan plan(const settings::Settings& settings, const std::vector<daw::Evidence>& detected);

// The folder chosen in the settings for the bundle's format, else its default
// folder; enabled or not.
std::filesystem::path dir_for(const settings::Settings& settings, std::string_view bundle_name);

// Every folder a bundle may be put in: the chosen and the default folder of
// each kind, once each.
std::vector<std::filesystem::path> plugin_folders(const settings::Settings& settings);

}  // namespace ostrel::formats
