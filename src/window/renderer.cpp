#include "window/renderer.hpp"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>

namespace ostrel::window::renderer {

bool start() {
  ImGui_ImplOpenGL3_Init("#version 130");
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  return major > 3 || (major == 3 && minor >= 3);
}

// The atlas the application built goes to the graphics memory now, not in
// the first frame, which would build the toolkit's own font first. The
// toolkit's renderer uploads an atlas as it makes its shaders: it is handed
// a one-texel stand-in when upload_fonts uploads the real one.
void make_device_objects(bool swizzles) {
  ImGuiIO& io = ImGui::GetIO();
  if (swizzles) {
    ImFontAtlas* const built = io.Fonts;
    ImFontAtlas stand_in;
    static unsigned int white = 0xFFFFFFFFu;
    stand_in.TexPixelsRGBA32 = &white;
    stand_in.TexWidth = stand_in.TexHeight = 1;
    io.Fonts = &stand_in;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    stand_in.TexPixelsRGBA32 = nullptr;  // not the stand-in's to free
    io.Fonts = built;
  } else {
    ImGui_ImplOpenGL3_CreateDeviceObjects();
  }
}

// Frees the atlas's pixels on our side once uploaded: the graphics memory
// holds the only copy a frame needs. Where the context can swizzle, the
// atlas goes up as it is built, one byte a texel, and the toolkit's shader
// reads it as white with that alpha, as it reads the toolkit's own upload,
// which first widens it to four bytes a texel: fresh memory on both sides of
// the upload before the first frame.
bool upload_fonts(bool swizzles, Texture& texture, bool rebuilt) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (rebuilt) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    texture.reset();
    atlas.SetTexID(nullptr);
  }
  if (atlas.TexID != nullptr) return false;
  bool changed = false;
  if (swizzles) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint white_with_alpha[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_alpha);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    texture = Texture{name};
    changed = true;
    atlas.SetTexID(texture.id());
  } else {
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  atlas.ClearTexData();
  return changed;
}

void new_frame() { ImGui_ImplOpenGL3_NewFrame(); }

void draw(ImDrawData& data) {
  const ImGuiIO& io = ImGui::GetIO();
  glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
             static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
}

void stop() { ImGui_ImplOpenGL3_Shutdown(); }

std::uint32_t make_texture(const Image& image, TextureOptions options) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  const GLint filter = options.linear ? GL_LINEAR : GL_NEAREST;
  const GLint wrap = options.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  return name;
}

void delete_texture(std::uint32_t name) {
  const GLuint freed = name;
  glDeleteTextures(1, &freed);
}

void blend_premultiplied() { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

}  // namespace ostrel::window::renderer
