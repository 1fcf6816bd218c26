/*
 * Reads tar archives, optionally through a gzip decoder built on ISA-L's inflate. GzipDecoder
 * parses the gzip header itself, inflates the deflate body into the caller's buffer, then reads
 * the trailer and checks its running CRC-32 and length against it. Reader::next walks 512-byte
 * header blocks, folding GNU long-name records and pax extended headers into the member that
 * follows them. Stream keeps how many content and padding bytes of the current member remain, so
 * reads through content() stop at the member's end and the next call to next skips whatever is
 * left.
 */
#include "platform/tar.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <expected>
#include <string>
#include <vector>

namespace ostrel::tar {
namespace {

// Every header and every member's content occupies whole 512-byte blocks, the content padded with
// zeros.
constexpr std::size_t kBlock = 512;
// Compressed bytes taken from the inner reader per refill.
constexpr std::size_t kGzipInputBytes = 32 * 1024;
// Size of the stack buffer that skipped content is read into and discarded.
constexpr std::size_t kSkipBytes = 8 * 1024;
// Names are capped far lower downstream; these only bound what a header may make us hold.
constexpr std::uint64_t kMaxLongName = 64 * 1024;
constexpr std::uint64_t kMaxPaxHeader = 1024 * 1024;

// The first gzip member of the stream, checked as strictly as zlib checks
// it: the header's fields and its own CRC when it carries one, the data's
// CRC-32 and its length; whatever follows the first member is never read
// as data. The texts of the failures are zlib's.
class GzipDecoder final : public io::ByteReader {
 public:
  // The inflater sees only the deflate body: read_header consumes the gzip header before it and
  // read_trailer the eight bytes after it.
  explicit GzipDecoder(std::unique_ptr<io::ByteReader> inner) : inner_(std::move(inner)), input_(kGzipInputBytes) {
    ::isal_inflate_init(&state_);
  }

