#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tokens.hpp"

namespace ostrel::testing {

// A sign-in store in memory that records every operation in order and fails
// the ones it is told to.
class MemoryTokenStore : public tokens::TokenStore {
 public:
  tokens::StoreResult<void> save(std::string_view account, std::string_view secret) override;
  std::optional<std::string> load(std::string_view account) override;
  tokens::StoreResult<void> clear(std::string_view account) override;

  // Save or clear of `account` fails with `text` (op is "save" or "clear").
  void fail(std::string op, std::string account, std::string text);

  std::map<std::string, std::string> items() const;
  void set(std::string account, std::string secret);
  // "load device-default", "save device-default", ... in call order.
  std::vector<std::string> log() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  std::map<std::pair<std::string, std::string>, std::string> failures_;
  std::vector<std::string> log_;
};

}  // namespace ostrel::testing
