#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::unicode {

// Full Unicode lower-case mapping (e.g. "İ" becomes "i̇"), locale-independent.
std::string to_lower(std::string_view utf8);

// Full Unicode upper-case mapping (e.g. "ß" becomes "SS"), locale-independent.
std::string to_upper(std::string_view utf8);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// Alphabetic, or a number of any kind (digits, letter numbers, others).
bool is_alphanumeric(char32_t c);

// The text without leading and trailing White_Space characters.
std::string_view trim(std::string_view utf8);

bool is_utf8(std::string_view bytes);

// The scalar value that starts at byte `i`, U+FFFD for an invalid sequence;
// moves `i` past what it read. `i` must be inside the text.
char32_t next_scalar(std::string_view utf8, std::size_t& i);

// Appends the scalar value's UTF-8 bytes; a surrogate or a value past U+10FFFF,
// which no text holds, appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The Unicode scalar values of valid UTF-8; none for anything else.
std::optional<std::u32string> scalars(std::string_view utf8);

// The bytes read as UTF-8 the way a browser reads them: each maximal invalid
// subpart becomes one U+FFFD.
std::string sanitise(std::string_view bytes);

}  // namespace ostrel::unicode
