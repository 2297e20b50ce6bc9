// Moving-object detector block images: sub-area copies and the difference
// of two block images at an offset.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pipeline/mod_core.h"

namespace {

// A null header, null pixels or a size below 1 makes both functions here return without writing.
bool Usable(const ImageU8* img) {
  return img != nullptr && img->data != nullptr && img->width > 0 && img->height > 0;
}

}  // namespace

void MOD_CopyRect(const ImageU8* src, int32_t sx, int32_t sy, ImageU8* dst, int32_t dx, int32_t dy, int32_t w,
                  int32_t h) {
  if (!Usable(src) || !Usable(dst)) return;
  // Each pixel is checked against both images, so any part of the rectangle outside either one is
  // skipped. A w or h below 1 copies nothing.
  for (int32_t y = 0; y < h; ++y) {
    const int32_t ys = sy + y, yd = dy + y;
    if (ys < 0 || yd < 0 || ys >= src->height || yd >= dst->height) continue;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t xs = sx + x, xd = dx + x;
      if (xs < 0 || xd < 0 || xs >= src->width || xd >= dst->width) continue;
      dst->data[static_cast<size_t>(yd) * dst->width + xd] = src->data[static_cast<size_t>(ys) * src->width + xs];
    }
  }
}

int32_t MOD_BlockDiff(const ImageU8* a, const ImageU8* b, int32_t dx, int32_t dy, ImageU8* out) {
  if (!Usable(a) || !Usable(b) || !Usable(out) || a->width != b->width || a->height != b->height ||
      out->width != a->width || out->height != a->height)
    return 0;
  const int32_t w = a->width, h = a->height;
  // Worked into a buffer of its own: out may be either input.
  std::vector<uint8_t> diff(static_cast<size_t>(w) * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    // Working in 64 bits keeps y + dy from wrapping for extreme offsets.
    const int64_t by = static_cast<int64_t>(y) + dy;
    if (by < 0 || by >= h) continue;
    for (int32_t x = 0; x < w; ++x) {
      const int64_t bx = static_cast<int64_t>(x) + dx;
      // Example: with dx = 2 on a 10-wide block, columns 8 and 9 have no pixel of b and stay 0 in
      // diff.
      if (bx < 0 || bx >= w) continue;
      const int32_t d = static_cast<int32_t>(a->data[static_cast<size_t>(y) * w + x]) -
                        b->data[static_cast<size_t>(by) * w + static_cast<size_t>(bx)];
      diff[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(d < 0 ? -d : d);
    }
  }
  std::copy(diff.begin(), diff.end(), out->data);
  return 1;
}
