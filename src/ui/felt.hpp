#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "window.hpp"

// The faint felt behind everything: fibres drawn from a fixed seed into a
// 256 x 256 texture that tiles the window without seams.
namespace ostrel::ui::felt {

inline constexpr int kSize = 256;
inline constexpr std::uint32_t kSeed = 718;
inline constexpr int kFibres = 5767;

// Row-major coverage, kSize * kSize values from 0 to 0.9375.
using Coverage = std::vector<float>;

// One layer of fibres; the state carries on to the next layer.
Coverage fibres(std::uint32_t& state);
// One fibre into the field, from the state; the state moves on one step.
void fibre(Coverage& field, std::uint32_t& state);

// The texture's texels: premultiplied RGBA, row-major.
std::vector<std::uint8_t> texels();

// Works out the texels ahead of `install`, with no graphics context needed;
// `install` uses them once.
void prepare();

// Builds the texture and registers it for `paint` in the current context.
// The handle must outlive every frame that paints the felt.
window::Texture install();

// Registers an already made texture for `paint` in the current context.
void remember(ImTextureID id);

// Tiles the felt over the rectangle, aligned to the window's origin; nothing
// before `install`.
void paint(ImDrawList* painter, ImVec2 min, ImVec2 max);

}  // namespace ostrel::ui::felt
