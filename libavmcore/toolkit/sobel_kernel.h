#pragma once
// The Sobel rule of one pixel, the one copy every scalar Sobel pass uses
// (Image_SobelRows, and so Image_Sobel, and the edge detector). It is
// inline so that it vectorises inside each caller's own loop, together with
// what the caller does next with the gradients: the edge detector squares
// them into magnitudes, and makes them again where it suppresses, without
// ever storing a gradient row (an out-of-line row call would store every
// gradient and read it back). (The edge detector's 16-lane forms spell the
// same sums out in AVX-512.)
#include <cstddef>

namespace sobel_kernel {

// Gradients at column x of the rows up, mid, dn, times scale.
inline void At(const float* up, const float* mid, const float* dn, ptrdiff_t x, float scale, float* gx,
               float* gy) {
  const float nw = up[x - 1], nn = up[x], ne = up[x + 1];
  const float wv = mid[x - 1], e = mid[x + 1];
  const float sw = dn[x - 1], s = dn[x], se = dn[x + 1];
  *gx = scale * ((ne + 2.0f * e + se) - (nw + 2.0f * wv + sw));
  *gy = scale * ((sw + 2.0f * s + se) - (nw + 2.0f * nn + ne));
}

}  // namespace sobel_kernel
