#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "platform/json_fwd.hpp"

namespace ostrel::json {

inline constexpr int kMaxDepth = 128;

// Strict parse: one value, only white space after it, no byte-order mark,
// nesting below 128 levels, valid UTF-8. The error (kind Local, empty code)
// carries a short reason; callers wrap it in their own message.
Result<Value> parse(std::string_view text);

// Receives the values of a streaming read in the text's order; each call
// answers true to read on. Binary values never occur in JSON text, and the
// reader's own refusals come back from `read_events`, not through here.
class Events : public nlohmann::json_sax<Value> {
 public:
  bool binary(binary_t&) final { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) final;

 private:
  friend Result<void> read_events(std::string_view text, Events& events);
  std::string refusal_;
};

// The strict reading of `parse`, each value handed to `events` as it is read
// and no tree built; refused as `parse` refuses, with the same reasons.
Result<void> read_events(std::string_view text, Events& events);

// The members of an object whose values are all strings of printable ASCII
// without escapes, as views into `text`, in the order written; none for any
// other text, repeated keys included (a caller then parses it in full).
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> plain_string_members(std::string_view text);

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
