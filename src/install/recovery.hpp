#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "install/journal.hpp"
#include "platform/json_fwd.hpp"

namespace ostrel::install::recovery {

// Finishes a change that "pending-mutation.json" in `data_dir` left behind:
// a committed one is cleaned up, an uncommitted one rolled back, newest move
// first. Nothing changes unless the whole journal validates; a run that stops
// leaves the journal for the next, and a repeated run is harmless. A folder
// that a committed change emptied goes only when it is a label folder: it
// lies directly in one of `plugin_folders`, is none of them, and held a
// bundle the change discarded (without plug-in folders, none goes). One that
// could not be removed is no reason to keep the journal: the failure is added
// to `left`, when given.
Result<void> recover_pending(const std::filesystem::path& data_dir, std::vector<Error>* left = nullptr,
                             std::span<const std::filesystem::path> plugin_folders = {});

// The journal "pending-mutation.json" in `data_dir` holds, when one is there
// and reads as a whole.
std::optional<journal::Record> pending_on_disk(const std::filesystem::path& data_dir);

// "pending-mutation.json" in `data_dir` reads as a committed journal: a
// recovery now completes its change and never rolls it back.
bool committed_on_disk(const std::filesystem::path& data_dir);

// A journal path: a non-empty text that begins with "/".
Result<std::filesystem::path> journal_path(const json::Value& value);

// Why `text` is not standard padded Base64; call only after decoding failed.
std::string decode_error_text(std::string_view text);

}  // namespace ostrel::install::recovery
