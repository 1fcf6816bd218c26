#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "platform/io.hpp"

namespace ostrel::zip {

struct Member {
  std::string raw_name;  // the name bytes as stored; decoding is the caller's
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  bool encrypted = false;
  std::optional<std::uint32_t> unix_mode;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t header_offset = 0;
  std::uint64_t data_offset = 0;
};

// A strict zip reader: the whole central directory and every local header
// are checked when it opens, so a directory that names a member twice, a
// local header that disagrees with its directory record, or member data that
// overlaps another member's is refused before any content is read.
class Archive {
 public:
  static Result<Archive> open(fd::UniqueFd file);

  std::size_t size() const { return members_.size(); }
  const Member& member(std::size_t index) const { return members_[index]; }

  // A reader that inflates DEFLATE or copies stored data and checks the
  // recorded size and CRC-32; it fails when the method is neither. The
  // reader borrows this archive's file and must not outlive it.
  Result<std::unique_ptr<io::ByteReader>> content(std::size_t index) const;

 private:
  explicit Archive(fd::UniqueFd file) : file_(std::move(file)) {}
  fd::UniqueFd file_;
  std::vector<Member> members_;
};

}  // namespace ostrel::zip
