#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/headless.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "window/resources.hpp"

namespace ostrel::ui {
namespace {

using palette::rgb;
using Keys = std::vector<std::string>;

TEST(Fonts, FamiliesPutOurFontsFirstAndListEachOnce) {
  const fonts::Definitions d = fonts::definitions();
  EXPECT_EQ(d.families.at("proportional"), (Keys{"manrope", "dejavu-sans"}));
  EXPECT_EQ(d.families.at("monospace"), (Keys{"plex-mono", "dejavu-mono", "dejavu-sans"}));
  EXPECT_EQ(d.families.at("heading"), (Keys{"space-grotesk", "manrope", "dejavu-sans"}));
  EXPECT_EQ(d.families.at("semibold"), (Keys{"manrope-semibold", "manrope", "dejavu-sans"}));
  for (const char* key : {"manrope", "manrope-semibold", "space-grotesk", "plex-mono", "dejavu-sans", "dejavu-mono"}) {
    EXPECT_GT(d.data.at(key).size(), 10000u) << key;
  }
}

TEST(Fonts, PrependCreatesAMissingFamily) {
  fonts::Definitions d;
  fonts::prepend("heading", "space-grotesk", d);
  fonts::prepend("heading", "other", d);
  EXPECT_EQ(d.families.at("heading"), (Keys{"other", "space-grotesk"}));
}

TEST(Fonts, TextStylesAreTheEightOfTheLook) {
  using theme::TextStyle;
  const struct {
    TextStyle style;
    std::string_view family;
    float size;
  } cases[] = {
      {TextStyle::Small, "proportional", 12},   {TextStyle::Body, "proportional", 14},
      {TextStyle::Monospace, "monospace", 13},  {TextStyle::Button, "proportional", 14},
      {TextStyle::Heading, "proportional", 24}, {TextStyle::H3, "proportional", 18},
      {TextStyle::Caption, "proportional", 11}, {TextStyle::Overline, "monospace", 10},
  };
  ostrel::testing::Headless ui;
  for (const auto& c : cases) {
    const theme::FontSpec spec = theme::text_style(c.style);
    EXPECT_EQ(spec.family, c.family);
    EXPECT_EQ(spec.size, c.size);
    (void)theme::font(c.style);
  }
  // Every style's font is built at its own size once asked for.
  if (fonts::rebuild_pending()) fonts::rebuild();
  for (const auto& c : cases) EXPECT_EQ(theme::font(c.style)->FontSize, c.size);
  EXPECT_FALSE(fonts::rebuild_pending());
}

// The advance of a glyph in one embedded font at a pixel size.
float advance(std::string_view key, int codepoint, float size) {
  const auto bytes = window::resources::get(key);
  stbtt_fontinfo info;
  stbtt_InitFont(&info, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), 0));
  const int glyph = stbtt_FindGlyphIndex(&info, codepoint);
  if (glyph == 0) return -1;
  int adv = 0, lsb = 0;
  stbtt_GetGlyphHMetrics(&info, glyph, &adv, &lsb);
  return static_cast<float>(adv) * stbtt_ScaleForPixelHeight(&info, size);
}

TEST(Fonts, AGlyphMissingFromTheFirstFontComesFromTheNextThatHasIt) {
  ostrel::testing::Headless ui;
  // A glyph DejaVu has and Manrope and Space Grotesk lack.
  int missing = 0;
  for (int c = 0x2190; c <= 0x21FF && !missing; ++c) {
    if (advance("manrope", c, 14) < 0 && advance("space-grotesk", c, 14) < 0 && advance("dejavu-sans", c, 14) > 0) {
      missing = c;
    }
  }
  ASSERT_NE(missing, 0);
  for (std::string_view family : {fonts::kProportional, fonts::kHeading}) (void)fonts::get(family, 24);
  (void)fonts::get(fonts::kMonospace, 13);
  char text[5] = {};
  ImTextCharToUtf8(text, static_cast<unsigned>(missing));
  fonts::need(text);
  if (fonts::rebuild_pending()) fonts::rebuild();
  for (std::string_view family : {fonts::kProportional, fonts::kHeading}) {
    SCOPED_TRACE(family);
    ImFont* font = fonts::get(family, 24);
    const ImFontGlyph* fallback = font->FindGlyphNoFallback(static_cast<ImWchar>(missing));
    ASSERT_NE(fallback, nullptr);
    EXPECT_NEAR(fallback->AdvanceX, advance("dejavu-sans", missing, 24), 0.51f);
  }
  // A glyph every font has is drawn from the family's first font.
  EXPECT_NEAR(fonts::get(fonts::kHeading, 24)->FindGlyph('W')->AdvanceX, advance("space-grotesk", 'W', 24), 0.51f);
  EXPECT_NEAR(fonts::get(fonts::kProportional, 24)->FindGlyph('W')->AdvanceX, advance("manrope", 'W', 24), 0.51f);
  EXPECT_NEAR(fonts::get(fonts::kMonospace, 13)->FindGlyph('W')->AdvanceX, advance("plex-mono", 'W', 13), 0.51f);
}

