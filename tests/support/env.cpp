#include "support/env.hpp"

#include <cstdlib>

#include "environment.hpp"

namespace ostrel::testing {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
  // The program reads its environment once; read it again as a new start would.
  environment::capture(0, nullptr);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
  environment::capture(0, nullptr);
}

}  // namespace ostrel::testing
