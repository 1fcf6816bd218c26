/*
 * Parses URL strings into Url records and writes them back out, along with the percent-encoding,
 * host and form helpers that parsing needs. parse builds a Parser, which cleans the input and then
 * runs a state machine over it one character at a time; a state hands the same character on to the
 * next state by stepping the pointer back. Hosts go through parse_host, which chooses between IPv6
 * literals, opaque hosts and domains; domains are mapped through ICU's UTS 46 object and may turn
 * out to be IPv4 addresses. href rebuilds the string from the fields, and require_secure_origin
 * and the form helpers are built on parse and the encoders.
 */
#include "platform/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/ascii.hpp"
#include "platform/unicode.hpp"
#include "quote.hpp"

namespace ostrel::url {
namespace {

// Marks a position past either end of the input, so at() can return it and states can test for the
// end like any other character.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful for a character that passed is_hex or is_digit; for letters, OR-ing 0x20 folds
// upper case onto lower, so 'B' and 'b' both give 11.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool contains(std::string_view set, unsigned char b) {
  return set.find(static_cast<char>(b)) != std::string_view::npos;
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo, Form };

// Bytes below 0x20 or above 0x7E are encoded in every set, so each UTF-8 byte of a non-ASCII
// character is encoded on its own. The named sets add only printable ASCII, except Form, which
// instead lists the few bytes it keeps.
bool needs_encoding(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return contains(" \"<>`", b);
    case EncodeSet::Query:
      return contains(" \"#<>", b);
    case EncodeSet::SpecialQuery:
      return contains(" \"#<>'", b);
    case EncodeSet::Path:
      return contains(" \"#<>?`{}", b);
    case EncodeSet::Userinfo:
      return contains(" \"#<>?`{}/:;=@[\\]^|", b);
    case EncodeSet::Form:
      return !(is_alpha(b) || is_digit(b) || contains("*-._", b));
  }
  return true;
}

// Uses upper-case hex, so byte 0xE9 becomes "%E9"; a byte the set leaves alone is copied as it is.
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!needs_encoding(b, set)) {
    out += static_cast<char>(b);
    return;
  }
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

std::string percent_encode(std::string_view s, EncodeSet set) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

// A '%' not followed by two hex digits is kept literally, so "%4G%41" gives "%4GA". The output can
// be invalid UTF-8, which is why callers pass it through unicode::sanitise.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Only special schemes other than file have a default port; the Port state drops a port equal to
// it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

// A drive letter counts only when it is the whole text or is followed by a character that ends a
// segment, so "c:/x" qualifies and "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || contains("/\\?#", static_cast<unsigned char>(s[2]));
}

