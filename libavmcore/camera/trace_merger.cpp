// Dynamic trace lines of the bird's-eye view (display pixels).
#include <algorithm>
#include <cmath>

#include "camera/trace_lines.h"
#include "frame/numeric_constants.h"

namespace {

struct MergerCtx {
  const TraceModel* m;
  TracePointList* list;
  float xMax, yMax;  // exclusive bounds f3 - 6, f5 - 6
  bool Inside(float x, float y) const { return x >= 5.0f && x < xMax && y >= 5.0f && y < yMax; }
  void Push(float x, float y, uint8_t kind) {
    if (list->count >= list->capacity) return;
    const int32_t i = list->count++;
    list->x[i] = x;
    list->y[i] = y;
    list->kind[i] = kind;
    list->extra[i] = 0.0f;
  }
  float Px(float x) const {
    Physical2DispMergerPoint(m, &x);
    return x;
  }
  float Row(float y) const {
    Physical2DispMergerPointInt(m, &y);
    return y;
  }
};

// The truncated pixel index of a line end along an axis whose inside
// indices lie below bound. An end beyond the display (a line start
// thousands of kilometres out, a scale of 0) is held just past it: the
// indices walked beyond it are never inside, and converting it as it is
// would leave int32.
int32_t MergerTrace_AxisIndex(float v, float bound) {
  // Clamps v to the range -1 through max(bound, -1) + 1 before truncating. For example, with bound
  // 394 an end at 1e12 becomes index 395 and an end at -3e9 becomes -1. The loops in
  // MergerTrace_AddLine therefore run at most a few hundred steps.
  return static_cast<int32_t>(std::min(std::max(v, -1.0f), std::max(bound, -1.0f) + 1.0f));
}

// Straight piece: one pixel along the longer axis from the smaller to the
// larger truncated end (end excluded), walked only over the display.
void MergerTrace_AddLine(MergerCtx& c, float xa, float ya, float xb, float yb, uint8_t kind) {
  // Rejecting non-finite ends here means MergerTrace_AxisIndex is only ever given finite values.
  if (!std::isfinite(xa) || !std::isfinite(ya) || !std::isfinite(xb) || !std::isfinite(yb)) return;
  const float dx = xb - xa, dy = yb - ya;
  // Walking the longer axis keeps the slope along the other axis at 1 or less, so consecutive
  // points are at most one pixel apart. Ties take this branch. When dx is 0 here, dy is 0 as well,
  // the ends coincide, and nothing is drawn.
  if (std::fabs(dx) >= std::fabs(dy)) {
    if (dx == 0.0f) return;
    const int32_t lo = MergerTrace_AxisIndex(std::min(xa, xb), c.xMax),
                  hi = MergerTrace_AxisIndex(std::max(xa, xb), c.xMax);
    for (int32_t i = lo; i < hi; ++i) {
      // For ends (10, 20) and (14, 22): i runs 10 to 13 and y is 20, 20.5, 21, 21.5. The end
      // column 14 is not emitted.
      const float y = ya + (static_cast<float>(i) - xa) * dy / dx;
      if (c.Inside(static_cast<float>(i), y)) c.Push(static_cast<float>(i), y, kind);
    }
  } else {
    // In this branch |dy| > |dx| >= 0, so the division by dy below never divides by zero.
    const int32_t lo = MergerTrace_AxisIndex(std::min(ya, yb), c.yMax),
                  hi = MergerTrace_AxisIndex(std::max(ya, yb), c.yMax);
    for (int32_t i = lo; i < hi; ++i) {
      const float x = xa + (static_cast<float>(i) - ya) * dx / dy;
      if (c.Inside(x, static_cast<float>(i))) c.Push(x, static_cast<float>(i), kind);
    }
  }
}

// Rows where an arc's walked length first reaches thresholds[k]. set[k] stays false if the walk
// ends before reaching it.
struct MergerMarks {
  float x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0};
  bool set[4] = {false, false, false, false};
};