  io::ReadResult read(std::span<unsigned char> buffer) override {
    // A stored failure repeats on every later read; once the trailer has been checked, reads give
    // 0.
    if (failure_) return std::unexpected(*failure_);
    if (buffer.empty() || ended_) return 0;
    if (!header_read_) {
      if (auto ok = read_header(); !ok) return fail(ok.error());
      header_read_ = true;
    }
    state_.next_out = buffer.data();
    // avail_out is 32-bit, so one call asks for at most 1 GiB; a larger buffer just gets a shorter
    // read.
    state_.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), 1u << 30));
    const std::uint32_t asked = state_.avail_out;
    // Return as soon as something came out, so a small read never waits on a large one.
    while (state_.avail_out == asked && !ended_) {
      // Input is refilled only when all of it has been consumed; after the inner reader ends, the
      // inflater works on what it still holds.
      if (state_.avail_in == 0 && !input_done_) {
        if (auto ok = refill(); !ok) return fail(ok.error());
      }
      const std::uint32_t in_before = state_.avail_in;
      const int rc = ::isal_inflate(&state_);
      if (rc < 0) return fail(std::string("invalid gzip data: ") + body_error(rc));
      // The final deflate block is complete: the trailer follows, and the loop ends even when the
      // buffer is not full.
      if (state_.block_state == ISAL_BLOCK_FINISH) {
        if (auto ok = read_trailer(); !ok) return fail(ok.error());
        ended_ = true;
      } else if (in_before == 0 && input_done_ && state_.avail_out == asked) {
        // No input was left, none can come, and nothing was produced, so the stream stopped inside
        // the deflate data.
        return fail("unexpected end of gzip stream");
      }
    }
    const std::size_t produced = asked - state_.avail_out;
    // CRC and length cover only the bytes this call produced; length_ wraps modulo 2^32, as the
    // trailer's length field does.
    crc_ = ::crc32_gzip_refl(crc_, buffer.data(), produced);
    length_ += static_cast<std::uint32_t>(produced);
    // A corrupt stream fails on the read that delivers its last bytes, and those bytes are not
    // returned.
    if (ended_ && (crc_ != trailer_crc_ || length_ != trailer_length_)) {
      return fail(crc_ != trailer_crc_ ? "invalid gzip data: incorrect data check"
                                       : "invalid gzip data: incorrect length check");
    }
    return produced;
  }

 private:
  // Maps ISA-L's negative return codes to zlib's texts; any other code is reported as an invalid
  // block type.
  static const char* body_error(int rc) {
    switch (rc) {
      case ISAL_INVALID_SYMBOL:
        return "invalid literal/length code";
      case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
      default:
        return "invalid block type";
    }
  }

  // A failure is final: every later read gives it again.
  std::unexpected<Error> fail(Error error) {
    failure_ = std::move(error);
    return std::unexpected(*failure_);
  }
  std::unexpected<Error> fail(std::string text) { return fail(Error::local(std::move(text))); }
  // Unlike fail, bad does not record the error; read passes it to fail, so header and trailer
  // errors still become final.
  static std::unexpected<Error> bad(std::string text) { return std::unexpected(Error::local(std::move(text))); }

  // A read of 0 marks the end of the input; next_in is reset either way, so avail_in 0 then means
  // nothing at all remains.
  Result<void> refill() {
    auto n = OSTREL_TRY(inner_->read(input_));
    if (n == 0) input_done_ = true;
    state_.next_in = input_.data();
    state_.avail_in = static_cast<std::uint32_t>(n);
    return {};
  }

  // One byte of the stream outside the compressed data; none at its end.
  Result<unsigned char> byte() {
    // Bytes the inflater had already pulled into its bit buffer are returned first, in order, from
    // held_.
    if (!held_.empty()) {
      const unsigned char b = held_.front();
      held_.erase(held_.begin());
      return b;
    }
    // A refill of 0 sets input_done_, so the next round reports the truncation instead of looping.
    while (state_.avail_in == 0) {
      if (input_done_) return bad("unexpected end of gzip stream");
      OSTREL_TRY(refill());
    }
    --state_.avail_in;
    return *state_.next_in++;
  }

  // The header's bytes go into its own CRC, which FHCRC may check.
  Result<unsigned> header_bytes(int count) {
    // Fields are little-endian: bytes 34 12 give 0x1234.
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      auto b = OSTREL_TRY(byte());
      header_crc_ = ::crc32_gzip_refl(header_crc_, &b, 1);
      value |= static_cast<unsigned>(b) << (8 * i);
    }
    return value;
  }

  Result<void> read_header() {
    constexpr unsigned kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16;
    auto magic = OSTREL_TRY(header_bytes(2));
    if (magic != 0x8B1F) return bad("invalid gzip data: incorrect header check");
    auto method = OSTREL_TRY(header_bytes(1));
    if (method != 8) return bad("invalid gzip data: unknown compression method");
    auto flags = OSTREL_TRY(header_bytes(1));
    // The top three flag bits are reserved; any of them set fails as in zlib.
    if (flags & 0xE0) return bad("invalid gzip data: unknown header flags set");
    OSTREL_TRY(header_bytes(4));  // time
    OSTREL_TRY(header_bytes(2));  // extra flags, system
    // FEXTRA: a two-byte length, then that many bytes, all dropped but counted into the header
    // CRC.
    if (flags & kExtra) {
      auto length = OSTREL_TRY(header_bytes(2));
      for (unsigned i = 0; i < length; ++i) {
        OSTREL_TRY(header_bytes(1));
      }
    }
    // FNAME and FCOMMENT are zero-terminated strings, in that order, read and dropped.
    for (unsigned text : {kName, kComment}) {
      if (!(flags & text)) continue;
      for (;;) {
        auto b = OSTREL_TRY(header_bytes(1));
        if (b == 0) break;
      }
    }
    if (flags & kHeaderCrc) {
      // The stored value is the low 16 bits of the CRC-32 of all header bytes before it, so it is
      // taken before reading the two bytes adds them to header_crc_.
      const std::uint32_t expected = header_crc_ & 0xFFFF;
      auto stored = OSTREL_TRY(header_bytes(2));
      if (stored != expected) return bad("invalid gzip data: header crc mismatch");
    }
    return {};
  }

  Result<void> read_trailer() {
    // Whole bytes the inflater read ahead of the end are the trailer's first.
    const int bits = state_.read_in_length;
    // The whole bytes above the partial one go to held_. E.g. 21 bits held: used starts at 5, bits
    // 5..12 and 13..20 become two bytes, and 5 bits remain.
    for (int used = bits % 8; used + 8 <= bits; used += 8) {
      held_.push_back(static_cast<unsigned char>(state_.read_in >> used));
    }
    state_.read_in_length = bits % 8;
    // The trailer is the CRC-32 of the data, then its length, each four bytes little-endian.
    std::uint32_t fields[2];
    for (std::uint32_t& field : fields) {
      field = 0;
      for (int i = 0; i < 4; ++i) {
        auto b = OSTREL_TRY(byte());
        field |= static_cast<std::uint32_t>(b) << (8 * i);
      }
    }
    trailer_crc_ = fields[0];
    trailer_length_ = fields[1];
    return {};
  }

  std::unique_ptr<io::ByteReader> inner_;
  std::vector<unsigned char> input_;
  inflate_state state_{};
  std::vector<unsigned char> held_;
  bool header_read_ = false;
  bool ended_ = false;
  bool input_done_ = false;
  std::uint32_t header_crc_ = 0;
  std::uint32_t crc_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t trailer_crc_ = 0;
  std::uint32_t trailer_length_ = 0;
  std::optional<Error> failure_;
};

