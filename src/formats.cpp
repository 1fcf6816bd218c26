/*
 * Decides which plug-in formats an install puts in place and which folder each bundle goes to.
 * Folder choices come from the settings, with staging's default for the bundle's kind as the
 * fallback.
 */
#include "formats.hpp"

#include <algorithm>

#include "staging.hpp"

namespace ostrel::formats {

FormatPlan plan(const settings::Settings& settings, const std::vector<daw::Evidence>& detected) {
  FormatPlan out;
  out.clap = settings.clap.enabled;
  if (!settings.vst3_auto) {
    out.vst3 = settings.vst3.enabled;
    return out;
  }
  // Example: detected A with CLAP and B without gives daws_needing_vst3 = {B} and vst3 true; if
  // every DAW has CLAP, vst3 is false.
  for (const auto& daw : detected) {
    if (!daw.clap) out.daws_needing_vst3.emplace_back(daw.name);
  }
  out.vst3 = !out.daws_needing_vst3.empty();
  return out;
}

std::filesystem::path dir_for(const settings::Settings& settings, std::string_view bundle_name) {
  switch (staging::bundle_kind(bundle_name)) {
    case staging::BundleKind::Clap:
      if (settings.clap.dir) return *settings.clap.dir;
      break;
    case staging::BundleKind::Vst3:
      if (settings.vst3.dir) return *settings.vst3.dir;
      break;
    case staging::BundleKind::Other:
      break;
  }
  return staging::default_plugin_dir(bundle_name);
}

std::vector<std::filesystem::path> plugin_folders(const settings::Settings& settings) {
  std::vector<std::filesystem::path> folders;
  // Each sample name is carried through dir_for, so the chosen folder comes before the default; a
  // folder already listed is skipped, which leaves at most six.
  for (const std::string_view name : {"a.clap", "a.vst3", "a"}) {
    for (auto folder : {dir_for(settings, name), staging::default_plugin_dir(name)}) {
      if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
    }
  }
  return folders;
}

}  // namespace ostrel::formats