// Circle walk in display pixels from row y0 to row y1 in 0.1 px steps.
MergerMarks MergerTrace_AddArc(MergerCtx& c, float cx, float cy, float r, int32_t side, float y0, float y1,
                               uint8_t kind, int32_t flags, const float* thresholds) {
  MergerMarks mk;
  const float sign = y1 >= y0 ? 1.0f : -1.0f;
  const float span = std::fabs(y1 - y0);
  if (!std::isfinite(span)) return mk;  // rows off any scale (a scale of 0): nothing to walk
  // Samples run from n = 0 to steps inclusive, at 0.1 px apart. The cap of 200000 steps limits one
  // walk to 20000 px of rows, however large the span.
  const int32_t steps = static_cast<int32_t>(std::min(span / 0.1f, 200000.0f));
  int32_t lastIx = -1, lastIy = -1;
  float length = 0.0f, px = 0.0f, py = 0.0f;
  bool have = false;
  for (int32_t n = 0; n <= steps; ++n) {
    const float y = y0 + sign * 0.1f * static_cast<float>(n);
    float x;
    // The walk stops at the first row where Circle_XAtY reports no x on the requested side. It
    // also stops on the next line once x leaves the horizontal range; rows outside the display are
    // only filtered by Inside.
    if (!Circle_XAtY(cx, cy, r, side, y, &x)) break;
    if (x <= 5.0f || x >= c.xMax) break;
    // Length is the sum of chords between successive samples. It grows only when bit 0 of flags is
    // set, and only that mode records marks.
    if (have && (flags & 1)) length += std::hypot(x - px, y - py);
    px = x;
    py = y;
    have = true;
    const int32_t ix = static_cast<int32_t>(std::lround(x)), iy = static_cast<int32_t>(std::lround(y));
    // Samples rounding to the last pushed pixel are skipped. The roughly ten 0.1 px samples per
    // pixel therefore yield one point, and a sample outside the display does not reset the pixel
    // it is compared with.
    if ((ix != lastIx || iy != lastIy) && c.Inside(x, y)) {
      c.Push(x, y, kind);
      lastIx = ix;
      lastIy = iy;
    }
    if (flags & 1) {
      for (int k = 0; k < 4; ++k)
        if (!mk.set[k] && length >= thresholds[k]) {
          mk.x[k] = x;
          mk.y[k] = y;
          mk.set[k] = true;
        }
      // Ends a measuring walk once the arc is 20 % longer than the row span it covers.
      if (length > 1.2f * span) break;
    }
  }
  return mk;
}

}  // namespace

// Display column: x / mmPerPixel + f3 / 2. With mmPerPixel 10 and f3 400, x = -500 mm maps to
// column 150.
void Physical2DispMergerPoint(const TraceModel* m, float* x) {
  *x = *x / m->mmPerPixel + static_cast<float>(m->f3) / 2.0f;
}

// Display row, with the physical origin at the car image's middle row f6 + (carBottomPx - f6) / 2.
// The halving is integer division, so f6 100 and carBottomPx 301 put y = 0 at row 250.
void Physical2DispMergerPointInt(const TraceModel* m, float* y) {
  *y = *y / m->mmPerPixel + static_cast<float>(m->f6 + (m->carBottomPx - m->f6) / 2);
}

