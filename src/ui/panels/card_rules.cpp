/*
 * Holds the rules behind catalogue cards. The card's main button and more-actions menu are chosen
 * from the entry's state and the busy flag, progress is turned into a fraction, and the geometry
 * of rows and tiles is derived from the card rectangle. Text helpers decode UTF-8 by hand, so
 * white-space tests, word splitting and wrapping cut only between scalars. Wrapping measures
 * candidate prefixes only through the caller's Measure, so it never draws anything. The tag
 * functions derive pill colours by blending palette colours channel by channel.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/unicode.hpp"
#include "ui/palette_rules.hpp"
#include "ui/panels/card.hpp"

namespace ostrel::ui::panels::card {
namespace {

using events::Action;
using events::JobKind;
using widgets::action::kAccentLook;
using widgets::action::kFilledLook;
using widgets::action::kQuietLook;

// The scalar starting at byte `at` and its length in bytes; a byte that does
// not start valid UTF-8 stands for itself.
std::pair<char32_t, std::size_t> scalar_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte's high bits give the length: 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4,
  // while continuation bytes and other bytes fall to 1; for "é" (C3 A9), C3 >> 5 is 6, so the
  // length is 2.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // A sequence cut short by the end of the text counts as a single byte.
  if (at + length > text.size()) length = 1;
  // A lone non-ASCII byte becomes U+FFFD of length 1, so every caller still advances.
  if (length == 1) return {lead < 0x80 ? char32_t{lead} : char32_t{0xFFFD}, 1};
  // The mask keeps the lead's payload bits: for length 2, 0x7F >> 2 is 0x1F, so C3 gives 3, and A9
  // then adds 0x29 to make 3 << 6 | 0x29 = 0xE9.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    // Only the lead byte is consumed, so the scan resumes at the bad byte.
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

// The length comes back even for non-space scalars, so callers can step past any scalar.
bool space_at(std::string_view text, std::size_t at, std::size_t* length) {
  const auto [c, n] = scalar_at(text, at);
  *length = n;
  return unicode::is_white_space(c);
}

constexpr std::string_view kEllipsis = "…";

// The longest prefix of `text`, cut between scalars, with `suffix` after it
// that is at most `width` wide; at least one scalar when `text` has one.
std::size_t fitting_prefix(std::string_view text, std::string_view suffix, float width, const Measure& measure,
                           bool at_least_one) {
  std::size_t fit = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = at + scalar_at(text, at).second;
    // Each candidate prefix is measured with the suffix attached. The negated test also stops on a
    // NaN width.
    if (!(measure(std::string(text.substr(0, end)) + std::string(suffix)) <= width)) break;
    fit = at = end;
  }
  // When nothing fits, the first scalar is forced in, so that wrap always moves forward.
  if (fit == 0 && at_least_one && !text.empty()) fit = scalar_at(text, 0).second;
  return fit;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    if (!space_at(text, start, &length)) break;
    text.remove_suffix(text.size() - start);
  }
  // A text of only white space comes back empty.
  return text;
}

}  // namespace

bool is_tile(float height) { return height >= kTileMinHeight; }

MainAction main_action(const catalog::Entry& entry, std::uint8_t busy) {
  // Any busy value other than kIdle disables the button.
  const bool idle = busy == state::kIdle;
  const auto start = [&](JobKind kind) { return Action{Action::Start{entry.key, kind}}; };
  // A manager entry always asks for an Update job; in the Installable state it reads "Up to date"
  // but stays pressable when idle.
  if (entry.is_manager) {
    switch (entry.state) {
      case catalog::EntryState::UpdateAvailable:
        return {"Update", kAccentLook, start(JobKind::Update), idle};
      case catalog::EntryState::Installable:
        return {"Up to date", kFilledLook, start(JobKind::Update), idle};
      case catalog::EntryState::NothingToDo:
        return {"Up to date", kQuietLook, start(JobKind::Update), false};
    }
  }
  switch (entry.state) {
    case catalog::EntryState::Installable:
      return {"Install", kFilledLook, start(JobKind::Install), idle};
    case catalog::EntryState::UpdateAvailable:
      return {"Update", kAccentLook, start(JobKind::Update), idle};
    case catalog::EntryState::NothingToDo:
      break;
  }
  // When there is nothing to do and the entry is not installed but has side copies, the button
  // opens the version list instead of starting a job.
  if (!entry.installed && !entry.side_copies.empty())
    return {"Versions", kQuietLook, Action{Action::ShowVersions{entry.key}}, idle};
  return {"Uninstall", kQuietLook, start(JobKind::Uninstall), idle};
}

bool guarded(const catalog::Entry& entry, const MainAction& main) {
  // Only Start actions can be guarded, so Versions never is; for a manager entry every Start is
  // guarded.
  const auto* start = std::get_if<Action::Start>(&main.action.value);
  return start && (entry.is_manager || start->kind == JobKind::Uninstall);
}

bool starts_job(const MainAction& main) { return std::holds_alternative<Action::Start>(main.action.value); }

std::string accessible_label(std::string_view label, std::string_view title) {
  return std::string(label) + " " + std::string(title);
}

bool running(const catalog::Entry& entry, const state::State& state) {
  return state.busy_key && *state.busy_key == entry.key;
}

std::optional<float> progress_fraction(const std::optional<events::Progress>& progress) {
  // A missing total or a total of 0 gives none, which draws the sweep; otherwise, for example,
  // done 3 and total 4 gives 0.75.
  if (!progress || !progress->total || *progress->total == 0) return std::nullopt;
  return static_cast<float>(static_cast<double>(progress->done) / static_cast<double>(*progress->total));
}

std::string_view progress_word(JobKind kind) {
  switch (kind) {
    case JobKind::Install:
      return "Installing";
    case JobKind::Update:
      return "Updating";
    case JobKind::Repair:
      return "Repairing";
    case JobKind::Uninstall:
      return "Uninstalling";
  }
  // This is reached only for a kind outside the four listed.
  return "Installing";
}

bool shows_pill(const catalog::Entry& entry, const std::optional<manifest::VerifiedManifest>& manifest) {
  return manifest && manifest->tester && !entry.current.url.empty() &&
         (entry.current.channel == "alpha" || entry.current.channel == "beta");
}

// While `start` is npos the scan is between words; "a  b" gives "a" and "b".
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    const bool space = space_at(text, at, &length);
    if (space && start != std::string_view::npos) {
      found.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  // A word that runs to the end of the text is closed here.
  if (start != std::string_view::npos) found.push_back(text.substr(start));
  return found;
}

float widest_word(std::string_view text, const Measure& measure) {
  float widest = 0;
  for (const auto word : words(text)) widest = std::fmax(widest, measure(word));
  return widest;
}

std::vector<std::string> wrap(std::string_view text, float wrap_width, std::size_t max_rows, const Measure& measure) {
  // A max_rows of 0 still allows one row.
  max_rows = std::max<std::size_t>(max_rows, 1);
  std::vector<std::string> rows;
  // Most titles fit on one row as they are.
  if (text.find('\n') == std::string_view::npos && measure(text) <= wrap_width) {
    const std::string_view trimmed = trim_end(text);
    if (!trimmed.empty()) rows.emplace_back(trimmed);
    return rows;
  }
  std::size_t pos = 0;
  // Each pass emits one row from the current line, the text up to the next '\n'.
  while (pos < text.size() && rows.size() < max_rows) {
    const std::size_t line_end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, line_end - pos);
    // The longest run of whole words that fits.
    std::size_t fit = 0;
    bool in_word = false;
    // Going one past the line's end treats the end as white space, so the last word is also tried.
    for (std::size_t at = 0; at <= line.size();) {
      std::size_t length = 1;
      const bool space = at == line.size() || space_at(line, at, &length);
      if (space && in_word) {
        // The prefix is measured through the end of this word, spaces included, and the first one
        // that overflows ends the search.
        if (!(measure(line.substr(0, at)) <= wrap_width)) break;
        fit = at;
      }
      in_word = !space;
      if (at == line.size()) break;
      at += length;
    }
    // A word wider than the row is broken between characters.
    if (fit == 0) fit = fitting_prefix(line, "", wrap_width, measure, true);
    // A line break eats the white space around it.
    std::size_t next = pos + fit;
    std::size_t length = 0;
    while (next < line_end && space_at(text, next, &length)) next += length;
    // This steps over the newline, so the next row starts on the following line.
    if (next == line_end && next < text.size()) ++next;
    // This asks whether any words follow; it decides whether this row must end in an ellipsis.
    const bool more = !words(text.substr(next)).empty();
    if (rows.size() + 1 == max_rows && more) {
      // The last row allowed: as much of the line as fits before the ellipsis.
      const std::string_view rest = trim_end(line);
      const std::string_view cut = rest.substr(0, fitting_prefix(rest, kEllipsis, wrap_width, measure, false));
      // Trailing space is trimmed before "…", so no gap comes before it.
      rows.push_back(std::string(trim_end(cut)) + std::string(kEllipsis));
      break;
    }
    rows.emplace_back(trim_end(line.substr(0, fit)));
    pos = next;
  }
  return rows;
}

RowLayout row_layout(const Rect& card, bool pill) {
  RowLayout row;
  // For a card 400 wide and 50 high at the origin: cy 25, side 34, arrow x 350 to 384, action 250
  // to 350, title_x 16, and title_wrap 222, or 158 with a pill.
  const float top = card.y0 + 8;
  const float bottom = card.y1 - 8;
  row.cy = (top + bottom) / 2;
  row.side = std::fmin(bottom - top, 34.0f);
  row.arrow = {card.x1 - 16 - row.side, row.cy - row.side / 2, card.x1 - 16, row.cy + row.side / 2};
  row.action = {row.arrow.x0 - 100, row.arrow.y0, row.arrow.x0, row.arrow.y1};
  // This inset leaves a bar 6 points high, centred on the action.
  const float inset = (row.side - 6) / 2;
  row.progress = {row.action.x0, row.action.y0 + inset, row.action.x1, row.action.y1 - inset};
  row.title_x = card.x0 + 16;
  const float reserve = pill ? 64.0f : 0.0f;
  row.title_wrap = std::fmax(row.action.x0 - 12 - row.title_x - reserve, 40.0f);
  return row;
}

TileLayout tile_layout(const Rect& card) {
  TileLayout tile;
  const float h = card.height();
  // For a tile 200 high: pad 22, band 56, action_font 20.16 and title_start 32.
  tile.pad = std::fmin(40.0f, std::fmax(12.0f, 0.11f * h));
  tile.content_left = card.x0 + tile.pad;
  tile.inner_width = card.width() - 2 * tile.pad;
  tile.band = std::fmin(88.0f, std::fmax(34.0f, 0.28f * h));
  tile.band_rect = {card.x0 + 1, card.y1 - tile.band, card.x1 - 1, card.y1 - 1};
  tile.action_font = std::fmin(30.0f, std::fmax(14.0f, 0.36f * tile.band));
  tile.title_start = std::fmin(64.0f, std::fmax(15.0f, 0.16f * h));
  // A progress bar 6 points high, centred in the band.
  const float inset = (tile.band - 6) / 2;
  tile.progress = {card.x0 + 1 + tile.pad, tile.band_rect.y0 + inset, card.x1 - 1 - tile.pad, card.y1 - 1 - inset};
  return tile;
}

Rect tile_action(const TileLayout& tile, bool own) {
  // Unless `own` is set, a square as wide as the band is kept free on the right for the arrow.
  const float arrow = own ? 0.0f : tile.band;
  Rect action = tile.band_rect;
  action.x1 -= arrow;
  return action;
}

float title_size(float start, float inner_width, const std::function<float(float)>& widest_at) {
  float size = start;
  // The start is at most 64, so this takes at most 50 steps; a start that is
  // not a number fails the first test.
  while (size > 15 && widest_at(size) > inner_width) size -= 1;
  return size;
}

std::size_t title_rows(float band_top, float cursor, float line_height) {
  // The room runs from the cursor to 8 points above the band. For example, with band_top 150,
  // cursor 80 and line height 30, floor(62 / 30) is 2.
  const float fit = std::floor((band_top - 8 - cursor) / line_height);
  return fit >= 2 ? 2 : 1;
}

std::vector<MenuItem> menu_items(const catalog::Entry& entry) {
  // The order is: Find existing (only when not installed), channel choices, All versions, Repair,
  // then Uninstall, which is the one danger item.
  std::vector<MenuItem> items;
  if (!entry.installed) items.push_back({"Find existing installation", false, Action{Action::FindExisting{entry.key}}});
  const std::string_view verb = entry.installed ? "Switch to" : "Install";
  for (const manifest::Release* release : entry.channel_choices()) {
    items.push_back({std::string(verb) + " " + release->channel + " " + release->version, false,
                     Action{Action::StartVersion{entry.key, release->version, false, JobKind::Install}}});
  }
  items.push_back({"All versions", false, Action{Action::ShowVersions{entry.key}}});
  if (entry.installed) {
    // Repair is offered only when a release with the installed version has a download URL.
    const bool offered = std::ranges::any_of(entry.releases, [&](const manifest::Release& release) {
      return release.version == entry.installed->version && !release.url.empty();
    });
    if (offered) items.push_back({"Repair", false, Action{Action::Start{entry.key, JobKind::Repair}}});
    items.push_back({"Uninstall", true, Action{Action::Start{entry.key, JobKind::Uninstall}}});
  }
  return items;
}

std::string arrow_label(std::string_view title) { return "More actions for " + std::string(title); }

Chevron chevron(float side) {
  // For side 34, half is 5.1 and the stroke is 1.632.
  const float half = std::fmin(12.0f, std::fmax(5.0f, 0.15f * side));
  return {half, std::fmax(1.6f, 0.32f * half)};
}

}  // namespace ostrel::ui::panels::card

namespace ostrel::ui::panels::tag {

std::uint32_t mix(std::uint32_t from, std::uint32_t to, float t) {
  std::uint32_t out = 0;
  // The shifts 16, 8 and 0 take the red, green and blue bytes in turn.
  for (int shift = 16; shift >= 0; shift -= 8) {
    const float a = static_cast<float>((from >> shift) & 0xFF);
    const float b = static_cast<float>((to >> shift) & 0xFF);
    // For example, 0x00 towards 0xFF at t 0.16 gives 40.8, which rounds to 41. A t outside 0...1
    // can push the value out of range.
    const float value = std::round(a + (b - a) * t);
    // Only a number inside 0...255 is converted; anything else is clamped first.
    const float clamped = value >= 0 ? std::fmin(value, 255.0f) : 0.0f;
    out |= static_cast<std::uint32_t>(clamped) << shift;
  }
  return out;
}

PillColours colours(std::string_view channel) {
  namespace hex = palette::hex;
  // Any channel other than beta or alpha uses the subtext colour. The fill is the surface moved
  // 16% towards that colour, and the text is the colour moved 30% towards the text colour.
  const std::uint32_t colour = channel == "beta" ? hex::warning : channel == "alpha" ? hex::danger : hex::subtext;
  return {colour, mix(hex::surface, colour, 0.16f), mix(colour, hex::text, 0.3f)};
}

std::string accessible_label(std::string_view channel) { return std::string(channel) + " release"; }

}  // namespace ostrel::ui::panels::tag
