#pragma once

#include <cstdint>

#include <imgui.h>

#include "window.hpp"

// The graphics side of the frame thread: the toolkit's renderer, the font
// atlas and the textures, over the graphics context made current on it.
namespace ostrel::window::renderer {

// Starts the toolkit's renderer; returns whether the context reads textures
// through a swizzle (OpenGL 3.3).
bool start();

// Makes the renderer's shaders, once the application built its atlas.
void make_device_objects(bool swizzles);

// Uploads the font atlas when it is new (or `rebuilt`), into `atlas` where
// the context swizzles; returns whether a texture of its own changed.
bool upload_fonts(bool swizzles, Texture& atlas, bool rebuilt);

// Begins the renderer's part of a frame.
void new_frame();

// Rasterises the frame the toolkit rendered.
void draw(ImDrawData& data);

void stop();

std::uint32_t make_texture(const Image& image, TextureOptions options);
void delete_texture(std::uint32_t name);
void blend_premultiplied();

}  // namespace ostrel::window::renderer
