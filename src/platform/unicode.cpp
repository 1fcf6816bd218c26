/*
 * Wraps ICU for UTF-8 text: case mapping through UCaseMap, character properties, and decoding with
 * U8_NEXT and U8_PREV, which give a negative code point for an ill-formed sequence. The case
 * mappers return their input unchanged on failure and next_scalar yields U+FFFD, while is_utf8 and
 * scalars report ill-formed input. sanitise decodes by hand so each maximal invalid subpart
 * becomes one replacement.
 */
#include "platform/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace ostrel::unicode {
namespace {

using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Tries once with 16 bytes of slack; on overflow ICU reports the length it needs and the second
// try uses exactly that. Any other failure, or a failed second try, gives back the input
// unchanged.
std::string map_case(std::string_view utf8, CaseMapping mapping) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out(utf8.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = mapping(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                              static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(utf8);
}

}  // namespace

std::string to_lower(std::string_view utf8) { return map_case(utf8, &ucasemap_utf8ToLower); }
std::string to_upper(std::string_view utf8) { return map_case(utf8, &ucasemap_utf8ToUpper); }

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF cannot be encoded and become U+FFFD. E.g. U+00E9 takes the
  // two-byte branch: 0xC0|(0xE9>>6) = C3, 0x80|(0xE9&0x3F) = A9.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim(std::string_view s) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  int32_t start = 0;
  const int32_t len = static_cast<int32_t>(s.size());
  while (start < len) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(b, next, len, c);
    // Stops at the first sequence that is ill-formed or not white space; an ill-formed one is kept
    // in the result.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    start = next;
  }
  int32_t end = len;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    // Steps back one code point at a time, never past start, so a string of only white space ends
    // up empty.
    U8_PREV(b, start, prev, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool is_utf8(std::string_view bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t len = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(b, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

// Moves i past one code point, or past an ill-formed sequence, which yields U+FFFD; i must be
// below the size.
char32_t next_scalar(std::string_view utf8, std::size_t& i) {
  const auto* b = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t len = static_cast<int32_t>(utf8.size());
  auto at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(b, at, len, c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::optional<std::u32string> scalars(std::string_view utf8) {
  const auto* b = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t len = static_cast<int32_t>(utf8.size());
  std::u32string out;
  // One slot per byte is the most the result can need.
  out.reserve(utf8.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(b, i, len, c);
    if (c < 0) return std::nullopt;
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// The Encoding Standard's UTF-8 decoder, kept in UTF-8: each maximal invalid
// subpart becomes one U+FFFD, so results match what a browser sees.
std::string sanitise(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // C0, C1 and F5 and above never begin a valid sequence and fall to the else branch, one U+FFFD
    // each.
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      // The first continuation byte's range is narrowed: after E0 it must be A0..BF, excluding
      // overlong forms; after ED 80..9F, excluding surrogates; F0 and F4 bound the four-byte range
      // likewise.
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < s.size()) {
      const auto next = static_cast<unsigned char>(s[j]);
      if (next < low || next > high) break;
      // Only the first continuation byte has the narrowed range; later ones take the full 80..BF.
      low = 0x80;
      high = 0xBF;
      ++seen;
      ++j;
    }
    // An incomplete sequence, e.g. E2 82 followed by 41, becomes one U+FFFD, and j stays at 41,
    // which the next round copies.
    if (seen == needed) {
      out.append(s.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

}  // namespace ostrel::unicode
