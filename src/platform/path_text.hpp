#pragma once

#include <string_view>
#include <vector>

// Paths compared as texts, nothing resolved on disk and letter case kept.
namespace ostrel::path_text {

// The components a comparison sees: "/" for a rooted path, then every named
// part. Repeated and trailing separators add nothing; a "." adds nothing
// either, except as the very first part of a relative path; ".." stays.
std::vector<std::string_view> components(std::string_view path);

// Both name the same path, component by component.
bool same(std::string_view a, std::string_view b);

// `inner` is `outer` or lies inside it, by whole components.
bool within(std::string_view inner, std::string_view outer);

// A "." or ".." part anywhere in the path as written.
bool has_dot_part(std::string_view path);

}  // namespace ostrel::path_text