// Rebuilds mergerB for camera 2 and mergerA for every other camera, then returns the point count.
// This is 0 with no model or owner, a list without capacity, or a non-finite angle a, which is
// read in degrees.
int CalcDynamicMergerTracePoint(TraceModel* m, int32_t camera, float a) {
  if (m == nullptr || m->owner == nullptr) return 0;
  const bool rear = camera == 2;
  const TraceEdgeSet& e = rear ? m->rear : m->front;
  TracePointList* list = rear ? &m->mergerB : &m->mergerA;
  // The count is cleared before the early returns, so a rejected call still leaves the list empty.
  list->count = 0;
  if (list->capacity <= 0 || !std::isfinite(a)) return 0;
  MergerCtx c{m, list, static_cast<float>(m->f3 - 6), static_cast<float>(m->f5 - 6)};
  const int32_t style = m->dynStyle, s7 = style & 7;
  const float dir = static_cast<float>(e.dir), bumper = static_cast<float>(e.bumperY);
  const float xL = static_cast<float>(e.xLeft - e.margin), xR = static_cast<float>(e.xRight + e.margin);
  const float y0 = static_cast<float>(e.startY), y3 = bumper + dir * static_cast<float>(e.d2);
  const float edgeRow = c.Row(static_cast<float>(e.edgeY));
  // Mark targets are display-row distances from the car edge row to the d0, d1 and d2 rows and to
  // the near mark. The d2 target is 5 px short. An arc reaches a target once its walked length
  // equals that distance.
  const float thresholds[4] = {std::fabs(c.Row(bumper + dir * static_cast<float>(e.d0)) - edgeRow),
                               std::fabs(c.Row(bumper + dir * static_cast<float>(e.d1)) - edgeRow),
                               std::fabs(c.Row(y3) - edgeRow) - 5.0f,
                               std::fabs(c.Row(bumper + dir * static_cast<float>(m->nearMark)) - edgeRow)};
  MergerMarks left, right;
  // Bit 0x1000 turns off the two side paths. On a curve their marks are then never set, so no zone
  // ticks are drawn.
  const bool paths = (style & 0x1000) == 0;
  // Nearly straight steering: the paths are vertical lines at the widened sides xL and xR, and the
  // marks are placed directly on the zone rows.
  if (std::fabs(a) < kDynStraightBound) {
    if (paths) {
      MergerTrace_AddLine(c, c.Px(xL), c.Row(y0), c.Px(xL), c.Row(y3), 4);
      MergerTrace_AddLine(c, c.Px(xR), c.Row(y0), c.Px(xR), c.Row(y3), 4);
    }
    // Car-width lines on a straight need both bits 0x08 and 0x10. The curved branch draws them
    // with 0x08 alone, or with 0x10 once |a| exceeds 2 degrees.
    if ((style & 0x18) == 0x18) {
      const float xl = static_cast<float>(e.xLeft), xr = static_cast<float>(e.xRight);
      MergerTrace_AddLine(c, c.Px(xl), c.Row(y0), c.Px(xl), c.Row(y3), 7);
      MergerTrace_AddLine(c, c.Px(xr), c.Row(y0), c.Px(xr), c.Row(y3), 7);
    }
    for (int k = 0; k < 4; ++k) {
      const float yk = k < 2 ? bumper + dir * static_cast<float>(k == 0 ? e.d0 : e.d1)
                             : (k == 2 ? y3 : bumper + dir * static_cast<float>(m->nearMark));
      left.x[k] = c.Px(xL);
      right.x[k] = c.Px(xR);
      left.y[k] = right.y[k] = c.Row(yk);
      left.set[k] = right.set[k] = true;
    }
  } else {
    const float wb = static_cast<float>(m->limit2);
    // Turning radius from wheel base and angle; its sign follows a. With limit2 2700 and a = 45,
    // Rw is about 2700 and the circle centre sits at lateral -2700.
    const float Rw = wb / std::tan(a * kPi / 180.0f);
    const float h = (xR - xL) / 2.0f, d = static_cast<float>(e.turnDist11);
    // Path radii from the centre, each side offset longitudinally by turnDist11. With h 1000, Rw
    // 2700 and d 0: r1 = 1700 and r2 = 3700.
    const float r1 = std::hypot(h - Rw, d), r2 = std::hypot(-Rw - h, d);
    // Only the rear camera shifts the car-width circle longitudinally; the front uses D = 0.
    const float D = rear ? -static_cast<float>(m->carBoxLength) / 2.0f - static_cast<float>(e.axleY) +
                               static_cast<float>(m->traceOffset)
                         : 0.0f;
    const float r3 =
        std::hypot(std::fabs(Rw) - static_cast<float>(m->carBoxWidth) / 2.0f - static_cast<float>(e.margin), D);
    const int32_t side = a > 0 ? 2 : 1;
    const float mpp = m->mmPerPixel;
    const float cx = c.Px(-Rw), cy = c.Row(static_cast<float>(e.axleY));
    const float rowA = c.Row(y0), rowB = c.Row(y3);
    if (paths) {
      // Radii are divided by mmPerPixel so the walk runs in display pixels around the centre (cx,
      // cy).
      left = MergerTrace_AddArc(c, cx, cy, r1 / mpp, side, rowA, rowB, 4, 1, thresholds);
      right = MergerTrace_AddArc(c, cx, cy, r2 / mpp, side, rowA, rowB, 4, 1, thresholds);
    }
    if ((style & 0x08) || ((style & 0x10) && std::fabs(a) > 2.0f))
      MergerTrace_AddArc(c, cx, cy, r3 / mpp, side, rowA, rowB, 7, 0, thresholds);
  }
  if (style & 0x20) {
    // Kinds by zone: d0 near, d1 middle, far end far; the near mark lies
    // within d0 and takes the near zone's kind.
    const uint8_t kinds[4] = {4, 5, 6, 4};
    for (int k = 0; k < 4; ++k) {
      if (k == 3 && s7 != 3) continue;  // near mark only in style 3
      // Tick marks are drawn only for styles 2, 3 and 4.
      if (s7 != 2 && s7 != 3 && s7 != 4) continue;
      // Style 4 draws a zone's ticks only when both sides reached that zone.
      if (s7 == 4 && !(left.set[k] && right.set[k])) continue;
      const uint8_t kind = kinds[k];
      // Each tick spans 20 columns around the mark. With left.x 100 the x walk pushes columns 90
      // to 109 on the mark's row.
      if (left.set[k]) MergerTrace_AddLine(c, left.x[k] - 10.0f, left.y[k], left.x[k] + 10.0f, left.y[k] + 0.01f, kind);
      if (right.set[k])
        MergerTrace_AddLine(c, right.x[k] - 10.0f, right.y[k], right.x[k] + 10.0f, right.y[k] + 0.01f, kind);
    }
  }
  // Never exceeds capacity, because Push drops points beyond it.
  return list->count;
}
