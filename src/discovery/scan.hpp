#pragma once

#include <filesystem>
#include <vector>

#include "discovery/model.hpp"

namespace ostrel::discovery::scan {

// Looks in the enabled plug-in folders for bundles identical to a trusted
// one. Reads only; every problem becomes an issue in the report.
model::ScanReport scan(const model::DiscoveryOptions& options, const std::vector<model::TrustedBundle>& trusted);

void scan_folder(const std::filesystem::path& folder, model::PluginFormat format,
                 const std::vector<model::TrustedBundle>& trusted, const model::DiscoveryOptions& options,
                 model::ScanReport& report);

}  // namespace ostrel::discovery::scan
