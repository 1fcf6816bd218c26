#pragma once

#include <string>
#include <string_view>

namespace ostrel::quote {

// A text as a quoted literal for messages: double quotes around it, with
// backslash escapes for quotes, backslashes and control characters, so an
// odd name or address can never pass for message text.
std::string literal(std::string_view text);

}  // namespace ostrel::quote
