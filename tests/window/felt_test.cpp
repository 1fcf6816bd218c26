/*
 * Tests the felt background: texels() builds a 256×256 premultiplied grey RGBA tile that is the
 * same on every call, and fibres() draws one coverage layer while advancing a caller-held 32-bit
 * state. fibre() draws a single fibre that wraps across the tile's edges. paint() draws one tiled
 * quad, but only after remember() has stored a texture.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/headless.hpp"
#include "ui/felt.hpp"

namespace ostrel::ui::felt {
namespace {

TEST(Felt, TexelsAreTheSameEveryRunAndFaint) {
  const std::vector<std::uint8_t> first = texels();
  ASSERT_EQ(first.size(), 256u * 256u * 4u);
  EXPECT_EQ(first, texels());
  std::size_t visible = 0, light = 0;
  for (std::size_t i = 0; i < first.size(); i += 4) {
    const std::uint8_t r = first[i], g = first[i + 1], b = first[i + 2], a = first[i + 3];
    // Alpha is capped at 13 of 255, keeping the tile faint.
    EXPECT_LE(a, 13);
    EXPECT_TRUE(r == g && g == b);
    EXPECT_LE(r, a);  // premultiplied: no channel above its alpha
    if (a == 0) {
      EXPECT_EQ(r, 0);
    } else {
      ++visible;
      if (r > 0) ++light;
    }
  }
  // Thousands of fibres cover much of the tile, light ones among dark ones.
  EXPECT_GT(visible, 20000u);
  EXPECT_GT(light, 1000u);
  EXPECT_LT(light, visible);
}

TEST(Felt, TwoLayersAdvanceTheStateOneStepPerFibre) {
  std::uint32_t expected = kSeed;
  // Applies the same multiply-add 11534 times: the number of steps two fibres() calls are expected
  // to take together.
  for (int i = 0; i < 11534; ++i) expected = expected * 158984081u + 2868466484u;
  std::uint32_t state = kSeed;
  const Coverage a = fibres(state);
  const Coverage b = fibres(state);
  EXPECT_EQ(state, expected);
  // Coverage stays within 0 to 0.9375.
  for (float v : a) ASSERT_TRUE(v >= 0.0f && v <= 0.9375f);
  EXPECT_NE(a, b);
}

TEST(Felt, FibresWrapAroundTheEdges) {
  // A state whose fibre starts in the last column heading right.
  std::uint32_t state = 0;
  // Searches for a state whose fibre starts in the last column (x0 above 255.5), points right (cos
  // above 0.95), and stays clear of the top and bottom rows. Each value is scaled by 2^-32 into
  // [0, 1), then by 256 columns, a full turn in radians, or 256 rows.
  for (std::uint32_t s = 1;; ++s) {
    const float x0 = static_cast<float>(s * 1664525u + 1013904223u) * 0x1p-32f * 256.0f;
    const float theta = static_cast<float>(s * 2940799637u + 3519870697u) * 0x1p-32f * 6.2831855f;
    const float y0 = static_cast<float>(s * 389569705u + 1196435762u) * 0x1p-32f * 256.0f;
    if (x0 > 255.5f && std::cos(theta) > 0.95f && y0 > 10 && y0 < 240) {
      state = s;
      break;
    }
  }
  const float y0 = static_cast<float>(state * 389569705u + 1196435762u) * 0x1p-32f * 256.0f;
  Coverage field(256 * 256, 0.0f);
  fibre(field, state);
  const int row = static_cast<int>(y0);
  float left_edge = 0, far_columns = 0;
  for (int y = row - 3; y <= row + 3; ++y) {
    for (int x = 0; x < 3; ++x) left_edge = std::max(left_edge, field[y * 256 + x]);
    for (int x = 20; x < 230; ++x) far_columns = std::max(far_columns, field[y * 256 + x]);
  }
  // Coverage in the first three columns shows the fibre wrapped around; none in columns 20 to 229
  // shows it did not cross the tile directly.
  EXPECT_GT(left_edge, 0.5f);
  EXPECT_EQ(far_columns, 0.0f);
}

TEST(Felt, PaintTilesFromTheWindowOriginAndNeedsATexture) {
  ostrel::testing::Headless ui;
  ui.bare_frame([] {
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    paint(list, ImVec2(0, 0), ImVec2(1280, 800));
    EXPECT_EQ(list->VtxBuffer.Size, 0);  // nothing installed yet
  });
  // Any non-null id works here; the quad is only checked, never drawn.
  remember(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(7)));
  ui.bare_frame([] {
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    paint(list, ImVec2(0, 0), ImVec2(1280, 800));
    ASSERT_EQ(list->VtxBuffer.Size, 4);
    ASSERT_EQ(list->IdxBuffer.Size, 6);
    const ImDrawVert* v = list->VtxBuffer.Data;
    EXPECT_EQ(v[0].uv.x, 0.0f);
    EXPECT_EQ(v[0].uv.y, 0.0f);
    // UVs count tile repeats from the origin: 1280 / 256 = 5 and 800 / 256 = 3.125.
    EXPECT_EQ(v[3].uv.x, 5.0f);
    EXPECT_EQ(v[3].uv.y, 3.125f);
    EXPECT_EQ(v[1].pos.x, 1280.0f);
    EXPECT_EQ(v[2].pos.y, 800.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i].col, IM_COL32_WHITE);
    const int order[] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(list->IdxBuffer[i], order[i]);
  });
  // Clears the texture so later tests start with none stored.
  remember(nullptr);
}

}  // namespace
}  // namespace ostrel::ui::felt
