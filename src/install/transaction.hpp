#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "install/journal.hpp"
#include "registry.hpp"
#include "staging.hpp"

namespace ostrel::install::transaction {

// Where an entry of the staged release belongs.
using FolderFor = std::function<std::filesystem::path(std::string_view name)>;

// Copies each named entry of `staged` beside its destination, then moves any
// copy already there aside to an "ostrel-backup" sibling and the new one into
// place, every move through `journal`. A failure leaves the roll-back to the
// journal's owner. Failures are kind Local with the empty code.
Result<std::vector<installed_app::Placed>> install_durable(const staging::StagedRelease& staged,
                                                           const std::vector<std::string>& names,
                                                           const FolderFor& folder_for, journal::Journal& journal);

// Moves every present path to an "ostrel-delete" sibling that the journal
// deletes once committed. Refuses to start while any of them is held open.
Result<void> remove_durable(const std::vector<std::filesystem::path>& paths, journal::Journal& journal);

// Something is there, followed through links or, failing that, the link itself.
bool path_exists(const std::filesystem::path& path);

// "{name}.{tag}-{seconds}", or with "-{n}" from 2 on when that is taken. Creates nothing.
std::filesystem::path unique_sibling(const std::filesystem::path& path, std::string_view tag);

// A recursive copy that flushes every file and folder it makes and refuses
// links; the destination must not exist.
Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace ostrel::install::transaction
