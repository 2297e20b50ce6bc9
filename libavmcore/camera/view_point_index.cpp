#include "camera/view_point_index.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "camera/lens_common.h"

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

void* ViewPointIndex_AllocateRoom(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kLargePage) {
    const size_t room = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* p = std::aligned_alloc(kLargePage, room);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, room, MADV_HUGEPAGE);  // advice only: small pages where refused
    return p;
  }
#endif
  return ::operator new(bytes);
}

void ViewPointIndex_FreeRoom(void* room, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kLargePage) {
    std::free(room);
    return;
  }
#endif
  ::operator delete(room);
}

namespace {

// Grid positions along an axis of n pixels at the given step: 0, step,
// 2 step, ... below n - 1, and n - 1.
int32_t GridCount(int32_t n, int32_t step) { return n > 1 ? (n - 2) / step + 2 : 1; }
int32_t GridPosition(int32_t j, int32_t n, int32_t step) { return std::min(j * step, n - 1); }

// Grid positions a repaired map takes index i from: one position for an
// index on the grid, else the two around it (as grid indices).
void GridSpan(int32_t i, int32_t n, int32_t step, int32_t* a, int32_t* b) {
  const int32_t p = std::min(i / step * step, n - 1);
  *a = p == n - 1 ? GridCount(n, step) - 1 : p / step;
  *b = (i == p || i == n - 1) ? *a : *a + 1;
}

// Grid cell along an axis that holds coordinate x (0 <= x <= n - 1).
int32_t CellOf(float x, int32_t cells, int32_t step) {
  const int32_t j = static_cast<int32_t>(x) / step;
  return std::clamp(j, 0, cells - 1);
}

struct Corners {
  long i[4];  // sample indices: c0 r0, c1 r0, c0 r1, c1 r1
  int32_t c0, c1, r0, r1;
};

Corners CellCorners(const ViewPointIndex& g, int32_t gc, int32_t gr) {
  Corners k;
  k.c0 = GridPosition(gc, g.width, g.step);
  k.c1 = GridPosition(gc + 1, g.width, g.step);
  k.r0 = GridPosition(gr, g.height, g.step);
  k.r1 = GridPosition(gr + 1, g.height, g.step);
  const long a = static_cast<long>(gr) * g.cols + gc, b = a + g.cols;
  k.i[0] = a;
  k.i[1] = a + 1;
  k.i[2] = b;
  k.i[3] = b + 1;
  return k;
}

bool AllKept(const ViewPointIndex& g, const Corners& k) {
  return g.kept[k.i[0]] && g.kept[k.i[1]] && g.kept[k.i[2]] && g.kept[k.i[3]];
}

// Camera pixels a display pixel may span and still show its part of the
// picture: a cell spanning more smears a stretch of the picture across
// itself (where a turned view's rays leave the ground for the sky) and shows
// no point clearly.
constexpr float kClearSpan = 16.0f;

// The box of camera pixels a cell's four samples span.
void CellBox(const ViewPointIndex& g, const Corners& k, float* lox, float* hix, float* loy, float* hiy) {
  *lox = *loy = 1e30f;
  *hix = *hiy = -1e30f;
  for (long i : k.i) {
    *lox = std::min(*lox, g.sx[i]);
    *hix = std::max(*hix, g.sx[i]);
    *loy = std::min(*loy, g.sy[i]);
    *hiy = std::max(*hiy, g.sy[i]);
  }
}

// A fully kept cell that smears as a whole: its display pixel squares by
// the cell's bilinear map (which the maps repair between its samples), a
// square clear when its corners span at most kClearSpan camera pixels along
// each axis. Adds the cell to g.partly when it has a clear square.
void AddPartlyClear(ViewPointIndex& g, const Corners& k, std::vector<double>& mx, std::vector<double>& my) {
  const int32_t w = k.c1 - k.c0, h = k.r1 - k.r0;
  if (w < 1 || h < 1) return;
  double p[4][2];
  for (int q = 0; q < 4; ++q) {
    p[q][0] = g.sx[k.i[q]];
    p[q][1] = g.sy[k.i[q]];
  }
  // The map at every pixel corner of the cell, row by row (mx, my: room
  // reused from cell to cell).
  mx.resize(static_cast<size_t>(w + 1) * (h + 1));
  my.resize(mx.size());
  for (int32_t y = 0; y <= h; ++y)
    for (int32_t x = 0; x <= w; ++x) {
      const double a = static_cast<double>(x) / w, b = static_cast<double>(y) / h;
      const size_t i = static_cast<size_t>(y) * (w + 1) + x;
      mx[i] = (1 - a) * (1 - b) * p[0][0] + a * (1 - b) * p[1][0] + (1 - a) * b * p[2][0] + a * b * p[3][0];
      my[i] = (1 - a) * (1 - b) * p[0][1] + a * (1 - b) * p[1][1] + (1 - a) * b * p[2][1] + a * b * p[3][1];
    }
  const size_t first = g.squareClear.size();
  double box[4] = {1e300, -1e300, 1e300, -1e300};
  bool any = false;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i[4] = {static_cast<size_t>(y) * (w + 1) + x, static_cast<size_t>(y) * (w + 1) + x + 1,
                           static_cast<size_t>(y + 1) * (w + 1) + x, static_cast<size_t>(y + 1) * (w + 1) + x + 1};
      double lox = 1e300, hix = -1e300, loy = 1e300, hiy = -1e300;
      for (size_t j : i) {
        lox = std::min(lox, mx[j]);
        hix = std::max(hix, mx[j]);
        loy = std::min(loy, my[j]);
        hiy = std::max(hiy, my[j]);
      }
      const bool clear = hix - lox <= kClearSpan && hiy - loy <= kClearSpan;
      g.squareClear.push_back(clear ? 1 : 0);
      if (!clear) continue;
      any = true;
      box[0] = std::min(box[0], lox);
      box[1] = std::max(box[1], hix);
      box[2] = std::min(box[2], loy);
      box[3] = std::max(box[3], hiy);
    }
  if (!any) {
    g.squareClear.resize(first);
    return;
  }
  ViewPointIndex::PartlyClear c;
  c.cell = static_cast<uint32_t>(k.i[0]);
  c.first = static_cast<uint32_t>(first);
  for (int q = 0; q < 4; ++q) c.box[q] = static_cast<float>(box[q]);
  g.partly.push_back(c);
}

// The partly clear record of the cell with the given first sample, or null.
const ViewPointIndex::PartlyClear* PartlyOf(const ViewPointIndex& g, long cell) {
  const auto it = std::lower_bound(g.partly.begin(), g.partly.end(), cell,
                                   [](const ViewPointIndex::PartlyClear& c, long v) { return c.cell < v; });
  return it != g.partly.end() && it->cell == cell ? &*it : nullptr;
}

// How far, in camera pixels, a partly clear cell's inverse may map from the
// camera point it inverts (rounding; a clamped edge solution).
constexpr double kInverseSlack = 1e-3;

// Whether display point (c0 + a, r0 + b) of a partly clear cell lies on a
// clear square (on the line between two squares: either of them).
bool OnClearSquare(const ViewPointIndex& g, const ViewPointIndex::PartlyClear& c, const Corners& k, double a,
                   double b) {
  const int32_t w = k.c1 - k.c0, h = k.r1 - k.r0;
  constexpr double kTie = 1e-6;
  const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor(a - kTie)), 0, w - 1);
  const int32_t x1 = std::clamp(static_cast<int32_t>(std::floor(a + kTie)), 0, w - 1);
  const int32_t y0 = std::clamp(static_cast<int32_t>(std::floor(b - kTie)), 0, h - 1);
  const int32_t y1 = std::clamp(static_cast<int32_t>(std::floor(b + kTie)), 0, h - 1);
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x)
      if (g.squareClear[c.first + static_cast<size_t>(y) * w + x]) return true;
  return false;
}

}  // namespace

