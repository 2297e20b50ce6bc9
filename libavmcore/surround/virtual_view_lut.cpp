#include "surround/virtual_view_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/lut_config.h"
#include "camera/rotation.h"
#include "frame/global_variables.h"
#include "frame/mat3.h"
#include "frame/numeric_constants.h"
#include "surround/surround_codes.h"

namespace {

constexpr float kEps = 1.1920929e-7f;
// Largest angle of a viewing ray from the axis: just below a quarter turn,
// where the float tan (about 3400) still gives a finite, forward ray.
constexpr float kMaxRayAngle = 1.5705f;

void AxisRotation(int axis, float angle, float* m) {
  float r[3] = {0, 0, 0};
  r[axis] = angle;
  RodriguesArr(r, m, nullptr);
}
float Wrap(float a) {
  if (a < -kPi) return a + kTwoPi;
  if (a > kPi) return a - kTwoPi;
  return a;
}
float Dir(float x, float y) { return std::atan2(y, x); }

// One pixel's sources as the maps hold them.
struct Sample {
  int32_t cam;  // kNoCamera when empty
  float x1, y1, x2, y2, w;
};

struct Builder {
  VirtualViewLUTGen& g;
  VirtualViewPixel& px;
  int32_t s;
  bool half = false;  // texel (r / 2, c / 2) of a (W / 2) x (H / 2) grid for even r, c

  size_t Idx(int32_t r, int32_t c) const { return static_cast<size_t>(r) * g.W + c; }
  Sample At(int32_t r, int32_t c) const {
    const size_t i = Idx(r, c);
    return Sample{g.mask[i], g.x1[i], g.y1[i], g.x2[i], g.y2[i], g.weight[i]};
  }
  void Store(int32_t r, int32_t c, const Sample& v) {
    const size_t i = Idx(r, c);
    g.mask[i] = static_cast<uint8_t>(v.cam);
    g.x1[i] = v.x1;
    g.y1[i] = v.y1;
    g.x2[i] = v.x2;
    g.y2[i] = v.y2;
    g.weight[i] = v.w;
  }
  void Texel(int32_t r, int32_t c, const Sample& v) {
    if (half)
      VirtualViewLUTGen_WriteTexel(&g, &px, r / 2, c / 2, v.x1, v.y1, v.x2, v.y2, v.w);
    else
      VirtualViewLUTGen_WriteTexel(&g, &px, r, c, v.x1, v.y1, v.x2, v.y2, v.w);
  }
  // Interpolates between a (at column ca) and b (at cb) on row r into the
  // texels of the even columns from..to (inclusive), with the swap rule
  // when the cameras differ. An odd column has no texel of its own (texel
  // c / 2 is its even neighbour's), so a range may start on the next one.
  void HalfSpan(int32_t r, int32_t ca, Sample a, int32_t cb, Sample b, int32_t from, int32_t to) {
    if (a.cam != b.cam) b = Swap(b);
    Substitute(&a, &b);
    for (int32_t c = from + (from & 1); c <= to; c += 2)
      Texel(r, c, Lerp(a, b, static_cast<float>(c - ca) / (cb - ca), false));
  }

  // Intersects and maps pixel (row, col) in the record's write mode; the
  // solvers carry the walk's state. The bowl result (0, 1, 2).
  int Pixel(int32_t row, int32_t col) {
    float d[3];
    px.row = row;
    px.col = col;
    VirtualViewLUTGen_ViewRay(&g, row, col, d);
    const int res = VirtualViewLUTGen_IntersectBowl(&g, &px, d);
    if (res == 0) VirtualViewLUTGen_MapPixel(&g, &px);
    return res;
  }
  // A pixel computed on its own (both solvers back to their row start).
  void Exact(int32_t row, int32_t col, int32_t mode) {
    px.writeMode = mode;
    px.solver[0].state = px.solver[1].state = 0;
    Pixel(row, col);
    px.writeMode = 0;
  }
  // Into the maps: what the pixel holds afterwards (empty when nothing was
  // written; the mask was refilled at the build's start).
  Sample ExactSample(int32_t row, int32_t col) {
    Exact(row, col, 0);
    return At(row, col);
  }

  // Substitutions before interpolating between a and b.
  static void Substitute(Sample* a, Sample* b) {
    if (a->w > 0.99f) a->x2 = b->x2, a->y2 = b->y2;
    if (b->w > 0.99f) b->x2 = a->x2, b->y2 = a->y2;
    if (b->w < 0.01f) b->x1 = a->x1, b->y1 = a->y1;
  }
  static Sample Swap(Sample v) {
    std::swap(v.x1, v.x2);
    std::swap(v.y1, v.y2);
    v.w = 1.0f - v.w;
    return v;
  }
  static Sample Lerp(const Sample& a, const Sample& b, float f, bool firstOnly) {
    Sample v = a;
    v.x1 = a.x1 + f * (b.x1 - a.x1);
    v.y1 = a.y1 + f * (b.y1 - a.y1);
    if (firstOnly) {
      v.w = 1.0f;
      return v;
    }
    v.x2 = a.x2 + f * (b.x2 - a.x2);
    v.y2 = a.y2 + f * (b.y2 - a.y2);
    v.w = a.w + f * (b.w - a.w);
    return v;
  }

