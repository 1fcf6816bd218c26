#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"
#include "platform/json_fwd.hpp"

namespace ostrel::install::journal {

inline constexpr const char* kFileName = "pending-mutation.json";
// The state files a change may rewrite, snapshotted before it starts.
inline constexpr const char* kStateFiles[] = {"installed.json", "last-install.json"};

struct Move {
  std::filesystem::path from;
  std::filesystem::path to;
};

// The journal as it is on disk. Recovery trusts only what this says: a move is
// listed before it happens, and `committed` is set only once every move did.
struct Record {
  bool committed = false;
  // The state files' bytes before the change, in kStateFiles order; none: absent.
  std::optional<std::string> before[2];
  std::vector<Move> moves;                       // undone newest first on roll-back
  std::vector<std::filesystem::path> temporary;  // removed when the change ends, either way
  std::vector<std::filesystem::path> discard;    // removed only once committed
  std::vector<std::filesystem::path> created;    // folders made for the change; removed, when empty, on roll-back
  std::vector<std::filesystem::path> emptied;    // folders the change empties; removed, when empty, once committed
};

// Schema 1 JSON: "before" (Base64 or null per file), "committed", "discard",
// "moves" ({"from", "to"}), "schema", "temporary"; every path absolute.
// "created" and "emptied" are written only when they list a folder, so a
// journal without them reads as before.
json::Value to_json(const Record& record);
// Every field checked and every path validated, or the reason it is not a journal.
Result<Record> from_json(const json::Value& document);
// Compact text of the record, durably written to kFileName.
Result<void> save(const std::filesystem::path& data_dir, const Record& record);

// "pending-mutation.json": one change to the plug-in folders and the state
// files in flight. Every rename is recorded before it happens, so recovery can
// always tell how far the change got. Dropped before its commit, the journal
// rolls the change back on the spot.
class Journal {
 public:
  // Recovers whatever an earlier run left, snapshots "installed.json" and
  // "last-install.json", and saves the first journal. A save that fails is
  // undone at once; when the undoing fails too, the error says so and the
  // journal stays for the next recovery.
  static Result<Journal> begin(const std::filesystem::path& data_dir);

  // Refuses to replace anything at `to`.
  Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);
  // Lists a path to delete when the change ends (`discard` false: either way;
  // true: only once committed). Creates and deletes nothing.
  Result<void> cleanup_path(const std::filesystem::path& path, bool discard);
  // Lists the folder as the change's own, then makes it (one level, flushed
  // with its parent); does nothing when something is there already. A
  // roll-back removes it again once it is empty; a committed change keeps it.
  Result<void> create_folder(const std::filesystem::path& folder);
  // Lists a folder that the change leaves empty, to remove once it is
  // committed if nothing else is in it by then and it is a label folder in
  // the plug-in folders given to the commit. Saved with the commit, since
  // only a committed change leaves the folder empty: a roll-back refills it.
  void remove_when_empty(const std::filesystem::path& folder) { record_.emptied.push_back(folder); }
  // A change that stands, and what failed on its way without undoing it.
  struct Committed {
    std::optional<Error> trouble;
  };
  // Saves the committed journal, then lets recovery clean up. The answer is
  // what is on disk: a save whose committed journal reached the disk anyway
  // (only a flush failed) is completed by recovery and stands, with the
  // failure, named with the journal's path, as its trouble; so does a change
  // whose clean-up failed, finished by the next recovery, or whose emptied
  // folder could not go. A save that did not reach the disk rolls the change
  // back here and is the error; when that roll-back fails too, the error says
  // so, and the journal stays for the next start to finish undoing. The
  // journal is spent afterwards whatever the outcome.
  Result<Committed> commit(std::span<const std::filesystem::path> plugin_folders = {}) &&;
  // For an owner that already ran recovery itself: dropping does nothing more.
  void mark_finished() { committed_ = true; }

  const Record& record() const { return record_; }
  bool committed() const { return committed_; }

  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&& other) = delete;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

 private:
  Journal(std::filesystem::path data_dir, Record record) : data_dir_(std::move(data_dir)), record_(std::move(record)) {}

  std::filesystem::path data_dir_;
  Record record_;
  bool committed_ = false;
  bool live_ = true;
};

}  // namespace ostrel::install::journal
