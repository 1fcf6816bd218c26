#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::quote {

// A text as a quoted literal for messages: double quotes around it, with
// backslash escapes for quotes, backslashes and control characters, so an
// odd name or address can never pass for message text.
std::string literal(std::string_view text);

// How much of a refused text a message shows: enough to recognise it, while
// a text of megabytes cannot make a message, a log line or a notice of its size.
inline constexpr std::size_t kExcerptBytes = 64;

// The text as it is when it is short, else its first kExcerptBytes cut back
// to the start of a UTF-8 sequence, with "…" after them.
std::string head(std::string_view text);

// The same from the end: "…" and the last kExcerptBytes, for a text whose
// end is what matters (where a reader stopped).
std::string tail(std::string_view text);

}  // namespace ostrel::quote
