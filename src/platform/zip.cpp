/*
 * Reads ZIP archives through a file descriptor. Archive::open finds the end-of-central-directory
 * record and walks the central directory, checking each record against its local header and any
 * data descriptor. It rejects multi-disk, ZIP64, encrypted-flag-mismatched, duplicate-named and
 * overlapping members. Archive::content then returns a streaming reader for one member:
 * StoredContent copies raw bytes and DeflatedContent inflates with isa-l. Both check the CRC-32
 * only once their data runs out. Every read is positional, so no reader uses or moves the
 * descriptor's file offset, and each reader keeps a reference to its Member, which must stay alive
 * as long as the reader.
 */
#include "platform/zip.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "quote.hpp"

namespace ostrel::zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kLocalBytes = 30;
// The end record is 22 bytes followed by a comment of at most 0xFFFF bytes, so it must lie within
// this many bytes of the end of the file.
constexpr std::size_t kMaxTail = kEndBytes + 0xFFFF;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kHostOsx = 19;
constexpr std::size_t kInputBytes = 64 * 1024;

// Archive fields are little-endian. These build the value byte by byte, so they work whatever the
// host order or alignment.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Every format error carries the same prefix, which sets it apart from the OS errors that read_at
// returns.
std::unexpected<Error> bad(std::string text) {
  return std::unexpected(Error::local("invalid zip: " + std::move(text)));
}

// Reads exactly size bytes at offset; a short file is an error.
Result<void> read_at(int fd, std::uint64_t offset, unsigned char* data, std::size_t size) {
  // pread may return fewer bytes than asked, so the loop continues from where it stopped. EINTR is
  // retried, and a zero return means the file ended before `size` bytes were read.
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) return bad("unexpected end of file");
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Hands out exactly compressed_size bytes from data_offset. The CRC is compared only on the first
// call after the data runs out, so a caller that stops early never sees a mismatch.
class StoredContent final : public io::ByteReader {
 public:
  StoredContent(int fd, const Member& m) : fd_(fd), m_(m), offset_(m.data_offset), left_(m.compressed_size) {}

  io::ReadResult read(std::span<unsigned char> buffer) override {
    if (buffer.empty()) return 0;
    // The remaining count caps the read. For example, with 10 bytes left and a 4096-byte buffer,
    // 10 bytes come back, and the next call returns 0 or the CRC error.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
    if (n == 0) {
      if (crc_ != m_.crc32) return std::unexpected(Error::local("CRC-32 mismatch in " + quote::literal(m_.raw_name)));
      return 0;
    }
    OSTREL_TRY(read_at(fd_, offset_, buffer.data(), n));
    offset_ += n;
    left_ -= n;
    crc_ = ::crc32_gzip_refl(crc_, buffer.data(), n);
    return n;
  }

 private:
  int fd_;
  const Member& m_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::uint32_t crc_ = 0;
};

class DeflatedContent final : public io::ByteReader {
 public:
  DeflatedContent(int fd, const Member& m) : fd_(fd), m_(m), offset_(m.data_offset), left_(m.compressed_size) {
    ::isal_inflate_init(&state_);
  }

  io::ReadResult read(std::span<unsigned char> buffer) override {
    // Once a read has failed, every later call repeats that error instead of resuming from a
    // half-updated inflater.
    if (!failure_.empty()) return std::unexpected(Error::local(failure_));
    if (buffer.empty()) return 0;
    state_.next_out = buffer.data();
    // avail_out is 32-bit, so larger buffers are filled at most 1 GiB per call.
    state_.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), 1u << 30));
    const std::uint32_t asked = state_.avail_out;
    while (state_.avail_out > 0 && !ended_) {
      // Compressed input is refilled in 64 KiB chunks, and only after the inflater has used up the
      // previous chunk.
      if (state_.avail_in == 0 && left_ > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), left_));
        if (auto got = read_at(fd_, offset_, input_.data(), n); !got) return fail(got.error().message);
        offset_ += n;
        left_ -= n;
        state_.next_in = input_.data();
        state_.avail_in = static_cast<std::uint32_t>(n);
      }
      const std::uint32_t in_before = state_.avail_in, out_before = state_.avail_out;
      if (::isal_inflate(&state_) < 0) return fail("corrupt compressed data in " + quote::literal(m_.raw_name));
      if (state_.block_state == ISAL_BLOCK_FINISH) {
        ended_ = true;
      } else if (state_.avail_in == 0 && left_ == 0 && in_before == 0 && out_before == state_.avail_out) {
        return fail("compressed data of " + quote::literal(m_.raw_name) + " ends early");
      }
    }
    const std::size_t produced = asked - state_.avail_out;
    total_ += produced;
    // Checked on every call, so an oversized member fails as soon as its output passes the
    // recorded size, not after it has all been delivered.
    if (total_ > m_.uncompressed_size) return fail(quote::literal(m_.raw_name) + " is larger than its recorded size");
    crc_ = ::crc32_gzip_refl(crc_, buffer.data(), produced);
    // A zero `produced` with a non-empty buffer happens only after the stream has finished, so the
    // checks below run at the end of data.
    if (produced > 0) return produced;
    // The inflater reads ahead; whole bytes it holds past the end are data too.
    if (state_.read_in_length >= 8 || state_.avail_in > 0 || left_ > 0) {
      return fail("data after the end of the compressed stream in " + quote::literal(m_.raw_name));
    }
    if (total_ != m_.uncompressed_size) return fail(quote::literal(m_.raw_name) + " is smaller than its recorded size");
    if (crc_ != m_.crc32) return fail("CRC-32 mismatch in " + quote::literal(m_.raw_name));
    return 0;
  }

 private:
  std::unexpected<Error> fail(std::string text) {
    failure_ = std::move(text);
    return std::unexpected(Error::local(failure_));
  }

  int fd_;
  const Member& m_;
  std::uint64_t offset_;
  std::uint64_t left_;
  inflate_state state_{};
  bool ended_ = false;
  std::uint64_t total_ = 0;
  std::uint32_t crc_ = 0;
  std::string failure_;
  std::vector<unsigned char> input_ = std::vector<unsigned char>(kInputBytes);
};

