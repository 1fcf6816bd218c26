#pragma once

#include <filesystem>

namespace ostrel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  // Under `parent` instead, e.g. a memory file system for tests that flush a lot.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ostrel::testing