TEST(Fonts, ASizeNotBuiltYetIsBuiltBeforeTheNextFrame) {
  ostrel::testing::Headless ui;
  ImFont* stand_in = fonts::get(fonts::kSemibold, 15);
  EXPECT_NE(stand_in->FontSize, 15);
  EXPECT_TRUE(fonts::rebuild_pending());
  fonts::rebuild();
  EXPECT_EQ(fonts::get(fonts::kSemibold, 15)->FontSize, 15);
  EXPECT_FALSE(fonts::rebuild_pending());
}

// The first font of the family that carries the character, as the toolkit picks it.
std::string carrier(std::string_view family, int codepoint) {
  const fonts::Definitions d = fonts::definitions();
  for (const std::string& key : d.families.at(std::string(family))) {
    if (advance(key, codepoint, 14) >= 0) return key;
  }
  return {};
}

std::vector<unsigned> codepoints(std::string_view text) {
  std::vector<unsigned> out;
  for (const char* at = text.data(); at < text.data() + text.size();) {
    unsigned c = 0;
    at += ImTextCharFromUtf8(&c, at, text.data() + text.size());
    if (c > ' ') out.push_back(c);
  }
  return out;
}

TEST(Fonts, TextInEveryScriptAFontCarriesIsDrawnWithThatFont) {
  const struct {
    std::string_view text;
    std::string_view carrier;  // of the letters, in the proportional family
  } cases[] = {
      {"Жанна", "manrope"},                // a user name
      {"/home/Ωmega/Плагины", "manrope"},  // a folder
      {"Звуковой процессор", "manrope"},   // a product title
      {"שלום עולם", "dejavu-sans"},        // Hebrew: only the fallback carries it
      {"مرحبا بالعالم", "dejavu-sans"},    // Arabic
      {"Ελληνικά Ǆ ẞ", ""},                // Greek and Latin beyond Latin-1
  };
  ostrel::testing::Headless ui;
  const std::pair<std::string_view, float> fonts_drawn[] = {
      {fonts::kProportional, 14}, {fonts::kHeading, 24}, {fonts::kSemibold, 14}, {fonts::kMonospace, 13}};
  for (const auto& [family, size] : fonts_drawn) (void)fonts::get(family, size);
  for (const auto& c : cases) fonts::need(c.text);
  ASSERT_TRUE(fonts::rebuild_pending());
  fonts::rebuild();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (unsigned cp : codepoints(c.text)) {
      if (cp == '/') continue;
      ASSERT_TRUE(fonts::carried(cp)) << cp;
      if (!c.carrier.empty() && cp > 0x7F) {
        EXPECT_EQ(carrier(fonts::kProportional, static_cast<int>(cp)), c.carrier) << cp;
      }
      for (const auto& [family, size] : fonts_drawn) {
        const ImFontGlyph* glyph = fonts::get(family, size)->FindGlyphNoFallback(static_cast<ImWchar>(cp));
        ASSERT_NE(glyph, nullptr) << family << " " << cp;
        const std::string key = carrier(family, static_cast<int>(cp));
        EXPECT_NEAR(glyph->AdvanceX, advance(key, static_cast<int>(cp), size), 0.51f) << family << " " << cp;
      }
    }
  }
  // Noted again, nothing is rebuilt.
  for (const auto& c : cases) fonts::need(c.text);
  EXPECT_FALSE(fonts::rebuild_pending());
}

TEST(Fonts, ACharacterNoFontCarriesShowsTheFallbackGlyph) {
  ostrel::testing::Headless ui;
  ASSERT_FALSE(fonts::carried(0x4E2D));  // a Han character
  fonts::need("中");
  EXPECT_FALSE(fonts::rebuild_pending());
  ImFont* font = fonts::get(fonts::kProportional, 14);
  EXPECT_EQ(font->FindGlyphNoFallback(0x4E2D), nullptr);
  EXPECT_EQ(font->FindGlyph(0x4E2D)->Codepoint, '?');
}

// More characters beyond the first screen's than the atlas takes.
std::string past_the_added_bound() {
  std::string text;
  for (unsigned c = 0x100; c < 0x3000; ++c) {
    char utf8[5] = {};
    text += ImTextCharToUtf8(utf8, c);
  }
  return text;
}

TEST(Fonts, TheAddedCharactersAreBounded) {
  ostrel::testing::Headless ui;
  fonts::need(past_the_added_bound());
  EXPECT_EQ(fonts::added_characters(), fonts::kMaxAddedCharacters);
  fonts::rebuild();
  // A character beyond the bound shows the fallback glyph; the atlas keeps its size.
  EXPECT_EQ(fonts::get(fonts::kProportional, 14)->FindGlyph(0x2190)->Codepoint, '?');
  fonts::need("\u05D0\u0627");
  EXPECT_FALSE(fonts::rebuild_pending());
}

