#include <gtest/gtest.h>

#include <stb/stb_truetype.h>

#include <string>
#include <vector>

#include "platform/window/resources.hpp"
#include "support/headless.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"

namespace ostrel::ui {
namespace {

using Keys = std::vector<std::string>;

TEST(Fonts, FamiliesPutOurFontsFirstAndListEachOnce) {
  const fonts::Definitions d = fonts::definitions();
  EXPECT_EQ(d.families.at("proportional"), (Keys{"manrope", "dejavu-sans"}));
  EXPECT_EQ(d.families.at("monospace"), (Keys{"plex-mono", "dejavu-mono"}));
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
      {TextStyle::Small, "proportional", 12}, {TextStyle::Body, "proportional", 14},
      {TextStyle::Monospace, "monospace", 13}, {TextStyle::Button, "proportional", 14},
      {TextStyle::Heading, "proportional", 24}, {TextStyle::H3, "proportional", 18},
      {TextStyle::Caption, "proportional", 11}, {TextStyle::Overline, "monospace", 10},
  };
  ostrel::testing::Headless ui;
  for (const auto& c : cases) {
    const theme::FontSpec spec = theme::text_style(c.style);
    EXPECT_EQ(spec.family, c.family);
    EXPECT_EQ(spec.size, c.size);
    // Every style's font is built before the first frame, at its own size.
    EXPECT_EQ(theme::font(c.style)->FontSize, c.size);
  }
  EXPECT_FALSE(fonts::rebuild_pending());
}

// The advance of a glyph in one embedded font at a pixel size.
float advance(std::string_view key, int codepoint, float size) {
  const auto bytes = platform::window::resources::get(key);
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