namespace {

// Whether (u, v) lies clearly outside a convex cell: the bilinear map takes
// the cell's edges to the straight lines between its corners, so a convex
// cell's picture is the quadrilateral of its corners. A cell that is not
// convex is left to the inverse.
constexpr int kQuadOrder[4] = {0, 1, 3, 2};  // the corners around the cell
constexpr double kQuadMargin = 1e-3;         // camera pixels

// The cell's edges around it (from each corner to the next).
void QuadEdges(const double (&p)[4][2], double (&ex)[4], double (&ey)[4]) {
  for (int e = 0; e < 4; ++e) {
    const double* a = p[kQuadOrder[e]];
    const double* b = p[kQuadOrder[(e + 1) % 4]];
    ex[e] = b[0] - a[0];
    ey[e] = b[1] - a[1];
  }
}

// Turns at the corners of a cell's quadrilateral, from its edges: 1 when
// all turn left, -1 when all turn right (a convex cell), 0 otherwise.
int EdgeTurns(const double (&ex)[4], const double (&ey)[4], double (&turn)[4]) {
  for (int e = 0; e < 4; ++e) {
    const int f = (e + 1) % 4;
    turn[e] = ex[e] * ey[f] - ey[e] * ex[f];
  }
  if (turn[0] > 0 && turn[1] > 0 && turn[2] > 0 && turn[3] > 0) return 1;
  if (turn[0] < 0 && turn[1] < 0 && turn[2] < 0 && turn[3] < 0) return -1;
  return 0;
}

// clearance (optional): when true, by how much more than the margin the
// point lies outside (camera pixels, less a millionth for the rounding):
// every point that close to it lies outside by more than the margin too.
bool OutsideQuad(const double (&p)[4][2], double u, double v, double* clearance = nullptr) {
  // The edges, worked out once for the turns and the sides.
  double ex[4], ey[4];
  QuadEdges(p, ex, ey);
  double turn[4];
  const int orientation = EdgeTurns(ex, ey, turn);
  if (orientation == 0) return false;
  for (int e = 0; e < 4; ++e) {
    const double* a = p[kQuadOrder[e]];
    const double side = ex[e] * (v - a[1]) - ey[e] * (u - a[0]);
    const double d = orientation > 0 ? -side : side;  // how far outside, times the edge's length
    if (d > 0.0 && d * d > kQuadMargin * kQuadMargin * (ex[e] * ex[e] + ey[e] * ey[e])) {
      if (clearance != nullptr) *clearance = d / std::sqrt(ex[e] * ex[e] + ey[e] * ey[e]) - kQuadMargin - 1e-6;
      return true;
    }
  }
  return false;
}

// The box of the points OutsideQuad leaves to the inverse for a convex
// cell: the cell with each edge pushed out by the margin, whose corners are
// where neighbouring pushed edges meet. False for a cell that is not convex
// (every point is left to the inverse) or whose corners run off.
bool QuadReach(const double (&p)[4][2], double* lox, double* hix, double* loy, double* hiy) {
  double ex[4], ey[4];
  QuadEdges(p, ex, ey);
  double turn[4];
  const int orientation = EdgeTurns(ex, ey, turn);
  if (orientation == 0) return false;
  const double s = orientation > 0 ? -1.0 : 1.0;
  // Edge e as A x + B y = C: its points stand the margin outside it.
  double A[4], B[4], C[4];
  for (int e = 0; e < 4; ++e) {
    const double* a = p[kQuadOrder[e]];
    A[e] = -s * ey[e];
    B[e] = s * ex[e];
    C[e] = kQuadMargin * std::sqrt(ex[e] * ex[e] + ey[e] * ey[e]) - s * (ey[e] * a[0] - ex[e] * a[1]);
  }
  *lox = *loy = std::numeric_limits<double>::infinity();
  *hix = *hiy = -std::numeric_limits<double>::infinity();
  for (int e = 0; e < 4; ++e) {
    const int f = (e + 1) % 4;
    const double det = A[e] * B[f] - A[f] * B[e];
    const double x = (C[e] * B[f] - C[f] * B[e]) / det, y = (A[e] * C[f] - A[f] * C[e]) / det;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    *lox = std::min(*lox, x);
    *hix = std::max(*hix, x);
    *loy = std::min(*loy, y);
    *hiy = std::max(*hiy, y);
  }
  return true;
}

// The edges of a clearly convex cell pushed out by more than OutsideQuad's
// margin, as A x + B y <= C: every point OutsideQuad leaves to the inverse
// meets all four. Null (ok false) for a cell that is not convex, or whose
// turns are too small for their sign to be sure (there OutsideQuad may find
// it not convex, and leaves every point to the inverse).
struct QuadPlanes {
  bool ok = false;
  double A[4] = {0, 0, 0, 0}, B[4] = {0, 0, 0, 0}, C[4] = {0, 0, 0, 0};
};
QuadPlanes PlanesOf(const double (&p)[4][2]) {
  QuadPlanes h;
  double ex[4], ey[4];
  QuadEdges(p, ex, ey);
  int sign = 0;
  for (int e = 0; e < 4; ++e) {
    const int f = (e + 1) % 4;
    const double turn = ex[e] * ey[f] - ey[e] * ex[f];
    const double size = (std::fabs(ex[e]) + std::fabs(ey[e])) * (std::fabs(ex[f]) + std::fabs(ey[f]));
    if (!(std::fabs(turn) > 1e-6 * size)) return h;
    const int t = turn > 0 ? 1 : -1;
    if (sign != 0 && t != sign) return h;
    sign = t;
  }
  const double s = sign > 0 ? -1.0 : 1.0;
  for (int e = 0; e < 4; ++e) {
    const double* a = p[kQuadOrder[e]];
    h.A[e] = -s * ey[e];
    h.B[e] = s * ex[e];
    // Twice the margin, by a length no shorter than the edge's.
    h.C[e] = 2.0 * kQuadMargin * (std::fabs(ex[e]) + std::fabs(ey[e])) - s * (ey[e] * a[0] - ex[e] * a[1]);
    if (!std::isfinite(h.A[e]) || !std::isfinite(h.B[e]) || !std::isfinite(h.C[e])) return h;
  }
  h.ok = true;
  return h;
}

// Whether the box [x0, x1] x [y0, y1] lies wholly beyond one of the edges.
// Without a branch: which boxes a cell misses follows no pattern.
bool BoxOutside(const QuadPlanes& h, double x0, double x1, double y0, double y1) {
  bool outside = false;
  for (int e = 0; e < 4; ++e) {
    const double least = h.A[e] * (h.A[e] > 0.0 ? x0 : x1) + h.B[e] * (h.B[e] > 0.0 ? y0 : y1);
    outside |= least > h.C[e];
  }
  return outside;
}

// A listed cell's edges, worked out on first use.
class LazyPlanes {
 public:
  LazyPlanes(const ViewPointIndex& g, int32_t gc, int32_t gr) : g_(g), gc_(gc), gr_(gr) {}
  const QuadPlanes& Get() {
    if (!done_) {
      const Corners k = CellCorners(g_, gc_, gr_);
      double p[4][2];
      for (int q = 0; q < 4; ++q) {
        p[q][0] = g_.sx[k.i[q]];
        p[q][1] = g_.sy[k.i[q]];
      }
      planes_ = PlanesOf(p);
      done_ = true;
    }
    return planes_;
  }

