#include "ui/fonts.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>

#include "window/resources.hpp"

namespace ostrel::ui::fonts {
namespace {

// ASCII and Latin-1, the dashes, quotes and the few symbols the views' own
// texts use. Every other character joins when a text needs it; one that no
// font carries is drawn as the toolkit's fallback glyph, "?". (The
// replacement character would stretch every font's lookup table over the
// whole plane: 384 KiB a font and size.)
constexpr ImWchar kRanges[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2018, 0x201D, 0x2022,
                               0x2022, 0x2026, 0x2026, 0x25CF, 0x25CF, 0};

struct Built {
  std::string family;
  float size;
  ImFont* font;
  bool used = false;  // drawn with since the atlas was built
};

struct Registry {
  Definitions definitions;
  std::vector<stbtt_fontinfo> faces;  // of the definitions' fonts, to ask which characters they carry
  std::set<std::pair<std::string, float>, std::less<>> wanted;
  std::vector<Built> built;
  std::vector<ImWchar> added;  // characters beyond kRanges, in the order they were needed
  std::vector<bool> seen;      // by code point in the Basic Multilingual Plane: built, added or refused
  ImVector<ImWchar> ranges;    // what the atlas was built with; the fonts point at it
  float scale = 1.0f;
  bool pending = false;
  ImFontAtlas* atlas = nullptr;  // the atlas the fonts were built into
};

Registry& registry() {
  static Registry r;
  return r;
}

// The sizes of the first screen (title bar, sign-in view, launch-blocked
// screen), built at start so the first frame needs no rebuild; a test draws
// the first screen and finds nothing missing.
const std::pair<std::string_view, float> kFirstScreen[] = {
    {kProportional, 14}, {kProportional, 18}, {kProportional, 24}, {kHeading, 24},
    {kMonospace, 18},    {kSemibold, 14},     {kSemibold, 24},
};

// Rasterises every wanted size and character at `density` pixels a point.
void build_at(float density) {
  Registry& r = registry();
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  r.built.clear();
  ImFontGlyphRangesBuilder ranges;
  ranges.AddRanges(kRanges);
  for (ImWchar c : r.added) ranges.AddChar(c);
  r.ranges.clear();
  ranges.BuildRanges(&r.ranges);
  for (const auto& [family, size] : r.wanted) {
    auto list = r.definitions.families.find(family);
    if (list == r.definitions.families.end()) continue;
    ImFont* font = nullptr;
    for (const std::string& key : list->second) {
      auto data = r.definitions.data.find(key);
      if (data == r.definitions.data.end() || data->second.empty()) continue;
      ImFontConfig config;
      // Handed over as owned, or the atlas copies every font for every size
      // (megabytes of fresh pages before the first frame); marked as ours
      // right after, so the atlas never frees bytes that are part of the program.
      config.FontDataOwnedByAtlas = true;
      config.MergeMode = font != nullptr;
      // Dense pixels place a glyph finely enough without a wider copy of it.
      config.OversampleH = density < 2 ? 2 : 1;
      config.OversampleV = 1;
      config.SizePixels = size * density;
      ImFont* added =
          io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data->second.data()),
                                         static_cast<int>(data->second.size()), size * density, &config, r.ranges.Data);
      io.Fonts->ConfigData.back().FontDataOwnedByAtlas = false;
      if (!font) font = added;
    }
    if (font) r.built.push_back({family, size, font});
  }
  io.Fonts->Build();
  io.FontGlobalScale = 1.0f / density;
}

void build_atlas() {
  Registry& r = registry();
  // Only the sizes drawn with since the last build stay, with the first
  // screen's and those asked for since: not every size ever asked for.
  for (const Built& b : r.built) {
    const bool first_screen =
        std::ranges::any_of(kFirstScreen, [&](const auto& f) { return f.first == b.family && f.second == b.size; });
    if (!b.used && !first_screen) r.wanted.erase(std::pair<std::string, float>(b.family, b.size));
  }
  build_at(r.scale);
  // Past the budget (many sizes at a high density) the glyphs are drawn from
  // fewer pixels a point, a little softer, rather than the atlas growing.
  ImGuiIO& io = ImGui::GetIO();
  float density = r.scale;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const float texels = static_cast<float>(io.Fonts->TexWidth) * static_cast<float>(io.Fonts->TexHeight);
    if (texels <= static_cast<float>(kMaxAtlasTexels) || density <= 1.0f) break;
    density = std::max(1.0f, density * std::sqrt(static_cast<float>(kMaxAtlasTexels) / texels) * 0.9f);
    build_at(density);
  }
  // Known as ours first: a font asked of an atlas that is not stands in as
  // none, and the toolkit would then draw with the first font built.
  r.atlas = io.Fonts;
  io.FontDefault = get(kProportional, 14);
  r.pending = false;
}

}  // namespace

