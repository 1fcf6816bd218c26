#include "install/recovery.hpp"

#include <cerrno>
#include <vector>

#include "install/durable.hpp"
#include "install/journal.hpp"
#include "platform/base64.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"

namespace ostrel::install::recovery {
namespace {

constexpr const char* kInvalidJournal = "Invalid transaction journal; no changes were made.";
constexpr const char* kInvalidPath = "Invalid transaction path; recovery needs attention.";
constexpr const char* kStateFiles[] = {"installed.json", "last-install.json"};

struct Move {
  std::filesystem::path from;
  std::filesystem::path to;
};

// What validation hands on: the snapshots decoded, every path checked.
struct Pending {
  bool committed = false;
  std::optional<std::string> before[2];
  std::vector<Move> moves;
  std::vector<std::filesystem::path> temporary;
  std::vector<std::filesystem::path> discard;
};

std::unexpected<Error> failure(std::string message) { return std::unexpected(Error::local(std::move(message))); }

Result<std::optional<std::string>> snapshot(const json::Value& before, const char* name) {
  const json::Value* value = json::member(before, name);
  if (!value) return failure("Missing transaction metadata");
  if (value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return failure("Invalid metadata snapshot");
  const auto& text = value->get_ref<const std::string&>();
  auto bytes = base64::decode_std(text);
  if (!bytes) return failure(decode_error_text(text));
  return std::optional<std::string>(base64::as_text(*bytes));
}

Result<std::vector<std::filesystem::path>> paths(const json::Value& array) {
  std::vector<std::filesystem::path> out;
  for (const auto& element : array) {
    auto path = journal_path(element);
    if (!path) return std::unexpected(path.error());
    out.push_back(std::move(*path));
  }
  return out;
}

Result<Pending> validate(const json::Value& doc) {
  const json::Value* schema = json::member(doc, "schema");
  const json::Value* committed = json::member(doc, "committed");
  const json::Value* moves = json::member(doc, "moves");
  const json::Value* temporary = json::member(doc, "temporary");
  const json::Value* discard = json::member(doc, "discard");
  const json::Value* before = json::member(doc, "before");
  if (!doc.is_object() || !schema || json::integer(*schema) != 1 || !committed || !committed->is_boolean() ||
      !moves || !moves->is_array() || !temporary || !temporary->is_array() || !discard || !discard->is_array() ||
      !before || !before->is_object()) {
    return failure(kInvalidJournal);
  }
  Pending pending;
  pending.committed = committed->get<bool>();
  for (int i = 0; i < 2; ++i) {
    auto snap = snapshot(*before, kStateFiles[i]);
    if (!snap) return std::unexpected(snap.error());
    pending.before[i] = std::move(*snap);
  }
  for (const auto& move : *moves) {
    static const json::Value absent;
    const json::Value* from = json::member(move, "from");
    auto from_path = journal_path(from ? *from : absent);
    if (!from_path) return std::unexpected(from_path.error());
    const json::Value* to = json::member(move, "to");
    auto to_path = journal_path(to ? *to : absent);
    if (!to_path) return std::unexpected(to_path.error());
    pending.moves.push_back({std::move(*from_path), std::move(*to_path)});
  }
  auto temp = paths(*temporary);
  if (!temp) return std::unexpected(temp.error());
  pending.temporary = std::move(*temp);
  auto disc = paths(*discard);
  if (!disc) return std::unexpected(disc.error());
  pending.discard = std::move(*disc);
  return pending;
}

bool present(const std::filesystem::path& path) { return fsops::lookup(path, false).has_value(); }

Result<void> roll_back(const std::filesystem::path& data_dir, json::Value& doc, Pending& pending) {
  while (!pending.moves.empty()) {
    const Move& move = pending.moves.back();
    const bool from_there = present(move.from);
    const bool to_there = present(move.to);
    if (!from_there && to_there) {
      if (auto back = durable::rename_noreplace(move.to, move.from); !back) {
        return failure("Recovery failed: " + back.error().message);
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
    doc["moves"].erase(doc["moves"].size() - 1);
    if (auto saved = journal::save(data_dir, doc); !saved) return saved;
  }
  for (int i = 0; i < 2; ++i) {
    const auto target = data_dir / kStateFiles[i];
    auto restored = pending.before[i] ? durable::write(target, *pending.before[i]) : durable::remove(target);
    if (!restored) return restored;
  }
  return {};
}

}  // namespace

Error io_error(int err) { return Error::local(os_error_text(err)); }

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
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i) + ".";
    }
  }
  if (data % 4 == 1) return "Invalid input length: " + std::to_string(data);
  if (text.size() % 4 != 0 || text.size() - data > 2) return "Invalid padding";
  return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data - 1])) + ", offset " +
         std::to_string(data - 1) + ".";
}

Result<void> recover_pending(const std::filesystem::path& data_dir) {
  const auto journal_file = data_dir / "pending-mutation.json";
  auto text = fsops::read_file(journal_file);
  if (!text) {
    if (text.error() == ENOENT) return {};
    return failure("Cannot read transaction: " + os_error_text(text.error()));
  }
  auto doc = json::parse(*text);
  if (!doc) return failure("Invalid transaction journal: " + doc.error().message);
  auto pending = validate(*doc);
  if (!pending) return std::unexpected(pending.error());

  if (!pending->committed) {
    if (auto rolled = roll_back(data_dir, *doc, *pending); !rolled) return rolled;
  }
  // A path that is already gone counts as removed, so this can run again.
  for (const auto& path : pending->temporary) {
    if (auto removed = durable::remove(path); !removed) {
      return failure("Transaction cleanup failed: " + removed.error().message);
    }
  }
  if (pending->committed) {
    for (const auto& path : pending->discard) {
      if (auto removed = durable::remove(path); !removed) {
        return failure("Transaction cleanup failed: " + removed.error().message);
      }
    }
  }
  if (int err = fsops::unlink(journal_file)) return std::unexpected(io_error(err));
  return durable::sync_dir(data_dir);
}

}  // namespace ostrel::install::recovery
