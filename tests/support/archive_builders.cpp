/*
 * Builds zip, tar, gzip and pax byte strings in memory for tests. Their fields can be overridden
 * so that an archive lies about sizes, checksums, offsets and counts. make_zip appends each
 * member's local header and data to the output, collects the matching directory record in a second
 * string, then appends that directory and an end record. make_tar writes one 512-byte header per
 * member, followed by the member's data padded to 512 bytes. StringReader feeds a string through
 * io::ByteReader in chunks, and write_bytes and read_bytes move bytes to and from files.
 */
#include "support/archive_builders.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostrel::testing {
namespace {

// Little-endian: put16(out, 0x1234) appends 0x34 and then 0x12.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// zlib's default level: a built program compresses five times faster than at
// the best level, and barely larger.
std::string compress(const std::string& bytes, int window_bits) {
  z_stream z{};
  // window_bits picks the wrapper: negative gives raw deflate, and 16 plus the window size gives a
  // gzip header and trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The buffer is sized from deflateBound plus slack so that one Z_FINISH call can finish; any
  // result other than Z_STREAM_END throws.
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string deflate_raw(const std::string& bytes) { return compress(bytes, -MAX_WBITS); }
std::string gzip(const std::string& bytes) { return compress(bytes, 16 + MAX_WBITS); }

std::string make_zip(const std::vector<ZipMember>& members, const ZipOptions& options) {
  std::string out = options.prefix;
  std::string directory;
  for (const ZipMember& m : members) {
    const std::string body = m.deflate ? deflate_raw(m.data) : m.data;
    // The CRC and the uncompressed size come from the original data, and the compressed size from
    // the body as written. Each can be replaced to make the archive lie.
    const std::uint32_t crc = m.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()))));
    const std::uint32_t csize = m.compressed_size.value_or(static_cast<std::uint32_t>(body.size()));
    const std::uint32_t usize = m.uncompressed_size.value_or(static_cast<std::uint32_t>(m.data.size()));
    // The descriptor flag is added to whatever flags were given.
    const std::uint16_t flags = static_cast<std::uint16_t>(m.flags | (m.descriptor ? 0x0008 : 0));
    const std::uint16_t method = m.method.value_or(m.deflate ? 8 : 0);
    std::uint32_t offset;
    // With header_offset set, no local header or data is written; the directory record just points
    // at that offset.
    if (m.header_offset) {
      offset = *m.header_offset;
    } else {
      // Offsets count from the end of prefix, so bytes placed in front shift the real positions
      // but not the recorded ones.
      offset = static_cast<std::uint32_t>(out.size() - options.prefix.size());
      const std::string& local_name = m.local_name.value_or(m.name);
      put32(out, 0x04034B50);
      put16(out, 20);
      put16(out, flags);
      put16(out, method);
      put16(out, 0);
      put16(out, 0x21);
      // With a descriptor, the local header leaves the CRC and sizes zero. They follow the data
      // instead, and the uncompressed size there can be replaced by descriptor_size.
      put32(out, m.descriptor ? 0 : crc);
      put32(out, m.descriptor ? 0 : csize);
      put32(out, m.descriptor ? 0 : usize);
      put16(out, static_cast<std::uint32_t>(local_name.size()));
      put16(out, 0);
      out += local_name;
      out += body;
      if (m.descriptor) {
        put32(out, 0x08074B50);
        put32(out, crc);
        put32(out, csize);
        put32(out, m.descriptor_size.value_or(usize));
      }
    }
    put32(directory, 0x02014B50);
    // A given mode sets the host byte to 3 and stores the mode in the high 16 bits of the external
    // attributes below.
    put16(directory, m.mode ? (3 << 8) | 20 : 20);
    put16(directory, 20);
    put16(directory, flags);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, csize);
    put32(directory, usize);
    put16(directory, static_cast<std::uint32_t>(m.name.size()));
    put16(directory, static_cast<std::uint32_t>(m.central_extra.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, m.mode ? *m.mode << 16 : 0);
    put32(directory, offset);
    directory += m.name;
    directory += m.central_extra;
  }
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size() - options.prefix.size());
  out += directory;
  // An optional fixed 20-byte record, placed just before the end record.
  if (options.zip64_locator) {
    put32(out, 0x07064B50);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 1);
  }
  // Both count fields get the same value: members.size(), unless record_count overrides it.
  const std::uint16_t count = options.record_count.value_or(static_cast<std::uint16_t>(members.size()));
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, options.directory_offset.value_or(directory_offset));
  put16(out, static_cast<std::uint32_t>(options.comment.size()));
  out += options.comment;
  out += options.suffix;
  return out;
}

std::string make_tar(const std::vector<TarMember>& members, bool end_marker) {
  std::string out;
  for (const TarMember& m : members) {
    std::string h(512, '\0');
    // Writes at most width bytes of text at offset at, cutting longer text; the rest of the field
    // stays zero.
    auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
      h.replace(at, std::min(width, text.size()), text.substr(0, width));
    };
    char number[32];
    put(0, 100, m.name);
    put(100, 8, m.mode);
    put(108, 8, "0001750");
    put(116, 8, "0001750");
    // Eleven octal digits and the NUL from snprintf fill the 12-byte size field. A declared size
    // replaces the data's size, but the padding below still follows the real data.
    std::snprintf(number, sizeof number, "%011llo", static_cast<unsigned long long>(m.size.value_or(m.data.size())));
    put(124, 12, number);
    put(136, 12, "14712345670");
    h[156] = m.type;
    put(157, 100, m.linkname);
    h.replace(257, 8,
              std::string("ustar\0"
                          "00",
                          8));
    put(265, 32, "user");
    put(297, 32, "group");
    put(345, 155, m.prefix);
    // The checksum field counts as eight spaces while summing. The sum is then written as six
    // octal digits and a NUL, which leaves the eighth byte a space. bad_checksum stores one more
    // than the true sum.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    if (m.bad_checksum) sum += 1;
    std::snprintf(number, sizeof number, "%06o", sum);
    h.replace(148, 7, std::string(number, 6) + '\0');
    out += h;
    out += m.data;
    // Pads data to a multiple of 512: 3 bytes get 509 zeros, and 0 or 512 bytes get none.
    out.append((512 - m.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks end the archive; passing false gives a tar without them.
  if (end_marker) out.append(1024, '\0');
  return out;
}

std::string pax_records(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string out;
  for (const auto& [key, value] : records) {
    const std::size_t body = key.size() + value.size() + 3;  // space, "=", newline
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) ++length;
    out += std::to_string(length) + " " + key + "=" + value + "\n";
  }
  return out;
}

io::ReadResult StringReader::read(std::span<unsigned char> buffer) {
  // Hands out the least of the buffer size, chunk and what remains, so the result is 0 once the
  // text is used up.
  const std::size_t n = std::min({buffer.size(), chunk_, text_.size() - at_});
  std::copy_n(text_.data() + at_, n, buffer.data());
  at_ += n;
  return n;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failure to open or to write throws, naming the path.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace ostrel::testing
