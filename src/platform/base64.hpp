#pragma once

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

// Standard alphabet with padding. Decoding requires exact padding and zero unused bits.
std::string encode_std(std::string_view bytes);
std::optional<Bytes> decode_std(std::string_view text);

inline std::string_view as_text(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace ostrel::base64