Definitions toolkit_defaults() {
  Definitions d;
  d.data["dejavu-sans"] = window::resources::get("dejavu-sans");
  d.data["dejavu-mono"] = window::resources::get("dejavu-mono");
  d.families[std::string(kProportional)] = {"dejavu-sans"};
  // DejaVu Sans Mono lacks scripts (Hebrew, Arabic) that DejaVu Sans carries.
  d.families[std::string(kMonospace)] = {"dejavu-mono", "dejavu-sans"};
  return d;
}

void prepend(std::string_view family, std::string_view key, Definitions& definitions) {
  auto& list = definitions.families[std::string(family)];
  list.insert(list.begin(), std::string(key));
}

Definitions definitions() {
  Definitions d = toolkit_defaults();
  for (const char* key : {"manrope", "manrope-semibold", "space-grotesk", "plex-mono"}) {
    d.data[key] = window::resources::get(key);
  }
  prepend(kProportional, "manrope", d);
  prepend(kMonospace, "plex-mono", d);
  prepend(kHeading, "space-grotesk", d);
  prepend(kSemibold, "manrope-semibold", d);
  for (std::string_view named : {kHeading, kSemibold}) {
    auto proportional = d.families.find(kProportional);
    const std::vector<std::string> copy =
        proportional == d.families.end() ? std::vector<std::string>{} : proportional->second;
    auto& list = d.families[std::string(named)];
    for (const std::string& key : copy) {
      if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
    }
  }
  return d;
}

void install() {
  Registry& r = registry();
  r.definitions = definitions();
  r.faces.clear();
  for (const auto& [key, bytes] : r.definitions.data) {
    stbtt_fontinfo face;
    if (!bytes.empty() && stbtt_InitFont(&face, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), 0)) != 0) {
      r.faces.push_back(face);
    }
  }
  r.seen.assign(0x10000, false);
  for (const ImWchar* range = kRanges; range[0] != 0; range += 2) {
    for (unsigned c = range[0]; c <= range[1]; ++c) r.seen[c] = true;
  }
  r.added.clear();
  r.wanted.clear();
  for (const auto& [family, size] : kFirstScreen) r.wanted.emplace(std::string(family), size);
  build_atlas();
}

ImFont* get(std::string_view family, float size) {
  Registry& r = registry();
  if (r.atlas != ImGui::GetIO().Fonts) return ImGui::GetFont();  // not installed in this context
  ImFont* nearest = nullptr;
  float distance = 0;
  for (Built& b : r.built) {
    if (b.family != family) continue;
    const float d = std::fabs(b.size - size);
    if (d == 0) {
      b.used = true;
      return b.font;
    }
    if (!nearest || d < distance) {
      nearest = b.font;
      distance = d;
    }
  }
  if (size > 0 && size <= 200 && r.definitions.families.contains(family)) {
    if (r.wanted.emplace(std::string(family), size).second) r.pending = true;
  }
  return nearest ? nearest : ImGui::GetFont();
}

bool carried(char32_t codepoint) {
  for (const stbtt_fontinfo& face : registry().faces) {
    if (stbtt_FindGlyphIndex(&face, static_cast<int>(codepoint)) != 0) return true;
  }
  return false;
}

void need(std::string_view text) {
  Registry& r = registry();
  if (r.seen.empty()) return;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    if (static_cast<unsigned char>(*at) < 0x80) {  // ASCII is always built
      ++at;
      continue;
    }
    unsigned int c = 0;
    at += ImTextCharFromUtf8(&c, at, end);
    // The toolkit draws the Basic Multilingual Plane only.
    if (c >= r.seen.size() || r.seen[c]) continue;
    r.seen[c] = true;
    if (r.added.size() >= kMaxAddedCharacters || !carried(c)) continue;
    r.added.push_back(static_cast<ImWchar>(c));
    r.pending = true;
  }
}

std::size_t added_characters() { return registry().added.size(); }

void set_pixel_scale(float scale) {
  Registry& r = registry();
  const float s = std::clamp(scale, 0.5f, 4.0f);
  if (s != r.scale) {
    r.scale = s;
    r.pending = !r.built.empty();
  }
}

bool rebuild_pending() { return registry().pending; }

void rebuild() { build_atlas(); }

}  // namespace ostrel::ui::fonts
