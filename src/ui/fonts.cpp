#include "ui/fonts.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "platform/window/resources.hpp"

namespace ostrel::ui::fonts {
namespace {

// Latin with its supplements, general punctuation, currency, arrows and the
// few symbols the views draw; enough for every text the program shows.
constexpr ImWchar kRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20BF, 0x2190, 0x21FF,
                               0x2212, 0x2212, 0x2713, 0x2717, 0x25A0, 0x25CF, 0};

struct Built {
  std::string family;
  float size;
  ImFont* font;
};

struct Registry {
  Definitions definitions;
  std::set<std::pair<std::string, float>, std::less<>> wanted;
  std::vector<Built> built;
  float scale = 1.0f;
  bool pending = false;
  ImFontAtlas* atlas = nullptr;  // the atlas the fonts were built into
};

Registry& registry() {
  static Registry r;
  return r;
}

// The sizes the views use, built up front so the first frame needs no rebuild.
const std::pair<std::string_view, float> kPrebuilt[] = {
    {kProportional, 10}, {kProportional, 11}, {kProportional, 12}, {kProportional, 13}, {kProportional, 14},
    {kProportional, 16}, {kProportional, 18}, {kProportional, 24}, {kMonospace, 10},    {kMonospace, 13},
    {kMonospace, 18},    {kHeading, 18},      {kHeading, 24},      {kSemibold, 13},     {kSemibold, 14},
    {kSemibold, 16},     {kSemibold, 18},     {kSemibold, 24},
};

void build_atlas() {
  Registry& r = registry();
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  r.built.clear();
  for (const auto& [family, size] : r.wanted) {
    auto list = r.definitions.families.find(family);
    if (list == r.definitions.families.end()) continue;
    ImFont* font = nullptr;
    for (const std::string& key : list->second) {
      auto data = r.definitions.data.find(key);
      if (data == r.definitions.data.end() || data->second.empty()) continue;
      ImFontConfig config;
      config.FontDataOwnedByAtlas = false;  // the bytes are part of the program
      config.MergeMode = font != nullptr;
      config.OversampleH = 2;
      config.OversampleV = 1;
      config.SizePixels = size * r.scale;
      ImFont* added = io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data->second.data()),
                                                     static_cast<int>(data->second.size()), size * r.scale, &config,
                                                     kRanges);
      if (!font) font = added;
    }
    if (font) r.built.push_back({family, size, font});
  }
  io.Fonts->Build();
  io.FontGlobalScale = 1.0f / r.scale;
  io.FontDefault = get(kProportional, 14);
  r.atlas = io.Fonts;
  r.pending = false;
}

}  // namespace

Definitions toolkit_defaults() {
  Definitions d;
  d.data["dejavu-sans"] = platform::window::resources::get("dejavu-sans");
  d.data["dejavu-mono"] = platform::window::resources::get("dejavu-mono");
  d.families[std::string(kProportional)] = {"dejavu-sans"};
  d.families[std::string(kMonospace)] = {"dejavu-mono"};
  return d;
}

void prepend(std::string_view family, std::string_view key, Definitions& definitions) {
  auto& list = definitions.families[std::string(family)];
  list.insert(list.begin(), std::string(key));
}

Definitions definitions() {
  Definitions d = toolkit_defaults();
  for (const char* key : {"manrope", "manrope-semibold", "space-grotesk", "plex-mono"}) {
    d.data[key] = platform::window::resources::get(key);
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
  r.wanted.clear();
  for (const auto& [family, size] : kPrebuilt) r.wanted.emplace(std::string(family), size);
  build_atlas();
}

ImFont* get(std::string_view family, float size) {
  Registry& r = registry();
  if (r.atlas != ImGui::GetIO().Fonts) return ImGui::GetFont();  // not installed in this context
  ImFont* nearest = nullptr;
  float distance = 0;
  for (const Built& b : r.built) {
    if (b.family != family) continue;
    const float d = std::fabs(b.size - size);
    if (d == 0) return b.font;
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