  // The sample grid (rows and columns that are multiples of the spacing,
  // and the last row and column), walked from the image centre outward in
  // each quadrant so that every wall solve starts from its neighbour's
  // solution. A pixel with no wall point ends its row's stretch: further
  // out the rays only rise further above the wall.
  void SamplePass(int32_t sp) {
    const int32_t W = g.W, H = g.H;
    auto isSample = [sp](int32_t i, int32_t n) { return i % sp == 0 || i == n - 1; };
    px.writeMode = 0;
    for (int q = 0; q < 4; ++q) {
      const bool up = q < 2, leftward = (q & 1) == 0;
      const int32_t r0 = up ? H / 2 - 1 : H / 2, dr = up ? -1 : 1;
      const int32_t c0 = leftward ? W / 2 - 1 : W / 2, dc = leftward ? -1 : 1;
      px.solver[0].state = px.solver[1].state = 0;
      for (int32_t r = r0; r >= 0 && r < H; r += dr) {
        if (!isSample(r, H)) continue;
        for (int32_t c = c0; c >= 0 && c < W; c += dc) {
          if (!isSample(c, W)) continue;
          if (Pixel(r, c) == 2) break;
        }
        px.solver[0].state = px.solver[1].state = 1;
      }
    }
  }

  // Interpolates rows r0 + k * stride of column c between A (row r0) and B
  // for k = kFrom .. kTo, at fraction k * stride / span, with the mask of A.
  // Ends of two cameras (the last column, the tail rows) take the swap
  // rule: the first sources of two cameras interpolated would land between
  // their images.
  void ColumnSpan(int32_t c, int32_t r0, Sample A, Sample B, int32_t stride, int32_t span, int32_t kFrom,
                  int32_t kTo, bool firstOnly) {
    if (A.cam != B.cam) B = Swap(B);
    Substitute(&A, &B);
    for (int32_t k = kFrom; k <= kTo; ++k) {
      Sample v = Lerp(A, B, static_cast<float>(k * stride) / span, firstOnly);
      v.cam = A.cam;
      Store(r0 + k * stride, c, v);
    }
  }

  void Run() {
    const int32_t W = g.W, H = g.H;
    const bool unrolled = s == 2 || s == 4 || s == 8;  // the spacings that interpolate between samples
    SamplePass(s);
    // Column pass.
    int32_t e = 0;
    for (int32_t r = 0; r < H - s; r += s) {
      e = r + s;
      for (int32_t c = 0; c < W; c += s) {
        const Sample A = At(r, c), B = At(r + s, c);
        if (A.cam == B.cam) {
          if (A.cam != kNoCamera && unrolled)
            ColumnSpan(c, r, A, B, 1, s, 1, s - 1, s != 2 && A.w >= 0.99f && B.w >= 0.99f);
        } else {
          for (int32_t k = 1; k < s; ++k) Exact(r + k, c, 0);
        }
      }
      if ((W - 1) % s != 0) {
        const Sample A = At(r, W - 1), B = At(r + s, W - 1);
        if (A.cam != kNoCamera && B.cam != kNoCamera) ColumnSpan(W - 1, r, A, B, 1, s, 0, s - 1, false);
      }
    }
    // Tail rows e .. H - 1 at fractions k / (H - e). They never reach 1: the
    // last row too takes a value one row's step short of its own sample, an
    // interpolation error of the size the last column's span also carries.
    if (e < H - 2)
      for (int32_t c = 0; c < W; c += s) {
        const Sample A = At(e, c), B = At(H - 1, c);
        if (A.cam != kNoCamera && B.cam != kNoCamera) ColumnSpan(c, e, A, B, 1, H - e, 0, H - e - 1, false);
      }
    // Row pass: the texels.
    for (int32_t r = 0; r < H; ++r) {
      int32_t ct = 0;
      for (int32_t c = 0; c < W - s; c += s) {
        ct = c + s;
        Sample A = At(r, c), B = At(r, c + s);
        if (A.cam == kNoCamera && B.cam == kNoCamera) continue;
        const bool same = A.cam == B.cam;
        const bool swapped = !same && A.cam != kNoCamera && B.cam != kNoCamera && A.w <= 0.9f && B.w <= 0.9f;
        if (same || swapped) {
          if (swapped) B = Swap(B);
          Substitute(&A, &B);
          Texel(r, c, A);
          if (unrolled)
            for (int32_t k = 1; k < s; ++k) Texel(r, c + k, Lerp(A, B, static_cast<float>(k) / s, false));
        } else {
          for (int32_t k = 0; k < s; ++k) Exact(r, c + k, 1);
        }
      }
      // The tail. Its ends may come from two cameras: the right end's
      // sources are swapped then, as within a row (interpolating the first
      // sources of two cameras would land between their images).
      Sample A = At(r, ct), B = At(r, W - 1);
      if (A.cam != kNoCamera && B.cam != kNoCamera) {
        if (A.cam != B.cam) B = Swap(B);
        Substitute(&A, &B);
        for (int32_t c = ct; c < W; ++c) Texel(r, c, Lerp(A, B, static_cast<float>(c - ct) / (W - ct), false));
      } else if (A.cam != kNoCamera) {
        for (int32_t c = ct; c < W; ++c) Texel(r, c, A);
      }
    }
    // Corner fill.
    const int32_t r0 = H % s == 0 ? H - s : H - 1 - H % s, c0 = W % s == 0 ? W - s : W - 1 - W % s;
    uint32_t* tex = px.texture.data;
    const size_t half = static_cast<size_t>(W) * H;
    if (r0 >= 0 && c0 >= 0) {
      const uint32_t top = tex[static_cast<size_t>(r0) * W + c0], bottom = tex[half + static_cast<size_t>(r0) * W + c0];
      for (int32_t r = r0; r < H; ++r)
        for (int32_t c = c0; c < W; ++c) {
          tex[static_cast<size_t>(r) * W + c] = top;
          tex[half + static_cast<size_t>(r) * W + c] = bottom;
        }
    }
  }

