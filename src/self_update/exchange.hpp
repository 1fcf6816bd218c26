#pragma once

#include <filesystem>

#include "error.hpp"

namespace ostrel::self_update::exchange {

// Exchanges the bundles at two names of one folder in a single step, then
// flushes that folder. A failure of the exchange changed nothing. Errors carry
// the system's text.
Result<void> swap(const std::filesystem::path& target, const std::filesystem::path& temporary);

}  // namespace ostrel::self_update::exchange