 private:
  const ViewPointIndex& g_;
  int32_t gc_, gr_;
  bool done_ = false;
  QuadPlanes planes_;
};

// How much a square of a bucket grid is widened for the rounding of the
// point's bucket (SubOf, Place's division), and how far its rim reaches:
// a bucket on the rim of the grid takes every point beyond it.
constexpr double kBeyond = 1e30;
double SquareSlack(double x0, double y0, double size) {
  return 0.01 + 1e-5 * (std::fabs(x0) + std::fabs(y0) + size);
}

// Newton's method from the cell's centre.
bool InvertByNewton(const double (&p)[4][2], double sx, double sy, double* u, double* v) {
  double uu = 0.5, vv = 0.5;
  for (int it = 0; it < 20; ++it) {
    double f[2], du[2], dv[2];
    for (int k = 0; k < 2; ++k) {
      f[k] = (1 - uu) * (1 - vv) * p[0][k] + uu * (1 - vv) * p[1][k] + (1 - uu) * vv * p[2][k] + uu * vv * p[3][k] -
             (k == 0 ? sx : sy);
      du[k] = (1 - vv) * (p[1][k] - p[0][k]) + vv * (p[3][k] - p[2][k]);
      dv[k] = (1 - uu) * (p[2][k] - p[0][k]) + uu * (p[3][k] - p[1][k]);
    }
    const double det = du[0] * dv[1] - du[1] * dv[0];
    if (!(std::fabs(det) > 1e-12)) return false;
    const double su = (f[0] * dv[1] - f[1] * dv[0]) / det, sv = (du[0] * f[1] - du[1] * f[0]) / det;
    uu -= su;
    vv -= sv;
    if (!(std::fabs(uu) < 4.0 && std::fabs(vv) < 4.0)) return false;
    if (std::fabs(su) < 1e-9 && std::fabs(sv) < 1e-9) break;
  }
  *u = uu;
  *v = vv;
  return true;
}

// The bilinear equation solved in closed form: a quadratic in v. For the
// cells Newton's method leaves (a cell folded or near a fold, or a second
// solution outside the cell). skip: how many solutions in the cell to pass
// over (a folded cell may show a point twice).
bool InvertClosed(const double (&p)[4][2], double sx, double sy, double* u, double* v, int skip = 0) {
  const double e[2] = {p[1][0] - p[0][0], p[1][1] - p[0][1]};
  const double f[2] = {p[2][0] - p[0][0], p[2][1] - p[0][1]};
  const double g[2] = {p[0][0] - p[1][0] + p[3][0] - p[2][0], p[0][1] - p[1][1] + p[3][1] - p[2][1]};
  const double h[2] = {sx - p[0][0], sy - p[0][1]};
  auto cross = [](const double* a, const double* b) { return a[0] * b[1] - a[1] * b[0]; };
  const double k2 = cross(g, f), k1 = cross(e, f) + cross(h, g), k0 = cross(h, e);
  double roots[2];
  int n = 0;
  const double scale = std::fabs(k1) + std::fabs(k0) + 1e-300;
  if (std::fabs(k2) <= 1e-12 * scale) {
    if (!(std::fabs(k1) > 0.0)) return false;
    roots[n++] = -k0 / k1;
  } else {
    const double disc = k1 * k1 - 4.0 * k0 * k2;
    if (!(disc >= 0.0)) return false;
    const double w = std::sqrt(disc);
    roots[n++] = (-k1 - w) / (2.0 * k2);
    roots[n++] = (-k1 + w) / (2.0 * k2);
  }
  constexpr double kEdge = 1e-6;
  for (int i = 0; i < n; ++i) {
    const double vv = roots[i];
    const double dx = e[0] + g[0] * vv, dy = e[1] + g[1] * vv;
    const double uu = std::fabs(dx) >= std::fabs(dy) ? (h[0] - f[0] * vv) / dx : (h[1] - f[1] * vv) / dy;
    if (std::isfinite(uu) && uu >= -kEdge && uu <= 1 + kEdge && vv >= -kEdge && vv <= 1 + kEdge && skip-- == 0) {
      *u = uu;
      *v = vv;
      return true;
    }
  }
  return false;
}

// Views of up to this many samples keep each listed cell's bounds (see
// ViewPointIndex::reach): 8 bytes a sample.
constexpr size_t kReachSamples = size_t{1} << 22;

// A bound in reach units (eighths of a pixel from -1), rounded outwards by
// a unit more (lo: -1, hi: +1) and kept to 16 bits.
uint16_t ReachUnit(float x, double out) {
  const double q = (static_cast<double>(x) + 1.0) * 8.0;
  const double r = out < 0 ? std::floor(q) + out : std::ceil(q) + out;
  return static_cast<uint16_t>(std::clamp(r, 0.0, 65535.0));
}

// A bucket listing more cells than this is split into finer buckets,
// unless they would list more than kMostListed times its cells.
constexpr uint32_t kCrowdedCount = 48;
constexpr int32_t kMostSplit = 64;
constexpr size_t kMostListed = 32;

// Bucket count bound of a view with few listed cells (see
// ViewPointIndex_FromSamples). Fewer to a cell lengthen the lists a thin
// panorama's line call walks (16: a whole-range line at 1920 x 32 a quarter
// slower).
constexpr double kBucketsPerCell = 256.0;
constexpr double kFewestBuckets = 1024.0;

// Bounds of the camera points a clear cell may take (false: none): Place's
// first test, the box of its samples (of a partly clear cell's clear
// squares) widened by half a pixel, and (with
// `reach`) for a convex cell the reach of OutsideQuad (a thousandth of a
// pixel more for the rounding). A cell is listed wherever these bounds
// meet. The largest views, which keep no bounds, list by the box alone:
// working out the reach of every cell twice would cost them as much as
// their sampling.
bool ListBounds(const ViewPointIndex& g, int32_t gc, int32_t gr, bool reach, float* ax, float* bx, float* ay,
                float* by) {
  const Corners k = CellCorners(g, gc, gr);
  float lox, hix, loy, hiy;
  if (g.clear[static_cast<size_t>(gr) * (g.cols - 1) + static_cast<size_t>(gc)]) {
    CellBox(g, k, &lox, &hix, &loy, &hiy);
  } else {
    // A partly clear cell: by its clear squares alone.
    const ViewPointIndex::PartlyClear* c = PartlyOf(g, k.i[0]);
    if (c == nullptr) return false;
    lox = c->box[0];
    hix = c->box[1];
    loy = c->box[2];
    hiy = c->box[3];
  }
  *ax = lox - 0.5f;
  *bx = hix + 0.5f;
  *ay = loy - 0.5f;
  *by = hiy + 0.5f;
  if (!reach) return true;
  double p[4][2];
  for (int q = 0; q < 4; ++q) {
    p[q][0] = g.sx[k.i[q]];
    p[q][1] = g.sy[k.i[q]];
  }
  double rx0, rx1, ry0, ry1;
  if (!QuadReach(p, &rx0, &rx1, &ry0, &ry1)) return true;
  constexpr double kRounding = 1e-3;
  *ax = std::max(*ax, static_cast<float>(rx0 - kRounding));
  *bx = std::min(*bx, static_cast<float>(rx1 + kRounding));
  *ay = std::max(*ay, static_cast<float>(ry0 - kRounding));
  *by = std::min(*by, static_cast<float>(ry1 + kRounding));
  return *ax <= *bx && *ay <= *by;
}

// Finer buckets (n x n) a bucket of the given count is split into (about
// two of them to a cell, which bounds their offsets by the cells' count);
// below 2 it is not split.
int32_t SplitOf(uint32_t count) {
  if (count <= kCrowdedCount) return 1;
  return std::min(static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(count) / 2.0))), kMostSplit);
}

// Finer bucket along one axis of a split bucket starting at x0 with finer
// buckets of size ss: the same rounding for the bounds a cell is listed by
// and for a looked-up point, so that a point within the bounds finds it.
int32_t SubOf(float x, float x0, float ss, int32_t n) {
  return std::clamp(static_cast<int32_t>(std::floor((x - x0) / ss)), 0, n - 1);
}

}  // namespace

bool ViewPointIndex_InvertCell(const double (&p)[4][2], double sx, double sy, double* u, double* v) {
  constexpr double kEdge = 1e-6;
  double uu, vv;
  const bool newton = InvertByNewton(p, sx, sy, &uu, &vv) && uu >= -kEdge && uu <= 1 + kEdge && vv >= -kEdge &&
                      vv <= 1 + kEdge;
  if (!newton && !InvertClosed(p, sx, sy, &uu, &vv)) return false;
  *u = std::clamp(uu, 0.0, 1.0);
  *v = std::clamp(vv, 0.0, 1.0);
  return true;
}

bool ViewGridSamples_Take(ViewGridSamples* s, int32_t width, int32_t height, int32_t step, const void* block,
                          ViewGridSourceFn source) {
  if (width < 1 || height < 1 || step < 1 || source == nullptr) return false;
  try {
    s->width = width;
    s->height = height;
    s->step = step;
    const int32_t cols = GridCount(width, step), rows = GridCount(height, step);
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    s->sx.resize(n);
    s->sy.resize(n);
    s->kept.resize(n);
    for (int32_t gr = 0; gr < rows; ++gr)
      for (int32_t gc = 0; gc < cols; ++gc) {
        const size_t i = static_cast<size_t>(gr) * cols + gc;
        float sx = -2.0f, sy = -2.0f;
        const bool kept = source(block, GridPosition(gc, width, step), GridPosition(gr, height, step), &sx, &sy);
        s->kept[i] = kept ? 1 : 0;
        s->sx[i] = kept ? sx : -2.0f;
        s->sy[i] = kept ? sy : -2.0f;
      }
    return true;
  } catch (const std::bad_alloc&) {
    s->sx = {};
    s->sy = {};
    s->kept = {};
    return false;
  }
}

