#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sha256.hpp"

namespace ostrel::discovery::model {

// One regular file of a bundle.
struct MemberFingerprint {
  std::filesystem::path relative;  // empty when the bundle is itself a single file
  sha256::Digest digest{};
  bool operator==(const MemberFingerprint&) const = default;
};

// Members sorted by relative path, component by component, byte order within
// a component; no two share a path.
using Inventory = std::vector<MemberFingerprint>;

// One top-level bundle of a verified, staged current release.
struct TrustedBundle {
  std::string key;
  std::string title;
  std::string version;
  std::string build;
  std::string channel;
  std::string file_name;  // top-level name in the staged release, such as "X.clap"
  Inventory inventory;    // never empty
  bool operator==(const TrustedBundle&) const = default;
};

// The ceilings one bundle walk may reach; every caller passes the same values.
struct BundleLimits {
  std::uint64_t max_entries = 4096;               // files and folders of all levels, the root not counted
  std::uint64_t max_member_bytes = 536'870'912;   // 512 MiB
  std::uint64_t max_total_bytes = 2'147'483'648;  // 2 GiB
  std::uint32_t max_depth = 16;                   // folder levels below the root
  bool operator==(const BundleLimits&) const = default;
};

struct DiscoveryOptions {
  std::optional<std::filesystem::path> clap_dir;  // none: the default CLAP folder
  std::optional<std::filesystem::path> vst3_dir;  // none: the default VST3 folder
  std::uint32_t folder_entry_limit = 512;         // entries examined per plug-in folder; 0 counts as 1
  BundleLimits bundle;
  bool clap = true;
  bool vst3 = true;
  bool operator==(const DiscoveryOptions&) const = default;
};

enum class PluginFormat : std::uint8_t { Clap = 0, Vst3 = 1 };

// A found bundle whose content equals exactly one trusted bundle.
struct Candidate {
  std::filesystem::path path;
  std::string entry_name;
  std::string key;
  std::string title;
  std::string version;
  std::string build;
  std::string channel;
  PluginFormat format = PluginFormat::Clap;
  bool operator==(const Candidate&) const = default;
};

struct ScanIssue {
  std::filesystem::path path;  // the plug-in folder or the found bundle
  std::string message;
  bool operator==(const ScanIssue&) const = default;
};

struct ScanReport {
  std::vector<Candidate> candidates;  // stable by entry name, byte order
  std::vector<std::string> skipped;   // byte order
  std::vector<ScanIssue> issues;      // in the order met
};

}  // namespace ostrel::discovery::model