// Compares after lower-casing, so the encoded forms "%2E" and "%2e" also count as a dot; path
// buffers reach these tests already percent-encoded.
bool is_single_dot(std::string_view s) { return s == "." || ascii::lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  const std::string l = ascii::lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool is_forbidden_host_code_point(unsigned char b) { return b == 0 || contains("\t\n\r #/:<>?@[\\]^|", b); }

// Adds C0 controls, '%' and DEL to the host set; domain_to_ascii checks its final result against
// it.
bool is_forbidden_domain_code_point(unsigned char b) {
  return is_forbidden_host_code_point(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// --- hosts -----------------------------------------------------------------

// Large enough that every overflowing part still fails the range checks.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// Reads one dotted part of an IPv4 host: a "0x" or "0X" prefix selects hex, any other leading '0'
// selects octal, and anything else is decimal. "0x" alone reads as 0, and "08" fails because 8 is
// not an octal digit. Clamping at kNumberCap stops a long part from overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const bool ok = radix == 16 ? is_hex(c) : (radix == 10 ? is_digit(c) : (c >= '0' && c <= '7'));
    if (!ok) return std::nullopt;
    value = value * radix + static_cast<unsigned>(hex_value(c));
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// Always yields at least one part: "a..b" gives "a", "", "b", and "" gives a single empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

// Ignores one trailing empty label, so "1.2.3.4." still ends in a number. The last label counts
// when it is all decimal digits or parses as any IPv4 number, so "foo.0x" counts and "foo.bar"
// does not.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Takes the text between the brackets and returns the bracketed, compressed form. compress records
// the piece index where "::" stood, and the pieces after it are moved to the end afterwards. For
// "1::2": piece 0 is 1, the second ':' sets compress to 2, piece 2 is 2, and that one piece is
// then swapped into slot 7, giving 1:0:0:0:0:0:0:2, written "[1::2]".
std::optional<std::string> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };

  // A leading colon must begin "::"; it leaves piece 0 zero and sets compress to 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece; a fifth digit stays at p and then fails the check for
    // ':' or end below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A '.' after digits starts an embedded IPv4 tail. p rewinds over the digits just read, and
    // because the tail needs two free pieces it may start no later than piece 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned digit = static_cast<unsigned>(at(p) - '0');
          // A number may not have a leading zero: "01" fails, while "0" on its own is accepted.
          if (!v4)
            v4 = digit;
          else if (*v4 == 0)
            return std::nullopt;
          else
            v4 = *v4 * 10 + digit;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A single ':' must be followed by more text, so a trailing lone colon fails; any other
    // character after a piece also fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // swaps counts the pieces written after the "::"; they move, last first, into the highest
    // slots, exchanging places with zeros. Without "::", all eight pieces must have been given.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> best;
  // Starting at 1 means a single zero piece is never compressed, and the strict > keeps the first
  // of two equally long runs.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best && *best == i) {
      // The piece before the run has already written its ':', so only a run at index 0 needs both
      // colons; ignore0 then skips the remaining zeros of the run.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece_text;
    unsigned v = address[i];
    do {
      piece_text.insert(piece_text.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece_text;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Lets unique_ptr release the ICU object through uidna_close.
struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS 46 as browsers apply it: CheckBidi and CheckJoiners on, nontransitional,
// no STD3 rules, no DNS length check, no hyphen check.
const UIDNA* uts46() {
  // Built once, on first use. If ICU cannot open the object the pointer stays null, and every
  // domain that needs mapping then fails to parse.
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
  }();
  return instance.get();
}

// ICU errors for label length, domain length and hyphen placement are ignored; any other error bit
// makes the domain fail.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An ASCII domain with no label starting "xn--" (compared case-insensitively) is only lower-cased
// and skips ICU; any other domain goes through uidna_nameToASCII_UTF8.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool has_ace = false;
  for (auto label : split_dots(domain)) has_ace = has_ace || ascii::lower(label.substr(0, 4)) == "xn--";

  std::string result;
  if (ascii && !has_ace) {
    result = ascii::lower(domain);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    // The first buffer holds four bytes per input byte plus 64. If ICU still reports overflow, n
    // holds the needed length and the second attempt uses exactly that.
    result.assign(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
                                               static_cast<int32_t>(result.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        result.assign(static_cast<std::size_t>(n), '\0');
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
      result.resize(static_cast<std::size_t>(n));
      break;
    }
  }
  // An empty result fails, as does any forbidden byte left in the result by either path.
  if (result.empty()) return std::nullopt;
  for (char c : result)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  return result;
}

// is_opaque is true for non-special schemes. Bracketed input must be a whole IPv6 literal, and
// opaque hosts are only checked and C0-encoded. Other hosts are percent-decoded, made into valid
// UTF-8, mapped to ASCII, and read as IPv4 when the last label is numeric; a bad IPv4 then fails
// the whole host rather than being kept as a domain.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    for (char c : input)
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    return percent_encode(input, EncodeSet::C0);
  }
  const std::string domain = unicode::sanitise(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- the state machine ------------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Strips leading and trailing bytes up to 0x20, removes tabs, line feeds and carriage returns
// everywhere, and replaces invalid UTF-8. The state machine therefore sees only valid UTF-8, whose
// non-ASCII bytes it encodes one by one.
std::string clean_input(std::string_view raw) {
  while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return unicode::sanitise(out);
}

// Holds the state of a single parse: the cleaned input, the optional base, the Url being built and
// the state machine's position. It is used once, through run().
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(clean_input(input)), base_(base) {}

  // step() always sees the character at pointer_, and pointer_ then moves on by one. The loop
  // stops only after a step at the end position, so the state that is active at the end always
  // gets a kEof step, which is where pending buffers are flushed.
  std::optional<Url> run() {
    for (;;) {
      if (!step()) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
      ++pointer_;
    }
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t i) const {
    return (i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size()))
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  int c() const { return at(pointer_); }
  // remaining() is the text after the current character and rest_from_pointer() includes it; both
  // are empty once the pointer is past the end.
  std::string_view remaining() const {
    const auto from = static_cast<std::size_t>(pointer_ + 1);
    return from <= input_.size() ? std::string_view(input_).substr(from) : std::string_view();
  }
  std::string_view rest_from_pointer() const {
    const auto from = static_cast<std::size_t>(pointer_);
    return from <= input_.size() ? std::string_view(input_).substr(from) : std::string_view();
  }
  bool special() const { return is_special(url_.scheme); }
  // The end of an authority or host: special schemes treat '\' like '/'.
  bool ends_component(int ch) const {
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
  }
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }

  void shorten_path() {
    auto& path = url_.path_segments;
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // Copies username, password, host and port but not path or query; the callers decide those.
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.password_present = base_->password_present;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // One run of the state machine for the code point at the pointer; false on failure.
  bool step() {
    const int ch = c();
    switch (state_) {
      case State::SchemeStart:
        if (is_alpha(ch)) {
          buffer_ += ascii::lower(static_cast<char>(ch));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --pointer_;
        }
        return true;

      case State::Scheme:
        if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer_ += ascii::lower(static_cast<char>(ch));
        } else if (ch == ':') {
          // A finished scheme decides the route. file always goes to File; a special scheme equal
          // to the base's may be relative; other special schemes expect an authority; a
          // non-special scheme followed by '/' may have one; anything else gets an opaque path
          // that starts empty.
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path = "";
            state_ = State::OpaquePath;
          }
        } else {
          // A character that cannot appear in a scheme means there is no scheme. The buffer is
          // dropped, and setting pointer_ to -1 makes the next step start again at the first
          // character in NoScheme. Input that reaches the end here, such as "abc", is treated the
          // same way.
          buffer_.clear();
          state_ = State::NoScheme;
          pointer_ = -1;
        }
        return true;

      case State::NoScheme:
        // Without a base, input that has no scheme fails. Against a base with an opaque path only
        // a fragment such as "#x" is allowed, and it keeps the base's scheme, path and query.
        if (base_ == nullptr || (base_->opaque_path && ch != '#')) return false;
        if (base_->opaque_path) {
          url_.scheme = base_->scheme;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment = "";
          state_ = State::Fragment;
        } else {
          state_ = base_->scheme != "file" ? State::Relative : State::File;
          --pointer_;
        }
        return true;

      case State::SpecialRelativeOrAuthority:
        // With the same special scheme as the base, "//" starts a new authority; anything else,
        // such as "http:foo" against an http base, is read relative to the base.
        if (ch == '/' && remaining().starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        return true;

      case State::PathOrAuthority:
        if (ch == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      // Everything not taken from the input comes from the base. At the end of input the result is
      // the base without its fragment. '?' keeps the base path but replaces the query, and '#'
      // keeps both. Any other character drops the query and the last path segment and is then read
      // again in Path, so "c" against "/a/b" gives "/a/c".
      case State::Relative:
        url_.scheme = base_->scheme;
        if (is_slash(ch)) {
          state_ = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_segments = base_->path_segments;
          url_.query = base_->query;
          if (ch == '?') {
            url_.query = "";
            state_ = State::Query;
          } else if (ch == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
          } else if (ch != kEof) {
            url_.query.reset();
            shorten_path();
            state_ = State::Path;
            --pointer_;
          }
        }
        return true;

      case State::RelativeSlash:
        // For special schemes '\' counts as '/' here, and a second slash starts a new authority.
        // Otherwise the base authority is kept, the base path is dropped, and Path reads the new
        // path from this character.
        if (special() && (ch == '/' || ch == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          state_ = State::Authority;
        } else {
          copy_authority_from_base();
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::SpecialAuthoritySlashes:
        // Expects "//" but does not insist on it: either way the next state skips any run of '/'
        // and '\', so "http:example.com" still gets the host example.com.
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (ch == '/' && remaining().starts_with('/'))
          ++pointer_;
        else
          --pointer_;
        return true;

      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return true;

      case State::Authority:
        // Each '@' turns the buffered text into userinfo. A later '@' shows that the earlier one
        // belonged to the userinfo, so it is put back as "%40": "a@b@c" gives username "a%40b" and
        // host "c". The first ':' in the whole userinfo splits username from password and marks
        // the password as present, even if it is empty.
        if (ch == '@') {
          if (at_sign_seen_) buffer_ = "%40" + buffer_;
          at_sign_seen_ = true;
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              url_.password_present = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                           EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (ends_component(ch)) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          // The buffer holds the text read since the last '@', or all of it if there was none.
          // pointer_ rewinds over that text and the current character so that Host rereads it;
          // "user@/" fails because its host would be empty.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_ += static_cast<char>(ch);
        }
        return true;

      case State::Host:
        // A ':' inside brackets belongs to an IPv6 literal. Outside brackets it ends the host and
        // starts the port, and an empty host before it fails.
        if (ch == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          url_.host = parse_host(buffer_, !special());
          if (!url_.host) return false;
          buffer_.clear();
          state_ = State::Port;
        } else if (ends_component(ch)) {
          --pointer_;
          // A special URL needs a non-empty host; a non-special one may end up with an empty host.
          if (special() && buffer_.empty()) return false;
          url_.host = parse_host(buffer_, !special());
          if (!url_.host) return false;
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (ch == '[') inside_brackets_ = true;
          if (ch == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(ch);
        }
        return true;

      case State::Port:
        if (is_digit(ch)) {
          buffer_ += static_cast<char>(ch);
        } else if (ends_component(ch)) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return false;
            }
            if (default_port(url_.scheme) == port)
              url_.port.reset();
            else
              url_.port = static_cast<std::uint16_t>(port);
            buffer_.clear();
          }
          state_ = State::PathStart;
          --pointer_;
        } else {
          return false;
        }
        return true;

      case State::File:
        // A file URL always gets a host, empty unless set later. Without a slash and with a file
        // base, the base's host, path and query carry over as in Relative, except that input
        // starting with a drive letter replaces the base path instead of trimming it.
        url_.scheme = "file";
        url_.host = "";
        if (ch == '/' || ch == '\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path_segments = base_->path_segments;
          url_.query = base_->query;
          if (ch == '?') {
            url_.query = "";
            state_ = State::Query;
          } else if (ch == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
          } else if (ch != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(rest_from_pointer()))
              shorten_path();
            else
              url_.path_segments.clear();
            state_ = State::Path;
            --pointer_;
          }
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path_segments.empty() &&
                is_normalized_windows_drive_letter(base_->path_segments[0]))
              url_.path_segments.push_back(base_->path_segments[0]);
          }
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::FileHost:
        // The buffer holds everything up to the next slash, '?' or '#'. A drive letter such as
        // "C|" is left for Path to turn into the first segment "C:", an empty buffer means an
        // empty host, and "localhost" is stored as an empty host.
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host = "";
            state_ = State::PathStart;
          } else {
            auto host = parse_host(buffer_, !special());
            if (!host) return false;
            if (*host == "localhost") host = "";
            url_.host = std::move(host);
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_ += static_cast<char>(ch);
        }
        return true;

      case State::PathStart:
        // A special URL's path always starts with a slash, which is consumed here if present. A
        // non-special URL with an authority may instead go straight to a query or fragment, or end
        // with an empty path.
        if (special()) {
          state_ = State::Path;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (ch == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (ch == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (ch != kEof) {
          state_ = State::Path;
          if (ch != '/') --pointer_;
        }
        return true;

      case State::Path:
        if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
          // A ".." segment removes the one before it and "." is dropped. When either is the last
          // segment, an empty segment is added so the result keeps its trailing slash: "/a/b/.."
          // gives "/a/" and "/a/." gives "/a/".
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!is_slash(ch)) url_.path_segments.emplace_back();
          } else if (is_single_dot(buffer_) && !is_slash(ch)) {
            url_.path_segments.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            // A first segment such as "C|" in a file URL is normalised to "C:".
            if (url_.scheme == "file" && url_.path_segments.empty() && is_windows_drive_letter(buffer_))
              buffer_[1] = ':';
            url_.path_segments.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (ch == '?') {
            url_.query = "";
            state_ = State::Query;
          } else if (ch == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
          }
        } else {
          // The dot tests above therefore see encoded text, which is why they also accept "%2e".
          append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::Path);
        }
        return true;

      case State::OpaquePath:
        if (ch == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (ch == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (ch != kEof) {
          // An opaque path keeps everything as typed except controls and non-ASCII bytes.
          append_encoded(*url_.opaque_path, static_cast<unsigned char>(ch), EncodeSet::C0);
        }
        return true;

      case State::Query:
        // The query is collected raw and encoded once it ends; special schemes also encode '\''.
        if (ch == '#' || ch == kEof) {
          *url_.query += percent_encode(buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer_.clear();
          if (ch == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
          }
        } else {
          buffer_ += static_cast<char>(ch);
        }
        return true;

      case State::Fragment:
        // The fragment runs to the end of the input, and a later '#' is kept because it is not in
        // the Fragment set.
        if (ch != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(ch), EncodeSet::Fragment);
        return true;
    }
    return false;
  }

  // The cleaned input; pointer_ indexes its bytes.
  std::string input_;
  // May be null. Relative and RelativeSlash read it without checking, but they are entered only
  // when it is non-null.
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Text of the component being read. Path and FileHost may leave a segment or drive letter in it
  // for the next state.
  std::string buffer_;
  // Signed so that it can be set to -1, or stepped back, before the first character.
  std::ptrdiff_t pointer_ = 0;
  // Set after the authority's first '@'; a later '@' then puts the earlier one back as "%40".
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // After the first ':' in the userinfo, further bytes go to the password.
  bool password_token_seen_ = false;
};

}  // namespace

// Only non-empty fields count, so a present but empty password alone does not; this is why
// require_secure_origin also checks password_present.
bool Url::has_credentials() const { return !username.empty() || !password.empty(); }

// Each segment gets a leading '/', so no segments gives "" and a single empty segment gives "/".
std::string Url::path() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path_segments) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  // Appended in place: g++ 12 at -O2 and above falsely reports overlapping
  // copies (-Wrestrict) in concatenated temporaries here.
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back with a host.
    out += "/.";
  }
  out += path();
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::optional<Url> parse(std::string_view input, const Url* base) { return Parser(input, base).run(); }

