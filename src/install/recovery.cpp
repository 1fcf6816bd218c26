#include "install/recovery.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "install/durable.hpp"
#include "install/journal.hpp"
#include "platform/base64.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"
#include "platform/json.hpp"
#include "quote.hpp"

namespace ostrel::install::recovery {
namespace {

constexpr const char* kInvalidPath = "Invalid transaction path; recovery needs attention.";

std::unexpected<Error> failure(std::string message) { return std::unexpected(Error::local(std::move(message))); }

Error cleanup_failed(const Error& cause, const std::filesystem::path& path) {
  const Error named = naming(cause, path);
  return named.relabel(ErrorKind::Local).with_message("Transaction cleanup failed: " + named.message);
}

// A failed call on one file or folder, which it names.
Result<void> path_named(Result<void> outcome, const std::filesystem::path& path) {
  if (!outcome) return std::unexpected(naming(outcome.error(), path));
  return outcome;
}

bool present(const std::filesystem::path& path) { return fsops::lookup(path, false).has_value(); }

// Compared as written: "/a/./b/" is "/a/b". Links are not followed, so a
// folder reached another way is not taken for a plug-in folder.
std::filesystem::path plain(const std::filesystem::path& path) {
  auto normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// The journal names the folders to remove; only a side-by-side label folder
// out of which the change took a bundle may go, never another product's, a
// format folder or a folder elsewhere.
bool label_folder(const std::filesystem::path& folder, const journal::Record& pending,
                  std::span<const std::filesystem::path> plugin_folders) {
  const auto me = plain(folder);
  const auto parent = me.parent_path();
  bool inside = false;
  for (const auto& plugins : plugin_folders) {
    const auto format_folder = plain(plugins);
    if (format_folder == me) return false;
    inside = inside || format_folder == parent;
  }
  return inside && std::ranges::any_of(pending.discard, [&](const std::filesystem::path& gone) {
           return plain(gone).parent_path() == me;
         });
}

Result<void> roll_back(const std::filesystem::path& data_dir, journal::Record& pending) {
  while (!pending.moves.empty()) {
    const journal::Move& move = pending.moves.back();
    const bool from_there = present(move.from);
    const bool to_there = present(move.to);
    if (!from_there && to_there) {
      if (auto back = durable::rename_noreplace(move.to, move.from); !back) {
        const Error cause = naming(back.error(), move.to);
        return std::unexpected(cause.relabel(ErrorKind::Local).with_message("Recovery failed: " + cause.message));
      }
    } else if (from_there == to_there) {
      // Neither end left is fine only for a copy the change made itself.
      bool own_copy = false;
      if (!from_there) {
        for (const auto& temp : pending.temporary) own_copy = own_copy || temp == move.from;
      }
      if (!own_copy) {
        return failure("Ambiguous interrupted move " + move.from.string() +
                       ". Preserve these files and retry recovery.");
      }
    }
    pending.moves.pop_back();
    if (auto saved = journal::save(data_dir, pending); !saved) return saved;
  }
  for (int i = 0; i < 2; ++i) {
    const auto target = data_dir / journal::kStateFiles[i];
    auto restored = pending.before[i] ? durable::write(target, *pending.before[i]) : durable::remove(target);
    if (!restored) return path_named(std::move(restored), target);
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> journal_path(const json::Value& value) {
  if (!value.is_string()) return failure(kInvalidPath);
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.front() != '/') return failure(kInvalidPath);
  return std::filesystem::path(text);
}

std::string decode_error_text(std::string_view text) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t data = text.size();
  while (data > 0 && text[data - 1] == '=') --data;
  for (std::size_t i = 0; i < data; ++i) {
    if (alphabet.find(text[i]) == std::string_view::npos) {
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i) +
             ".";
    }
  }
  if (data % 4 == 1) return "Invalid input length: " + std::to_string(data);
  if (text.size() % 4 != 0 || text.size() - data > 2) return "Invalid padding";
  return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data - 1])) + ", offset " +
         std::to_string(data - 1) + ".";
}

std::optional<journal::Record> pending_on_disk(const std::filesystem::path& data_dir) {
  auto text = fsops::read_file(data_dir / journal::kFileName);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc) return std::nullopt;
  auto pending = journal::from_json(*doc);
  if (!pending) return std::nullopt;
  return std::move(*pending);
}

bool committed_on_disk(const std::filesystem::path& data_dir) {
  const auto pending = pending_on_disk(data_dir);
  return pending && pending->committed;
}

Result<void> recover_pending(const std::filesystem::path& data_dir, std::vector<Error>* left,
                             std::span<const std::filesystem::path> plugin_folders) {
  const auto journal_file = data_dir / journal::kFileName;
  auto text = fsops::read_file(journal_file);
  if (!text) {
    if (text.error().os_error == ENOENT) return {};
    const Error cause = naming(text.error(), journal_file);
    return std::unexpected(cause.with_message("Cannot read transaction: " + cause.message));
  }
  auto doc = json::parse(*text);
  if (!doc) {
    return std::unexpected(
        doc.error().relabel(ErrorKind::Local).with_message("Invalid transaction journal: " + doc.error().message));
  }
  auto pending = OSTREL_TRY(journal::from_json(*doc));

  if (!pending.committed) {
    if (auto rolled = roll_back(data_dir, pending); !rolled) return rolled;
  }
  // A path that is already gone counts as removed, so this can run again.
  for (const auto& path : pending.temporary) {
    if (auto removed = durable::remove(path); !removed) return std::unexpected(cleanup_failed(removed.error(), path));
  }
  if (!pending.committed) {
    // Folders the change made for itself go once they are empty again. One
    // that cannot go (someone put something in it) stays: nothing of the
    // change is left in it, and no folder is worth keeping the journal for.
    for (auto it = pending.created.rbegin(); it != pending.created.rend(); ++it) {
      if (fsops::remove_dir(*it)) (void)durable::sync_dir(it->parent_path());
    }
  } else {
    for (const auto& path : pending.discard) {
      if (auto removed = durable::remove(path); !removed) {
        return std::unexpected(cleanup_failed(removed.error(), path));
      }
    }
    // Whatever someone else put in an emptied folder keeps it. One that
    // cannot go is reported, not kept in the journal: the change stands.
    for (const auto& folder : pending.emptied) {
      if (!label_folder(folder, pending, plugin_folders)) continue;
      if (auto removed = fsops::remove_dir(folder); removed) {
        if (auto synced = durable::sync_dir(folder.parent_path()); !synced && left) {
          left->push_back(naming(synced.error().relabel(ErrorKind::Local), folder.parent_path()));
        }
      } else if (const int err = removed.error().os_error; err != ENOENT && err != ENOTEMPTY && err != EEXIST && left) {
        left->push_back(removed.error()
                            .relabel(ErrorKind::Local)
                            .with_message("Cannot remove the emptied folder " + quote::literal(folder.string()) + ": " +
                                          removed.error().message));
      }
    }
  }
  OSTREL_TRY(path_named(fsops::unlink(journal_file), journal_file));
  return path_named(durable::sync_dir(data_dir), data_dir);
}

}  // namespace ostrel::install::recovery
