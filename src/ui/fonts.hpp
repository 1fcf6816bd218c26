#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;

// The embedded fonts and the families built from them. A family is an
// ordered list of font keys: for every glyph the first font that has it wins.
namespace ostrel::ui::fonts {

inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";
inline constexpr std::string_view kHeading = "heading";
inline constexpr std::string_view kSemibold = "semibold";

struct Definitions {
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> data;  // key -> TrueType bytes
  std::map<std::string, std::vector<std::string>, std::less<>> families;
};

// The toolkit's own fonts: DejaVu Sans and DejaVu Sans Mono, for the glyphs ours lack.
Definitions toolkit_defaults();

// Puts `key` first in the family's list, creating the family when it does not exist.
void prepend(std::string_view family, std::string_view key, Definitions& definitions);

// The definitions the window uses: our four fonts in front of the toolkit's.
Definitions definitions();

// Registers the definitions with the current ImGui context and builds its
// atlas with the sizes of the first screen; the rest are built when asked for.
void install();

// The font of a family at a size in points. A size not built yet is built
// before the next frame; until then the nearest built size stands in.
ImFont* get(std::string_view family, float size);

// Notes the characters of a text about to be drawn. One that an embedded
// font carries but the atlas lacks is built before the next frame; one that
// no font carries is drawn as the fallback glyph.
void need(std::string_view text);
// Whether one of the embedded fonts carries the character.
bool carried(char32_t codepoint);
// Characters beyond the first screen's ranges the atlas holds at most: each
// costs one glyph per built size, so the atlas stays bounded.
inline constexpr std::size_t kMaxAddedCharacters = 256;
std::size_t added_characters();

// The atlas's size bound, in texels (32 MiB as RGBA): past it, glyphs are
// rasterised at a lower density than the screen's.
inline constexpr std::size_t kMaxAtlasTexels = std::size_t{2048} * 4096;

// Screen pixels per point: glyphs are rasterised at this density.
void set_pixel_scale(float scale);
bool rebuild_pending();
// Rebuilds the atlas with the sizes drawn with since the last build, those
// asked for since, the first screen's, and every character asked for so far
// (between frames, never inside one).
void rebuild();

}  // namespace ostrel::ui::fonts
