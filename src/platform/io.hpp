#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "platform/fd.hpp"

namespace ostrel::io {

// A count of bytes read (0 at the end), or what went wrong, its message the display text.
using ReadResult = Result<std::size_t>;

// Anything that fills a buffer from a stream: a file, a decoder, a member's content.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual ReadResult read(std::span<unsigned char> buffer) = 0;
};

// Reads a file from its current position; a read interrupted by a signal is retried.
class FileReader final : public ByteReader {
 public:
  explicit FileReader(fd::UniqueFd fd) : fd_(std::move(fd)) {}
  ReadResult read(std::span<unsigned char> buffer) override;

 private:
  fd::UniqueFd fd_;
};

// Reads until the buffer is full or the stream ends; returns how many bytes came.
ReadResult read_full(ByteReader& reader, std::span<unsigned char> buffer);

}  // namespace ostrel::io
