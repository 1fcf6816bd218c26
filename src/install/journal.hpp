#pragma once

#include <filesystem>

#include "error.hpp"
#include "platform/json.hpp"

namespace ostrel::install::journal {

// "pending-mutation.json": one change to the plug-in folders and the state
// files in flight. Every rename is recorded before it happens, so recovery can
// always tell how far the change got. Dropped before its commit, the journal
// rolls the change back on the spot.
class Journal {
 public:
  // Recovers whatever an earlier run left, snapshots "installed.json" and
  // "last-install.json", and saves the first journal.
  static Result<Journal> begin(const std::filesystem::path& data_dir);

  // Refuses to replace anything at `to`.
  Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);
  // Lists a path to delete when the change ends (`discard` false: either way;
  // true: only once committed). Creates and deletes nothing.
  Result<void> cleanup_path(const std::filesystem::path& path, bool discard);
  // Saves the committed journal, then lets recovery clean up. The journal is
  // spent afterwards whatever the outcome: a failed save rolls back here.
  Result<void> commit() &&;
  // For an owner that already ran recovery itself: dropping does nothing more.
  void mark_finished() { committed_ = true; }

  const json::Value& document() const { return document_; }
  bool committed() const { return committed_; }

  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&& other) = delete;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

 private:
  Journal(std::filesystem::path data_dir, json::Value document)
      : data_dir_(std::move(data_dir)), document_(std::move(document)) {}

  std::filesystem::path data_dir_;
  json::Value document_;
  bool committed_ = false;
  bool live_ = true;
};

// Compact text of `document`, durably written to "pending-mutation.json".
Result<void> save(const std::filesystem::path& data_dir, const json::Value& document);

}  // namespace ostrel::install::journal
