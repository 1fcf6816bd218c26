/*
 * Finds the first version number in a name with a left-to-right scan. The scan skips architecture
 * tokens at word starts and digit runs glued to an "x", then reads up to three dot-separated
 * numbers.
 */
#include "daw/parse.hpp"

#include <array>

#include "platform/ascii.hpp"

namespace ostrel::daw::parse {

namespace {

constexpr std::array<std::string_view, 18> kArchitectureTokens = {
    "x86_64", "x86-64", "aarch64", "arm64ec", "arm64", "amd64", "64-bit", "32-bit", "64bit",
    "32bit",  "win64",  "win32",   "x64",     "x86",   "i386",  "i686",   "armv7",  "armv8",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The match ignores case and must end at a non-alphanumeric, so "arm64" does not match the start
// of "arm64ec". Tokens must be written in lower case.
bool token_at(std::string_view text, std::size_t p, std::string_view token) {
  if (text.size() - p < token.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (ascii::lower(text[p + i]) != token[i]) return false;
  }
  const std::size_t after = p + token.size();
  return after == text.size() || !is_alnum(text[after]);
}

// The digit run at `p` as a 32-bit number; none when too large. Moves `p` past it.
std::optional<std::uint32_t> number_at(std::string_view text, std::size_t& p) {
  std::uint64_t value = 0;
  bool overflow = false;
  for (; p < text.size() && is_digit(text[p]); ++p) {
    value = value * 10 + static_cast<std::uint64_t>(text[p] - '0');
    // Clamping lets the whole run be consumed without overflow while still marking the number too
    // large.
    if (value > UINT32_MAX) overflow = true, value = UINT32_MAX;
  }
  if (overflow) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool dot_digit_at(std::string_view text, std::size_t p) {
  return p + 1 < text.size() && text[p] == '.' && is_digit(text[p + 1]);
}

}  // namespace

std::optional<Version> version(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size()) {
    // "Live-arm64-12.0" skips "arm64" and gives 12.0.
    if (p == 0 || !is_alnum(text[p - 1])) {
      bool skipped = false;
      for (auto token : kArchitectureTokens) {
        if (token_at(text, p, token)) {
          p += token.size();
          skipped = true;
          break;
        }
      }
      if (skipped) continue;
    }
    if (!is_digit(text[p])) {
      ++p;
      continue;
    }
    // "Plugin x2 3.1" skips the 2 and gives 3.1.
    if (p > 0 && (text[p - 1] == 'x' || text[p - 1] == 'X')) {
      while (p < text.size() && is_digit(text[p])) ++p;
      continue;
    }
    Version v;
    auto major = number_at(text, p);
    // A number that is too large ends the parse with none instead of trying later numbers.
    if (!major) return std::nullopt;
    v.major = *major;
    if (dot_digit_at(text, p)) {
      ++p;
      auto minor = number_at(text, p);
      if (!minor) return std::nullopt;
      v.minor = *minor;
      if (dot_digit_at(text, p)) {
        ++p;
        auto patch = number_at(text, p);
        if (!patch) return std::nullopt;
        v.patch = *patch;
      }
    }
    // "2024.1" becomes 24.1; 1999 stays as it is.
    if (v.major >= 2000) v.major -= 2000;
    return v;
  }
  return std::nullopt;
}

}  // namespace ostrel::daw::parse
