/*
 * Encodes and decodes Base64 in the standard and URL-safe alphabets. Each alphabet has a 256-entry
 * lookup table, built at compile time, that maps a character to its 6-bit value or to -1.
 * `decode_to` is the single strict decoder: it checks the whole text before it writes anything, so
 * it can decode in place. `decode_std` removes the padding and then uses the same unpadded path.
 */
#include "platform/base64.hpp"

#include <array>

namespace ostrel::base64 {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  // Four characters per three bytes, rounded up; this is exact when padding is used.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes fill 24 bits, and four 6-bit digits are taken from the top down.
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  const size_t rest = in.size() - i;
  // One leftover byte gives two digits: "M" becomes "TQ", then "TQ==" with padding.
  if (rest == 1) {
    const std::uint32_t v = byte(i) << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

using Table = std::array<std::int8_t, 256>;

constexpr Table table_of(std::string_view alphabet) {
  Table table{};
  // -1 marks every byte outside the alphabet, including "=", so any such character makes the
  // decode fail.
  table.fill(-1);
  for (size_t k = 0; k < alphabet.size(); ++k) {
    table[static_cast<unsigned char>(alphabet[k])] = static_cast<std::int8_t>(k);
  }
  return table;
}

constexpr Table kStdTable = table_of(kStd);
constexpr Table kUrlTable = table_of(kUrl);

// Unpadded decode of `in` over `table` into `out`; strict about length and
// unused bits. Checked in full before the first byte is written, and each
// four characters are read before their three bytes are written, so `out`
// may lie where `in` begins.
std::optional<size_t> decode_to(std::string_view in, const Table& table, unsigned char* out) {
  auto digit = [&](size_t k) { return table[static_cast<unsigned char>(in[k])]; };
  const size_t rest = in.size() % 4;
  // A single leftover digit carries only 6 bits, which is less than one byte.
  if (rest == 1) return std::nullopt;
  for (size_t k = 0; k < in.size(); ++k) {
    if (digit(k) < 0) return std::nullopt;
  }
  // The bits past the last whole byte must be zero.
  if (rest == 2 && (digit(in.size() - 1) & 0x0f) != 0) return std::nullopt;
  // Three digits give 18 bits, of which two bytes use 16, so the low 2 bits must be zero.
  if (rest == 3 && (digit(in.size() - 1) & 0x03) != 0) return std::nullopt;

  auto bits = [&](size_t k) { return static_cast<std::uint32_t>(digit(k)); };
  size_t i = 0, n = 0;
  for (; i + 4 <= in.size(); i += 4) {
    const std::uint32_t v = bits(i) << 18 | bits(i + 1) << 12 | bits(i + 2) << 6 | bits(i + 3);
    out[n++] = static_cast<unsigned char>(v >> 16);
    out[n++] = static_cast<unsigned char>(v >> 8);
    out[n++] = static_cast<unsigned char>(v);
  }
  if (rest >= 2) {
    const std::uint32_t v = bits(i) << 18 | bits(i + 1) << 12 | (rest == 3 ? bits(i + 2) << 6 : 0);
    out[n++] = static_cast<unsigned char>(v >> 16);
    if (rest == 3) out[n++] = static_cast<unsigned char>(v >> 8);
  }
  return n;
}

std::optional<Bytes> decode(std::string_view in, const Table& table) {
  // Room for the largest result: for a 7-character text, 7/4*3+2 = 5 bytes, which is exactly 3
  // from the whole group plus 2 from the three leftover digits.
  Bytes out(in.size() / 4 * 3 + 2);
  const auto n = decode_to(in, table, out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

}  // namespace

std::string encode_url(std::string_view bytes) { return encode(bytes, kUrl, false); }
std::optional<Bytes> decode_url(std::string_view text) { return decode(text, kUrlTable); }

std::optional<std::size_t> decode_url_into(std::string_view text, char* out) {
  return decode_to(text, kUrlTable, reinterpret_cast<unsigned char*>(out));
}

std::string encode_std(std::string_view bytes) { return encode(bytes, kStd, true); }

std::optional<Bytes> decode_std(std::string_view text) {
  // Padded text always comes in whole groups of four.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // At most two "=" are removed, so "T===" still has an "=" in it and fails. The empty text
  // decodes to no bytes.
  return decode(text.substr(0, text.size() - pad), kStdTable);
}

}  // namespace ostrel::base64
