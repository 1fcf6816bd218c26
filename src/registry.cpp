/*
 * Converts between installed-app records and the JSON array kept in installed.json. from_text
 * checks the bytes are UTF-8, parses them and maps each element through record_from_value and
 * placed_from_value; any bad element fails the whole load. records_to_values and placed_to_value
 * build the reverse form, which save writes durably and receipts reuse. load_checked treats a
 * missing file as no records.
 */
#include "registry.hpp"

#include <cerrno>

#include "data_dir.hpp"
#include "install/durable.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"

namespace ostrel::registry {
namespace {

constexpr const char* kInvalidRecord =
    "Invalid installation record; preserve installed.json and repair it before continuing.";

// An absent path becomes JSON null, which placed_from_value reads back as no backup.
json::Value path_or_null(const std::optional<std::filesystem::path>& path) {
  return path ? json::Value(path->string()) : json::Value(nullptr);
}

}  // namespace

const char* default_channel() { return "stable"; }

// A placed entry needs a text "installed". "backup" may be missing or null, but a backup of any
// other non-string type rejects the entry.
std::optional<installed_app::Placed> placed_from_value(const json::Value& value) {
  auto installed = json::text_member(value, "installed");
  if (!installed) return std::nullopt;
  installed_app::Placed placed{std::filesystem::path(*installed), std::nullopt};
  if (const json::Value* backup = json::member(value, "backup"); backup && !backup->is_null()) {
    if (!backup->is_string()) return std::nullopt;
    placed.backup = std::filesystem::path(backup->get<std::string>());
  }
  return placed;
}

// Only key, name, version and a valid placed array are required. channel defaults to
// default_channel(), build to empty and previousVersion to absent. side is true only for a JSON
// true, so side:"yes" reads as false.
std::optional<installed_app::InstalledApp> record_from_value(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  installed_app::InstalledApp app;
  const json::Value* placed = json::member(value, "placed");
  if (!placed || !placed->is_array()) return std::nullopt;
  // One bad placed entry rejects the whole record rather than being dropped.
  for (const auto& element : *placed) {
    auto one = placed_from_value(element);
    if (!one) return std::nullopt;
    app.placed.push_back(std::move(*one));
  }
  auto key = json::text_member(value, "key");
  auto name = json::text_member(value, "name");
  auto version = json::text_member(value, "version");
  if (!key || !name || !version) return std::nullopt;
  app.key = std::move(*key);
  app.name = std::move(*name);
  app.version = std::move(*version);
  app.channel = json::text_member(value, "channel").value_or(default_channel());
  app.build = json::text_member(value, "build").value_or("");
  app.previousVersion = json::text_member(value, "previousVersion");
  const json::Value* side = json::member(value, "side");
  app.side = side && side->is_boolean() && side->get<bool>();
  return app;
}

json::Value placed_to_value(const installed_app::Placed& placed) {
  json::Value object = json::Value::object();
  object["backup"] = path_or_null(placed.backup);
  object["installed"] = placed.installed.string();
  return object;
}

std::vector<json::Value> records_to_values(const std::vector<installed_app::InstalledApp>& records) {
  std::vector<json::Value> values;
  values.reserve(records.size());
  for (const auto& app : records) {
    json::Value placed = json::Value::array();
    for (const auto& one : app.placed) placed.push_back(placed_to_value(one));
    json::Value object = json::Value::object();
    // Every field is written, with previousVersion as null when absent, so record_from_value reads
    // the same record back.
    object["build"] = app.build;
    object["channel"] = app.channel;
    object["key"] = app.key;
    object["name"] = app.name;
    object["placed"] = std::move(placed);
    object["previousVersion"] = app.previousVersion ? json::Value(*app.previousVersion) : json::Value(nullptr);
    object["side"] = app.side;
    object["version"] = app.version;
    values.push_back(std::move(object));
  }
  return values;
}

Result<std::vector<installed_app::InstalledApp>> load_checked(const std::filesystem::path& data_dir) {
  auto text = fsops::read_file(data_dir / kFileName);
  if (!text) {
    // Only ENOENT means no records. Any other read failure is returned rather than treated as an
    // empty registry.
    if (text.error().os_error == ENOENT) return std::vector<installed_app::InstalledApp>{};
    return std::unexpected(text.error());
  }
  return from_text(*text);
}

Result<std::vector<installed_app::InstalledApp>> from_text(std::string_view text) {
  if (!unicode::is_utf8(text)) return std::unexpected(Error::local("stream did not contain valid UTF-8"));
  auto parsed = json::parse(text);
  // A parse failure is relabelled Local, like the other format errors below.
  if (!parsed) return std::unexpected(parsed.error().relabel(ErrorKind::Local));
  if (!parsed->is_array()) {
    return std::unexpected(Error::local(std::string("invalid type: ") + parsed->type_name() + ", expected an array"));
  }
  std::vector<installed_app::InstalledApp> records;
  records.reserve(parsed->size());
  for (const auto& element : *parsed) {
    auto record = record_from_value(element);
    // The error names no element, and the records read so far are discarded.
    if (!record) return std::unexpected(Error::local(kInvalidRecord));
    records.push_back(std::move(*record));
  }
  return records;
}

Result<void> save(const std::filesystem::path& data_dir, const std::vector<installed_app::InstalledApp>& records) {
  // The folder is created first so that a fresh data directory can take its first file.
  OSTREL_TRY(fsops::make_dirs(data_dir, data_dir::kFolderMode));
  auto text = json::write(json::Value(records_to_values(records)));
  if (!text) return std::unexpected(text.error().relabel(ErrorKind::Local));
  return install::durable::write(data_dir / kFileName, *text);
}

}  // namespace ostrel::registry
