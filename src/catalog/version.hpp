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

// Reorders `items` by `before`, equal items keeping their order: a stable
// merge sort of our own. Its result is defined for any `before`, even one that
// is not a strict weak order (version_cmp is not transitive on odd texts),
// where std::sort and std::stable_sort would be undefined behaviour.
template <class T, class Before>
void stable_order(std::vector<T>& items, Before before) {
  const std::size_t n = items.size();
  std::vector<std::size_t> order(n), merged(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t left = lo, right = mid, out = lo;
      // The right run goes first only when strictly before: ties keep their order.
      while (left < mid && right < hi) {
        merged[out++] = before(items[order[right]], items[order[left]]) ? order[right++] : order[left++];
      }
      while (left < mid) merged[out++] = order[left++];
      while (right < hi) merged[out++] = order[right++];
    }
    order.swap(merged);
  }
  std::vector<T> sorted;
  sorted.reserve(n);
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
