#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "platform/json_fwd.hpp"

namespace ostrel::json {

inline constexpr int kMaxDepth = 128;

// Strict parse: one value, only white space after it, no byte-order mark,
// nesting below 128 levels, valid UTF-8. The error (kind Local, empty code)
// carries a short reason, where the text went wrong and an excerpt of it;
// callers wrap it in their own message.
Result<Value> parse(std::string_view text);

// Receives the values of a streaming read in the text's order; each call
// answers true to read on. A text handed on is valid until the next call: a
// view into the text read, or, for a string written with escapes, into the
// reader's own decoding of it.
class Events {
 public:
  virtual ~Events() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  virtual bool number_integer(std::int64_t value) = 0;  // written with a "-"
  virtual bool number_unsigned(std::uint64_t value) = 0;
  // A fraction, an exponent or an integer past 64 bits; `text` as written.
  virtual bool number_float(double value, std::string_view text) = 0;
  virtual bool string(std::string_view value) = 0;
  virtual bool key(std::string_view name) = 0;
  virtual bool start_object() = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;
};

// The strict reading of `parse`, each value handed to `events` as it is read
// and no tree built; refused as `parse` refuses, with the same reasons. A
// reading costs no memory beyond the decoding of one escaped string, and a
// refusal quotes at most a short excerpt of the text.
Result<void> read_events(std::string_view text, Events& events);

// Compact text, no white space, keys in byte order. Fails only for strings
// that are not UTF-8.
Result<std::string> write(const Value& value);

// The value as a signed 64-bit integer, when it is an integer that fits
// (not a fraction, not an unsigned value above the signed range).
std::optional<std::int64_t> integer(const Value& value);

// The value as an unsigned 64-bit integer, when it is a non-negative integer
// (not a fraction, not negative).
std::optional<std::uint64_t> unsigned_integer(const Value& value);

// Member lookup that never throws: none when `object` is not an object or lacks the key.
const Value* member(const Value& object, std::string_view key);

// The member's text when it is a string.
std::optional<std::string> text_member(const Value& object, std::string_view key);

}  // namespace ostrel::json
