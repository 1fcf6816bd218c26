/*
 * Records one change to the plug-in folders and the state files as a JSON journal on disk, so that
 * recovery can always roll the change back or complete it. to_json and from_json turn a Record
 * into the schema 1 document and back, and save writes that document durably to kFileName.
 * Journal::begin settles any earlier journal, snapshots the state files and saves a first record.
 * move_path, cleanup_path and create_folder each append to the record and save it before any disk
 * change of their own. commit saves the record with committed set, then hands clean-up to
 * recovery; a live journal dropped before that runs recovery, which rolls back.
 */
#include "install/journal.hpp"

#include <cerrno>

#include "install/durable.hpp"
#include "install/recovery.hpp"
#include "platform/base64.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"
#include "platform/json.hpp"

namespace ostrel::install::journal {

namespace {

constexpr const char* kInvalidJournal = "Invalid transaction journal; no changes were made.";

std::unexpected<Error> failure(std::string message) { return std::unexpected(Error::local(std::move(message))); }

// A missing key is an error, unlike null, which means the file did not exist. A string must decode
// as standard Base64, or the error text comes from recovery.
Result<std::optional<std::string>> snapshot(const json::Value& before, const char* name) {
  const json::Value* value = json::member(before, name);
  if (!value) return failure("Missing transaction metadata");
  if (value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return failure("Invalid metadata snapshot");
  const auto& text = value->get_ref<const std::string&>();
  auto bytes = base64::decode_std(text);
  if (!bytes) return failure(recovery::decode_error_text(text));
  return std::optional<std::string>(base64::as_text(*bytes));
}

// The first element that recovery::journal_path rejects fails the whole list, so a partly read
// list never reaches a Record.
Result<std::vector<std::filesystem::path>> paths(const json::Value& array) {
  std::vector<std::filesystem::path> out;
  for (const auto& element : array) {
    auto path = OSTREL_TRY(recovery::journal_path(element));
    out.push_back(std::move(path));
  }
  return out;
}

json::Value texts(const std::vector<std::filesystem::path>& paths) {
  json::Value out = json::Value::array();
  for (const auto& path : paths) out.push_back(path.string());
  return out;
}

}  // namespace

json::Value to_json(const Record& record) {
  json::Value before = json::Value::object();
  // Both state files always get a key, with null for an absent one, since snapshot in from_json
  // treats a missing key as an invalid journal.
  for (int i = 0; i < 2; ++i) {
    if (record.before[i]) {
      before[kStateFiles[i]] = base64::encode_std(*record.before[i]);
    } else {
      before[kStateFiles[i]] = nullptr;
    }
  }
  json::Value moves = json::Value::array();
  for (const auto& move : record.moves) {
    json::Value entry = json::Value::object();
    entry["from"] = move.from.string();
    entry["to"] = move.to.string();
    moves.push_back(std::move(entry));
  }
  json::Value document = json::Value::object();
  document["before"] = std::move(before);
  document["committed"] = record.committed;
  document["discard"] = texts(record.discard);
  document["moves"] = std::move(moves);
  document["schema"] = 1;
  document["temporary"] = texts(record.temporary);
  // Left out when empty; from_json reads a missing array as empty, so both forms load the same.
  if (!record.created.empty()) document["created"] = texts(record.created);
  if (!record.emptied.empty()) document["emptied"] = texts(record.emptied);
  return document;
}

Result<Record> from_json(const json::Value& doc) {
  const json::Value* schema = json::member(doc, "schema");
  const json::Value* committed = json::member(doc, "committed");
  const json::Value* moves = json::member(doc, "moves");
  const json::Value* temporary = json::member(doc, "temporary");
  const json::Value* discard = json::member(doc, "discard");
  const json::Value* before = json::member(doc, "before");
  const json::Value* created = json::member(doc, "created");
  const json::Value* emptied = json::member(doc, "emptied");
  // The whole shape is checked before any field is read. "created" and "emptied" are optional, but
  // must be arrays when present.
  if (!doc.is_object() || !schema || json::integer(*schema) != 1 || !committed || !committed->is_boolean() || !moves ||
      !moves->is_array() || !temporary || !temporary->is_array() || !discard || !discard->is_array() || !before ||
      !before->is_object() || (created && !created->is_array()) || (emptied && !emptied->is_array())) {
    return failure(kInvalidJournal);
  }
  Record record;
  record.committed = committed->get<bool>();
  for (int i = 0; i < 2; ++i) {
    auto snap = OSTREL_TRY(snapshot(*before, kStateFiles[i]));
    record.before[i] = std::move(snap);
  }
  for (const auto& move : *moves) {
    // A move without "from" or "to" goes through the same journal_path check as a present value,
    // instead of a null pointer being dereferenced.
    static const json::Value absent;
    const json::Value* from = json::member(move, "from");
    auto from_path = OSTREL_TRY(recovery::journal_path(from ? *from : absent));
    const json::Value* to = json::member(move, "to");
    auto to_path = OSTREL_TRY(recovery::journal_path(to ? *to : absent));
    record.moves.push_back({std::move(from_path), std::move(to_path)});
  }
  record.temporary = OSTREL_TRY(paths(*temporary));
  record.discard = OSTREL_TRY(paths(*discard));
  if (created) record.created = OSTREL_TRY(paths(*created));
  if (emptied) record.emptied = OSTREL_TRY(paths(*emptied));
  return record;
}

namespace {

Error cannot_save(const Error& cause) {
  return cause.relabel(ErrorKind::Local).with_message("Cannot save transaction: " + cause.message);
}

// A failure whose undoing failed too: the journal stays, uncommitted, and the
// next recovery, which runs before anything else, finishes the undoing.
Error needs_attention(const Error& failure, const Error& recovery) {
  // The separator depends on the recovery text: "disk full" becomes "...: disk full. The
  // change...", while "disk full." becomes "...: disk full. The change..." with no doubled dot.
  const std::string& why = recovery.message;
  return failure.with_message(failure.message + "; recovery needs attention: " + why +
                              (why.ends_with('.') ? " " : ". ") + "The change is undone when the Manager next starts.");
}

}  // namespace

Result<void> save(const std::filesystem::path& data_dir, const Record& record) {
  auto text = json::write(to_json(record));
  if (!text) return std::unexpected(cannot_save(text.error()));
  if (auto written = durable::write(data_dir / kFileName, *text); !written) {
    return std::unexpected(cannot_save(written.error()));
  }
  return {};
}

Result<Journal> Journal::begin(const std::filesystem::path& data_dir) {
  // Runs first, so a journal left by an earlier run is settled before this one's snapshot and save
  // replace kFileName.
  OSTREL_TRY(recovery::recover_pending(data_dir));
  Record record;
  for (int i = 0; i < 2; ++i) {
    const char* name = kStateFiles[i];
    auto bytes = fsops::read_file(data_dir / name);
    // A state file that does not exist is recorded as none. Any other read failure stops here,
    // before any journal is written.
    if (bytes) {
      record.before[i] = std::move(*bytes);
    } else if (bytes.error().os_error != ENOENT) {
      return std::unexpected(
          bytes.error().with_message(std::string("Cannot preserve ") + name + ": " + bytes.error().message));
    }
  }
  Journal journal(data_dir, std::move(record));
  if (auto saved = save(data_dir, journal.record_); !saved) {
    // The journal may be on disk all the same (only a flush failed), and a
    // disk that refused the save may refuse its undoing: recovery runs here,
    // where its answer can be told, not when the journal is dropped.
    journal.live_ = false;
    if (auto recovered = recovery::recover_pending(data_dir); !recovered) {
      return std::unexpected(needs_attention(saved.error(), recovered.error()));
    }
    // Recovery undid the failed save, so only the save's own error is returned.
    return std::unexpected(saved.error());
  }
  return journal;
}

Result<void> Journal::move_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Checked before the move is listed, so no move is journaled onto a taken destination.
  // rename_noreplace still refuses one that appears meanwhile.
  if (fsops::lookup(to, false)) {
    return std::unexpected(Error::local("Transaction destination already exists: " + to.string()));
  }
  record_.moves.push_back({from, to});
  // The move is saved before the rename, so a crash just after the rename still finds it listed.
  if (auto saved = save(data_dir_, record_); !saved) return saved;
  if (auto moved = durable::rename_noreplace(from, to); !moved) {
    // The error names the source path and becomes "Cannot move ..." with kind Local.
    const Error named = naming(moved.error(), from);
    return std::unexpected(named.relabel(ErrorKind::Local).with_message("Cannot move " + named.message));
  }
  return {};
}

Result<void> Journal::cleanup_path(const std::filesystem::path& path, bool discard) {
  (discard ? record_.discard : record_.temporary).push_back(path);
  return save(data_dir_, record_);
}

Result<void> Journal::create_folder(const std::filesystem::path& folder) {
  // Whatever is there already is not the change's own.
  if (fsops::lookup(folder, false)) return {};
  // Listed and saved before the mkdir, so a crash right after it leaves the folder known to
  // recovery.
  record_.created.push_back(folder);
  if (auto saved = save(data_dir_, record_); !saved) return saved;
  if (auto made = fsops::make_dir(folder, 0777); !made) {
    if (made.error().os_error != EEXIST) return std::unexpected(naming(made.error(), folder));
    // Made meanwhile by someone else, so not the change's own: a roll-back
    // must leave it. Whoever uses it finds out what it is.
    record_.created.pop_back();
    return save(data_dir_, record_);
  }
  // Both the new folder and its entry in the parent have to reach the device.
  if (auto synced = durable::sync_dir(folder); !synced) return std::unexpected(naming(synced.error(), folder));
  if (auto synced = durable::sync_dir(folder.parent_path()); !synced) {
    return std::unexpected(naming(synced.error(), folder.parent_path()));
  }
  return {};
}

namespace {

// Failures that left the change standing, as one.
std::optional<Error> together(std::optional<Error> first, const std::vector<Error>& more) {
  // Folds failures into one error: with no first error and more = [A, B], the result is A carrying
  // the message "A; B".
  for (const Error& error : more) {
    if (!first) {
      first = error;
    } else {
      first = first->with_message(first->message + "; " + error.message);
    }
  }
  return first;
}

}  // namespace

Result<Journal::Committed> Journal::commit(std::span<const std::filesystem::path> plugin_folders) && {
  // Set before the save, since the saved record's committed flag is what tells recovery to
  // complete the change rather than undo it.
  record_.committed = true;
  std::vector<Error> left;
  if (auto saved = save(data_dir_, record_); !saved) {
    // Recovery reads what reached the disk: it rolls back, or completes the
    // change if the committed journal got there after all.
    live_ = false;
    // Read before recover_pending runs, so it reflects what the failed save actually left on disk.
    const bool stands = recovery::committed_on_disk(data_dir_);
    auto recovered = recovery::recover_pending(data_dir_, &left, plugin_folders);
    if (stands) {
      // Recovery's own failure is told too: the next recovery finishes what it left.
      if (!recovered) left.insert(left.begin(), recovered.error());
      // The change stands; the save failure, named with the journal's path, heads the trouble.
      return Committed{together(naming(saved.error(), data_dir_ / kFileName), left)};
    }
    if (recovered) return std::unexpected(saved.error());
    // A disk that refused the commit may refuse the undoing too. The change
    // is then half undone.
    return std::unexpected(needs_attention(saved.error(), recovered.error()));
  }
  // Set before clean-up, so a failed clean-up cannot make the destructor roll back a committed
  // change.
  committed_ = true;
  // With the committed journal on disk, recovery completes the removals; failures that leave the
  // change standing collect in `left`.
  if (auto cleaned = recovery::recover_pending(data_dir_, &left, plugin_folders); !cleaned) {
    return Committed{together(cleaned.error(), left)};
  }
  return Committed{together(std::nullopt, left)};
}

// live_ moves with the record, so only the new object may run recovery when destroyed; the
// moved-from one does nothing.
Journal::Journal(Journal&& other) noexcept
    : data_dir_(std::move(other.data_dir_)),
      record_(std::move(other.record_)),
      committed_(other.committed_),
      live_(std::exchange(other.live_, false)) {}

Journal::~Journal() {
  // The result is dropped because a destructor cannot report it. begin and commit clear live_
  // after a failed save because they already ran recovery themselves.
  if (live_ && !committed_) (void)recovery::recover_pending(data_dir_);
}

}  // namespace ostrel::install::journal
