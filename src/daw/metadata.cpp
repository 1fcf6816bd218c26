/*
 * Pulls a string value out of property-list XML by plain text search, so it also works on text the
 * property-list reader refused.
 */
#include "daw/metadata.hpp"

#include "platform/unicode.hpp"

namespace ostrel::daw::metadata {

std::optional<std::string> plist_string(std::string_view text, std::string_view key) {
  const std::string marker = "<key>" + std::string(key) + "</key>";
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto open = text.find("<string>", at + marker.size());
  if (open == std::string_view::npos) return std::nullopt;
  const auto start = open + std::string_view("<string>").size();
  const auto close = text.find("</string>", start);
  if (close == std::string_view::npos) return std::nullopt;
  // The value is trimmed but otherwise kept as written; XML entities are not decoded.
  return std::string(unicode::trim(text.substr(start, close - start)));
}

}  // namespace ostrel::daw::metadata
