#include "platform/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace ostrel::unicode {

std::string to_lower(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out(utf8.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(),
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

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim(std::string_view s) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  int32_t start = 0;
  const int32_t len = static_cast<int32_t>(s.size());
  while (start < len) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(b, next, len, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    start = next;
  }
  int32_t end = len;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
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

std::string lossy(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t len = static_cast<int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size() + 16);
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(b, i, len, c);
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(bytes.data() + start, static_cast<size_t>(i - start));
  }
  return out;
}

}  // namespace ostrel::unicode
