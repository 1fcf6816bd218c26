#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/version.hpp"

namespace ostrel {
namespace {

using catalog::version::version_cmp;

std::string shown(std::strong_ordering o) { return o < 0 ? "<" : o > 0 ? ">" : "="; }

TEST(VersionCmp, OrdersEveryKindOfText) {
  const std::string thirty_nines(30, '9');
  const struct {
    std::string a;
    const char* order;
    std::string b;
  } cases[] = {
      // cores: missing components are "0", numbers by value
      {"1.0", "=", "1.0.0"},
      {"1", "=", "1.0"},
      {"1.0.0.1", ">", "1.0"},
      {"1.10.0", ">", "1.9.9"},
      {"1.02", "=", "1.2"},
      {"007", "=", "7"},
      {"00", "=", "0"},
      {"2", ">", "10a"},
      {"1.x", ">", "1.10"},
      {"1.Beta", "<", "1.beta"},
      {"", "<", "0"},
      {"", "=", ""},
      {"1.", "<", "1"},
      {"1..2", "<", "1.0.2"},
      {"1.0.\xff", ">", "1.0.a"},
      // numbers longer than any machine integer
      {thirty_nines, "<", "1" + std::string(30, '0')},
      {"1." + thirty_nines + "8", "<", "1." + thirty_nines + "9"},
      {"0000" + thirty_nines, "=", thirty_nines},
      // pre-releases
      {"1.0.0", ">", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "<", "1.0.0-rc.2"},
      {"1.0.0-rc.1", "<", "1.0.0-rc.1.1"},
      {"1.0.0-1", "<", "1.0.0-alpha"},
      {"1.0.0-alpha", "<", "1.0.0-alpha.1"},
      {"1.0.0-beta.11", ">", "1.0.0-beta.2"},
      {"1.0.0-rc.01", "=", "1.0.0-rc.1"},
      {"1.0.0-a-b", ">", "1.0.0-a"},
      {"1.0.0-x..1", ">", "1.0.0-x.5.1"},
      {"1.0.0-" + thirty_nines, "<", "1.0.0-1" + thirty_nines},
      // an empty pre-release sits below the release and above any numeric one
      {"1.0.0-", "<", "1.0.0"},
      {"1.0.0-", ">", "1.0.0-0"},
      // build metadata is ignored, hyphens after "+" included
      {"1.0.0+build.5", "=", "1.0.0"},
      {"1.0.0+a-b", "=", "1.0.0"},
      {"1.0.0-rc.1+x", "=", "1.0.0-rc.1+y"},
      {"+meta", "=", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " " + c.order + " " + c.b);
    EXPECT_EQ(shown(version_cmp(c.a, c.b)), c.order);
    // the mirror image must hold too
    const std::string mirrored = c.order == std::string("<") ? ">" : c.order == std::string(">") ? "<" : "=";
    EXPECT_EQ(shown(version_cmp(c.b, c.a)), mirrored);
  }
}

TEST(VersionCmp, SortsNewestFirstKeepingEqualVersionsInOrder) {
  struct Item {
    std::string version;
    int tag;
  };
  std::vector<Item> items = {{"1.0", 1}, {"2.0", 2}, {"1.0.0", 3}, {"1.5", 4}, {"2.0-rc.1", 5}, {"1", 6}};
  catalog::version::sort_newest_first(items, [](const Item& i) -> const std::string& { return i.version; });
  std::vector<int> order;
  for (const auto& i : items) order.push_back(i.tag);
  EXPECT_EQ(order, (std::vector<int>{2, 5, 4, 1, 3, 6}));
}

// version_cmp is not transitive on texts like these ("1a" < "9" < "10" <
// "1a"); the sort must still hand back every item exactly once, whatever
// the order of comparisons it meets, and the same order every time.
TEST(VersionCmp, SortingTextsWithoutAConsistentOrderKeepsEveryItem) {
  ASSERT_EQ(shown(version_cmp("1a", "9")), "<");
  ASSERT_EQ(shown(version_cmp("9", "10")), "<");
  ASSERT_EQ(shown(version_cmp("10", "1a")), "<");

  struct Item {
    std::string version;
    int tag;
  };
  const char* pool[] = {"1a", "9", "10", "1.0", "1a.2", "10-b", "9a", "2"};
  std::vector<Item> items;
  unsigned state = 12345;
  for (int i = 0; i < 600; ++i) {
    state = state * 1103515245u + 12345u;
    items.push_back({pool[(state >> 16) % std::size(pool)], i});
  }
  auto sorted = items;
  const auto version_of = [](const Item& i) -> const std::string& { return i.version; };
  catalog::version::sort_newest_first(sorted, version_of);
  std::vector<int> tags;
  for (const auto& i : sorted) tags.push_back(i.tag);
  auto again = items;
  catalog::version::sort_newest_first(again, version_of);
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].tag, tags[i]);
  std::ranges::sort(tags);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(tags[static_cast<std::size_t>(i)], i);

  // Any answer at all, not even asymmetric, may not lose or repeat one.
  std::vector<int> numbers(1000);
  for (int i = 0; i < 1000; ++i) numbers[static_cast<std::size_t>(i)] = i;
  catalog::version::stable_order(numbers, [](int a, int b) { return ((a * 7919) ^ (b * 104729)) % 3 == 0; });
  std::ranges::sort(numbers);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(numbers[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace ostrel
