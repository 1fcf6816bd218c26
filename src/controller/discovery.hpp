#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/model.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "staging.hpp"

// Finding copies of a product's current release that lie in the plug-in
// folders without being recorded; `Controller::find_existing` is defined here.
namespace ostrel::controller::discovery {

// The fingerprints of the staged release's bundles, in the order of `names`.
Result<std::vector<ostrel::discovery::model::TrustedBundle>> trusted_bundles(
    const staging::StagedRelease& staged, const std::vector<std::string>& names, std::string_view key,
    std::string_view title, const manifest::Release& release,
    const ostrel::discovery::model::DiscoveryOptions& options);

// A download progress callback that reports nothing.
void ignore_progress(std::uint64_t done, std::optional<std::uint64_t> total);

}  // namespace ostrel::controller::discovery
