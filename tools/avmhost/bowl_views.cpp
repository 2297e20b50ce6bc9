// CPU drawing of the bowl view: textured triangles with a depth buffer per
// camera group (as the display application's GPU draws them).
#include "bowl_views.h"

#include <algorithm>
#include <cmath>
#include <utility>

float BowlQuad_Sample(const HostImage& q, float x, float y) {
  x = std::min(std::max(x, 0.0f), static_cast<float>(q.width - 1));
  y = std::min(std::max(y, 0.0f), static_cast<float>(q.height - 1));
  // Positions are clamped to 0..width-1, but the left sample is capped at width-2 so that x0+1
  // stays inside the row. At the right edge the weight then moves fully onto the last pixel: with
  // width 4 and x 3, x0 is 2 and fx is 1, giving exactly pixel 3.
  const int32_t x0 = std::min(static_cast<int32_t>(x), q.width - 2), y0 = std::min(static_cast<int32_t>(y), q.height - 2);
  const float fx = x - x0, fy = y - y0;
  const auto at = [&](int32_t xx, int32_t yy) { return static_cast<float>(q.data[static_cast<size_t>(yy) * q.width + xx]); };
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// Adding 0.5 before the truncating cast rounds to the nearest level, and the clamp runs first:
// 254.6 gives 255, and -3 gives 0.
uint8_t BowlGrey_Level(float v) { return static_cast<uint8_t>(std::min(std::max(v + 0.5f, 0.0f), 255.0f)); }

namespace {

// Twice the signed area of (a, b, p). The edge's end points are taken in one
// fixed order, so the two triangles sharing an edge get exactly opposite
// values for every pixel: a pixel on the edge is drawn by both, one beside
// it by one of them, and the mesh leaves no unpainted pixel along its seams.
float EdgeValue(float ax, float ay, float bx, float by, float px, float py) {
  const bool swap = bx < ax || (bx == ax && by < ay);
  if (swap) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  const double e = (static_cast<double>(bx) - ax) * (static_cast<double>(py) - ay) -
                   (static_cast<double>(by) - ay) * (static_cast<double>(px) - ax);
  return static_cast<float>(swap ? -e : e);
}

}  // namespace

void BowlCanvas_Init(BowlCanvas* c, int32_t width, int32_t height) {
  c->width = width;
  c->height = height;
  const size_t n = static_cast<size_t>(width) * height;
  for (int g = 0; g < 2; ++g) {
    // A depth of 2.0 lets the first surface with z below 2 pass the test. A weight of -1 marks an
    // undrawn pixel, since drawn weights are clamped to 0 or more.
    c->depth[g].assign(n, 2.0f);
    c->grey[g].assign(n, 0.0f);
    c->weight[g].assign(n, -1.0f);
  }
}

void BowlCanvas_Draw(BowlCanvas* c, int32_t group, const float* vertices, const float* texture, uint32_t n,
                     int32_t texStride, const float mvp[16], const HostImage& quad) {
  const int32_t W = c->width, H = c->height;
  // A stride of 12 gives 4 floats a corner (u, v, weight and one more). A stride of 6 gives u and
  // v only, and the weight is then 1.
  const int32_t per = texStride / 3;  // texture floats a corner
  for (uint32_t t = 0; t < n; ++t) {
    float sx[3], sy[3], sz[3], iw[3];
    bool visible = true;
    for (int k = 0; k < 3 && visible; ++k) {
      const float* p = vertices + static_cast<size_t>(t) * 9 + 3 * k;
      const float v[4] = {p[0], -p[1], -p[2], 1.0f};
      float r[4];
      for (int i = 0; i < 4; ++i) r[i] = mvp[4 * i] * v[0] + mvp[4 * i + 1] * v[1] + mvp[4 * i + 2] * v[2] + mvp[4 * i + 3] * v[3];
      // The triangle is dropped whole, not clipped, as soon as any corner has w of 1 or less. The
      // loop stops at that corner.
      visible = r[3] > 1.0f;  // in front of the viewer
      iw[k] = 1.0f / r[3];
      // NDC -1..1 maps to 0..W, and y is flipped: for W 640, NDC x 0 lands on column 320, and NDC
      // y 1 on row 0.
      sx[k] = (r[0] * iw[k] + 1.0f) * (W / 2);
      sy[k] = (1.0f - r[1] * iw[k]) * (H / 2);
      sz[k] = r[2] * iw[k];
    }
    if (!visible) continue;
    const float area = EdgeValue(sx[0], sy[0], sx[1], sy[1], sx[2], sy[2]);
    // Both windings are drawn, since the sign is checked at the inside test. A zero area is a
    // degenerate triangle and would also divide by zero below.
    if (area == 0.0f) continue;
    const float* tex = texture + static_cast<size_t>(t) * texStride;
    const int32_t x0 = std::max(static_cast<int32_t>(std::ceil(std::min({sx[0], sx[1], sx[2]}))), 0);
    const int32_t x1 = std::min(static_cast<int32_t>(std::floor(std::max({sx[0], sx[1], sx[2]}))), W - 1);
    const int32_t y0 = std::max(static_cast<int32_t>(std::ceil(std::min({sy[0], sy[1], sy[2]}))), 0);
    const int32_t y1 = std::min(static_cast<int32_t>(std::floor(std::max({sy[0], sy[1], sy[2]}))), H - 1);
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) {
        const float px = static_cast<float>(x), py = static_cast<float>(y);
        const float e[3] = {EdgeValue(sx[1], sy[1], sx[2], sy[2], px, py),
                            EdgeValue(sx[2], sy[2], sx[0], sy[0], px, py),
                            EdgeValue(sx[0], sy[0], sx[1], sy[1], px, py)};
        // A pixel is inside when no edge value has the opposite sign to the area. Zero values
        // count as inside, so seam pixels go to both neighbours.
        if (area > 0.0f ? (e[0] < 0.0f || e[1] < 0.0f || e[2] < 0.0f) : (e[0] > 0.0f || e[1] > 0.0f || e[2] > 0.0f))
          continue;
        // Each edge value belongs to the corner opposite that edge, so these are barycentric
        // weights summing to 1.
        const float b[3] = {e[0] / area, e[1] / area, e[2] / area};
        const float z = b[0] * sz[0] + b[1] * sz[1] + b[2] * sz[2];
        const size_t i = static_cast<size_t>(y) * W + x;
        // Smaller z is nearer. On equal z the surface drawn first stays.
        if (z >= c->depth[group][i]) continue;
        // Perspective-correct texture coordinates and weight.
        const float q0 = b[0] * iw[0], q1 = b[1] * iw[1], q2 = b[2] * iw[2], qs = q0 + q1 + q2;
        const auto interp = [&](int k) { return (q0 * tex[k] + q1 * tex[per + k] + q2 * tex[2 * per + k]) / qs; };
        const float u = interp(0), v = interp(1);
        c->depth[group][i] = z;
        c->grey[group][i] = BowlQuad_Sample(quad, u * (quad.width - 1), v * (quad.height - 1));
        c->weight[group][i] = per >= 3 ? std::max(interp(2), 0.0f) : 1.0f;
      }
  }
}

HostImage BowlCanvas_Picture(const BowlCanvas& c) {
  HostImage pic;
  pic.width = c.width;
  pic.height = c.height;
  pic.data.assign(static_cast<size_t>(c.width) * c.height, 0);
  for (size_t i = 0; i < pic.data.size(); ++i) {
    // A non-negative weight means the group drew this pixel. With both drawn, the greys are
    // averaged by weight: weights 0.25 and 0.75 over greys 100 and 200 give 175. With both weights
    // zero the plain mean is taken.
    const bool a = c.weight[0][i] >= 0.0f, b = c.weight[1][i] >= 0.0f;
    if (!a && !b) continue;
    float v;
    if (a && b) {
      const float wa = c.weight[0][i], wb = c.weight[1][i];
      v = wa + wb > 0.0f ? (wa * c.grey[0][i] + wb * c.grey[1][i]) / (wa + wb) : (c.grey[0][i] + c.grey[1][i]) / 2;
    } else {
      v = a ? c.grey[0][i] : c.grey[1][i];
    }
    pic.data[i] = BowlGrey_Level(v);
  }
  return pic;
}
