/*
 * Keeps sign-in secrets in a map behind one mutex: save, load and clear each add a line to the
 * call log before doing anything else, and save and clear first check a table of scripted failures
 * keyed by operation and account. Tests seed secrets with set, script errors with fail, and
 * inspect items and log.
 */
#include "support/memory_token_store.hpp"

namespace ostrel::testing {

tokens::StoreResult<void> MemoryTokenStore::save(std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  log_.push_back("save " + std::string(account));
  // The call is logged even when it fails, and a failing save returns before writing, so any
  // earlier secret stays.
  if (auto it = failures_.find({"save", std::string(account)}); it != failures_.end()) {
    return std::unexpected(it->second);
  }
  items_[std::string(account)] = std::string(secret);
  return {};
}

std::optional<std::string> MemoryTokenStore::load(std::string_view account) {
  std::lock_guard lock(mutex_);
  log_.push_back("load " + std::string(account));
  auto it = items_.find(std::string(account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

tokens::StoreResult<void> MemoryTokenStore::clear(std::string_view account) {
  std::lock_guard lock(mutex_);
  log_.push_back("clear " + std::string(account));
  if (auto it = failures_.find({"clear", std::string(account)}); it != failures_.end()) {
    return std::unexpected(it->second);
  }
  items_.erase(std::string(account));
  return {};
}

void MemoryTokenStore::fail(std::string op, std::string account, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[{std::move(op), std::move(account)}] = std::move(text);
}

std::map<std::string, std::string> MemoryTokenStore::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

// Unlike save, this writes directly: no log line, and no scripted failure applies.
void MemoryTokenStore::set(std::string account, std::string secret) {
  std::lock_guard lock(mutex_);
  items_[std::move(account)] = std::move(secret);
}

std::vector<std::string> MemoryTokenStore::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace ostrel::testing
