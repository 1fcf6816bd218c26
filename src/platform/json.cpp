#include "platform/json.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/unicode.hpp"
#include "quote.hpp"

namespace ostrel::json {
namespace {

// Nesting is measured before parsing, so no recursion ever sees deep input.
bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth >= kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// What both readers refuse before reading a byte.
Result<void> check_outline(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(Error::local("a byte-order mark precedes the JSON text"));
  if (too_deep(text)) return std::unexpected(Error::local("JSON nested too deeply"));
  return {};
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number written as `text` (valid JSON, read as no integer) lies
// above 1 in size: a number out of a double's range is then too large for
// one, else too small, which reads as zero.
bool above_one(std::string_view text) {
  std::size_t at = text.starts_with('-') ? 1 : 0;
  // The power of ten of the first significant digit, plus the exponent.
  long long place = 0;
  bool found = false;
  long long integer_digits = 0;
  for (; at < text.size() && digit(text[at]); ++at, ++integer_digits) {
    if (!found && text[at] != '0') {
      found = true;
      place = -integer_digits;
    }
  }
  if (found) place += integer_digits;
  if (at < text.size() && text[at] == '.') {
    long long fraction_digits = 0;
    for (++at; at < text.size() && digit(text[at]); ++at) {
      ++fraction_digits;
      if (!found && text[at] != '0') {
        found = true;
        place = 1 - fraction_digits;
      }
    }
  }
  if (!found) return false;
  long long exponent = 0;
  if (at < text.size()) {  // an "e" or "E"
    ++at;
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') ++at;
    for (; at < text.size(); ++at) {
      exponent = std::min<long long>(exponent * 10 + (text[at] - '0'), 1'000'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  return place + exponent > 0;
}

// One strict pass over a JSON text: every value is handed on as it is read,
// with no tree and no recursion, strings that hold no escape as views into
// the text.
class Reader {
 public:
  Reader(std::string_view text, Events& events) : text_(text), events_(events) {}

  Result<void> read() {
    std::vector<char> open;  // the lists and objects being read, as their opening characters
    Want want = Want::Value;
    for (;;) {
      skip_space();
      token_ = at_;
      if (want == Want::CommaOrEnd) {
        const char close = open.back() == '{' ? '}' : ']';
        if (at_ < text_.size() && text_[at_] == ',') {
          ++at_;
          want = open.back() == '{' ? Want::Key : Want::Value;
          continue;
        }
        if (at_ >= text_.size() || text_[at_] != close) {
          return unexpected(open.back() == '{' ? "',' or '}'" : "',' or ']'");
        }
      } else if (want == Want::Colon) {
        if (at_ >= text_.size() || text_[at_] != ':') return unexpected("':'");
        ++at_;
        want = Want::Value;
        continue;
      } else if (want == Want::Key || want == Want::KeyOrEnd) {
        if (at_ < text_.size() && text_[at_] == '"') {
          auto name = OSTREL_TRY(string());
          OSTREL_TRY(go_on(events_.key(name)));
          want = Want::Colon;
          continue;
        }
        if (want == Want::Key || at_ >= text_.size() || text_[at_] != '}') {
          return unexpected(want == Want::Key ? "a string as an object key" : "a string as an object key or '}'");
        }
      } else if (want == Want::ValueOrEnd && at_ < text_.size() && text_[at_] == ']') {
        // An empty list closes below.
      } else {
        OSTREL_TRY(value(open, want));
        if (!open.empty() && (want == Want::ValueOrEnd || want == Want::KeyOrEnd)) continue;
        if (open.empty()) return end();
        want = Want::CommaOrEnd;
        continue;
      }
      // The innermost list or object closes.
      ++at_;
      OSTREL_TRY(go_on(open.back() == '{' ? events_.end_object() : events_.end_array()));
      open.pop_back();
      if (open.empty()) return end();
      want = Want::CommaOrEnd;
    }
  }

 private:
  // What may come next in the innermost list or object, or at the top.
  enum class Want : std::uint8_t { Value, ValueOrEnd, Key, KeyOrEnd, Colon, CommaOrEnd };

  // Reads one value, or opens a list or an object (then `want` says what
  // comes first in it).
  Result<void> value(std::vector<char>& open, Want& want) {
    if (at_ >= text_.size()) return unexpected("a value");
    const char c = text_[at_];
    switch (c) {
      case '{':
      case '[':
        ++at_;
        open.push_back(c);
        want = c == '{' ? Want::KeyOrEnd : Want::ValueOrEnd;
        return go_on(c == '{' ? events_.start_object() : events_.start_array());
      case '"': {
        auto text = OSTREL_TRY(string());
        want = Want::Value;
        return go_on(events_.string(text));
      }
      case 't':
        OSTREL_TRY(literal("true"));
        want = Want::Value;
        return go_on(events_.boolean(true));
      case 'f':
        OSTREL_TRY(literal("false"));
        want = Want::Value;
        return go_on(events_.boolean(false));
      case 'n':
        OSTREL_TRY(literal("null"));
        want = Want::Value;
        return go_on(events_.null());
      default:
        want = Want::Value;
        if (c == '-' || digit(c)) return number();
        if (std::string_view("]},:").contains(c)) return unexpected("a value");
        ++at_;
        return refuse("invalid literal");
    }
  }

  Result<void> end() {
    skip_space();
    token_ = at_;
    if (at_ != text_.size()) return unexpected("end of input");
    return {};
  }

  Result<void> go_on(bool answer) {
    if (!answer) return std::unexpected(Error::local("the JSON reading was stopped"));
    return {};
  }

  void skip_space() {
    while (at_ < text_.size() && json_space(text_[at_])) ++at_;
  }

  Result<void> literal(std::string_view word) {
    for (char c : word) {
      if (at_ >= text_.size()) return refuse("invalid literal");
      if (text_[at_++] != c) return refuse("invalid literal");
    }
    return {};
  }

  Result<void> number() {
    const std::size_t start = at_;
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    auto digits = [&](std::string_view what) -> Result<void> {
      if (at_ >= text_.size() || !digit(text_[at_])) {
        if (at_ < text_.size()) ++at_;
        return refuse("invalid number; expected " + std::string(what));
      }
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
      return {};
    };
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else {
      OSTREL_TRY(digits("digit after '-'"));
    }
    bool integer = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      integer = false;
      OSTREL_TRY(digits("digit after '.'"));
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      integer = false;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
        ++at_;
        OSTREL_TRY(digits("digit after exponent sign"));
      } else {
        OSTREL_TRY(digits("'+', '-', or digit after exponent"));
      }
    }
    const std::string_view text = text_.substr(start, at_ - start);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (integer && negative) {
      std::int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return go_on(events_.number_integer(v));
    } else if (integer) {
      std::uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return go_on(events_.number_unsigned(v));
    }
    double v = 0;
    const auto read = std::from_chars(first, last, v);
    if (read.ec == std::errc::result_out_of_range) {
      if (above_one(text)) {
        return refuse("number overflow: out of a double's range");
      }
      v = negative ? -0.0 : 0.0;
    }
    return go_on(events_.number_float(v, text));
  }

  // Reads the string that starts at the current quote: a view into the text
  // when it holds no escape, else its decoding in `decoded_`.
  Result<std::string_view> string() {
    const std::size_t start = ++at_;
    bool escaped = false;
    for (;;) {
      if (at_ >= text_.size()) return refuse("invalid string: missing closing quote");
      const auto u = static_cast<unsigned char>(text_[at_]);
      if (u == '"') break;
      if (u == '\\') {
        escaped = true;
        break;
      }
      OSTREL_TRY(plain_character());
    }
    if (!escaped) return text_.substr(start, at_++ - start);

    // Room for the rest at once: the decoding is never longer than the
    // text, and a string that grows copies itself.
    std::size_t end = at_;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    decoded_.clear();
    decoded_.reserve(std::min(end, text_.size()) - start);
    decoded_.append(text_.substr(start, at_ - start));
    for (;;) {
      if (at_ >= text_.size()) return refuse("invalid string: missing closing quote");
      const char c = text_[at_];
      if (c == '"') break;
      if (c != '\\') {
        const std::size_t from = at_;
        OSTREL_TRY(plain_character());
        decoded_.append(text_.substr(from, at_ - from));
        continue;
      }
      ++at_;
      if (at_ >= text_.size()) return refuse("invalid string: missing closing quote");
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          decoded_ += e;
          break;
        case 'b':
          decoded_ += '\b';
          break;
        case 'f':
          decoded_ += '\f';
          break;
        case 'n':
          decoded_ += '\n';
          break;
        case 'r':
          decoded_ += '\r';
          break;
        case 't':
          decoded_ += '\t';
          break;
        case 'u': {
          std::uint32_t code = OSTREL_TRY(hex4());
          if (code >= 0xdc00 && code <= 0xdfff) {
            return refuse("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
          }
          if (code >= 0xd800 && code <= 0xdbff) {
            if (text_.substr(at_, 2) != "\\u") {
              at_ = std::min(at_ + 1, text_.size());
              return refuse("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
            }
            at_ += 2;
            const std::uint32_t low = OSTREL_TRY(hex4());
            if (low < 0xdc00 || low > 0xdfff) {
              return refuse("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
            }
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          }
          unicode::append_utf8(decoded_, static_cast<char32_t>(code));
          break;
        }
        default:
          return refuse("invalid string: forbidden character after backslash");
      }
    }
    ++at_;
    return std::string_view(decoded_);
  }

  // Steps over one character of a string that needs no decoding.
  Result<void> plain_character() {
    const auto u = static_cast<unsigned char>(text_[at_]);
    if (u < 0x20) {
      ++at_;
      char reason[64];
      std::snprintf(reason, sizeof reason, "invalid string: control character U+%04X must be escaped", u);
      return refuse(reason);
    }
    if (u < 0x80) {
      ++at_;
      return {};
    }
    // One well-formed sequence: no overlong form, surrogate or value past
    // U+10FFFF. Read within at most four bytes, so any text length will do.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text_.data() + at_);
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text_.size() - at_, 4));
    std::int32_t read = 0;
    UChar32 c;
    U8_NEXT(bytes, read, length, c);
    if (c < 0) {
      ++at_;
      return refuse("invalid string: ill-formed UTF-8 byte");
    }
    at_ += static_cast<std::size_t>(read);
    return {};
  }

  Result<std::uint32_t> hex4() {
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_ >= text_.size()) return refuse("invalid string: '\\u' must be followed by 4 hex digits");
      const char c = text_[at_++];
      int v = -1;
      if (digit(c)) v = c - '0';
      if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      if (v < 0) return refuse("invalid string: '\\u' must be followed by 4 hex digits");
      code = code * 16 + static_cast<std::uint32_t>(v);
    }
    return code;
  }

  // Refuses the character at the current place, or the end of the text,
  // where `expected` should have stood.
  std::unexpected<Error> unexpected(std::string_view expected) {
    const bool at_end = at_ >= text_.size();
    if (!at_end) ++at_;
    return refuse(std::string(at_end ? "unexpected end of input" : "unexpected character") + "; expected " +
                  std::string(expected));
  }

  // The reason, where the text went wrong (the byte just read) and the end
  // of what was read of the current token.
  std::unexpected<Error> refuse(std::string_view reason) const {
    const std::size_t at = std::min(at_, text_.size());
    const std::size_t fault = at > token_ ? at - 1 : at;
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < fault; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    const std::string read = quote::tail(text_.substr(token_, at - token_));
    return std::unexpected(Error::local("parse error at line " + std::to_string(line) + ", column " +
                                        std::to_string(fault - line_start + 1) + ": " + std::string(reason) +
                                        "; last read: " + quote::literal(read)));
  }

  std::string_view text_;
  Events& events_;
  std::size_t at_ = 0;
  std::size_t token_ = 0;  // where the token being read began
  std::string decoded_;    // the last string read that held an escape
};

// Hands nothing on: a reading that only checks.
class NoEvents final : public Events {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(std::int64_t) override { return true; }
  bool number_unsigned(std::uint64_t) override { return true; }
  bool number_float(double, std::string_view) override { return true; }
  bool string(std::string_view) override { return true; }
  bool key(std::string_view) override { return true; }
  bool start_object() override { return true; }
  bool end_object() override { return true; }
  bool start_array() override { return true; }
  bool end_array() override { return true; }
};

}  // namespace

Result<Value> parse(std::string_view text) {
  // The tree's own reader sees only text already known to be JSON, so every
  // refusal is this reader's, worded and bounded alike for both readings.
  NoEvents check;
  OSTREL_TRY(read_events(text, check));
  try {
    return Value::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::local(quote::head(e.what())));
  }
}

Result<void> read_events(std::string_view text, Events& events) {
  OSTREL_TRY(check_outline(text));
  return Reader(text, events).read();
}

Result<std::string> write(const Value& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::local(e.what()));
  }
}

std::optional<std::int64_t> integer(const Value& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_integer(const Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace ostrel::json
