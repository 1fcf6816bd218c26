/*
 * Builds a faint, seamlessly tiling fibre texture from a fixed seed and draws it behind the
 * window. `fibre` stamps one short anti-aliased stroke into a 256 x 256 coverage field, and
 * `fibres` repeats that for one layer while threading the seed state through. `texels` composites
 * two such layers into premultiplied grey RGBA. `prepare` can cache those texels ahead of time;
 * `install` moves them into a repeating texture and registers it for the current toolkit context.
 * `paint` draws nothing until a texture is registered for that context.
 */
#include "ui/felt.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace ostrel::ui::felt {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kMaxCoverage = 0.9375f;

// Maps the full 32-bit range onto [0, 1): for example, 0x80000000 gives 0.5.
float unit(std::uint32_t x) { return static_cast<float>(x) * 0x1p-32f; }

// The felt's texture per toolkit context, so a second context (a test's) never sees another's.
std::map<ImGuiContext*, ImTextureID>& textures() {
  static std::map<ImGuiContext*, ImTextureID> m;
  return m;
}

std::vector<std::uint8_t>& prepared() {
  static std::vector<std::uint8_t> t;
  return t;
}

}  // namespace

void fibre(Coverage& field, std::uint32_t& state) {
  {
    const std::uint32_t s = state;
    const float theta = unit(s * 2940799637u + 3519870697u) * kTwoPi;
    const std::uint32_t next = s * 158984081u + 2868466484u;
    const float x0 = unit(s * 1664525u + 1013904223u) * 256.0f;
    const float y0 = unit(s * 389569705u + 1196435762u) * 256.0f;
    // The length falls in [2.75, 9.0) texels. At 2.75, steps is ceil(6.875) = 7, so eight points
    // are sampled, one at each end.
    const float length = (unit(next) * 2.5f + 1.1f) * 2.5f;
    const int steps = static_cast<int>(std::ceil(length / 0.4f));
    const float c = std::cos(theta), sn = std::sin(theta);
    for (int k = 0; k <= steps; ++k) {
      const float d = static_cast<float>(k) / static_cast<float>(steps) * length;
      const float px = x0 + c * d, py = y0 + sn * d;
      const auto cx = static_cast<std::int32_t>(std::floor(px));
      const auto cy = static_cast<std::int32_t>(std::floor(py));
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const float ex = static_cast<float>(cx + dx) + 0.5f - px;
          const float ey = static_cast<float>(cy + dy) + 0.5f - py;
          // Coverage falls linearly with distance from the texel centre. A centre 0.5 away gets
          // 0.4375, and one past 0.9375 gets nothing.
          const float coverage = std::clamp(kMaxCoverage - std::sqrt(ex * ex + ey * ey), 0.0f, 1.0f);
          // Fibres leave one edge and come back in at the other, so the tile has no seam.
          const auto column = static_cast<std::uint32_t>(cx + dx) & 0xFFu;
          const auto row = static_cast<std::uint32_t>(cy + dy) & 0xFFu;
          float& texel = field[row * kSize + column];
          // Taking the maximum keeps crossing fibres from adding up beyond kMaxCoverage.
          texel = std::max(texel, coverage);
        }
      }
    }
    // The state that set this fibre's length becomes the next fibre's seed.
    state = next;
  }
}

Coverage fibres(std::uint32_t& state) {
  Coverage field(static_cast<std::size_t>(kSize) * kSize, 0.0f);
  for (int i = 0; i < kFibres; ++i) fibre(field, state);
  return field;
}

std::vector<std::uint8_t> texels() {
  std::uint32_t state = kSeed;
  const Coverage light = fibres(state);
  // The dark layer continues from where the light layer's state stopped, so its fibres differ from
  // the light layer's.
  const Coverage dark = fibres(state);
  std::vector<std::uint8_t> out(light.size() * 4, 0);
  for (std::size_t i = 0; i < light.size(); ++i) {
    const float a = light[i] * 0.18f;
    const float b = dark[i] * 0.28f;
    // Composites the light layer over the dark one. For a lone light texel at 0.9375, a is
    // 0.16875, giving alpha round(5.59) = 6 and grey 255, so each channel is 6.
    const float o = b + (1.0f - b) * a;
    if (o <= 0.0f) continue;
    const float alpha = std::clamp(std::round(o * 0.13f * 255.0f), 0.0f, 255.0f);
    if (alpha == 0.0f) continue;
    const float grey = std::trunc(std::clamp((1.0f - b) * a / o * 255.0f, 0.0f, 255.0f));
    const auto channel = static_cast<std::uint8_t>(std::round(grey * alpha / 255.0f));
    out[i * 4 + 0] = channel;
    out[i * 4 + 1] = channel;
    out[i * 4 + 2] = channel;
    out[i * 4 + 3] = static_cast<std::uint8_t>(alpha);
  }
  return out;
}

void prepare() {
  if (prepared().empty()) prepared() = texels();
}

window::Texture install() {
  prepare();
  window::Image image{kSize, kSize, std::move(prepared())};
  // Empties the moved-from vector so that `prepare` works out the texels again on a later call.
  prepared().clear();
  auto texture = window::create_texture(image, {.repeat = true, .linear = true, .premultiplied = true});
  if (texture) remember(texture.id());
  return texture;
}

void remember(ImTextureID id) { textures()[ImGui::GetCurrentContext()] = id; }

void paint(ImDrawList* painter, ImVec2 min, ImVec2 max) {
  auto found = textures().find(ImGui::GetCurrentContext());
  if (found == textures().end() || !found->second) return;
  painter->AddCallback(window::premultiplied_blend(), nullptr);
  painter->PushTextureID(found->second);
  painter->PrimReserve(6, 4);
  const ImU32 white = IM_COL32_WHITE;
  // Read before writing the vertices, so the indices refer to these four.
  const auto idx = static_cast<ImDrawIdx>(painter->_VtxCurrentIdx);
  const float t = static_cast<float>(kSize);
  // Texture coordinates come from screen position divided by 256. With repeat on, x = 300 samples
  // the same texel as x = 44, whatever the rectangle is.
  painter->PrimWriteVtx(min, ImVec2(min.x / t, min.y / t), white);
  painter->PrimWriteVtx(ImVec2(max.x, min.y), ImVec2(max.x / t, min.y / t), white);
  painter->PrimWriteVtx(ImVec2(min.x, max.y), ImVec2(min.x / t, max.y / t), white);
  painter->PrimWriteVtx(max, ImVec2(max.x / t, max.y / t), white);
  for (int i : {0, 1, 2, 2, 1, 3}) painter->PrimWriteIdx(static_cast<ImDrawIdx>(idx + i));
  painter->PopTextureID();
  // Undoes the premultiplied blend set before the quad, so later draws use the normal state.
  painter->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace ostrel::ui::felt