  // Half resolution: spacing 16, samples interpolated every second row and
  // column into a (W / 2) x (H / 2) texture; exact pixels of the row pass
  // still go to the maps and mask.
  void RunHalf() {
    constexpr int32_t S = 16;
    const int32_t W = g.W, H = g.H;
    SamplePass(S);
    // Column pass: rows r + 2 .. r + 14 of each block, all five values.
    int32_t e = 0;
    for (int32_t r = 0; r + S < H; r += S) {
      e = r + S;
      for (int32_t c = 0; c < W; c += S) {
        const Sample A = At(r, c), B = At(r + S, c);
        if (A.cam == B.cam) {
          if (A.cam != kNoCamera) ColumnSpan(c, r, A, B, 2, S, 1, 7, false);
        } else {
          for (int32_t k = 1; k < 8; ++k) Exact(r + 2 * k, c, 0);
        }
      }
      if ((W - 1) % S != 0) {
        const Sample A = At(r, W - 1), B = At(r + S, W - 1);
        if (A.cam != kNoCamera && B.cam != kNoCamera) ColumnSpan(W - 1, r, A, B, 2, S, 0, 7, false);
      }
    }
    if (e < H - 2)
      for (int32_t c = 0; c < W; c += S) {
        const Sample A = At(e, c), B = At(H - 1, c);
        if (A.cam != kNoCamera && B.cam != kNoCamera) ColumnSpan(c, e, A, B, 2, H - e, 0, (H - 2 - e) / 2, false);
      }
    // Row pass over the even rows.
    for (int32_t r = 0; r < H; r += 2) {
      int32_t ct = 0;
      for (int32_t c = 0; c < W - S; c += S) {
        ct = c + S;
        const Sample A = At(r, c), B = At(r, c + S);
        if (A.cam == kNoCamera && B.cam == kNoCamera) continue;
        if (A.cam != kNoCamera && B.cam != kNoCamera) {
          if (A.cam == B.cam || (A.w <= 0.9f && B.w <= 0.9f)) {
            HalfSpan(r, c, A, c + S, B, c, c + S - 2);
            continue;
          }
          // Different cameras, a weight above 0.9: exact every fourth
          // column; each piece writes its left end and its middle.
          Sample P[5];
          P[0] = A;
          P[4] = B;
          for (int i = 1; i < 4; ++i) P[i] = ExactSample(r, c + 4 * i);
          for (int i = 0; i < 4; ++i) {
            if (P[i].cam == kNoCamera) continue;
            Texel(r, c + 4 * i, P[i]);
            if (P[i + 1].cam != kNoCamera) HalfSpan(r, c + 4 * i, P[i], c + 4 * i + 4, P[i + 1], c + 4 * i + 2, c + 4 * i + 2);
          }
          continue;
        }
        // One end empty: halve towards the edge of what is seen.
        int32_t lo = c, hi = c + S;
        Sample L = A, R = B;
        while (hi - lo >= 2) {
          const int32_t m = (lo + hi) / 2;
          const Sample M = ExactSample(r, m);
          const bool lowSeen = L.cam != kNoCamera;
          if (M.cam == kNoCamera) {
            if (lowSeen) hi = m, R = M;
            else lo = m, L = M;
            continue;
          }
          if (lowSeen) {
            HalfSpan(r, lo, L, m, M, lo, m);
            lo = m, L = M;
          } else {
            HalfSpan(r, m, M, hi, R, m, std::min(hi, c + S - 2));
            hi = m, R = M;
          }
        }
      }
      // The tail: fractions (c - ct) / (W - ct) as at full resolution.
      Sample A = At(r, ct), B = At(r, W - 1);
      if (A.cam != kNoCamera && B.cam != kNoCamera) {
        if (A.cam != B.cam) B = Swap(B);
        Substitute(&A, &B);
        for (int32_t c = ct; c < W; c += 2) Texel(r, c, Lerp(A, B, static_cast<float>(c - ct) / (W - ct), false));
      }
    }
    // Corner fill.
    uint32_t* tex = px.texture.data;
    const int32_t tw = W / 2, th = H / 2;
    const int32_t r0 = H % S == 0 ? H - S : H - 2 - H % S, c0 = W % S == 0 ? W - S : W - 2 - W % S;
    if (r0 >= 0 && c0 >= 0 && r0 / 2 < th && c0 / 2 < tw) {
      const size_t n = static_cast<size_t>(tw) * th, at = static_cast<size_t>(r0 / 2) * tw + c0 / 2;
      const uint32_t top = tex[at], bottom = tex[n + at];
      for (int32_t r = r0 / 2; r < th; ++r)
        for (int32_t c = c0 / 2; c < tw; ++c) {
          tex[static_cast<size_t>(r) * tw + c] = top;
          tex[n + static_cast<size_t>(r) * tw + c] = bottom;
        }
    }
  }
};

}  // namespace

