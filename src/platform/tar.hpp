#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/io.hpp"

namespace ostrel::tar {

// Inflates one gzip stream, reading its input through a 32 KiB buffer.
std::unique_ptr<io::ByteReader> gzip_decoder(std::unique_ptr<io::ByteReader> inner);

// One member as its headers describe it, long-name records and local
// extended headers already applied.
struct Member {
  char type = '0';  // the header's type byte; sparse members of any encoding are reported as 'S'
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> mode;  // absent when the field cannot be parsed

  bool regular() const { return (type == '0' || type == '\0') && !folder_by_name(); }
  bool folder() const { return type == '5' || folder_by_name(); }

 private:
  // Pre-POSIX archives mark folders only by a trailing "/".
  bool folder_by_name() const { return type == '\0' && path.ends_with('/'); }
};

// Iterates the members of a ustar, GNU or pax stream. Header checksums are
// checked; long-name records and local extended headers are applied to the
// member they precede and never yielded; every other type byte, global
// extended headers included, is yielded for the caller to judge.
class Reader {
 public:
  explicit Reader(std::unique_ptr<io::ByteReader> source);
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  // The next member, nothing at the end-of-archive marker, or a read error
  // (after which the reader yields nothing more). Unread content of the
  // previous member is skipped first.
  std::optional<Result<Member>> next();

  // The current member's content; reads 0 at its end.
  io::ByteReader& content();

 private:
  // Held behind a pointer so the content reader survives moving the Reader.
  class Stream;
  std::unique_ptr<Stream> stream_;
  bool done_ = false;

  std::optional<Result<Member>> fail(std::string text);
};

}  // namespace ostrel::tar