// Every text style and the added characters, at every density up to the
// densest screens: the atlas stays within its bound, every style still at
// its size.
TEST(Fonts, TheAtlasStaysWithinItsBoundAtAnyDensity) {
  ostrel::testing::Headless ui;
  fonts::need(past_the_added_bound());
  const theme::TextStyle styles[] = {theme::TextStyle::Small,   theme::TextStyle::Body,    theme::TextStyle::Monospace,
                                     theme::TextStyle::Button,  theme::TextStyle::Heading, theme::TextStyle::H3,
                                     theme::TextStyle::Caption, theme::TextStyle::Overline};
  for (float density : {1.0f, 2.0f, 3.0f, 4.0f}) {
    SCOPED_TRACE(density);
    fonts::set_pixel_scale(density);
    const auto ask = [&] {
      for (auto style : styles) (void)theme::font(style);
      for (float size : {12.0f, 13.0f, 15.0f, 16.0f, 20.0f, 28.0f, 32.0f}) (void)fonts::get(fonts::kProportional, size);
    };
    ask();
    fonts::rebuild();
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    EXPECT_LE(static_cast<std::size_t>(atlas.TexWidth) * static_cast<std::size_t>(atlas.TexHeight),
              fonts::kMaxAtlasTexels);
    ask();
    EXPECT_FALSE(fonts::rebuild_pending());  // every size asked for is built
  }
  fonts::set_pixel_scale(1.0f);
}

// Only the sizes drawn with stay when the atlas is rebuilt.
TEST(Fonts, ARebuildKeepsOnlyTheSizesInUse) {
  ostrel::testing::Headless ui;
  (void)fonts::get(fonts::kProportional, 31);
  fonts::rebuild();
  ASSERT_EQ(fonts::get(fonts::kProportional, 31)->FontSize, 31);
  fonts::need("\u0101");  // a rebuild for another reason: 31 was drawn with since the build, so it stays
  fonts::rebuild();
  EXPECT_EQ(fonts::get(fonts::kProportional, 33)->FontSize, 31);
  fonts::rebuild();  // 33 now, and 31 not drawn with since
  EXPECT_EQ(fonts::get(fonts::kProportional, 33)->FontSize, 33);
  EXPECT_NE(fonts::get(fonts::kProportional, 31)->FontSize, 31);
}

// The atlas reads the program's own font bytes in place: no copy a size.
TEST(Fonts, TheAtlasReadsTheEmbeddedBytesInPlace) {
  ostrel::testing::Headless ui;
  const fonts::Definitions d = fonts::definitions();
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ASSERT_GT(atlas.ConfigData.Size, 7);
  for (const ImFontConfig& config : atlas.ConfigData) {
    EXPECT_FALSE(config.FontDataOwnedByAtlas);
    EXPECT_TRUE(std::ranges::any_of(d.data, [&](const auto& font) { return font.second.data() == config.FontData; }));
  }
  fonts::need("\u0101");
  fonts::rebuild();  // clearing the atlas leaves the bytes alone
  EXPECT_NE(fonts::get(fonts::kProportional, 14)->FindGlyphNoFallback(0x101), nullptr);
}

// The texts a view draws reach the atlas before the frame is shown.
TEST(Fonts, AViewsTextsAreDrawnInTheFrameThatShowsThem) {
  ostrel::testing::Headless ui;
  const std::string text = "Cannot read /home/Ωmega/Жанна/שלום";
  ui.frame([&] { theme::heading(text); });
  for (unsigned cp : codepoints(text)) {
    EXPECT_NE(fonts::get(fonts::kHeading, 24)->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr) << cp;
  }
  EXPECT_FALSE(fonts::rebuild_pending());
}

TEST(Theme, OneDarkLookWhateverTheSystemAppearance) {
  ImGuiStyle light;
  ImGui::StyleColorsLight(&light);
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  theme::apply_style(light);
  theme::apply_style(dark);
  for (int i = 0; i < ImGuiCol_COUNT; ++i) {
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(light.Colors[i]), ImGui::ColorConvertFloat4ToU32(dark.Colors[i])) << i;
  }
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(dark.Colors[ImGuiCol_Text]), rgb(0xF2F4EE));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(dark.Colors[ImGuiCol_WindowBg]), rgb(0x0F1417));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(dark.Colors[ImGuiCol_TextSelectedBg]), rgb(0x676A68));
  EXPECT_EQ(dark.ItemSpacing.x, 8);
  EXPECT_EQ(dark.ItemSpacing.y, 8);
  EXPECT_EQ(dark.FramePadding.x, 16);
  EXPECT_EQ(dark.ScrollbarSize, 8);
  EXPECT_EQ(dark.WindowRounding, 12);
  EXPECT_EQ(dark.DisabledAlpha, 0.5f);
}

}  // namespace
}  // namespace ostrel::ui
