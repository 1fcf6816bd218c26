/*
 * Turns a raw entry name into path components that stay below the extraction folder, or into a
 * blocked error that quotes the name. Whole-name checks run first. Trailing slashes are then
 * dropped, the rest is split on '/', the depth is checked, and each component is checked on its
 * own.
 */
#include "archive/names.hpp"

#include <cstdint>

#include "platform/unicode.hpp"
#include "quote.hpp"

namespace ostrel::archive::names {
namespace {

constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::size_t kMaxComponentBytes = 255;

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Names arrive as UTF-8, so a byte below 0x20 is always a character below U+0020.
bool has_control(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20) return true;
  }
  return false;
}

// Names that some file systems treat as devices whatever their extension.
bool reserved_stem(std::string_view component) {
  // The stem is everything before the first dot: "Com3.txt" gives "com3", which is refused, while
  // "console" is kept and "lpt0" passes because only digits 1 to 9 count.
  const std::string stem = unicode::to_lower(component.substr(0, component.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

bool unsafe_component(std::string_view c) {
  // Empty, dot and dot-dot components are refused, and so are names over 255 bytes, names that
  // trim would change, and names ending in a dot.
  return c.empty() || c == "." || c == ".." || c.size() > kMaxComponentBytes || unicode::trim(c) != c ||
         c.back() == '.';
}

}  // namespace

Result<std::vector<std::string>> check_name(std::string_view name, const ArchiveLimits& limits) {
  const std::string shown = quote::literal(name);
  if (name.empty() || name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.size() > kMaxNameBytes) {
    return std::unexpected(blocked("unsafe entry name " + shown + "."));
  }
  // A leading letter and colon, as in "C:x", is refused as a drive path on every system.
  if (name.front() == '/' || (name.size() >= 2 && ascii_letter(name[0]) && name[1] == ':') || has_control(name)) {
    return std::unexpected(blocked("absolute or control-character entry " + shown + "."));
  }
  // Folder entries end in '/', which is dropped, so "a/" yields {"a"}. The leading-slash check
  // above keeps rest from becoming empty.
  std::string_view rest = name;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  std::vector<std::string_view> pieces;
  // Empty pieces are kept, so "a//b" fails at the component check instead of collapsing to two
  // components.
  for (std::size_t start = 0;;) {
    const std::size_t slash = rest.find('/', start);
    pieces.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces.size() > limits.max_depth) {
    return std::unexpected(blocked("entry " + shown + " is nested too deeply."));
  }
  std::vector<std::string> components;
  components.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    if (unsafe_component(piece)) return std::unexpected(blocked("unsafe path component in " + shown + "."));
    if (reserved_stem(piece)) return std::unexpected(blocked("reserved device name in " + shown + "."));
    components.emplace_back(piece);
  }
  return components;
}

}  // namespace ostrel::archive::names
