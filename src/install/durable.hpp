#pragma once

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace ostrel::install::durable {

// Failures carry the operating system's text (kind Local, empty code);
// callers put their own context around it.

// Replaces the whole file, so that after a crash it holds the old content or
// the new one in full. Goes through temporary_sibling(target), which a
// failed write, flush or rename leaves behind for the next write to reuse.
Result<void> write(const std::filesystem::path& target, std::string_view bytes);

// Renames over whatever is at `to`, then flushes the source's folder and,
// when it differs, the destination's.
Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);

// As rename, but refuses (EEXIST) to replace anything at `to`.
Result<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates each missing level, top down, with `mode`, flushing every new folder
// and its parent.
Result<void> create_dir_all(const std::filesystem::path& folder, unsigned mode = 0777, int levels = 1);

Result<void> sync_dir(const std::filesystem::path& folder);

// Removes a file, a link or a whole folder tree if present, then flushes the parent.
Result<void> remove(const std::filesystem::path& path);

// Removes a file, a link or a whole folder tree, which must be there; flushes nothing.
Result<void> remove_tree(const std::filesystem::path& path);

// "installed.json" -> "installed.atomic-tmp"; a name without extension gains one.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

}  // namespace ostrel::install::durable