// A byte range [begin, end) from a member's local header to the end of its data or descriptor,
// used to find members that overlap.
struct Span {
  std::uint64_t begin;
  std::uint64_t end;
};

}  // namespace

Result<Archive> Archive::open(fd::UniqueFd file) {
  const int fd = file.get();
  const off_t length = ::lseek(fd, 0, SEEK_END);
  if (length < 0) return os_failure(errno);
  const std::uint64_t size = static_cast<std::uint64_t>(length);

  // The end record is the last signature whose comment ends the file.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxTail));
  std::vector<unsigned char> tail(tail_size);
  OSTREL_TRY(read_at(fd, size - tail_size, tail.data(), tail.size()));
  std::optional<std::size_t> end_at;
  // Scans backward so that the last matching signature wins. The record must end exactly where its
  // comment length says the file ends. For example, a 100-byte file with no comment is first
  // tested at i = 78, where 78 + 22 + 0 == 100.
  for (std::size_t i = tail_size >= kEndBytes ? tail_size - kEndBytes + 1 : 0; i-- > 0;) {
    if (le32(&tail[i]) == kEndSignature && i + kEndBytes + le16(&tail[i + 20]) == tail_size) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return bad("no end of central directory record");
  const unsigned char* end = &tail[*end_at];
  const std::uint64_t end_offset = size - tail_size + *end_at;
  const std::uint16_t count = le16(end + 10);
  const std::uint64_t dir_size = le32(end + 12);
  const std::uint64_t dir_offset = le32(end + 16);
  // The disk numbers must be zero and the entries on this disk must equal the total, so only
  // single-disk archives pass.
  if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != count) return bad("multi-disk archive");
  // The directory must end before the end record starts, which also bounds the allocation below by
  // the file size.
  if (dir_offset + dir_size > end_offset) return bad("central directory out of bounds");

  std::vector<unsigned char> dir(static_cast<std::size_t>(dir_size));
  OSTREL_TRY(read_at(fd, dir_offset, dir.data(), dir.size()));

  Archive archive(std::move(file));
  archive.members_.reserve(count);
  std::unordered_set<std::string> names;
  std::vector<Span> spans;
  std::size_t pos = 0;
  for (std::uint16_t index = 0; index < count; ++index) {
    // Subtracting is safe here because pos never passes dir.size(): each record's full length is
    // checked before pos moves on.
    if (dir.size() - pos < kCentralBytes || le32(&dir[pos]) != kCentralSignature) {
      return bad("central directory record " + std::to_string(index) + " is damaged");
    }
    const unsigned char* r = &dir[pos];
    const std::size_t name_len = le16(r + 28);
    const std::size_t record_len = kCentralBytes + name_len + le16(r + 30) + le16(r + 32);
    if (dir.size() - pos < record_len)
      return bad("central directory record " + std::to_string(index) + " is cut short");
    Member m;
    m.raw_name.assign(reinterpret_cast<const char*>(r + kCentralBytes), name_len);
    m.flags = le16(r + 8);
    m.method = le16(r + 10);
    m.crc32 = le32(r + 16);
    m.compressed_size = le32(r + 20);
    m.uncompressed_size = le32(r + 24);
    m.header_offset = le32(r + 42);
    m.encrypted = (m.flags & kFlagEncrypted) != 0;
    // The host byte is the high byte of "version made by". Only Unix and macOS hosts keep a mode
    // in the top 16 bits of the external attributes.
    const std::uint8_t host = r[5];
    const std::uint32_t mode = le32(r + 38) >> 16;
    if ((host == kHostUnix || host == kHostOsx) && mode != 0) m.unix_mode = mode;
    // 0xFFFFFFFF in any of these fields means the real value is in a ZIP64 extra field, which this
    // reader does not parse.
    if (m.compressed_size == 0xFFFFFFFF || m.uncompressed_size == 0xFFFFFFFF || m.header_offset == 0xFFFFFFFF) {
      return bad("ZIP64 member " + quote::literal(m.raw_name));
    }
    if (le16(r + 34) != 0) return bad("member " + quote::literal(m.raw_name) + " on another disk");
    if (!names.insert(m.raw_name).second) return bad("duplicate member name " + quote::literal(m.raw_name));
    pos += record_len;

    // The local header must tell the same story as the directory.
    unsigned char local[kLocalBytes];
    // Every local header must lie before the central directory, so member data can never reach
    // into the directory.
    if (m.header_offset + kLocalBytes > dir_offset)
      return bad("local header of " + quote::literal(m.raw_name) + " out of bounds");
    OSTREL_TRY(read_at(fd, m.header_offset, local, sizeof local));
    if (le32(local) != kLocalSignature) return bad("missing local header for " + quote::literal(m.raw_name));
    const std::size_t local_name_len = le16(local + 26);
    const std::uint64_t data_offset = m.header_offset + kLocalBytes + local_name_len + le16(local + 28);
    bool agrees = le16(local + 6) == m.flags && le16(local + 8) == m.method && local_name_len == name_len;
    // With the descriptor flag set, the local header's CRC and sizes may be placeholders, so they
    // are compared only when the flag is clear. The data descriptor is checked instead further
    // down.
    if (agrees && !(m.flags & kFlagDescriptor)) {
      agrees = le32(local + 14) == m.crc32 && le32(local + 18) == m.compressed_size &&
               le32(local + 22) == m.uncompressed_size;
    }
    // The name is read only when the header passes the checks above and fits. If data_offset is
    // past the directory, the bounds check below rejects the member anyway.
    if (agrees && data_offset <= dir_offset) {
      std::string local_name(name_len, '\0');
      if (auto ok =
              read_at(fd, m.header_offset + kLocalBytes, reinterpret_cast<unsigned char*>(local_name.data()), name_len);
          !ok) {
        return std::unexpected(ok.error());
      }
      agrees = local_name == m.raw_name;
    }
    if (!agrees) return bad("local header disagrees with the directory for " + quote::literal(m.raw_name));
    m.data_offset = data_offset;
    std::uint64_t data_end = data_offset + m.compressed_size;
    if (data_end > dir_offset) return bad("data of " + quote::literal(m.raw_name) + " out of bounds");
    if (m.flags & kFlagDescriptor) {
      unsigned char d[16] = {};
      // Reads up to 16 bytes, less if the directory comes sooner. With only 12 to 15 bytes of
      // room, the descriptor is read as unsigned even if a signature is present.
      const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof d, dir_offset - data_end));
      if (room < 12) return bad("data descriptor of " + quote::literal(m.raw_name) + " is missing");
      OSTREL_TRY(read_at(fd, data_end, d, room));
      const bool signed_descriptor = le32(d) == kDescriptorSignature && room == 16;
      const unsigned char* v = signed_descriptor ? d + 4 : d;
      if (le32(v) != m.crc32 || le32(v + 4) != m.compressed_size || le32(v + 8) != m.uncompressed_size) {
        return bad("data descriptor disagrees with the directory for " + quote::literal(m.raw_name));
      }
      // The descriptor counts as part of the member's span, so data that overlaps it is caught as
      // an overlap.
      data_end += signed_descriptor ? 16 : 12;
    }
    spans.push_back({m.header_offset, data_end});
    archive.members_.push_back(std::move(m));
  }
  // Records must fill the directory exactly: leftover bytes, just like a record that runs past the
  // end, are reported as damage.
  if (pos != dir.size()) return bad("central directory size does not match its records");

  // Sorted by header offset, each span must end before the next begins. For example, [0,120)
  // followed by [100,200) fails because 100 < 120.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) return bad("member data overlaps");
  }
  return archive;
}

Result<std::unique_ptr<io::ByteReader>> Archive::content(std::size_t index) const {
  // `index` must be below the number of members.
  const Member& m = members_[index];
  if (m.encrypted) return std::unexpected(Error::local("encrypted member " + quote::literal(m.raw_name)));
  if (m.method == 0) {
    // A stored member is copied as is, so its two recorded sizes have to match.
    if (m.compressed_size != m.uncompressed_size) {
      return bad("stored member " + quote::literal(m.raw_name) + " has two different sizes");
    }
    return std::make_unique<StoredContent>(file_.get(), m);
  }
  if (m.method == 8) return std::make_unique<DeflatedContent>(file_.get(), m);
  return std::unexpected(Error::local("unsupported compression method " + std::to_string(m.method) + " for " +
                                      quote::literal(m.raw_name)));
}

}  // namespace ostrel::zip