Error not_acceptable(std::string_view address) {
  return Error(ErrorKind::Transport, {}, "Origin " + quote::literal(address) + " is not acceptable.");
}

Result<Url> require_secure_origin(std::string_view address) {
  auto parsed = parse(address);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::unexpected(not_acceptable(address));
  if (!parsed->username.empty() || parsed->password_present) return std::unexpected(not_acceptable(address));
  if (parsed->scheme == "https") return *parsed;
  if (parsed->scheme == "http" &&
      (*parsed->host == "127.0.0.1" || *parsed->host == "localhost" || *parsed->host == "[::1]")) {
    return *parsed;
  }
  return fail(ErrorKind::Transport,
              "The Manager only talks to https origins (plain http is allowed for loopback test servers).");
}

// Each name and value is made into valid UTF-8, spaces become '+', and every byte outside letters,
// digits and "*-._" is percent-encoded; each pair is written as name=value and pairs are joined
// with '&'. ("a b", "x&y") gives "a+b=x%26y".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  bool first = true;
  auto encode = [&out](std::string_view text) {
    for (char c : unicode::sanitise(text)) {
      if (c == ' ')
        out += '+';
      else
        append_encoded(out, static_cast<unsigned char>(c), EncodeSet::Form);
    }
  };
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

// Splits on '&', skips empty pieces, and splits each piece at its first '='; a piece without one
// gets an empty value. '+' becomes a space before percent-decoding, so "%2B" stays a plus:
// "a=1+2%2B3&&b" gives ("a", "1 2+3") and ("b", "").
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view text) {
    std::string plus_as_space(text);
    for (char& c : plus_as_space)
      if (c == '+') c = ' ';
    return unicode::sanitise(percent_decode(plus_as_space));
  };
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos)
      pairs.emplace_back(decode(piece), std::string());
    else
      pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace ostrel::url
