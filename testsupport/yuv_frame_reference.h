#pragma once
// An independent reading of a camera frame held in exactly the bytes of its
// layout (2 a pixel packed, w * h * 3 / 2 semi-planar): each pixel's Y, U
// and V taken by the layout's byte arithmetic, a chroma byte that lies
// outside its own row or outside the frame's bytes counting as 128 (no
// colour), and converted by the integer YUV-to-RGB rule (table entries in
// 1/64, truncated after adding 0.5). The result is B, G, R, rows top down.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/pixel_formats.h"

namespace yuv_reference {

inline int TableEntry(double v) { return static_cast<int>(std::trunc(v + 0.5)); }

inline void ToBgr(int y, int u, int v, uint8_t* out) {
  const int ty = TableEntry(1.164 * 64 * (y - 16));
  const int b = (TableEntry(2.018 * 64 * (u - 128)) + ty) >> 6;
  const int g = (TableEntry(-0.813 * 64 * (v - 128)) + TableEntry(-0.391 * 64 * (u - 128)) + ty) >> 6;
  const int r = (TableEntry(1.596 * 64 * (v - 128)) + ty) >> 6;
  out[0] = static_cast<uint8_t>(std::clamp(b, 0, 255));
  out[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
  out[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
}

// formatCode: kPixelFormatNV12, kPixelFormatNV21, kPixelFormatYUYV or
// kPixelFormatUYVY.
inline std::vector<uint8_t> ExpectedBgr(int32_t formatCode, int32_t w, int32_t h, const std::vector<uint8_t>& f) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
  const bool packed = formatCode == kPixelFormatYUYV || formatCode == kPixelFormatUYVY;
  auto at = [&](size_t i) { return i < f.size() ? int{f[i]} : 128; };
  for (size_t y = 0; y < H; ++y)
    for (size_t x = 0; x < W; ++x) {
      int Y, U, V;
      if (packed) {
        const size_t row = y * 2 * W, group = 4 * (x / 2);
        // Byte k of the pixel's group, when it lies inside the row.
        auto groupByte = [&](size_t k) { return group + k < 2 * W ? at(row + group + k) : 128; };
        if (formatCode == kPixelFormatUYVY) {
          Y = at(row + 2 * x + 1);
          U = groupByte(0);
          V = groupByte(2);
        } else {
          Y = at(row + 2 * x);
          U = groupByte(1);
          V = groupByte(3);
        }
      } else {
        Y = at(y * W + x);
        const size_t col = x & ~size_t{1};
        auto pairByte = [&](size_t k) { return col + k < W ? at(W * H + (y / 2) * W + col + k) : 128; };
        U = pairByte(formatCode == kPixelFormatNV12 ? 0 : 1);
        V = pairByte(formatCode == kPixelFormatNV12 ? 1 : 0);
      }
      ToBgr(Y, U, V, out.data() + 3 * (y * W + x));
    }
  return out;
}

}  // namespace yuv_reference