using Block = std::array<unsigned char, kBlock>;

// Reads a text field up to its first NUL or its full width, so a field filled to the width still
// yields all its bytes.
std::string field(const Block& b, std::size_t offset, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(b.data() + offset);
  return std::string(p, strnlen(p, size));
}

// Accepts leading spaces, at least one octal digit, then only spaces or NULs; e.g. "0000644 \0"
// gives 420. Anything else, or a value that would not fit in 64 bits, gives nothing.
std::optional<std::uint64_t> octal(const Block& b, std::size_t offset, std::size_t size) {
  std::size_t i = offset;
  const std::size_t end = offset + size;
  while (i < end && b[i] == ' ') ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < end && b[i] >= '0' && b[i] <= '7'; ++i, ++digits) {
    if (value >> 61) return std::nullopt;
    value = value * 8 + (b[i] - '0');
  }
  for (; i < end; ++i) {
    if (b[i] != ' ' && b[i] != '\0') return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// Octal, or GNU's base-256 for values that do not fit.
std::optional<std::uint64_t> number(const Block& b, std::size_t offset, std::size_t size) {
  // With the top bit set, the first byte's low six bits and all following bytes form a big-endian
  // number; bit 0x40 marks a negative value, which is refused.
  if (!(b[offset] & 0x80)) return octal(b, offset, size);
  if (b[offset] & 0x40) return std::nullopt;  // negative
  std::uint64_t value = b[offset] & 0x3F;
  for (std::size_t i = offset + 1; i < offset + size; ++i) {
    // Refuses before a shift would push set bits out of 64, so only values whose leading bytes are
    // zero pass in the 12-byte size field.
    if (value >> 55) return std::nullopt;
    value = (value << 8) | b[i];
  }
  return value;
}

// The checksum field itself counts as eight spaces; either the unsigned or the signed sum of the
// bytes may match the stored value.
bool checksum_ok(const Block& b) {
  const auto stored = octal(b, 148, 8);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= 148 && i < 156;
    unsigned_sum += in_field ? ' ' : b[i];
    signed_sum += in_field ? ' ' : static_cast<signed char>(b[i]);
  }
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

// Only path, size and the presence of any GNU.sparse key are kept from a member's pax records;
// other keys are ignored.
struct Pax {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  bool sparse = false;
};

// Each record is "LENGTH KEY=VALUE\n", LENGTH counting the whole record with its own digits and
// the newline; e.g. "12 path=a/b\n" is 12 bytes and sets path to a/b. A later record for the same
// key replaces an earlier one.
Result<void> parse_pax(std::string_view data, Pax& pax) {
  const std::string malformed = "malformed pax extended header";
  while (!data.empty()) {
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 20) return std::unexpected(Error::local(malformed));
    std::uint64_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return std::unexpected(Error::local(malformed));
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The length must reach past the space, stay within the data and end on the newline; record is
    // what lies between space and newline.
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n')
      return std::unexpected(Error::local(malformed));
    const std::string_view record = data.substr(space + 1, length - space - 2);
    const std::size_t eq = record.find('=');
    if (eq == std::string_view::npos) return std::unexpected(Error::local(malformed));
    const std::string_view key = record.substr(0, eq);
    const std::string_view value = record.substr(eq + 1);
    if (key == "path") {
      pax.path = std::string(value);
    } else if (key == "size") {
      std::uint64_t size = 0;
      // At most 19 digits, so the value always fits in 64 bits.
      if (value.empty() || value.size() > 19) return std::unexpected(Error::local(malformed));
      for (char c : value) {
        if (c < '0' || c > '9') return std::unexpected(Error::local(malformed));
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
      }
      pax.size = size;
    } else if (key.starts_with("GNU.sparse.")) {
      pax.sparse = true;
    }
    data.remove_prefix(length);
  }
  return {};
}

}  // namespace

