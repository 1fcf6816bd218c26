/*
 * Builds the per-user data folder path from the home folder, and counts how many trailing levels
 * of a folder path take the private folder mode.
 */
#include "data_dir.hpp"

#include "environment.hpp"

namespace ostrel::data_dir {

Result<std::filesystem::path> application_data_dir() {
  auto home = environment::home_folder();
  if (!home) return std::unexpected(Error::local("Cannot locate the user data directory"));
  return std::filesystem::path(*home) / "Library/Application Support" / kFolderName;
}

int private_levels(const std::filesystem::path& folder) {
  const auto name = folder.filename();
  return name == "staging" || name == "manager-update" ? 2 : 1;
}

}  // namespace ostrel::data_dir
