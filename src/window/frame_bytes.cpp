/*
 * Turns a frame's draw data into bytes and compares them with the bytes of the frame on the
 * screen. The bytes are the display position, size and scale, then for each draw list its three
 * counts, every command's clip, texture, offsets, count and callback, and the raw vertices and
 * indices.
 */
#include "window/frame_bytes.hpp"

namespace ostrel::window::frame_bytes {

bool Screen::take(const ImDrawData& data) {
  std::vector<unsigned char>& out = drawn_;
  out.clear();
  const auto put = [&out](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(&data.DisplayPos, sizeof data.DisplayPos);
  put(&data.DisplaySize, sizeof data.DisplaySize);
  put(&data.FramebufferScale, sizeof data.FramebufferScale);
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    // The counts go first, so two frames whose buffers would run together into the same bytes
    // still differ.
    const int sizes[3] = {list.CmdBuffer.Size, list.VtxBuffer.Size, list.IdxBuffer.Size};
    put(sizes, sizeof sizes);
    for (const ImDrawCmd& c : list.CmdBuffer) {
      put(&c.ClipRect, sizeof c.ClipRect);
      put(&c.TextureId, sizeof c.TextureId);
      put(&c.VtxOffset, sizeof c.VtxOffset);
      put(&c.IdxOffset, sizeof c.IdxOffset);
      put(&c.ElemCount, sizeof c.ElemCount);
      put(&c.UserCallback, sizeof c.UserCallback);
      put(&c.UserCallbackData, sizeof c.UserCallbackData);
    }
    put(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    put(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
  }
  // clear() keeps drawn_'s capacity, and mark_shown swaps the two buffers, so steady frames reuse
  // memory.
  return drawn_ != shown_;
}

}  // namespace ostrel::window::frame_bytes
