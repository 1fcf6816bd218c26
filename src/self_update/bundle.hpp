#pragma once

#include <filesystem>

#include "error.hpp"

namespace ostrel::self_update::bundle {

inline constexpr const char* kNotABundle = "Install the official application bundle before updating.";

// The running bundle: the third ancestor of the executable, an ".app" folder.
Result<std::filesystem::path> running(const std::filesystem::path& executable);

}  // namespace ostrel::self_update::bundle
