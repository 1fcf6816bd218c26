#pragma once

#include <optional>
#include <string>

namespace ostrel::testing {

// Sets (or, with none, unsets) an environment variable for one scope and
// restores the old value when dropped.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ostrel::testing
