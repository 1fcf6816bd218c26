#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive.hpp"
#include "platform/io.hpp"

namespace ostrel::testing {

inline constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
// The limits the program extracts a release with.
inline constexpr archive::ArchiveLimits kReleaseLimits{5000, kGiB, 4 * kGiB, 200, 16};

// One zip member, with knobs for the ways a hostile archive lies.
struct ZipMember {
  std::string name;
  std::string data;
  bool deflate = false;
  std::optional<std::uint32_t> mode;  // Unix mode; sets the Unix host byte
  std::uint16_t flags = 0;
  bool descriptor = false;                       // sizes and CRC in a data descriptor after the data
  std::optional<std::uint32_t> descriptor_size;  // the descriptor's uncompressed size, when it should lie
  std::optional<std::string> local_name;
  std::optional<std::uint32_t> uncompressed_size;  // recorded in place of the real one
  std::optional<std::uint32_t> compressed_size;
  std::optional<std::uint32_t> crc;
  std::optional<std::uint16_t> method;         // recorded in place of stored (0) or deflate (8)
  std::optional<std::uint32_t> header_offset;  // the directory record points here; no local header is written
  std::string central_extra;                   // padding in the directory record
};

struct ZipOptions {
  std::string prefix;   // bytes in front of the archive
  std::string comment;  // end-record comment
  std::string suffix;   // bytes after the end record
  std::optional<std::uint16_t> record_count;
  std::optional<std::uint32_t> directory_offset;
  bool zip64_locator = false;
};

std::string make_zip(const std::vector<ZipMember>& members, const ZipOptions& options = {});

// One tar header and its content.
struct TarMember {
  std::string name;
  std::string data;
  char type = '0';
  std::string mode = "0000644";       // written as is into the mode field
  std::optional<std::uint64_t> size;  // declared in place of the data's size
  std::string linkname;
  std::string prefix;  // ustar prefix field
  bool bad_checksum = false;
};

std::string make_tar(const std::vector<TarMember>& members, bool end_marker = true);
// A pax local extended header record list as its member's data.
std::string pax_records(const std::vector<std::pair<std::string, std::string>>& records);
std::string gzip(const std::string& bytes);
std::string deflate_raw(const std::string& bytes);

// Hands out a text in reads of at most chunk bytes.
class StringReader final : public io::ByteReader {
 public:
  explicit StringReader(std::string text, std::size_t chunk = SIZE_MAX) : text_(std::move(text)), chunk_(chunk) {}
  io::ReadResult read(std::span<unsigned char> buffer) override;

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);

}  // namespace ostrel::testing
