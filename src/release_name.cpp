/*
 * Decides whether a name can serve as a single ordinary file name. It rejects invalid UTF-8,
 * empty, "." and ".." names, slashes, colons, backslashes and controls, and a trailing space or
 * dot. It also rejects a stem that, with trailing white space removed and upper-cased, is a
 * reserved device name such as CON or COM1.
 */
#include "release_name.hpp"

#include <array>
#include <string>

#include "platform/unicode.hpp"

namespace ostrel::release_name {
namespace {

// Covers the C0 range, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

bool is_reserved_device(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : kPlain) {
    if (stem == name) return true;
  }
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"))) {
    return stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  const auto chars = unicode::scalars(name);
  if (!chars || chars->empty() || name == "." || name == "..") return false;
  for (char32_t c : *chars) {
    if (c == U'/' || c == U':' || c == U'\\' || is_control(c)) return false;
  }
  if (chars->back() == U' ' || chars->back() == U'.') return false;

  // The stem is the text before the first dot, so both "con.txt" and "Nul .tar.gz" test as devices
  // once trailing white space is dropped.
  std::string_view stem = name.substr(0, name.find('.'));
  // Decoding cannot fail here: the stem is a prefix of an already valid name that ends before an
  // ASCII dot.
  std::u32string stem_chars = *unicode::scalars(stem);
  while (!stem_chars.empty() && unicode::is_white_space(stem_chars.back())) {
    // utf8_length gives the byte width of the dropped scalar, so the view shrinks in step with the
    // decoded copy.
    stem.remove_suffix(utf8_length(stem_chars.back()));
    stem_chars.pop_back();
  }
  return !is_reserved_device(unicode::to_upper(stem));
}

}  // namespace ostrel::release_name
