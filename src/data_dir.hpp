#pragma once

#include <filesystem>
#include <optional>

#include "error.hpp"

namespace ostrel::data_dir {

// The folder's own name; the same text as the client id, but its own constant.
inline constexpr const char* kFolderName = "ostrel-updater";

// The data folder and the folders the program keeps in it ("staging",
// "manager-update") are the user's alone, whatever the umask: recovery acts
// on every path their records name.
inline constexpr unsigned kFolderMode = 0700;

// "{home}/Library/Application Support/ostrel-updater". Creates nothing.
Result<std::filesystem::path> application_data_dir();

}  // namespace ostrel::data_dir