std::shared_ptr<ViewPointIndex> ViewPointIndex_Build(int32_t width, int32_t height, int32_t step, int32_t camWidth,
                                                     int32_t camHeight, const void* block, ViewGridSourceFn source) {
  if (camWidth < 1 || camHeight < 1) return nullptr;
  ViewGridSamples s;
  if (!ViewGridSamples_Take(&s, width, height, step, block, source)) return nullptr;
  return ViewPointIndex_FromSamples(std::move(s), camWidth, camHeight);
}

std::shared_ptr<ViewPointIndex> ViewPointIndex_FromSamples(ViewGridSamples&& s, int32_t camWidth, int32_t camHeight) {
  const int32_t width = s.width, height = s.height, step = s.step;
  if (width < 1 || height < 1 || step < 1 || camWidth < 1 || camHeight < 1) return nullptr;
  const size_t n = static_cast<size_t>(GridCount(width, step)) * static_cast<size_t>(GridCount(height, step));
  if (s.sx.size() != n || s.sy.size() != n || s.kept.size() != n) return nullptr;
  try {
    auto g = std::make_shared<ViewPointIndex>();
    g->width = width;
    g->height = height;
    g->step = step;
    g->cols = GridCount(width, step);
    g->rows = GridCount(height, step);
    g->camWidth = camWidth;
    g->camHeight = camHeight;
    g->sx = std::move(s.sx);
    g->sy = std::move(s.sy);
    g->kept = std::move(s.kept);
    if (g->cols < 2 || g->rows < 2) return g;

    const int32_t cellCols = g->cols - 1, cellRows = g->rows - 1;
    g->clear.assign(static_cast<size_t>(cellCols) * static_cast<size_t>(cellRows), 0);
    // Buckets about the size of a cell's box, so that a bucket lists a few
    // cells whatever the view's size and however much of the picture it
    // covers; at least one camera pixel, at most 4M buckets.
    // The smaller cells (where a view compresses distance, towards its
    // horizon) set the size: a quarter of the cells' boxes are smaller.
    // One pass finds the clear cells and their boxes' sides.
    ViewIndexVector<float> sides;
    sides.reserve(g->clear.size());
    std::vector<double> cornersX, cornersY;
    for (int32_t gr = 0; gr < cellRows; ++gr)
      for (int32_t gc = 0; gc < cellCols; ++gc) {
        const Corners k = CellCorners(*g, gc, gr);
        if (!AllKept(*g, k)) continue;
        float lox, hix, loy, hiy;
        CellBox(*g, k, &lox, &hix, &loy, &hiy);
        const float limit = kClearSpan * static_cast<float>(std::max(k.c1 - k.c0, k.r1 - k.r0));
        // A clear cell: fully kept, and within the span it may show clearly.
        if (!(hix - lox <= limit && hiy - loy <= limit)) {
          AddPartlyClear(*g, k, cornersX, cornersY);
          continue;
        }
        g->clear[static_cast<size_t>(gr) * cellCols + gc] = 1;
        sides.push_back(std::sqrt((hix - lox + 1.0f) * (hiy - loy + 1.0f)));
      }
    const double area = static_cast<double>(camWidth) * camHeight;
    double typical = std::sqrt(area);
    if (!sides.empty()) {
      std::nth_element(sides.begin(), sides.begin() + sides.size() / 4, sides.end());
      typical = sides[sides.size() / 4];
    }
    // A small view of small cells on a large camera would otherwise spread
    // millions of mostly empty buckets over the frame, and its every set-up
    // would fill them: at most kBucketsPerCell buckets to a listed cell
    // (where its cells crowd a bucket, it is split as any crowded one).
    const double listedCells = static_cast<double>(sides.size() + g->partly.size());
    const double mostBuckets = std::max(kFewestBuckets, kBucketsPerCell * listedCells);
    g->bucketSize =
        static_cast<float>(std::max({1.0, typical, std::sqrt(area / 4.0e6), std::sqrt(area / mostBuckets)}));
    g->bucketsX = static_cast<int32_t>(std::ceil(camWidth / g->bucketSize)) + 1;
    g->bucketsY = static_cast<int32_t>(std::ceil(camHeight / g->bucketSize)) + 1;
    const size_t buckets = static_cast<size_t>(g->bucketsX) * static_cast<size_t>(g->bucketsY);
    if (n <= kReachSamples) g->reach.assign(4 * n, 0);
    // A cell's bounds: worked out on the first pass and, where the index
    // keeps them, read back (as kept, rounded outwards) on the later ones,
    // so that every pass lists it alike.
    auto bounds = [&](int32_t gc, int32_t gr, bool first, float* ax, float* bx, float* ay, float* by) {
      if (g->reach.empty()) return ListBounds(*g, gc, gr, false, ax, bx, ay, by);
      uint16_t* q = &g->reach[4 * (static_cast<size_t>(gr) * g->cols + gc)];
      if (first) {
        if (ListBounds(*g, gc, gr, true, ax, bx, ay, by)) {
          q[0] = ReachUnit(*ax, -1.0);
          q[1] = ReachUnit(*bx, 1.0);
          q[2] = ReachUnit(*ay, -1.0);
          q[3] = ReachUnit(*by, 1.0);
        } else {
          q[0] = q[2] = 65535;  // listed nowhere
          q[1] = q[3] = 0;
        }
      }
      if (q[0] > q[1]) return false;
      *ax = static_cast<float>(q[0]) * 0.125f - 1.0f;
      *bx = static_cast<float>(q[1]) * 0.125f - 1.0f;
      *ay = static_cast<float>(q[2]) * 0.125f - 1.0f;
      *by = static_cast<float>(q[3]) * 0.125f - 1.0f;
      return true;
    };
    // What the first pass finds of each cell, so that the later ones need
    // not work its bounds and edges out again: the first bucket of the range
    // its bounds meet, the range's columns, and which of its buckets list it
    // (bit y * w + x). A cell listed nowhere has no bits; one whose range
    // holds more buckets than the bits (a large cell) is worked out again.
    // Kept beside the cells' bounds: the largest views, which keep none,
    // work every cell out again rather than take 8 bytes a cell more at
    // their peak.
    struct CellBuckets {
      uint32_t first;
      uint16_t met;
      uint8_t w;
    };
    constexpr uint8_t kWideRange = 0xff;
    ViewIndexVector<CellBuckets> listedBy(g->reach.empty() ? 0 : g->clear.size(), CellBuckets{0, 0, 0});
    CellBuckets unrecorded{0, 0, kWideRange};
    // The buckets a cell's record holds, row by row.
    auto visitMet = [&](const CellBuckets& m, uint32_t cell, int32_t gc, int32_t gr, auto& visit) {
      const uint32_t row = (1u << m.w) - 1u;
      size_t b = m.first;
      for (uint32_t bits = m.met; bits != 0; bits >>= m.w, b += static_cast<size_t>(g->bucketsX))
        for (uint32_t x = bits & row; x != 0; x &= x - 1)
          visit(b + static_cast<size_t>(__builtin_ctz(x)), cell, gc, gr);
    };
    // Every pass visits the cells in order, so that every list comes out
    // ascending: visit(bucket, cell, column, row) for each bucket a cell's
    // bounds meet.
    auto forBuckets = [&](bool first, auto visit) {
      for (int32_t gr = 0; gr < cellRows; ++gr)
        for (int32_t gc = 0; gc < cellCols; ++gc) {
          CellBuckets& m = listedBy.empty() ? unrecorded : listedBy[static_cast<size_t>(gr) * cellCols + gc];
          const uint32_t cell = static_cast<uint32_t>(gr * g->cols + gc);
          if (!first && m.w != kWideRange) {
            visitMet(m, cell, gc, gr, visit);
            continue;
          }
          if (!g->clear[static_cast<size_t>(gr) * cellCols + gc] &&
              PartlyOf(*g, static_cast<long>(gr) * g->cols + gc) == nullptr)
            continue;
          float ax, bx, ay, by;
          if (!bounds(gc, gr, first, &ax, &bx, &ay, &by)) continue;
          const int32_t bx0 = std::clamp(static_cast<int32_t>(std::floor(ax / g->bucketSize)), 0, g->bucketsX - 1);
          const int32_t bx1 = std::clamp(static_cast<int32_t>(std::floor(bx / g->bucketSize)), 0, g->bucketsX - 1);
          const int32_t by0 = std::clamp(static_cast<int32_t>(std::floor(ay / g->bucketSize)), 0, g->bucketsY - 1);
          const int32_t by1 = std::clamp(static_cast<int32_t>(std::floor(by / g->bucketSize)), 0, g->bucketsY - 1);
          const int32_t w = bx1 - bx0 + 1;
          const bool record = first && !listedBy.empty() && w * (by1 - by0 + 1) <= 16;
          if (first && !listedBy.empty()) {
            m.first = static_cast<uint32_t>(static_cast<size_t>(by0) * g->bucketsX + bx0);
            m.w = record ? static_cast<uint8_t>(w) : kWideRange;
          }
          // A convex cell is listed only by the buckets its pushed-out
          // edges meet: a thin cell lying across its box leaves most of it.
          // Its edges are worked out where it meets more than one bucket.
          LazyPlanes planes(*g, gc, gr);
          const bool several = bx0 != bx1 || by0 != by1;
          const double size = g->bucketSize;
          auto meets = [&](int32_t bx, int32_t by) {
            if (!several || !planes.Get().ok) return true;
            const double x0 = static_cast<double>(bx) * size, y0 = static_cast<double>(by) * size;
            const double slack = SquareSlack(x0, y0, size);
            return !BoxOutside(planes.Get(), bx == 0 ? -kBeyond : x0 - slack,
                               bx == g->bucketsX - 1 ? kBeyond : x0 + size + slack, by == 0 ? -kBeyond : y0 - slack,
                               by == g->bucketsY - 1 ? kBeyond : y0 + size + slack);
          };
          if (record) {
            // Every bucket of the range tested, then the met ones visited.
            uint32_t bits = 0;
            for (int32_t by = by0; by <= by1; ++by)
              for (int32_t bx = bx0; bx <= bx1; ++bx)
                bits |= static_cast<uint32_t>(meets(bx, by)) << ((by - by0) * w + (bx - bx0));
            m.met = static_cast<uint16_t>(bits);
            visitMet(m, cell, gc, gr, visit);
            continue;
          }
          for (int32_t by = by0; by <= by1; ++by)
            for (int32_t bx = bx0; bx <= bx1; ++bx)
              if (meets(bx, by)) visit(static_cast<size_t>(by) * g->bucketsX + bx, cell, gc, gr);
        }
    };
    // First pass: each bucket's count, at bucketFirst[b + 1].
    g->bucketFirst.assign(buckets + 1, 0);
    uint32_t* first = g->bucketFirst.data();
    forBuckets(true, [first](size_t b, uint32_t, int32_t, int32_t) { ++first[b + 1]; });
    // A crowded bucket's list starts with its mark (see
    // ViewPointIndex::crowded); its finer lists wait for its first lookup.
    for (size_t b = 0; b < buckets; ++b)
      if (first[b + 1] > kCrowdedCount) {
        g->crowded.push_back(static_cast<uint32_t>(b));
        ++first[b + 1];
      }
    g->finer = std::make_unique<std::atomic<const ViewPointIndex::Finer*>[]>(g->crowded.size());
    g->finerKept.resize(g->crowded.size());
    // Each bucket's start, one place on (the fill below moves each to its
    // end, the next one's start).
    size_t listed = 0;
    for (size_t b = 0; b < buckets; ++b) {
      const uint32_t size = first[b + 1];
      first[b + 1] = static_cast<uint32_t>(listed);
      listed += size;
    }
    g->cells.resize(listed);
    for (size_t k = 0; k < g->crowded.size(); ++k)
      g->cells[first[g->crowded[k] + 1]++] = ViewPointIndex::kCrowdedBucket | static_cast<uint32_t>(k);
    forBuckets(false, [&](size_t b, uint32_t cell, int32_t, int32_t) { g->cells[first[b + 1]++] = cell; });
    return g;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool ViewPointIndex_Shown(const ViewPointIndex& g, int32_t ix, int32_t iy) {
  if (ix < 0 || iy < 0 || ix >= g.width || iy >= g.height) return false;
  int32_t c0, c1, r0, r1;
  GridSpan(ix, g.width, g.step, &c0, &c1);
  GridSpan(iy, g.height, g.step, &r0, &r1);
  auto kept = [&g](int32_t c, int32_t r) { return g.kept[static_cast<size_t>(r) * g.cols + c] != 0; };
  return kept(c0, r0) && (c1 == c0 || kept(c1, r0)) && (r1 == r0 || (kept(c0, r1) && (c1 == c0 || kept(c1, r1))));
}

bool ViewPointIndex_Holds(const ViewPointIndex& g, float X, float Y, float u, float v, float tolerance) {
  if (!(X >= 0.0f && Y >= 0.0f && X <= static_cast<float>(g.width - 1) && Y <= static_cast<float>(g.height - 1)) ||
      g.clear.empty())
    return false;
  // The cell that holds (X, Y); on the edge of what the view covers that
  // cell is not fully kept and the pixel lies on a grid line of a fully
  // kept neighbour, whose map reaches it.
  const int32_t cellCols = g.cols - 1, cellRows = g.rows - 1;
  const int32_t gc = CellOf(X, cellCols, g.step), gr = CellOf(Y, cellRows, g.step);
  Corners k = CellCorners(g, gc, gr);
  if (!AllKept(g, k)) {
    const int32_t ix = static_cast<int32_t>(std::floor(X + 0.5f)), iy = static_cast<int32_t>(std::floor(Y + 0.5f));
    if (!ViewPointIndex_Shown(g, ix, iy)) return false;
    bool found = false;
    for (int32_t dr = -1; dr <= 1 && !found; ++dr)
      for (int32_t dc = -1; dc <= 1 && !found; ++dc) {
        const int32_t c = gc + dc, r = gr + dr;
        if ((dc == 0 && dr == 0) || c < 0 || r < 0 || c >= cellCols || r >= cellRows) continue;
        const Corners n = CellCorners(g, c, r);
        if (ix < n.c0 || ix > n.c1 || iy < n.r0 || iy > n.r1 || !AllKept(g, n)) continue;
        k = n;
        found = true;
      }
    if (!found) return false;
  }
  const double w = k.c1 - k.c0, h = k.r1 - k.r0;
  const double a = (X - k.c0) / w, b = (Y - k.r0) / h;
  double t[2], du[2], dv[2];
  for (int q = 0; q < 2; ++q) {
    const std::vector<float>& s = q == 0 ? g.sx : g.sy;
    const double p0 = s[k.i[0]], p1 = s[k.i[1]], p2 = s[k.i[2]], p3 = s[k.i[3]];
    t[q] = (1 - a) * (1 - b) * p0 + a * (1 - b) * p1 + (1 - a) * b * p2 + a * b * p3;
    du[q] = ((1 - b) * (p1 - p0) + b * (p3 - p2)) / w;
    dv[q] = ((1 - a) * (p2 - p0) + a * (p3 - p1)) / h;
  }
  const double det = du[0] * dv[1] - du[1] * dv[0];
  if (!(std::fabs(det) > 1e-12)) return false;
  const double fx = u - t[0], fy = v - t[1];
  const double ex = (fx * dv[1] - fy * dv[0]) / det, ey = (du[0] * fy - du[1] * fx) / det;
  return ex * ex + ey * ey <= static_cast<double>(tolerance) * tolerance;
}

namespace {

// Display point at which fully kept cell `n` (by its first sample) shows
// camera point (u, v), when it does: inside its samples' box widened by
// half a pixel, not clearly outside its quadrilateral, at the inverse of
// its bilinear map, and for a partly clear cell on a clear square.
// memo: a line walk's cells its last points lay clearly outside of.
bool CellShows(const ViewPointIndex& g, size_t n, float u, float v, float* X, float* Y,
               ViewPointPlaceMemo* memo) {
  const size_t cols = static_cast<size_t>(g.cols);
  const float* sxs = g.sx.data();
  const float* sys = g.sy.data();
  // The corners' samples: first corner, the next along the row, and the
  // two below them.
  const size_t i[4] = {n, n + 1, n + cols, n + cols + 1};
  const float x0 = sxs[i[0]], x1 = sxs[i[1]], x2 = sxs[i[2]], x3 = sxs[i[3]];
  if (u < std::min(std::min(x0, x1), std::min(x2, x3)) - 0.5f ||
      u > std::max(std::max(x0, x1), std::max(x2, x3)) + 0.5f)
    return false;
  const float y0 = sys[i[0]], y1 = sys[i[1]], y2 = sys[i[2]], y3 = sys[i[3]];
  if (v < std::min(std::min(y0, y1), std::min(y2, y3)) - 0.5f ||
      v > std::max(std::max(y0, y1), std::max(y2, y3)) + 0.5f)
    return false;
  const double p[4][2] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
  if (memo != nullptr) {
    ViewPointPlaceMemo::Slot& m = memo->slot[n % ViewPointPlaceMemo::kSlots];
    const double du = static_cast<double>(u) - m.u, dv = static_cast<double>(v) - m.v;
    if (m.cell == n && du * du + dv * dv < m.clearance * m.clearance) return false;
    double clearance;
    if (OutsideQuad(p, u, v, &clearance)) {
      m = {static_cast<uint32_t>(n), u, v, clearance};
      return false;
    }
  } else if (OutsideQuad(p, u, v)) {
    return false;
  }
  double cu, cv;
  if (!ViewPointIndex_InvertCell(p, u, v, &cu, &cv)) return false;
  const int32_t gc = static_cast<int32_t>(n % cols), gr = static_cast<int32_t>(n / cols);
  const Corners k = CellCorners(g, gc, gr);
  // A listed cell that is not clear is partly clear: it shows the point
  // only on a clear square.
  // Folded, it may show the point twice: either place on a clear square.
  if (!g.clear[static_cast<size_t>(gr) * (cols - 1) + static_cast<size_t>(gc)]) {
    const ViewPointIndex::PartlyClear* c = PartlyOf(g, static_cast<long>(n));
    if (c == nullptr) return false;
    const int32_t w = k.c1 - k.c0, h = k.r1 - k.r0;
    // Such a cell bends hard: only a true inverse counts (Newton's method
    // may stop short of one there).
    auto shows = [&](double a, double b) {
      const double mx = (1 - a) * (1 - b) * p[0][0] + a * (1 - b) * p[1][0] + (1 - a) * b * p[2][0] + a * b * p[3][0];
      const double my = (1 - a) * (1 - b) * p[0][1] + a * (1 - b) * p[1][1] + (1 - a) * b * p[2][1] + a * b * p[3][1];
      return std::fabs(mx - u) <= kInverseSlack && std::fabs(my - v) <= kInverseSlack &&
             OnClearSquare(g, *c, k, a * w, b * h);
    };
    bool onClear = shows(cu, cv);
    for (int skip = 0; skip < 2 && !onClear; ++skip) {
      double ru, rv;
      if (!InvertClosed(p, u, v, &ru, &rv, skip)) break;
      ru = std::clamp(ru, 0.0, 1.0);
      rv = std::clamp(rv, 0.0, 1.0);
      if (!shows(ru, rv)) continue;
      onClear = true;
      cu = ru;
      cv = rv;
    }
    if (!onClear) return false;
  }
  *X = static_cast<float>(k.c0 + cu * (k.c1 - k.c0));
  *Y = static_cast<float>(k.r0 + cv * (k.r1 - k.r0));
  return true;
}

// A camera point in reach units, as the whole units around it: a bound
// (a whole number) lies at or below the point when at or below its floor,
// at or above it when at or above its ceiling.
struct ReachPoint {
  int32_t ulo, uhi, vlo, vhi;
};
ReachPoint ReachPointOf(float u, float v) {
  const float uq = (u + 1.0f) * 8.0f, vq = (v + 1.0f) * 8.0f;
  return {static_cast<int32_t>(std::floor(uq)), static_cast<int32_t>(std::ceil(uq)),
          static_cast<int32_t>(std::floor(vq)), static_cast<int32_t>(std::ceil(vq))};
}

// Whether the point lies within the bounds a cell is listed by; without a
// branch, since which cells of a list take it follows no pattern.
bool WithinReach(const uint16_t* q, const ReachPoint& p) {
  return (q[0] <= p.ulo) & (p.uhi <= q[1]) & (q[2] <= p.vlo) & (p.vhi <= q[3]);
}

// Squared distance between two display points as Place measures it.
double NearDistance(double dx, double dy) { return dx * dx + dy * dy; }

// The finer lists of crowded bucket k (by the exact bounds its cells are
// listed by), or n 0 where they would list more than kMostListed times its
// cells, or about as many as the bucket (cells as large as the finer
// buckets, listed in several).
std::unique_ptr<ViewPointIndex::Finer> SplitCrowded(const ViewPointIndex& g, uint32_t k) {
  auto f = std::make_unique<ViewPointIndex::Finer>();
  const uint32_t b = g.crowded[k];
  const uint32_t* begin = g.cells.data() + g.bucketFirst[b] + 1;
  const uint32_t* end = g.cells.data() + g.bucketFirst[b + 1];
  const uint32_t whole = static_cast<uint32_t>(end - begin);
  const int32_t n = SplitOf(whole);
  const size_t subs = static_cast<size_t>(n) * n;
  const float ss = g.bucketSize / static_cast<float>(n);
  const float x0 = static_cast<float>(static_cast<int32_t>(b % static_cast<uint32_t>(g.bucketsX))) * g.bucketSize;
  const float y0 = static_cast<float>(static_cast<int32_t>(b / static_cast<uint32_t>(g.bucketsX))) * g.bucketSize;
  // Each cell's range of finer buckets, and each finer bucket's count.
  std::vector<int32_t> ranges(4 * size_t{whole});
  std::vector<uint32_t> first(subs + 1, 0);
  size_t listed = 0;
  for (uint32_t j = 0; j < whole; ++j) {
    const uint32_t cell = begin[j];
    const int32_t gc = static_cast<int32_t>(cell % static_cast<uint32_t>(g.cols));
    const int32_t gr = static_cast<int32_t>(cell / static_cast<uint32_t>(g.cols));
    float e[4] = {0, 0, 0, 0};
    ListBounds(g, gc, gr, !g.reach.empty(), &e[0], &e[1], &e[2], &e[3]);
    int32_t* r = &ranges[4 * size_t{j}];
    r[0] = SubOf(e[0], x0, ss, n);
    r[1] = SubOf(e[1], x0, ss, n);
    r[2] = SubOf(e[2], y0, ss, n);
    r[3] = SubOf(e[3], y0, ss, n);
    for (int32_t sy = r[2]; sy <= r[3]; ++sy)
      for (int32_t sx = r[0]; sx <= r[1]; ++sx) ++first[static_cast<size_t>(sy) * n + sx + 1];
    listed += static_cast<size_t>(r[1] - r[0] + 1) * static_cast<size_t>(r[3] - r[2] + 1);
  }
  if (listed > std::min(kMostListed * whole, whole * subs / 4)) return f;
  // Each finer bucket's start, one place on, moved to its end by the fill.
  uint32_t at = 0;
  for (size_t i = 0; i < subs; ++i) {
    const uint32_t size = first[i + 1];
    first[i + 1] = at;
    at += size;
  }
  f->cells.resize(listed);
  for (uint32_t j = 0; j < whole; ++j) {
    const int32_t* r = &ranges[4 * size_t{j}];
    for (int32_t sy = r[2]; sy <= r[3]; ++sy)
      for (int32_t sx = r[0]; sx <= r[1]; ++sx) f->cells[first[static_cast<size_t>(sy) * n + sx + 1]++] = begin[j];
  }
  f->first = std::move(first);
  f->n = n;
  return f;
}

// Crowded bucket k's finer lists, split on its first lookup (once, whichever
// thread comes first); null when memory runs out (the whole list serves).
const ViewPointIndex::Finer* FinerOf(const ViewPointIndex& g, uint32_t k) {
  const ViewPointIndex::Finer* f = g.finer[k].load(std::memory_order_acquire);
  if (f != nullptr) return f;
  std::lock_guard<std::mutex> lock(g.finerLock);
  f = g.finer[k].load(std::memory_order_relaxed);
  if (f != nullptr) return f;
  try {
    g.finerKept[k] = SplitCrowded(g, k);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  f = g.finerKept[k].get();
  g.finer[k].store(f, std::memory_order_release);
  return f;
}

}  // namespace

bool ViewPointIndex_Place(const ViewPointIndex& g, float u, float v, bool near, float nearX, float nearY, float* X,
                          float* Y, ViewPointPlaceMemo* memo) {
  if (g.bucketFirst.empty() || !(u >= -0.5f && v >= -0.5f && u <= static_cast<float>(g.camWidth) + 0.5f &&
                                 v <= static_cast<float>(g.camHeight) + 0.5f))
    return false;
  const int32_t bx = std::clamp(static_cast<int32_t>(std::floor(u / g.bucketSize)), 0, g.bucketsX - 1);
  const int32_t by = std::clamp(static_cast<int32_t>(std::floor(v / g.bucketSize)), 0, g.bucketsY - 1);
  const size_t b = static_cast<size_t>(by) * g.bucketsX + bx;
  const uint32_t* begin = g.cells.data() + g.bucketFirst[b];
  const uint32_t* end = g.cells.data() + g.bucketFirst[b + 1];
  if (begin != end && (*begin & ViewPointIndex::kCrowdedBucket) != 0) {
    const ViewPointIndex::Finer* f = FinerOf(g, *begin & ~ViewPointIndex::kCrowdedBucket);
    ++begin;
    if (f != nullptr && f->n > 0) {
      const int32_t n = f->n;
      const float ss = g.bucketSize / static_cast<float>(n);
      const float x0 = static_cast<float>(bx) * g.bucketSize, y0 = static_cast<float>(by) * g.bucketSize;
      const size_t sub = static_cast<size_t>(SubOf(v, y0, ss, n)) * n + SubOf(u, x0, ss, n);
      begin = f->cells.data() + f->first[sub];
      end = f->cells.data() + f->first[sub + 1];
    }
  }
  if (begin == end) return false;
  const uint16_t* reach = g.reach.empty() ? nullptr : g.reach.data();
  bool found = false;
  double best = 0.0;
  const ReachPoint rp = ReachPointOf(u, v);
  // The list in runs: first the cells whose bounds take the point (their
  // order kept), then the full test of those few.
  constexpr ptrdiff_t kRun = 32;
  uint32_t taken[kRun];
  for (const uint32_t* run = begin; run != end;) {
    const uint32_t* runEnd = run + std::min(kRun, end - run);
    ptrdiff_t count = 0;
    if (reach != nullptr) {
      for (const uint32_t* n = run; n != runEnd; ++n) {
        taken[count] = *n;
        count += WithinReach(reach + 4 * size_t{*n}, rp) ? 1 : 0;
      }
    } else {
      count = runEnd - run;
      std::copy(run, runEnd, taken);
    }
    run = runEnd;
    for (ptrdiff_t j = 0; j < count; ++j) {
      float x, y;
      if (!CellShows(g, taken[j], u, v, &x, &y, memo)) continue;
      if (!near) {
        *X = x;
        *Y = y;
        return true;
      }
      const double d = NearDistance(static_cast<double>(x) - nearX, static_cast<double>(y) - nearY);
      if (!found || d < best) {
        found = true;
        best = d;
        *X = x;
        *Y = y;
      }
    }
  }
  return found;
}

namespace {

// Image-plane radius of a ray at angle th off the axis (before the camera
// matrix) for the radial lenses 1, 2 and 4; false for the others.
bool RadialRadius(int32_t model, const float* D, double th, double* g) {
  double rho;
  if (model == 1)
    rho = 2.0 * std::sin(th * 0.5);
  else if (model == 2)
    rho = th;
  else if (model == 4)
    rho = std::sin(0.6 * th) / 0.6;
  else
    return false;
  const double r2 = rho * rho;
  *g = (D[0] + D[1] * r2 + D[2] * r2 * r2) * rho;
  return true;
}

// Margins that keep float rounding from ever flipping a decision: camera
// pixels beyond the accepted ones, and radians beyond the angles found.
constexpr double kCullPixels = 2.0;
constexpr double kCullAngle = 1e-3;
constexpr double kFieldAngle = 1e-4;

double Cross(const double* a, const double* b) { return a[0] * b[1] - a[1] * b[0]; }

// Nearest and farthest image-plane radius over a parallelogram (corners in
// order around it).
void RadiusRange(const double (&q)[4][2], double* lo, double* hi) {
  *hi = 0.0;
  bool inside = true;
  double sideSign = 0.0;
  *lo = 1e300;
  for (int e = 0; e < 4; ++e) {
    const double* a = q[e];
    const double* b = q[(e + 1) % 4];
    *hi = std::max(*hi, std::sqrt(a[0] * a[0] + a[1] * a[1]));
    const double ab[2] = {b[0] - a[0], b[1] - a[1]};
    const double ao[2] = {-a[0], -a[1]};
    const double c = Cross(ab, ao);
    if (sideSign == 0.0) sideSign = c;
    if (c * sideSign < 0.0 || c == 0.0) inside = false;
    const double len2 = ab[0] * ab[0] + ab[1] * ab[1];
    double t = len2 > 0.0 ? -(a[0] * ab[0] + a[1] * ab[1]) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    *lo = std::min(*lo, std::sqrt((a[0] + t * ab[0]) * (a[0] + t * ab[0]) + (a[1] + t * ab[1]) * (a[1] + t * ab[1])));
  }
  if (inside) *lo = 0.0;
}

}  // namespace

namespace {

constexpr int kSectors = 256;

// A monotonic stand-in for the azimuth of (x, y), in [0, 4) for a whole
// turn: it grows by at most the angle's growth.
double Diamond(double x, double y) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  const double p = ay / (ax + ay);
  const double quarter = y < 0.0 ? (x < 0.0 ? 2.0 : 3.0) : (x < 0.0 ? 1.0 : 0.0);
  return quarter + (((x < 0.0) != (y < 0.0)) ? 1.0 - p : p);
}

// An angle off the axis as the bounds hold it.
double AngleKey(double th) {
  const double c = std::cos(th);
  return c * std::fabs(c);
}

}  // namespace

void ViewPointIndex_PrepareCull(ViewPointIndex* g) {
  g->cull = false;
  if (g->project == nullptr || g->clear.empty()) return;
  const float* K = g->context.K;
  const float* D = g->context.D;
  double probe;
  if (!RadialRadius(g->model, D, 0.0, &probe)) return;
  // The radius must grow with the angle over the whole field.
  constexpr int kSteps = 4096;
  const double limit = lens::kFieldLimit + 0.01;
  double last = 0.0;
  for (int i = 1; i <= kSteps; ++i) {
    double r = 0.0;
    RadialRadius(g->model, D, limit * i / kSteps, &r);
    if (!(r > last)) return;
    last = r;
  }
  // Pixel = A * image-plane point + centre.
  const double a00 = K[0], a01 = K[1], a10 = K[3], a11 = 1.0;
  const double det = a00 * a11 - a01 * a10;
  if (!(std::fabs(det) > 1e-9) || !std::isfinite(det)) return;
  auto toPlane = [&](double u, double v, double* p) {
    const double du = u - K[2], dv = v - K[5];
    p[0] = (a11 * du - a01 * dv) / det;
    p[1] = (-a10 * du + a00 * dv) / det;
  };
  // The lens's own projection must agree with that reading of it.
  const float* R = g->context.R;
  const float* t = g->context.t;
  for (double th : {0.05, 0.4, 0.9, 1.4, 1.7}) {
    for (double phi : {0.3, 2.1, 4.0, 5.5}) {
      const double pc[3] = {1000.0 * std::sin(th) * std::cos(phi), 1000.0 * std::sin(th) * std::sin(phi),
                            1000.0 * std::cos(th)};
      const double d[3] = {pc[0] - t[0], pc[1] - t[1], pc[2] - t[2]};
      const float X = static_cast<float>(R[0] * d[0] + R[3] * d[1] + R[6] * d[2]);
      const float Y = static_cast<float>(R[1] * d[0] + R[4] * d[1] + R[7] * d[2]);
      const float Z = static_cast<float>(R[2] * d[0] + R[5] * d[1] + R[8] * d[2]);
      float u = -2.0f, v = -2.0f;
      if (g->project(g->model, &g->context, &u, &v, g->lensSlot, X, Y, Z) != 1) return;
      double r = 0.0;
      RadialRadius(g->model, D, th, &r);
      const double px = r * std::cos(phi), py = r * std::sin(phi);
      const double eu = a00 * px + a01 * py + K[2], ev = a10 * px + a11 * py + K[5];
      if (!(std::fabs(eu - u) < 0.05 + 1e-5 * std::fabs(eu) && std::fabs(ev - v) < 0.05 + 1e-5 * std::fabs(ev)))
        return;
    }
  }

  // The camera pixels the index can accept: per fully kept cell, its
  // samples' box widened by what Holds' tolerance and Place's half pixel
  // allow, and the margin; its nearest and farthest image-plane radius, for
  // the whole picture and for each sector of azimuth it meets.
  const int32_t cellCols = g->cols - 1, cellRows = g->rows - 1;
  double lo = 1e300, hi = -1.0;
  std::vector<double> sectorLo(kSectors, 1e300), sectorHi(kSectors, -1.0);
  for (int32_t gr = 0; gr < cellRows; ++gr)
    for (int32_t gc = 0; gc < cellCols; ++gc) {
      const Corners k = CellCorners(*g, gc, gr);
      if (!AllKept(*g, k)) continue;
      float lox, hix, loy, hiy;
      CellBox(*g, k, &lox, &hix, &loy, &hiy);
      const double w = k.c1 - k.c0, h = k.r1 - k.r0;
      // Holds may measure up to half a pixel past a cell's edge.
      const double al = 0.5 / w, be = 0.5 / h;
      const double past = ((1 + 2 * al) * (1 + 2 * be) - 1) / 2;
      const double reach = past + kViewPointMaxTolerance * ((1 + 2 * be) / w + (1 + 2 * al) / h);
      const double mx = std::max(0.5, (static_cast<double>(hix) - lox) * reach) + kCullPixels;
      const double my = std::max(0.5, (static_cast<double>(hiy) - loy) * reach) + kCullPixels;
      const double u0 = lox - mx, u1 = hix + mx, v0 = loy - my, v1 = hiy + my;
      if (!std::isfinite(u0) || !std::isfinite(u1) || !std::isfinite(v0) || !std::isfinite(v1)) return;
      double q[4][2];
      toPlane(u0, v0, q[0]);
      toPlane(u1, v0, q[1]);
      toPlane(u1, v1, q[2]);
      toPlane(u0, v1, q[3]);
      double clo, chi;
      RadiusRange(q, &clo, &chi);
      lo = std::min(lo, clo);
      hi = std::max(hi, chi);
      // The sectors its azimuths span (every one when it holds the
      // principal point), widened by the angle margin.
      int from = -1, to = -1;
      if (clo > 0.0) {
        for (int i = 0; i < 4; ++i) {
          bool first = true, lastOne = true;
          for (int j = 0; j < 4; ++j) {
            if (Cross(q[i], q[j]) < 0.0) first = false;
            if (Cross(q[j], q[i]) < 0.0) lastOne = false;
          }
          if (first && from < 0) from = i;
          if (lastOne && to < 0) to = i;
        }
      }
      double d0 = 0.0, span = 4.0;
      if (from >= 0 && to >= 0) {
        d0 = Diamond(q[from][0], q[from][1]) - kCullAngle;
        span = Diamond(q[to][0], q[to][1]) + kCullAngle - d0;
        if (span < 0.0) span += 4.0;
        if (!(span < 2.0)) {
          d0 = 0.0;
          span = 4.0;
        }
      }
      if (d0 < 0.0) d0 += 4.0;
      const int s0 = static_cast<int>(std::floor(d0 * kSectors / 4.0));
      const int count = std::min(kSectors, static_cast<int>(std::floor((d0 + span) * kSectors / 4.0)) - s0 + 1);
      for (int i = 0; i < count; ++i) {
        const int sIdx = ((s0 + i) % kSectors + kSectors) % kSectors;
        sectorLo[sIdx] = std::min(sectorLo[sIdx], clo);
        sectorHi[sIdx] = std::max(sectorHi[sIdx], chi);
      }
    }

  // Angles off the axis: below the first every radius is under lo, above
  // the second over hi (by bisection on the growing radius).
  auto angleOf = [&](double target, bool below) {
    double a = 0.0, b = limit;
    for (int it = 0; it < 60; ++it) {
      const double m = 0.5 * (a + b);
      double r = 0.0;
      RadialRadius(g->model, D, m, &r);
      (r < target ? a : b) = m;
    }
    return below ? a : b;
  };
  auto bounds = [&](double l, double h) {
    ViewPointIndex::CullBounds k;
    if (h < 0.0) {  // no pixel accepted
      k.below = -2.0;
      return k;
    }
    if (l > 0.0) {
      const double th = angleOf(l, true) - kCullAngle;
      if (th > 0.0) k.below = AngleKey(th);
    }
    if (h < last) {
      const double th = angleOf(h, false) + kCullAngle;
      if (th < lens::kFieldLimit) k.above = AngleKey(th);
    }
    return k;
  };
  g->cullAxis = bounds(lo, hi);
  g->cullSector.resize(kSectors);
  for (int i = 0; i < kSectors; ++i) g->cullSector[i] = bounds(sectorLo[i], sectorHi[i]);
  g->cullFieldIn = AngleKey(lens::kFieldLimit - kFieldAngle);
  g->cullFieldOut = AngleKey(lens::kFieldLimit + kFieldAngle);
  g->cull = true;
}

std::shared_ptr<ViewPointIndex> ViewPointIndex_WithCull(std::shared_ptr<ViewPointIndex> index, bool cull) {
  if (index == nullptr || !cull) return index;
  try {
    ViewPointIndex_PrepareCull(index.get());
  } catch (const std::bad_alloc&) {
    index->cull = false;  // every point takes the full test
  }
  return index;
}

ViewPointCull ViewPointIndex_Cull(const ViewPointIndex& g, float X, float Y, float Z) {
  if (!g.cull) return kViewPointCullUnknown;
  const float* R = g.context.R;
  const float* t = g.context.t;
  const float x = R[0] * X + R[1] * Y + R[2] * Z + t[0];
  const float y = R[3] * X + R[4] * Y + R[5] * Z + t[1];
  const float z = R[6] * X + R[7] * Y + R[8] * Z + t[2];
  const double r2 = static_cast<double>(x) * x + static_cast<double>(y) * y;
  const double n2 = r2 + static_cast<double>(z) * z, key = static_cast<double>(z) * std::fabs(z);
  // Close to the camera centre, against the size of the numbers, rounding
  // may turn the direction: not a number fails here too.
  const float size = std::fabs(X) + std::fabs(Y) + std::fabs(Z) + std::fabs(t[0]) + std::fabs(t[1]) + std::fabs(t[2]);
  if (!(n2 >= 0.01 * static_cast<double>(size) * size && n2 > 0.0 && n2 < 1e60)) return kViewPointCullUnknown;
  // Worked out whole and then chosen: which way a point goes follows no
  // pattern a branch could learn. The azimuth only where it is well defined.
  const bool axial = r2 < 1e-4 * n2;
  const double d = Diamond(axial ? 1.0 : x, y) * (kSectors / 4);
  const ViewPointIndex::CullBounds& b = axial ? g.cullAxis : g.cullSector[std::min(kSectors - 1, static_cast<int>(d))];
  const bool refused = key < g.cullFieldOut * n2;
  const bool unshown = (key > b.below * n2) | (key < b.above * n2);
  const bool taken = key >= g.cullFieldIn * n2;
  const int unshownResult = taken ? kViewPointCullUnshown : kViewPointCullUnshownOrRefused;
  return static_cast<ViewPointCull>(refused ? kViewPointCullRefused : unshown ? unshownResult : kViewPointCullUnknown);
}
