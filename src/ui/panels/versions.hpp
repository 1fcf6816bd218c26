#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.hpp"
#include "ui/events.hpp"
#include "ui/state.hpp"

// Every release of one product: install a particular version, uninstall an
// installed one, keep the installed copy beside a new one.
namespace ostrel::ui::panels::versions {

using events::Action;

inline constexpr float kRowHeight = 40;
inline constexpr float kListMaxHeight = 360;
inline constexpr float kRowButtonWidth = 120;

struct RowFacts {
  bool installed = false;  // the installed copy or a side-by-side copy has this version
  bool available = false;  // some release of this version can be downloaded
  bool keep = false;       // installing this version would keep the installed copy
  bool operator==(const RowFacts&) const = default;
};

RowFacts row_facts(const catalog::Entry& entry, const manifest::Release& release, bool keep_old);

enum class RowButton : std::uint8_t { Uninstall, Install, Unavailable };
RowButton row_button(const RowFacts& facts);

// What the row's button asks for.
Action row_action(const catalog::Entry& entry, const manifest::Release& release, const RowFacts& facts);

// Only a tester sees channel pills, and only for exactly "alpha" or "beta".
bool shows_pill(bool tester, std::string_view channel);

// "Keep {} installed too"
std::string keep_label(std::string_view installed_version);

// The list's height: its rows, at most kListMaxHeight.
float list_height(std::size_t rows, float item_spacing);

// Draws the dialog while `versions_key` names a catalogue entry; edits only
// `keep_old`. A key no entry has any more closes the dialog.
std::vector<Action> show(state::State& state);

}  // namespace ostrel::ui::panels::versions