void VirtualViewLUTGen_SetupCamera(VirtualViewLUTGen* g) {
  if (g == nullptr) return;
  const float dx = g->dirX, dy = g->dirY;
  const float dz = std::sqrt(std::max(0.0f, 1.0f - dx * dx - dy * dy));
  const float e = dx / std::max(std::sqrt(dx * dx + dz * dz), kEps);
  float gamma = -std::atan2(e, dy);
  for (int pass = 0; pass < 2; ++pass) {
    float r1[9], r2[9], r3[9], r32[9];
    AxisRotation(2, gamma, r1);
    AxisRotation(0, std::asin(std::min(std::max(dy, -1.0f), 1.0f)), r2);
    AxisRotation(1, -std::asin(std::min(std::max(e, -1.0f), 1.0f)), r3);
    Mat3_Mul(r3, r2, r32);
    Mat3_Mul(r32, r1, g->M);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) g->Minv[3 * i + j] = g->M[3 * j + i];
    if (pass == 1) break;
    // Roll: the world's vertical along the image's vertical axis.
    const float down[3] = {0, 0, -400};
    float v[3];
    Mat3_MulVec(g->Minv, down, v);
    if (std::fabs(v[1]) < kEps) break;
    gamma -= std::atan(v[0] / v[1]);
  }
  const float L = g->view1;
  g->t0[0] = -L * dx;
  g->t0[1] = -L * dy;
  g->t0[2] = L * dz;
  for (int i = 0; i < 3; ++i) g->eye[i] = g->target[i] - g->t0[i];
}

void VirtualViewLUTGen_AllocMaps(VirtualViewLUTGen* g) {
  if (g == nullptr || g->W < 1 || g->H < 1) return;
  const size_t n = static_cast<size_t>(g->W) * g->H;
  if (g->mask.size() == n) return;
  for (auto* m : {&g->x1, &g->y1, &g->x2, &g->y2, &g->weight}) m->assign(n, 0.0f);
  g->mask.assign(n, 255);
}

void VirtualViewLUTGen_SetupProjections(VirtualViewLUTGen* g) {
  if (g == nullptr) return;
  for (int k = 0; k < 4; ++k) {
    Matrix R{1, 3, g->params.R[k]}, T{1, 3, g->params.T[k]}, K{3, 3, g->params.K[k]}, D{1, 8, g->params.D[k]};
    g->project[k] = nullptr;
    CameraModel_ProjectPoint(g->model[k], &R, &T, &K, &D, &g->project[k], &g->ctx[k]);
    g->offsetX[k] = (k & 1) ? static_cast<float>(g->quadWidth / 2) : 0.0f;
    g->offsetY[k] = (k & 2) ? static_cast<float>(g->quadHeight / 2) : 0.0f;
  }
}

void VirtualViewLUTGen_SeamDirection(int32_t corner, float* seamOut, float* widthOut, float px, float py, float q1x,
                                     float q1y, float q2x, float q2y) {
  if (corner < 0 || corner > 3) return;
  const Config& cfg = gv().config;
  const float f0 = cfg.seamFraction[corner < 2 ? 0 : 2], f1 = cfg.seamFraction[corner < 2 ? 1 : 3];
  const float a1 = Dir(px - q1x, py - q1y), a2 = Dir(px - q2x, py - q2y);
  float d = a1 - a2;
  if (d < -kPi) d += kTwoPi;
  float seam;
  if (corner == 1 || corner == 2) {
    seam = a1 - f0 * d;
    if (seam < -kPi) seam += kTwoPi;
  } else {
    seam = a2 + f0 * d;
    if (seam > kPi) seam -= kTwoPi;
  }
  if (seamOut != nullptr) *seamOut = seam;
  if (widthOut != nullptr) *widthOut = (f1 - f0) * d;
}

