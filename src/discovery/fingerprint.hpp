#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "discovery/model.hpp"
#include "platform/sha256.hpp"

namespace ostrel::discovery::fingerprint {

// Failures here are texts; the caller wraps them in an Error or a scan issue.
template <class T>
using Outcome = std::expected<T, std::string>;

inline constexpr std::string_view kRootNotReal = "trusted extraction root must be a real file or directory";

// Every regular file under `root` (or `root` itself when it is a file) with
// its digest, in path order. Links and special files refuse the whole bundle.
// `root_link_text` is the refusal for a root that is a symbolic link.
Outcome<model::Inventory> inventory(const std::filesystem::path& root, const model::BundleLimits& limits,
                                    std::string_view root_link_text = kRootNotReal);

// One folder level of the walk below `root`. Members are recorded with their
// relative paths; `pending` collects the absolute path of each, in the same
// order, for hashing once the walk is through.
Outcome<void> walk(const std::filesystem::path& root, const std::filesystem::path& folder, std::uint32_t depth,
                   const model::BundleLimits& limits, model::Inventory& inventory,
                   std::vector<std::filesystem::path>& pending, std::uint64_t& entries, std::uint64_t& bytes);

// The digest of one regular file of at most `limit` bytes; a FIFO or device
// put in its place is refused without blocking.
Outcome<sha256::Digest> hash_member(const std::filesystem::path& path, std::uint64_t limit);

std::string member_escaped();

// Component by component, byte order within a component.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ostrel::discovery::fingerprint
