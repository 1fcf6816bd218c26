/*
 * Writes and reads fake application bundles whose Info.plist holds only a version string and whose
 * updater executable is a shell script.
 */
#include "support/bundles.hpp"

#include "support/fs_tree.hpp"

namespace ostrel::testing {

void make_bundle(const std::filesystem::path& bundle, std::string_view version, std::string_view script) {
  put_file(bundle / "Contents" / "Info.plist", std::string(version));
  const auto exe = bundle / "Contents" / "MacOS" / "ostrel-updater";
  put_file(exe, "#!/bin/sh\n" + std::string(script));
  // Made executable so the script can run as the updater.
  std::filesystem::permissions(exe, std::filesystem::perms(0755));
}

std::string bundle_version(const std::filesystem::path& bundle) {
  return file_text(bundle / "Contents" / "Info.plist").value_or("");
}

}  // namespace ostrel::testing