void VirtualViewLUTGen_SetupCorners(VirtualViewLUTGen* g) {
  if (g == nullptr) return;
  const float hw = g->carWidth / 2.0f, hl = g->carLength / 2.0f;
  const float wx[4] = {-hw, hw, -hw, hw}, wy[4] = {-hl, -hl, hl, hl};
  float px[4], py[4];
  for (int k = 0; k < 4; ++k) VirtualViewLUTGen_ProjectToView(g, &px[k], &py[k], nullptr, wx[k], wy[k], 0.0f);
  // Neighbours (q1, q2): the seam lies between the directions from them.
  const int q1[4] = {2, 0, 3, 1}, q2[4] = {1, 3, 0, 2};
  for (int k = 0; k < 4; ++k) {
    VirtualViewLUTGen_SeamDirection(k, &g->seam[k], &g->blendWidth[k], px[k], py[k], px[q1[k]], py[q1[k]],
                                    px[q2[k]], py[q2[k]]);
    g->cornerX[k] = px[k];
    g->cornerY[k] = py[k];
  }
}

void VirtualViewLUTGen_SetupBowl(VirtualViewLUTGen* g, float endBowlExtension, VirtualViewPixel* p) {
  if (g == nullptr || p == nullptr) return;
  g->endBowlExtension = endBowlExtension;
  g->bowlA[0] = g->bowlA[1] = g->view3 + g->carWidth * 0.5f;
  g->bowlB[0] = g->view4 + g->carLength * 0.5f;
  g->bowlB[1] = g->view4 + 2000.0f + g->carLength * 0.5f + endBowlExtension;
  p->xmin = -(g->carWidth >> 1);
  p->xmax = g->carWidth >> 1;
  p->ymin = -(g->carLength >> 1);
  p->ymax = g->carLength >> 1;
  std::copy(g->t0, g->t0 + 3, p->t0);
  for (int k = 0; k < 2; ++k) {
    VirtualViewSolver& v = p->solver[k];
    v = VirtualViewSolver{};
    v.h = -g->view2 - g->eye[2];
    v.a2 = g->bowlA[k] * g->bowlA[k];
    v.b2 = g->bowlB[k] * g->bowlB[k];
    v.R = g->view2;
    v.cx = -g->eye[0];
    v.cy = -g->eye[1];
  }
}

void VirtualViewLUTGen_ViewRay(const VirtualViewLUTGen* g, int32_t row, int32_t col, float d[3]) {
  if (g == nullptr || d == nullptr) return;
  const float u = (col - (g->W >> 1)) / g->focal * g->aspect + kEps;
  const float v = (row - (g->H >> 1)) / g->focal + kEps;
  const float rho = std::sqrt(u * u + v * v);
  // Past a quarter turn the tan turns over and the rays would fold back
  // towards the axis: the angle from the axis is held just below it.
  const float t = std::tan(std::min(rho, kMaxRayAngle));
  const float rx = std::copysign(t / std::sqrt(1 + v * v / (u * u)), u);
  const float ry = std::copysign(t / std::sqrt(1 + u * u / (v * v)), v);
  const float c[3] = {rx, ry, 1.0f};
  Mat3_MulVec(g->M, c, d);
}

int VirtualViewLUTGen_SolveWall(VirtualViewSolver* sv) {
  if (sv == nullptr) return 0;
  const float* d = sv->dir;
  const float R = sv->R, h = sv->h, cx = sv->cx, cy = sv->cy, A2 = sv->a2, B2 = sv->b2;
  float t = sv->guess[0], X = sv->guess[1], Y = sv->guess[2];
  bool converged = false;
  for (int it = 0; it < 16 && !converged; ++it) {
    const float px = t * d[0] - X, py = t * d[1] - Y, pz = t * d[2] - h;
    const float F[3] = {px * px + py * py + pz * pz - R * R, B2 * (X - cx) * (X - cx) + A2 * (Y - cy) * (Y - cy) - A2 * B2,
                        (t * d[0] - cx) * (Y - cy) - (t * d[1] - cy) * (X - cx)};
    const float J[9] = {2 * (px * d[0] + py * d[1] + pz * d[2]), -2 * px, -2 * py,
                        0, 2 * B2 * (X - cx), 2 * A2 * (Y - cy),
                        d[0] * (Y - cy) - d[1] * (X - cx), -(t * d[1] - cy), t * d[0] - cx};
    // Inverse by cofactors; a singular Jacobian ends the solve unconverged.
    const float c00 = J[4] * J[8] - J[5] * J[7], c01 = J[5] * J[6] - J[3] * J[8], c02 = J[3] * J[7] - J[4] * J[6];
    const float det = J[0] * c00 + J[1] * c01 + J[2] * c02;
    if (!(std::fabs(det) > 1e-20f)) break;
    const float inv[9] = {c00 / det, (J[2] * J[7] - J[1] * J[8]) / det, (J[1] * J[5] - J[2] * J[4]) / det,
                          c01 / det, (J[0] * J[8] - J[2] * J[6]) / det, (J[2] * J[3] - J[0] * J[5]) / det,
                          c02 / det, (J[1] * J[6] - J[0] * J[7]) / det, (J[0] * J[4] - J[1] * J[3]) / det};
    float step[3];
    Mat3_MulVec(inv, F, step);
    t -= step[0];
    X -= step[1];
    Y -= step[2];
    converged = step[0] * step[0] + step[1] * step[1] + step[2] * step[2] < 0.001f;
  }
  sv->sol[0] = t;
  sv->sol[1] = X;
  sv->sol[2] = Y;
  sv->converged = converged ? 1 : 0;
  return sv->converged;
}

