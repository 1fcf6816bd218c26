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

// How many levels of `folder`, counted from its end, take kFolderMode when
// they are made: "staging" and "manager-update" with the data folder they
// sit in, else the folder alone. Every folder above keeps the ordinary mode.
int private_levels(const std::filesystem::path& folder);

// "{home}/Library/Application Support/ostrel-updater". Creates nothing.
Result<std::filesystem::path> application_data_dir();

}  // namespace ostrel::data_dir
