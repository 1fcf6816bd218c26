/*
 * Splits path text at each "/" with a single helper, each_part. components turns those parts into
 * a list without empty parts or later "." parts, same and within compare those lists, and
 * has_dot_part scans the raw parts. The returned views point into the caller's text.
 */
#include "platform/path_text.hpp"

#include <algorithm>

namespace ostrel::path_text {
namespace {

// Each part between separators, empty ones included, in order.
template <class Visit>
void each_part(std::string_view path, Visit visit) {
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    visit(path.substr(at, end - at));
    at = end + 1;
  }
}

}  // namespace

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  each_part(path, [&](std::string_view part) {
    if (part == ".") {
      if (parts.empty()) parts.push_back(part);
    } else if (!part.empty()) {
      parts.push_back(part);
    }
  });
  return parts;
}

bool same(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool within(std::string_view inner, std::string_view outer) {
  const auto in = components(inner);
  const auto out = components(outer);
  // A prefix by whole parts: "/a/b" within "/a" holds, while "/ab" within "/a" fails because "ab"
  // differs from "a".
  return out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin());
}

bool has_dot_part(std::string_view path) {
  bool found = false;
  each_part(path, [&](std::string_view part) { found = found || part == "." || part == ".."; });
  return found;
}

}  // namespace ostrel::path_text
