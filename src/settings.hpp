#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::settings {

struct FormatSetting {
  std::optional<std::filesystem::path> dir;  // none: the format's default plug-in folder
  bool enabled = false;
  bool operator==(const FormatSetting&) const = default;
};

struct Settings {
  FormatSetting clap{std::nullopt, true};
  FormatSetting vst3{std::nullopt, false};
  bool vst3_auto = true;
  bool operator==(const Settings&) const = default;
};

inline constexpr const char* kFileName = "settings.json";

// None when there is no regular "settings.json"; the caller keeps the defaults.
std::optional<Settings> load_saved(const std::filesystem::path& data_dir);

// Never fails: whatever cannot be read takes its default, member by member.
Settings load(const std::filesystem::path& data_dir);

// Writes "settings.json" in place; a failure is the system's text.
std::expected<void, std::string> save(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace ostrel::settings