namespace {

// A solve from the given start; true when it converged.
bool SolveFrom(VirtualViewSolver* v, const float start[3]) {
  std::copy(start, start + 3, v->guess);
  return VirtualViewLUTGen_SolveWall(v) != 0;
}

}  // namespace

int VirtualViewLUTGen_IntersectBowl(const VirtualViewLUTGen* g, VirtualViewPixel* p, const float d[3]) {
  if (g == nullptr || p == nullptr || d == nullptr) return 2;
  const float dz = d[2];
  // A ray that does not point down meets the floor behind the camera: no
  // floor point then.
  const bool down = dz > 0.0f;
  const float tf = -g->eye[2] / dz;
  const float fx = g->eye[0] + tf * d[0], fy = g->eye[1] + tf * d[1];
  const float plane[3] = {tf, tf * d[0], tf * d[1]};
  for (int k = 0; k < 2; ++k) {
    float* out = k == 0 ? p->side : p->end;
    VirtualViewSolver& v = p->solver[k];
    std::copy(d, d + 3, v.dir);
    const float A = g->bowlA[k], B = g->bowlB[k];
    if (down && fx * fx / (A * A) + fy * fy / (B * B) < 1.0f) {
      if (fx > p->xmin && fx < p->xmax && fy > p->ymin && fy < p->ymax) {
        p->solver[0].state = p->solver[1].state = 0;
        return 1;
      }
      out[0] = fx;
      out[1] = fy;
      out[2] = 0.0f;
      v.state = 1;
      continue;
    }
    if (v.state == 2) {
      const float prev[3] = {v.sol[0], v.sol[1], v.sol[2]};
      if (!SolveFrom(&v, prev) && !SolveFrom(&v, plane)) return 2;
    } else if (v.state == 0) {
      if (!SolveFrom(&v, dz > 0.001f ? plane : v.up)) return 2;
      std::copy(v.sol, v.sol + 3, v.entry);
      v.state = 2;
    } else {
      if (dz > 0.001f) {
        // Just off the floor going down: the solve from the floor point is
        // taken as it ends.
        SolveFrom(&v, plane);
      } else {
        if (!SolveFrom(&v, v.entry) && !SolveFrom(&v, plane)) return 2;
        const float wx = g->eye[0] + v.sol[0] * d[0], wy = g->eye[1] + v.sol[0] * d[1];
        if (dz < -0.01f && v.upDz < dz) {
          v.up[0] = v.sol[0];
          v.up[1] = std::fabs(wx) < std::fabs(wy) ? v.sol[1] - 0.6f * wx : v.sol[1];
          v.up[2] = v.sol[2];
          v.upDz = dz;
        }
      }
      std::copy(v.sol, v.sol + 3, v.entry);
      v.state = 2;
    }
    for (int i = 0; i < 3; ++i) out[i] = g->eye[i] + v.sol[0] * d[i];
  }
  return 0;
}

void VirtualViewLUTGen_SeamWeight(const VirtualViewLUTGen* g, VirtualViewPixel* p) {
  if (g == nullptr || p == nullptr || p->corner < 0 || p->corner > 3) return;
  const int k = p->corner;
  float ang = Wrap(std::atan2(p->row - 0.5001f * g->H - g->cornerY[k], p->col - 0.5001f * g->W - g->cornerX[k]) -
                   g->seam[k]);
  if (k == 1 || k == 2) ang = -ang;
  if (ang < 0.0f)
    p->weight = 0.0f;
  else if (ang > g->blendWidth[k])
    p->weight = 1.0f;
  else
    p->weight = ang / g->blendWidth[k];
}

namespace {

// Camera cam's view of p in the quad frame; false outside its bounds
// (strict for the sources of a blend).
bool ProjectInto(const VirtualViewLUTGen* g, int cam, const float p[3], bool strict, float* qx, float* qy) {
  float u = -1, v = -1;
  if (g->project[cam] == nullptr ||
      g->project[cam](g->model[cam], &g->ctx[cam], &u, &v, g->lensSlot[cam], p[0], p[1], p[2]) == 0)
    return false;
  const float cw = g->camWidth, ch = g->camHeight;
  const bool in = strict ? (u > 2 && u < cw - 3 && v > 2 && v < ch - 3) : (u >= 2 && u < cw - 3 && v >= 2 && v < ch - 3);
  if (!in) return false;
  *qx = u + g->offsetX[cam];
  *qy = v + g->offsetY[cam];
  return true;
}

}  // namespace

