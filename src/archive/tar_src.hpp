#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive.hpp"
#include "platform/io.hpp"
#include "platform/tar.hpp"
#include "platform/threads.hpp"

namespace ostrel::archive {

// Caps how many bytes a (decompressed) tar stream may yield, so that a gzip
// bomb or an endless stream stops at a bound derived from the limits.
class ExpansionLimit final : public io::ByteReader {
 public:
  ExpansionLimit(std::unique_ptr<io::ByteReader> inner, std::uint64_t allowance)
      : inner_(std::move(inner)), allowance_(allowance) {}
  io::ReadResult read(std::span<unsigned char> buffer) override;

 private:
  std::unique_ptr<io::ByteReader> inner_;
  std::uint64_t allowance_;
};

// Reads the inner stream on a thread of its own, a few blocks ahead of its
// reader, so that decompressing the next block overlaps writing this one.
// Hands out the bytes and then the failure or the end exactly as the inner
// stream gave them; reads inline when no thread can be started.
class ReadAhead final : public io::ByteReader {
 public:
  explicit ReadAhead(std::unique_ptr<io::ByteReader> inner);
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  io::ReadResult read(std::span<unsigned char> buffer) override;

 private:
  struct Block {
    std::vector<unsigned char> bytes;
    std::size_t size = 0;
  };
  void fill();

  std::unique_ptr<io::ByteReader> inner_;
  std::mutex mutex_;
  std::condition_variable filled_;   // the reader waits here, woken when a block or the end came
  std::condition_variable emptied_;  // the filling thread waits here, woken when a block was given back
  bool reader_waiting_ = false;
  bool filler_waiting_ = false;
  std::deque<Block> ready_;
  std::vector<Block> spare_;
  std::optional<Error> failure_;
  bool ended_ = false;
  bool stopping_ = false;
  Block current_;
  std::size_t at_ = 0;
  threads::Joined thread_;
};

// A tar reader over the archive file (through a gzip decoder when asked)
// and an expansion limit of the total plus per-member header room; read
// ahead on a thread of its own when asked.
Result<tar::Reader> open_tar(const std::filesystem::path& archive_path, bool gzip, std::uint64_t max_entries,
                             std::uint64_t max_total_bytes, bool read_ahead = false);

}  // namespace ostrel::archive

namespace ostrel::archive::tar_src {

// Reads the stream twice: first to judge every member without writing,
// then to write them.
Result<void> extract(const std::filesystem::path& archive_path, bool gzip, const std::filesystem::path& destination,
                     std::uint64_t& remaining_total, const ArchiveLimits& limits);

}  // namespace ostrel::archive::tar_src
