#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <string_view>
#include <vector>

namespace ostrel::catalog::version {

// Semantic-version precedence stretched to any text: any number of core
// components, missing ones count as "0", numbers of any length by value.
std::strong_ordering version_cmp(std::string_view a, std::string_view b);

// Reorders `items` by `before` (a strict weak order), equal items keeping their
// order. Sorts positions rather than calling std::stable_sort, whose temporary
// buffer some C++23 standard libraries mark deprecated.
template <class T, class Before>
void stable_order(std::vector<T>& items, Before before) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    if (before(items[x], items[y])) return true;
    if (before(items[y], items[x])) return false;
    return x < y;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Newest first, stably: equal versions keep their order. `version_of`
// gives an element's version text.
template <class T, class VersionOf>
void sort_newest_first(std::vector<T>& items, VersionOf version_of) {
  stable_order(items, [&](const T& x, const T& y) {
    return version_cmp(version_of(x), version_of(y)) == std::strong_ordering::greater;
  });
}

}  // namespace ostrel::catalog::version