std::unique_ptr<io::ByteReader> gzip_decoder(std::unique_ptr<io::ByteReader> inner) {
  return std::make_unique<GzipDecoder>(std::move(inner));
}

// Reads the archive from its source; left_ and padding_ are the current member's content and
// zero-padding bytes not yet consumed.
class Reader::Stream final : public io::ByteReader {
 public:
  explicit Stream(std::unique_ptr<io::ByteReader> source) : source_(std::move(source)) {}

  // Reads the current member's content.
  io::ReadResult read(std::span<unsigned char> buffer) override {
    // A read never asks past the member's content, so content() reads 0 at its end; a short source
    // read lowers left_ only by what came.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
    if (want == 0) return 0;
    auto n = source_->read(buffer.first(want));
    if (!n) return n;
    // The source ending before the member's declared size is an error, not an end.
    if (*n == 0) return std::unexpected(Error::local("unexpected end of tar stream"));
    left_ -= *n;
    return n;
  }

  Result<void> skip(std::uint64_t bytes) {
    std::array<unsigned char, kSkipBytes> sink;
    while (bytes > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sink.size()));
      auto n = OSTREL_TRY(source_->read(std::span(sink).first(want)));
      if (n == 0) return std::unexpected(Error::local("unexpected end of tar stream"));
      bytes -= n;
    }
    return {};
  }

  Result<std::size_t> read_block(Block& b) { return io::read_full(*source_, b); }

  Result<std::string> read_meta(std::uint64_t size, std::uint64_t cap) {
    // Metadata content is held in memory whole, so the cap is checked before anything is
    // allocated.
    if (size > cap) return std::unexpected(Error::local("tar extended header is too large"));
    std::string data(static_cast<std::size_t>(size), '\0');
    auto n = OSTREL_TRY(io::read_full(*source_, std::span(reinterpret_cast<unsigned char*>(data.data()), data.size())));
    if (n != data.size()) return std::unexpected(Error::local("unexpected end of tar stream"));
    // E.g. size 700: (512 - 700 % 512) % 512 = 324 padding bytes; size 1024 gives 0.
    OSTREL_TRY(skip((kBlock - size % kBlock) % kBlock));
    return data;
  }

  // Moves past whatever of the current member was not read.
  Result<void> finish_member() {
    // The counts are cleared even when skipping fails; next marks the reader done then anyway.
    auto ok = skip(left_ + padding_);
    left_ = padding_ = 0;
    return ok;
  }

  void start_member(std::uint64_t size) {
    left_ = size;
    padding_ = (kBlock - size % kBlock) % kBlock;
  }

 private:
  std::unique_ptr<io::ByteReader> source_;
  std::uint64_t left_ = 0;
  std::uint64_t padding_ = 0;
};

