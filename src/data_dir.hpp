#pragma once

#include <filesystem>
#include <optional>

#include "error.hpp"

namespace ostrel::data_dir {

// The folder's own name; the same text as the client id, but its own constant.
inline constexpr const char* kFolderName = "ostrel-updater";


// "{home}/Library/Application Support/ostrel-updater". Creates nothing.
Result<std::filesystem::path> application_data_dir();

}  // namespace ostrel::data_dir
