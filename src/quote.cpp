#include "quote.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace ostrel::quote {
namespace {

// Plain space is the only separator kept as itself. Controls, format characters, surrogates,
// private-use and unassigned code points, and every other kind of separator are escaped by
// literal.
bool printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

constexpr std::string_view kEllipsis = "\xe2\x80\xa6";  // …

}  // namespace

std::string head(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  // Backs off past trail bytes so the cut lands before a lead byte. For example, a three-byte
  // character at bytes 63 to 65 makes end 63, so the excerpt is 63 bytes plus the ellipsis.
  std::size_t end = kExcerptBytes;
  while (end > 0 && U8_IS_TRAIL(text[end])) --end;
  return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

std::string tail(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  // Moves forward past trail bytes so the excerpt begins on a whole character, which can leave
  // fewer than kExcerptBytes bytes.
  std::size_t start = text.size() - kExcerptBytes;
  while (start < text.size() && U8_IS_TRAIL(text[start])) ++start;
  return std::string(kEllipsis) + std::string(text.substr(start));
}

std::string literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT advances i past one sequence and makes c negative when the bytes there are
    // ill-formed, so start..i spans exactly the bytes it consumed.
    U8_NEXT(bytes, i, length, c);
    char buf[16];
    if (c < 0) {
      // Not UTF-8: show each stray byte rather than drop it.
      for (int32_t j = start; j < i; ++j) {
        std::snprintf(buf, sizeof buf, "\\x%02x", bytes[j]);
        out += buf;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (printable(c)) {
          // A printable scalar is copied as its original bytes, which were just decoded as
          // well-formed UTF-8.
          out.append(text.substr(start, i - start));
        } else {
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace ostrel::quote
