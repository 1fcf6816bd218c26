#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::base64 {

using Bytes = std::vector<std::uint8_t>;

// URL-safe alphabet without padding. Decoding refuses "=", characters of
// the other alphabet, a length of 1 mod 4 and non-zero unused bits.
std::string encode_url(std::string_view bytes);
std::optional<Bytes> decode_url(std::string_view text);
// The same into `out`, which may be where `text` itself begins or anywhere
// before it in the same buffer: each byte is written after the characters it
// comes from are read. Nothing is written for a text that does not decode.
// The number of bytes written, at most three quarters of the text's length.
std::optional<std::size_t> decode_url_into(std::string_view text, char* out);

// Standard alphabet with padding. Decoding requires exact padding and zero unused bits.
std::string encode_std(std::string_view bytes);
std::optional<Bytes> decode_std(std::string_view text);

inline std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace ostrel::base64
