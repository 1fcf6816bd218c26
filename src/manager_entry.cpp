/*
 * Puts the manager's own entry into the catalog list and moves it to the front. An existing
 * matching entry has its install details cleared, and its state is set by comparing its current
 * version with the running version. When no entry matches, a single-release entry is appended
 * instead.
 */
#include "manager_entry.hpp"

#include <algorithm>

#include "catalog/version.hpp"

namespace ostrel::manager_entry {
namespace {

// Only A–Z are folded, so any other byte must match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

}  // namespace

void mark(std::vector<catalog::Entry>& entries, std::string_view running_version) {
  auto found =
      std::ranges::find_if(entries, [](const catalog::Entry& e) { return ascii_equal_ignoring_case(e.title, kTitle); });
  if (found != entries.end()) {
    found->is_manager = true;
    found->installed.reset();
    found->side_copies.clear();
    // UpdateAvailable only when the catalog's current version orders greater than the running one;
    // an equal or lower version gives NothingToDo.
    const bool newer =
        catalog::version::version_cmp(found->current.version, running_version) == std::strong_ordering::greater;
    found->state = newer ? catalog::EntryState::UpdateAvailable : catalog::EntryState::NothingToDo;
  } else {
    catalog::Entry own;
    own.current.version = std::string(running_version);
    own.current.title = std::string(kTitle);
    own.current.channel = "stable";
    own.key = std::string(kKey);
    own.title = std::string(kTitle);
    // A copy of current becomes its one release.
    own.releases = {own.current};
    own.is_manager = true;
    own.state = catalog::EntryState::NothingToDo;
    entries.push_back(std::move(own));
  }
  // With this predicate, entries marked as manager sort ahead of all others.
  catalog::version::stable_order(
      entries, [](const catalog::Entry& x, const catalog::Entry& y) { return x.is_manager && !y.is_manager; });
}

}  // namespace ostrel::manager_entry