int VirtualViewLUTGen_MapPixel(VirtualViewLUTGen* g, VirtualViewPixel* p) {
  if (g == nullptr || p == nullptr) return 0;
  const float x = p->side[0], y = p->side[1];
  const bool front = y < p->ymin, back = y > p->ymax, left = x < p->xmin, right = x > p->xmax;
  int first, second = -1;
  float w = 1.0f;
  if ((front || back) && (left || right)) {
    p->corner = (back ? 2 : 0) + (right ? 1 : 0);
    const int endCam = back ? 1 : 0, sideCam = right ? 3 : 2;
    VirtualViewLUTGen_SeamWeight(g, p);
    const float sw = p->weight;
    if (sw >= 1.0f) first = endCam;
    else if (sw <= 0.0f) first = sideCam;
    else if (sw >= 0.5f) first = endCam, second = sideCam, w = sw;
    else first = sideCam, second = endCam, w = 1.0f - sw;
  } else if (front || back || left || right) {
    first = front ? 0 : (back ? 1 : (left ? 2 : 3));
  } else {
    return 0;
  }
  float x1, y1, x2 = 0, y2 = 0;
  if (!ProjectInto(g, first, first < 2 ? p->end : p->side, second >= 0, &x1, &y1)) return 0;
  bool two = false;
  if (second >= 0 && w < 0.99f) two = ProjectInto(g, second, second < 2 ? p->end : p->side, true, &x2, &y2);
  if (!two) w = 1.0f;
  if (p->writeMode == 1) {
    VirtualViewLUTGen_WriteTexel(g, p, p->row, p->col, x1, y1, two ? x2 : 0.0f, two ? y2 : 0.0f, w);
    return 1;
  }
  if (p->row < 0 || p->row >= g->H || p->col < 0 || p->col >= g->W ||
      g->mask.size() != static_cast<size_t>(g->W) * g->H)
    return 0;
  const size_t i = static_cast<size_t>(p->row) * g->W + p->col;
  g->mask[i] = static_cast<uint8_t>(first);
  g->x1[i] = x1;
  g->y1[i] = y1;
  if (two) {
    g->x2[i] = x2;
    g->y2[i] = y2;
  }
  g->weight[i] = w;
  return 1;
}

int VirtualViewLUTGen_Init(VirtualViewLUTGen* g, const char* lutConfigPath, int32_t outWidth, int32_t outHeight,
                           float view1, float view2, float view3, float view4) {
  if (g == nullptr || outWidth < 1 || outHeight < 1) return 0;
  LutConfigInfo info;
  CameraParamSet params;
  if (lutConfigPath == nullptr || LoadLUTConfig(&info, &params, lutConfigPath, nullptr) == 0) return 0;
  VirtualViewLUTGen_Release(g);
  g->quadWidth = static_cast<int32_t>(info.quadWidth);
  g->quadHeight = static_cast<int32_t>(info.quadHeight);
  g->carWidth = static_cast<int32_t>(info.carWidth);
  g->carLength = static_cast<int32_t>(info.carLength);
  for (int k = 0; k < 4; ++k) {
    g->model[k] = static_cast<int32_t>(info.model);
    g->lensSlot[k] = static_cast<int32_t>(info.lensSlot[k]);
  }
  g->params = params;
  g->view1 = view1;
  g->view2 = view2;
  g->view3 = view3;
  g->view4 = view4;
  g->W = outWidth;
  g->H = outHeight;
  g->aspect = 1.0f;
  g->dirX = 0.0f;
  for (float& t : g->target) t = 0.0f;
  g->scaleX = g->quadWidth > 0 ? 255.0f / g->quadWidth : 0.0f;
  g->scaleY = g->quadHeight > 0 ? 255.0f / g->quadHeight : 0.0f;
  g->camWidth = static_cast<float>(g->quadWidth >> 1);
  g->camHeight = static_cast<float>(g->quadHeight >> 1);
  return 1;
}

void VirtualViewLUTGen_ProjectToView(const VirtualViewLUTGen* g, float* x, float* y, float* depth, float wx,
                                     float wy, float wz) {
  if (g == nullptr) return;
  const float rel[3] = {wx - g->eye[0], wy - g->eye[1], wz - g->eye[2]};
  float p[3];
  Mat3_MulVec(g->Minv, rel, p);
  const float r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
  // The angle from the axis, also behind the image plane (atan(r / Z) would
  // put such a point on the other side); on the axis the angle over r tends
  // to 1 / Z.
  const float s = r > kEps ? std::atan2(r, p[2]) / r : 1.0f / std::max(p[2], kEps);
  if (x != nullptr) *x = p[0] * s * g->focal / g->aspect;
  if (y != nullptr) *y = p[1] * s * g->focal;
  if (depth != nullptr) *depth = p[2];
}

