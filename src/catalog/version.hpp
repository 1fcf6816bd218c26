#pragma once

#include <algorithm>
#include <compare>
#include <string_view>
#include <vector>

namespace ostrel::catalog::version {

// Semantic-version precedence stretched to any text: any number of core
// components, missing ones count as "0", numbers of any length by value.
std::strong_ordering version_cmp(std::string_view a, std::string_view b);

// Newest first, stably: equal versions keep their order. `version_of`
// gives an element's version text.
template <class T, class VersionOf>
void sort_newest_first(std::vector<T>& items, VersionOf version_of) {
  std::stable_sort(items.begin(), items.end(), [&](const T& x, const T& y) {
    return version_cmp(version_of(x), version_of(y)) == std::strong_ordering::greater;
  });
}

}  // namespace ostrel::catalog::version
