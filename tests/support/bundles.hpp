#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::testing {

// A fake application bundle: "Contents/Info.plist" naming `version`, and the
// executable "Contents/MacOS/ostrel-updater", a shell script with `script` as
// its body (mode 0755).
void make_bundle(const std::filesystem::path& bundle, std::string_view version, std::string_view script = "exit 0\n");

// The version a fake bundle carries, empty when there is none.
std::string bundle_version(const std::filesystem::path& bundle);

}  // namespace ostrel::testing
