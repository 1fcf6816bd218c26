#include "install/journal.hpp"

#include <cerrno>

#include "install/durable.hpp"
#include "install/recovery.hpp"
#include "platform/base64.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"

namespace ostrel::install::journal {

Result<void> save(const std::filesystem::path& data_dir, const json::Value& document) {
  auto text = json::write(document);
  if (!text) return std::unexpected(Error::local("Cannot save transaction: " + text.error().message));
  if (auto written = durable::write(data_dir / "pending-mutation.json", *text); !written) {
    return std::unexpected(Error::local("Cannot save transaction: " + written.error().message));
  }
  return {};
}

Result<Journal> Journal::begin(const std::filesystem::path& data_dir) {
  if (auto recovered = recovery::recover_pending(data_dir); !recovered) return std::unexpected(recovered.error());
  json::Value before = json::Value::object();
  for (const char* name : {"installed.json", "last-install.json"}) {
    auto bytes = fsops::read_file(data_dir / name);
    if (bytes) {
      before[name] = base64::encode_std(*bytes);
    } else if (bytes.error() == ENOENT) {
      before[name] = nullptr;
    } else {
      return std::unexpected(Error::local(std::string("Cannot preserve ") + name + ": " + os_error_text(bytes.error())));
    }
  }
  json::Value document = json::Value::object();
  document["before"] = std::move(before);
  document["committed"] = false;
  document["discard"] = json::Value::array();
  document["moves"] = json::Value::array();
  document["schema"] = 1;
  document["temporary"] = json::Value::array();
  Journal journal(data_dir, std::move(document));
  // On failure the journal goes out of scope uncommitted, which rolls back
  // whatever part of the save reached the disk.
  if (auto saved = save(data_dir, journal.document_); !saved) return std::unexpected(saved.error());
  return journal;
}

Result<void> Journal::move_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (fsops::lookup(to, false)) {
    return std::unexpected(Error::local("Transaction destination already exists: " + to.string()));
  }
  json::Value move = json::Value::object();
  move["from"] = from.string();
  move["to"] = to.string();
  document_["moves"].push_back(std::move(move));
  if (auto saved = save(data_dir_, document_); !saved) return saved;
  if (auto moved = durable::rename_noreplace(from, to); !moved) {
    return std::unexpected(Error::local("Cannot move " + from.string() + ": " + moved.error().message));
  }
  return {};
}

Result<void> Journal::cleanup_path(const std::filesystem::path& path, bool discard) {
  document_[discard ? "discard" : "temporary"].push_back(path.string());
  return save(data_dir_, document_);
}

Result<void> Journal::commit() && {
  document_["committed"] = true;
  if (auto saved = save(data_dir_, document_); !saved) {
    // Recovery reads what reached the disk: it rolls back, or completes the
    // change if the committed journal got there after all.
    live_ = false;
    (void)recovery::recover_pending(data_dir_);
    return saved;
  }
  committed_ = true;
  return recovery::recover_pending(data_dir_);
}

Journal::Journal(Journal&& other) noexcept
    : data_dir_(std::move(other.data_dir_)),
      document_(std::move(other.document_)),
      committed_(other.committed_),
      live_(std::exchange(other.live_, false)) {}

Journal::~Journal() {
  if (live_ && !committed_) (void)recovery::recover_pending(data_dir_);
}

}  // namespace ostrel::install::journal