void VirtualViewLUTGen_WriteTexel(const VirtualViewLUTGen* g, const VirtualViewPixel* p, int32_t row, int32_t col,
                                  float x1, float y1, float x2, float y2, float weight) {
  if (g == nullptr || p == nullptr) return;
  uint32_t* tex = p->texture.data;
  const int32_t tw = p->texture.width, th = p->texture.height;
  if (tex == nullptr || row < 0 || row >= th || col < 0 || col >= tw) return;
  const float sx = 255.0f / g->quadWidth, sy = 255.0f / g->quadHeight;
  // Clamped to the byte: a source off the quad frame must not spill into
  // the neighbouring field.
  auto split = [](float v, uint32_t* i, float* f) {
    v = std::min(std::max(v, 0.0f), 255.999f);
    *i = static_cast<uint32_t>(v);
    *f = v - static_cast<float>(*i);
  };
  uint32_t ix, iy, ix2, iy2;
  float fx, fy, fx2, fy2;
  split(x1 * sx, &ix, &fx);
  split(y1 * sy, &iy, &fy);
  const uint32_t w255 = static_cast<uint32_t>(std::min(std::max(255.0f * weight + 0.5f, 0.0f), 255.0f));
  const size_t i = static_cast<size_t>(row) * tw + col;
  tex[i] = ix | (iy << 8) | (static_cast<uint32_t>(fy * 127) << 16) | (static_cast<uint32_t>(fx * 127) << 24) |
           (w255 == 255 ? 0x80000000u : 0u);
  if (w255 == 255) return;
  split(x2 * sx, &ix2, &fx2);
  split(y2 * sy, &iy2, &fy2);
  tex[static_cast<size_t>(tw) * th + i] = ix2 | (iy2 << 8) | (static_cast<uint32_t>(fy2 * 15) << 16) |
                                          (static_cast<uint32_t>(fx2 * 15) << 20) | (w255 << 24);
}

namespace {

// The virtual camera both builds are given, as the build exports take it.
struct VirtualCamera {
  float focal;
  float angleA, angleB;
  float aspect;
  float positionX, positionY, positionZ;
  float endBowlExtension;
};

// Both builds: the camera, then (with a texture) the maps and the texels.
void BuildView(VirtualViewLUTGen* g, int32_t step, bool half, uint32_t* texture, float* cameraMatrix,
               const VirtualCamera& cam) {
  g->dirX = std::sin(cam.angleB) * std::sin(cam.angleA);
  g->dirY = std::cos(cam.angleB) * std::sin(cam.angleA);
  g->focal = cam.focal;
  g->aspect = cam.aspect;
  g->target[0] = cam.positionX;
  g->target[1] = cam.positionY;
  g->target[2] = cam.positionZ;
  VirtualViewLUTGen_SetupCamera(g);
  if (texture != nullptr) {
    VirtualViewLUTGen_AllocMaps(g);
    VirtualViewLUTGen_SetupProjections(g);
    VirtualViewLUTGen_SetupCorners(g);
    VirtualViewPixel px;
    VirtualViewLUTGen_SetupBowl(g, cam.endBowlExtension, &px);
    px.texture = VirtualViewTexture{texture, half ? g->W / 2 : g->W, half ? g->H / 2 : g->H};
    std::fill(g->mask.begin(), g->mask.end(), static_cast<uint8_t>(255));
    const size_t texels = static_cast<size_t>(px.texture.width) * px.texture.height;
    std::fill(texture, texture + texels, kVirtualViewEmptyTop);
    std::fill(texture + texels, texture + 2 * texels, 0u);
    Builder b{*g, px, step};
    b.half = half;
    if (half)
      b.RunHalf();
    else
      b.Run();
  }
  if (cameraMatrix != nullptr) {
    float c[3];
    Mat3_MulVec(g->Minv, g->t0, c);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) cameraMatrix[4 * i + j] = g->Minv[3 * i + j];
      cameraMatrix[4 * i + 3] = c[i];
    }
  }
}

}  // namespace

// A build that cannot run (no sample grid, no output) still sets up the
// camera and hands out its matrix; the texture is left as it was.
int VirtualViewLUTGen_Build(VirtualViewLUTGen* g, int32_t sampleStep, uint32_t* texture, float* cameraMatrix,
                            float focal, float angleA, float angleB, float aspect, float positionX, float positionY,
                            float positionZ, float endBowlExtension) {
  if (g == nullptr) return 0;
  const bool builds = sampleStep >= 1 && g->W >= 1 && g->H >= 1;
  BuildView(g, sampleStep, false, builds ? texture : nullptr, cameraMatrix,
            {focal, angleA, angleB, aspect, positionX, positionY, positionZ, endBowlExtension});
  return builds ? 1 : 0;
}

int VirtualViewLUTGen_BuildHalf(VirtualViewLUTGen* g, uint32_t* texture, float* cameraMatrix, float focal,
                                float angleA, float angleB, float aspect, float positionX, float positionY,
                                float positionZ, float endBowlExtension) {
  if (g == nullptr) return 0;
  const bool builds = g->W >= 2 && g->H >= 2;
  BuildView(g, 16, true, builds ? texture : nullptr, cameraMatrix,
            {focal, angleA, angleB, aspect, positionX, positionY, positionZ, endBowlExtension});
  return builds ? 1 : 0;
}

void VirtualViewLUTGen_Release(VirtualViewLUTGen* g) {
  if (g == nullptr) return;
  for (auto* m : {&g->x1, &g->y1, &g->x2, &g->y2, &g->weight}) std::vector<float>().swap(*m);
  std::vector<uint8_t>().swap(g->mask);
}
