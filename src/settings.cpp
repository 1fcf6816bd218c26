/*
 * Reads and writes the user's settings as JSON in the data folder. Loading is lenient: a missing,
 * non-regular or unparsable file leaves the top value null, and each member falls back to its
 * default on its own. An older top-level "installDir" becomes the folder of both formats unless a
 * format object names its own "dir". Saving writes every member and overwrites the file in place.
 */
#include "settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "data_dir.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"
#include "platform/json.hpp"

namespace ostrel::settings {

namespace {

FormatSetting read_format(const json::Value* object, bool enabled_default,
                          const std::optional<std::filesystem::path>& legacy) {
  // The legacy folder and the format's default come first; a member that is missing or not an
  // object leaves both.
  FormatSetting format{legacy, enabled_default};
  if (!object || !object->is_object()) return format;
  if (const auto* enabled = json::member(*object, "enabled"); enabled && enabled->is_boolean()) {
    format.enabled = enabled->get<bool>();
  }
  // An empty "dir" counts as absent: with "installDir" "/x" and "dir" "", the folder stays "/x".
  if (auto dir = json::text_member(*object, "dir"); dir && !dir->empty()) format.dir = std::filesystem::path(*dir);
  return format;
}

json::Value write_format(const FormatSetting& format) {
  json::Value object = json::Value::object();
  // A format without its own folder is written as null rather than left out.
  object["dir"] = format.dir ? json::Value(format.dir->string()) : json::Value(nullptr);
  object["enabled"] = format.enabled;
  return object;
}

}  // namespace

std::optional<Settings> load_saved(const std::filesystem::path& data_dir) {
  struct stat st {};
  // Any stat failure gives none; stat follows a link, so a link to a regular file still loads.
  if (::stat((data_dir / kFileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return load(data_dir);
}

Settings load(const std::filesystem::path& data_dir) {
  json::Value top;  // null: no members at all
  // A FIFO in its place must not hang the start-up.
  if (auto bytes = fsops::read_regular(data_dir / kFileName)) {
    if (auto parsed = json::parse(*bytes)) top = std::move(*parsed);
  }
  std::optional<std::filesystem::path> legacy;
  if (auto dir = json::text_member(top, "installDir"); dir && !dir->empty()) legacy = std::filesystem::path(*dir);

  Settings settings;
  // CLAP defaults to enabled and VST3 to disabled, matching the `Settings` defaults.
  settings.clap = read_format(json::member(top, "clap"), true, legacy);
  settings.vst3 = read_format(json::member(top, "vst3"), false, legacy);
  if (const auto* automatic = json::member(top, "vst3Auto"); automatic && automatic->is_boolean()) {
    settings.vst3_auto = automatic->get<bool>();
  }
  return settings;
}

std::expected<void, std::string> save(const std::filesystem::path& data_dir, const Settings& settings) {
  // Creates the data folder first, so that opening the file below can create it.
  if (auto made = fsops::make_dirs(data_dir, data_dir::kFolderMode); !made) {
    return std::unexpected(made.error().message);
  }

  json::Value object = json::Value::object();
  object["clap"] = write_format(settings.clap);
  object["vst3"] = write_format(settings.vst3);
  object["vst3Auto"] = settings.vst3_auto;
  auto text = json::write(object);
  if (!text) return std::unexpected(text.error().message);

  // Not through a link, and without waiting on a FIFO (or whatever else
  // stands there): only a regular file is emptied and written.
  fd::UniqueFd fd{
      ::open((data_dir / kFileName).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666)};
  if (!fd) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  // A FIFO, device or folder is refused with EINVAL before any truncation, so nothing but a
  // regular file is emptied.
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error_text(EINVAL));
  // Truncation follows the checks because the open call itself does not truncate.
  if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(os_error_text(errno));
  if (auto written = fd::write_all(fd.get(), *text); !written) return std::unexpected(written.error().message);
  const int closed = ::close(fd.release());
  // A close failure can report a write that did not land, so it is returned; EINTR is not treated
  // as a failure.
  if (closed != 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace ostrel::settings
