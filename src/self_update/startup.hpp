#pragma once

#include <filesystem>

#include "error.hpp"

namespace ostrel::self_update::startup {

// Finishes or undoes an interrupted replacement of the application bundle
// under the update lock. When that puts the previous bundle back, this process
// becomes the restored bundle's executable with the same arguments and without
// the handshake variable, and does not return; a failure to do so is the error.
Result<void> recover_before_launch(const std::filesystem::path& data_folder);

// The program a restored bundle is started through.
std::filesystem::path restored_executable(const std::filesystem::path& restored);

}  // namespace ostrel::self_update::startup
