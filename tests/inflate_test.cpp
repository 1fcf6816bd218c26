/*
 * Checks the gzip decoder from tar::gzip_decoder against zlib itself, and the deflated-content
 * reader of zip::Archive against each member's recorded sizes and CRC. text makes compressible but
 * irregular input; ours and zlib decode the same bytes through the decoder and through inflate;
 * drain reads any ByteReader to its end and turns a read error into its message. The gzip test
 * builds truncated and damaged variants of several streams and requires both sides to agree on
 * success, on output and, for most failures, on the message text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <expected>
#include <string>

#include "platform/tar.hpp"
#include "platform/zip.hpp"
#include "support/archive_builders.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

// The text of a failure, to compare with zlib's own.
using Decoded = std::expected<std::string, std::string>;

// Alternates a fixed phrase with single bytes taken from a fixed-seed integer sequence, so the
// output repeats every run, compresses well and still has irregular spots; the last phrase may
// overshoot, hence the resize to exactly size bytes.
std::string text(std::size_t size) {
  std::string out;
  std::uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    out += (x >> 16) % 3 ? "Warm Pad.preset <gain>0.75</gain> " : std::string(1, static_cast<char>(x >> 8));
  }
  out.resize(size);
  return out;
}

// Reads into a buffer of read_size bytes until read returns zero, which marks the end; a small
// read_size forces the decoder to hand out its output in many pieces.
Decoded drain(io::ByteReader& reader, std::size_t read_size) {
  std::string out;
  std::vector<unsigned char> buffer(read_size);
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return std::unexpected(n.error().message);
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

// chunk is passed to StringReader, so the decoder's input arrives in pieces of that size and
// crosses header, body and trailer boundaries at different places.
Decoded ours(const std::string& gz, std::size_t chunk, std::size_t read_size) {
  auto reader = tar::gzip_decoder(std::make_unique<testing::StringReader>(gz, chunk));
  return drain(*reader, read_size);
}

// zlib's own reading of the first gzip member, with its texts.
Decoded zlib(const std::string& gz) {
  z_stream z{};
  // Adding 16 to the window bits makes inflate expect a gzip wrapper; "init" appears only if zlib
  // cannot start at all.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected("init");
  std::string out;
  unsigned char buffer[4096];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  Decoded result;
  for (;;) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Output from this call is kept before rc is examined, so the bytes returned together with
    // Z_STREAM_END are included.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
    // Stops at the end of the first member; trailing junk or a second member stays unread, which
    // is what the decoder must match.
    if (rc == Z_STREAM_END) {
      result = out;
      break;
    }
    // Z_BUF_ERROR with no input left means the stream was cut short; with input left it only means
    // the output buffer filled, and the loop goes on.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      result = std::unexpected("unexpected end of gzip stream");
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      result = std::unexpected(std::string("invalid gzip data: ") + (z.msg ? z.msg : "corrupt stream"));
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

// A member with every optional header field, the header's own CRC included.
std::string full_header_gzip(const std::string& data) {
  std::string header("\x1f\x8b\x08\x1e\0\0\0\0\0\x03", 10);
  header += std::string("\x03\0abc", 5);  // extra field
  header += std::string("name.tar\0", 9);
  header += std::string("a comment\0", 10);
  // The header CRC covers every byte before it; only its low two bytes are stored, least
  // significant byte first.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  header += static_cast<char>(crc & 0xFF);
  header += static_cast<char>((crc >> 8) & 0xFF);
  const std::string plain = testing::gzip(data);  // 10-byte header, deflate, trailer
  // The plain member's own 10-byte header is dropped and its deflate body and trailer are kept,
  // giving 10+5+9+10+2 = 36 header bytes before the same body.
  return header + plain.substr(10);
}

// Cut short at every length and changed at every header and trailer byte,
// a stream reads as zlib reads it, with zlib's texts; a damaged deflate body
// fails wherever zlib's fails. Odd chunk and read sizes cross every boundary.
TEST(GzipDecoder, ReadsTheFirstMemberAsZlibDoes) {
  const std::string data = text(100000);
  for (const std::string& gz : {testing::gzip(data), full_header_gzip(data), testing::gzip("")}) {
    // 36 for the full header, whose fourth byte is nonzero, otherwise 10.
    const std::size_t header = gz[3] ? 36 : 10;
    std::vector<std::string> variants = {gz, gz + "trailing junk", gz + testing::gzip("second member")};
    // Every cut inside the header and the last 12 bytes is tried; through the body, steps of 997
    // keep the run short.
    for (std::size_t cut = 0; cut < gz.size(); cut += (cut < header || cut + 12 > gz.size()) ? 1 : 997) {
      variants.push_back(gz.substr(0, cut));
    }
    // The same scheme for changed bytes, with every byte near the trailer and every 1009th in the
    // body; the three masks flip the low bit, the high bit and all bits.
    for (std::size_t at = 0; at < gz.size(); at += (at < header || at + 8 >= gz.size()) ? 1 : 1009) {
      for (unsigned char flip : {0x01, 0x80, 0xFF}) {
        std::string changed = gz;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        variants.push_back(changed);
      }
    }
    for (const std::string& v : variants) {
      const Decoded expected = zlib(v);
      // SIZE_MAX hands over all input at once, 7 and 40000 split it at odd places, and read sizes
      // of 1000 and 3 split the output.
      for (auto [chunk, read_size] : {std::pair<std::size_t, std::size_t>{SIZE_MAX, 65536}, {7, 1000}, {40000, 3}}) {
        if (read_size == 3 && v.size() > 2000 && expected) continue;  // three bytes at a time: the slow path, once
        const Decoded got = ours(v, chunk, read_size);
        SCOPED_TRACE("size " + std::to_string(v.size()) + ", chunk " + std::to_string(chunk));
        // On a mismatch the message shows the text of whichever side failed.
        ASSERT_EQ(got.has_value(), expected.has_value()) << (got ? expected.error() : got.error());
        if (got) {
          ASSERT_EQ(*got, *expected);
        } else if (!expected.error().starts_with("invalid gzip data: invalid") &&
                   !expected.error().starts_with("invalid gzip data: too many")) {
          ASSERT_EQ(got.error(), expected.error());
        }
      }
    }
  }
}

// A deflated zip member that ends early, runs on past its end, or differs
// from its recorded size or CRC is refused with its own text.
TEST(ZipDeflatedContent, ChecksTheStreamAgainstItsRecord) {
  // 300000 bytes, so the member spans several 65536-byte reads.
  const std::string data = text(300000);
  const std::string packed = testing::deflate_raw(data);
  // size and crc are the true compressed size and CRC; each case below changes one recorded value
  // away from them.
  const auto size = static_cast<std::uint32_t>(packed.size());
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), 300000));
  const struct {
    const char* what;
    testing::ZipMember member;
    std::string message;
  } cases[] = {
      {"whole", {.name = "x", .data = data, .deflate = true}, ""},
      {"cut short",
       {.name = "x", .data = data, .deflate = true, .compressed_size = size - 1},
       R"(compressed data of "x" ends early)"},
      {"more after its end",
       {.name = "x", .data = packed + "junk", .uncompressed_size = 300000, .crc = crc, .method = 8},
       R"(data after the end of the compressed stream in "x")"},
      {"smaller than recorded",
       {.name = "x", .data = data, .deflate = true, .uncompressed_size = 300001},
       R"("x" is smaller than its recorded size)"},
      {"larger than recorded",
       {.name = "x", .data = data, .deflate = true, .uncompressed_size = 299999},
       R"("x" is larger than its recorded size)"},
      {"wrong CRC", {.name = "x", .data = data, .deflate = true, .crc = 1}, R"(CRC-32 mismatch in "x")"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A second member follows, so reading past the first member's data would meet other bytes
    // rather than the end of the file.
    testing::write_bytes(dir.path() / "a.zip", testing::make_zip({c.member, {.name = "after", .data = "after"}}));
    auto archive = zip::Archive::open(fd::UniqueFd(::open((dir.path() / "a.zip").c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_TRUE(archive) << archive.error();
    // Opening once checks the content can be opened; each read size then takes a fresh reader, so
    // neither pass sees the other's position.
    auto content = archive->content(0);
    ASSERT_TRUE(content) << content.error();
    for (std::size_t read_size : {std::size_t{65536}, std::size_t{1000}}) {
      auto fresh = archive->content(0);
      const Decoded got = drain(**fresh, read_size);
      if (c.message.empty()) {
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, data);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.message);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
