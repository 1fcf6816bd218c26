/*
 * Records what one install placed, together with the registry as load_checked reads it at that
 * moment and schema 1. It writes that JSON object durably to kFileName in the data folder.
 */
#include "receipts.hpp"

#include "data_dir.hpp"
#include "install/durable.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"
#include "platform/json.hpp"

namespace ostrel::receipts {

Result<void> save(const std::filesystem::path& data_dir, const std::vector<installed_app::Placed>& placed) {
  OSTREL_TRY(fsops::make_dirs(data_dir, data_dir::kFolderMode));
  json::Value placed_values = json::Value::array();
  for (const auto& one : placed) placed_values.push_back(registry::placed_to_value(one));
  // An unreadable registry fails the save rather than being recorded as empty; only a missing
  // registry file is recorded as an empty list.
  auto registry = OSTREL_TRY(registry::load_checked(data_dir));
  json::Value receipt = json::Value::object();
  receipt["placed"] = std::move(placed_values);
  receipt["previousRegistry"] = json::Value(registry::records_to_values(registry));
  receipt["schema"] = 1;
  auto text = json::write(receipt);
  if (!text) return std::unexpected(text.error().relabel(ErrorKind::Local));
  return install::durable::write(data_dir / kFileName, *text);
}

}  // namespace ostrel::receipts