Reader::Reader(std::unique_ptr<io::ByteReader> source) : stream_(std::make_unique<Stream>(std::move(source))) {}
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

io::ByteReader& Reader::content() { return *stream_; }

std::optional<Result<Member>> Reader::fail(std::string text) {
  done_ = true;
  return std::unexpected(Error::local(std::move(text)));
}

std::optional<Result<Member>> Reader::next() {
  if (done_) return std::nullopt;
  // Unread content and padding of the previous member go first, so the source stands at a header
  // block.
  if (auto ok = stream_->finish_member(); !ok) return fail(ok.error().message);

  // long_name, pax and pending_meta gather what metadata records said until the member they
  // describe arrives.
  std::optional<std::string> long_name;
  Pax pax;
  bool pending_meta = false;
  for (;;) {
    Block b;
    auto n = stream_->read_block(b);
    if (!n) return fail(n.error().message);
    // A clean end of the source counts as the archive's end only between members; after a metadata
    // record it falls to the short-block failure below.
    if (*n == 0 && !pending_meta) {
      done_ = true;
      return std::nullopt;
    }
    if (*n != kBlock) return fail("unexpected end of tar stream");
    // An all-zero block is the end-of-archive marker; the blocks after it are never read.
    if (std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; })) {
      if (pending_meta) return fail("tar extended header without a member");
      done_ = true;
      return std::nullopt;
    }
    if (!checksum_ok(b)) return fail("tar header checksum mismatch");
    const auto size = number(b, 124, 12);
    if (!size) return fail("invalid size in tar header");
    const char type = static_cast<char>(b[156]);

    // 'L' and 'K' records carry a long name as content; the loop then reads the header of the
    // member they belong to.
    if (type == 'L' || type == 'K') {
      auto data = stream_->read_meta(*size, kMaxLongName);
      if (!data) return fail(data.error().message);
      // A long link name only matters to links, which callers refuse anyway.
      if (type == 'L') long_name = data->substr(0, data->find('\0'));
      pending_meta = true;
      continue;
    }
    // 'x' is a local pax header whose records fill pax for the next member; other types, 'g'
    // included, fall through and are yielded.
    if (type == 'x') {
      auto data = stream_->read_meta(*size, kMaxPaxHeader);
      if (!data) return fail(data.error().message);
      if (auto ok = parse_pax(*data, pax); !ok) return fail(ok.error().message);
      pending_meta = true;
      continue;
    }

    Member m;
    m.type = type;
    const bool posix = std::memcmp(b.data() + 257,
                                   "ustar\0"
                                   "00",
                                   8) == 0;
    const std::string prefix = posix ? field(b, 345, 155) : std::string();
    // The 155-byte prefix is joined only for POSIX ustar headers; e.g. prefix "usr/share" and name
    // "doc/x" give "usr/share/doc/x".
    m.path = prefix.empty() ? field(b, 0, 100) : prefix + "/" + field(b, 0, 100);
    // From weakest to strongest: the header name, the GNU long name, the pax path; the pax size
    // likewise overrides the header's.
    if (long_name) m.path = *long_name;
    if (pax.path) m.path = *pax.path;
    m.size = pax.size.value_or(*size);
    // A mode that does not parse or exceeds seven octal digits is left absent.
    if (const auto mode = octal(b, 100, 8); mode && *mode <= 07777777) m.mode = static_cast<std::uint32_t>(*mode);
    // Sparse content is a map plus fragments, never the file's bytes.
    if (type == 'S' || pax.sparse) m.type = 'S';
    // Content and padding follow the final size, so a pax size decides how much of the stream
    // belongs to this member.
    stream_->start_member(m.size);
    return m;
  }
}

}  // namespace ostrel::tar
