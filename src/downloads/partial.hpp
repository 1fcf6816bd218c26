#pragma once

#include <filesystem>

#include "error.hpp"
#include "platform/fd.hpp"

namespace ostrel::downloads::partial {

// The partial file of one running download. Dropping it closes the file and
// deletes its name, so a partial file never outlives its download.
class PartialDownload {
 public:
  PartialDownload(std::filesystem::path path, fd::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  PartialDownload(PartialDownload&&) noexcept = default;
  PartialDownload& operator=(PartialDownload&&) noexcept;
  PartialDownload(const PartialDownload&) = delete;
  PartialDownload& operator=(const PartialDownload&) = delete;
  ~PartialDownload() { release(); }

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }  // -1 once closed
  void close() { fd_.reset(); }

 private:
  void release();
  std::filesystem::path path_;
  fd::UniqueFd fd_;
};

// A new, exclusively created "ostrel-dl-{pid}-{ns hex}-{counter}.part" in the staging folder.
Result<PartialDownload> create(const std::filesystem::path& staging);

// Gives the finished file the target name by a hard link, which fails rather
// than replace a file stored there meanwhile. The partial name is gone after.
Result<std::filesystem::path> retain(PartialDownload partial, const std::filesystem::path& target);

}  // namespace ostrel::downloads::partial
