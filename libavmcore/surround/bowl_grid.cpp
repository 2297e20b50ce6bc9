// The 3-D bowl object: creation from a parameter file, the grid size and the
// two seam weight maps.
#include "surround/bowl_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/global_variables.h"
#include "frame/log.h"
#include "frame/numeric_constants.h"

// Two groups of four values, copied into grid->shape[0] and grid->shape[1] in the same order that
// D3DGrid_Init_New uses.
const float kBowlDefaultShape[8] = {2400, 5400, 6000, 1.0f, 2400, 3400, 4000, 1.0f};

namespace {

// The float nearest 1 - 0.998: the least share a ramp hands out.
constexpr float kRampFloor = 0.0019999743f;

// A slope or angle that divides must not be 0: a seam pair (0, 0) would
// otherwise turn every ramp into a division by zero.
float NonZero(float v) {
  // Magnitudes below 1e-3 become ±1e-3 with the sign kept. Zero and NaN both give +1e-3.
  if (std::fabs(v) >= 1e-3f) return v;
  return v < 0.0f ? -1e-3f : 1e-3f;
}

// int() of a float that may be huge (a slope near 0): clamped first.
int32_t ClampedInt(float v, int32_t hi) { return static_cast<int32_t>(std::min(v, static_cast<float>(hi))); }

}  // namespace

// The first row whose threshold extY exceeds wins, and the rows are in descending order. For
// example, extY 10000 gives 280x375 with height 11200 and focal 119. Exactly 7000 is not above
// 7000, so it falls to the 200x268 default.
void D3DGrid_PickSize(float extY, int32_t* cols, int32_t* rows, float* height, float* focal) {
  struct SizeRow {
    float above;
    int32_t cols, rows;
    float height, focal;
  };
  static const SizeRow kRows[] = {
      {14000.0f, 400, 536, 16000.0f, 170.0f},
      {11000.0f, 340, 455, 13600.0f, 144.5f},
      {9000.0f, 280, 375, 11200.0f, 119.0f},
      {7000.0f, 240, 321, 9600.0f, 102.00001f},
  };
  for (const SizeRow& r : kRows)
    if (extY > r.above) {
      *cols = r.cols;
      *rows = r.rows;
      *height = r.height;
      *focal = r.focal;
      return;
    }
  *cols = 200;
  *rows = 268;
  *height = 8000.0f;
  *focal = 85.0f;
}

void D3DGrid_ViewPoint(const D3DGrid* grid, float x, float y, float height, float* px, float* py) {
  const float f = grid->focal;
  const float d = std::sqrt(x * x + y * y);
  // projType 1 puts a point at radius f*atan(d/height). For f 85 and x = height = 8000 this gives
  // px about 66.8. Points within 1e-5 of the axis map to 0, which avoids 0/0.
  if (grid->projType == 1) {
    if (d <= 1e-5f) {
      *px = 0.0f;
      *py = 0.0f;
      return;
    }
    const float s = f * std::atan(d / height) / d;
    *px = x * s;
    *py = y * s;
  } else if (grid->projType == 2) {
    // projType 2 divides by the distance to the point, and any other type divides by height alone.
    const float n = std::sqrt(d * d + height * height);
    *px = f * x / n;
    *py = f * y / n;
  } else {
    *px = f * x / height;
    *py = f * y / height;
  }
}

void D3DGrid_CarEdges(const D3DGrid* grid, float* cL, float* cR, float* rT, float* rB) {
  // The vehicle rectangle is shrunk by insets[2] and [3] across its width and by insets[0] and [1]
  // along its length. The rectangle is centred on the grid, with cols/2 and rows/2 as integer
  // halves.
  const float x0 = -grid->carW / 2 + grid->insets[2], x1 = grid->carW / 2 - grid->insets[3];
  const float y0 = -grid->carL / 2 + grid->insets[0], y1 = grid->carL / 2 - grid->insets[1];
  float px, py;
  D3DGrid_ViewPoint(grid, x0, y0, grid->height, &px, &py);
  *cL = grid->cols / 2 + px;
  *rT = grid->rows / 2 + py;
  D3DGrid_ViewPoint(grid, x1, y1, grid->height, &px, &py);
  *cR = grid->cols / 2 + px;
  *rB = grid->rows / 2 + py;
}

float Grid_Fraction(int32_t a, int32_t b, int32_t c) {
  // A span of one column has no ramp: its node takes the ramp's start.
  if (a == b) return 0.0f;
  // For example, b 10, a 20 and c 15 give 0.5.
  return static_cast<float>(c - b) / static_cast<float>(a - b);
}

// k is the cotangent of the seam angle. e is the horizontal distance past the seam line, with that
// line's offset capped at cL. Points well inside get 1 or 0.998, and 0.998 is also used within
// 0.12 rad of the seam angle. Points beyond w get 0, or the floor within w/2 past it. In between,
// soft takes the lesser of the angular share and (w-e)/w. For example, with tan g = 1, dy 10, dx
// 20, cL 100 and w 20, e is 10, so the value is at most 0.5.
float D3DGrid_SeamRamp(float g, float w, float dy, float dx, float cL) {
  const float k = 1.0f / std::tan(NonZero(g));
  const float kc = std::min(k, w);
  const float e = dx - std::min(k * dy, cL);
  const auto soft = [&]() { return std::min(std::atan2(dy, e) / kHalfPi, (w - e) / w); };
  // Near the corner the soft value is clamped between kRampFloor and 0.998.
  if (dy < 3.0f && dx < 3.0f) return std::min(std::max(soft(), kRampFloor), 0.998f);
  if (-kc < e && e <= 0.0f) return 0.998f;
  if (e <= -kc) {
    if (kc + e <= -w / 2) return 1.0f;
    if (cL - dx >= w) return 0.998f;
    const float a = std::atan2(dy, dx) - g;
    return std::fabs(a) <= 0.12f ? 0.998f : 1.0f;
  }
  if (e > w) return e - w >= w / 2 ? 0.0f : kRampFloor;
  return soft();
}

void D3DGrid_SeamSplit(float x, float y, float sx, float sy, float lo, float hi, float out[2]) {
  // out[1] holds the scaled angle, and out[0] maps it onto the band [lo, hi]. For example, lo 0.4,
  // hi 0.6 and a 0.5 give 0.5. Points within 2 of the origin get 0.5.
  const float a = std::atan2(y / sy, x / sx) / kHalfPi;
  out[1] = a;
  if (y < 2.0f && x < 2.0f) {
    out[0] = 0.5f;
  } else if (a < lo) {
    out[0] = 0.0f;
  } else if (a > hi || hi <= lo) {
    // An empty band is a step at lo, not 0 / 0.
    out[0] = 1.0f;
  } else {
    out[0] = (a - lo) / (hi - lo);
  }
}

void D3DGrid_BuildSeamWeights(D3DGrid* grid) {
  const float* a = gv().config.seamFraction;
  const int32_t cols = grid->cols, rows = grid->rows;
  // A non-positive or NaN seam angle becomes 0.001 rather than zero.
  float g1 = (a[0] + a[1]) / 2 * kHalfPi, g2 = (a[2] + a[3]) / 2 * kHalfPi;
  if (!(g1 > 0.0f)) g1 = 0.001f;
  if (!(g2 > 0.0f)) g2 = 0.001f;
  // The ramp width is never below cols*4/200, e.g. 8 columns for a 400-column grid.
  const float w1 = cols * std::max((a[1] - a[0]) * 25 / std::cos(kHalfPi - g1), 4.0f) / 200;
  const float w2 = cols * std::max((a[3] - a[2]) * 25 / std::cos(kHalfPi - g2), 4.0f) / 200;
  AvmLog("D3DGrid angle %f %f %f %f \n", a[0], a[1], a[2], a[3]);
  float cL, cR, rT, rB;
  D3DGrid_CarEdges(grid, &cL, &cR, &rT, &rB);
  // Without rear corners, the rear side areas get 0 instead of a ramp.
  const bool rearRamp = grid->info.cornerCount[1] != 0;

  float* A = grid->seamA.data;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const float fr = static_cast<float>(r), fc = static_cast<float>(c);
      const bool beside = fc >= cL && fc <= cR;
      float v;
      if (fr < rT) {
        if (beside) v = 1.0f;
        else if (fc < cL) v = D3DGrid_SeamRamp(g1, w1, rT - fr, cL - fc, cL);
        else v = D3DGrid_SeamRamp(g1, w1, rT - fr, fc - cR, cL);
      } else if (fr > rB) {
        if (beside) v = 1.0f;
        else if (!rearRamp) v = 0.0f;
        else v = D3DGrid_SeamRamp(g2, w2, fr - rB, fc < cL ? cL - fc : fc - cR, cL);
      } else {
        // Cells in the car's own span are marked -1, and side cells between the front and rear
        // edges are 0.
        v = beside ? -1.0f : 0.0f;
      }
      A[static_cast<size_t>(r) * cols + c] = v;
    }

  float* B = grid->seamB.data;
  // Filled with -1 so the side pass below can tell which cells no earlier pass wrote.
  std::fill(B, B + static_cast<size_t>(cols) * rows, -1.0f);
  // The top and left edges are truncated and the bottom and right edges rounded up, e.g. rT 100.2
  // gives 100 and rB 150.3 gives 151. t1 and t2 are tangents of the pair means as given.
  const int32_t iT = static_cast<int32_t>(rT), iB = static_cast<int32_t>(rB + 0.99999f);
  const int32_t iL = static_cast<int32_t>(cL), iR = static_cast<int32_t>(cR + 0.99999f);
  const float t1 = NonZero(std::tan((a[0] + a[1]) / 2)), t2 = NonZero(std::tan((a[2] + a[3]) / 2));
  const auto ramp = [](int32_t c, int32_t s, int32_t e) { return Grid_Fraction(e, s, c); };
  const auto at = [&](int32_t row, int32_t c) -> float& { return B[static_cast<size_t>(row) * cols + c]; };
  for (int32_t k = 0; k <= iT && k < rows; ++k) {
    // The span widens by (iT-k)/t1 columns each side, capped at iL and never negative. For
    // example, with iL 80, iR 120, iT 100, t1 1 and k 90, the span is 70 to 130, and column 100
    // gets 30/60 = 0.5.
    const int32_t h = std::max(ClampedInt((iT - k) / t1, iL), 0);
    const int32_t s = iL - h, e = std::min(h + iR, cols - 1);
    for (int32_t c = std::max(s, 0); s <= e && c <= e; ++c) at(k, c) = ramp(c, s, e);
  }
  // The rear edge is mirrored from the last row upward, with the ramp reversed to 1 - fraction.
  for (int32_t k = iT; k >= 0; --k) {
    const int32_t row = rows - 1 - (iT - k);
    if (row < 0 || row >= rows) continue;
    const int32_t h = std::max(ClampedInt(k / t2, iL), 0);
    const int32_t s = iL - h, e = std::min(iR + h, cols - 1);
    for (int32_t c = std::max(s, 0); s <= e && c <= e; ++c) at(row, c) = 1.0f - ramp(c, s, e);
  }
  // The side columns run from 0 to iL. Cells still unset get their row's share between iT and iB,
  // clamped to [0, 1], or 0.5 when iB <= iT. The mirrored column always gets the complement, so
  // the two sides sum to 1.
  if (iL >= 0) {
    for (int32_t j = 0; j <= iL && j < cols; ++j) {
      const float d = static_cast<float>(iL - j);
      const int32_t first = std::max(iT - ClampedInt(d * t1, rows) - 1, 0);
      int32_t last = ClampedInt(d * t2, rows) + iB + 1;
      if (last >= rows) last = rows - 1;
      for (int32_t row = first; row <= last; ++row) {
        if (at(row, j) < 0.0f) {
          const float v = iB > iT ? static_cast<float>(row - iT) / static_cast<float>(iB - iT) : 0.5f;
          at(row, j) = std::min(std::max(v, 0.0f), 1.0f);
        }
        at(row, cols - 1 - j) = 1.0f - at(row, j);
      }
    }
  }
}

void D3DGrid_BuildAxisWeights(D3DGrid* grid) {
  const float* a = gv().config.seamFraction;
  const int32_t cols = grid->cols, rows = grid->rows;
  std::fill(grid->seamB.data, grid->seamB.data + static_cast<size_t>(cols) * rows, 0.5f);
  // An empty grid returns after the zero-length fill.
  if (cols < 1 || rows < 1) return;
  const float w = cols * std::max((a[1] + a[3] - a[0] - a[2]) * 15, 4.0f) / 200;
  float cL, cR, rT, rB;
  D3DGrid_CarEdges(grid, &cL, &cR, &rT, &rB);
  // m and n are the centre column and centre row of the car rectangle.
  const float m = (cL + cR) / 2, n = (rT + rB) / 2;
  // 1 up to centre - w/2, 0 from centre + w/2, linear between.
  const auto fall = [&](float pos, float centre) {
    if (pos <= centre - w / 2) return 1.0f;
    if (pos >= centre + w / 2) return 0.0f;
    // For example, w 8, centre 100 and pos 98 give (104-98)/8 = 0.75.
    return (centre + w / 2 - pos) / w;
  };
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const float fr = static_cast<float>(r), fc = static_cast<float>(c);
      float v;
      if (fr < rT) {
        // Front rows are 1 left of the car and 0 right of it, falling across the car's width.
        v = fc < cL ? 1.0f : (fc > cR ? 0.0f : fall(fc, m));
      } else if (fr <= rB) {
        v = (fc >= cL && fc <= cR) ? -1.0f : fall(fr, n);
      } else {
        // Rear rows are the mirror: 0 on the left, 1 on the right, and the rising complement over
        // the car.
        v = fc < cL ? 0.0f : (fc > cR ? 1.0f : 1.0f - fall(fc, m));
      }
      grid->seamA.data[static_cast<size_t>(r) * cols + c] = v;
    }
}

// Returns 1 when the grid is built. It returns 0 on a null path, a non-finite inset, or a failed
// LoadLUTConfig. The grid is written only after the load succeeds. shape and insets are read by
// the log before any check, so they must not be null.
int32_t D3DGrid_Init_New(D3DGrid* grid, const char* path, const float shape[8], const float insets[4]) {
  AvmLog("D3DGrid_Init_New %s %f %f %f %f %f %f %f %f %f %f %f %f \n", path != nullptr ? path : "(null)",
         shape[0], shape[1], shape[2], shape[3], shape[4], shape[5], shape[6], shape[7], insets[0], insets[1],
         insets[2], insets[3]);
  if (path == nullptr) return 0;
  // The insets place the vehicle rectangle's edges in the grid, whose rows
  // and columns the seam builders count in integers.
  for (int k = 0; k < 4; ++k)
    if (!std::isfinite(insets[k])) {
      AvmLog("D3DGrid_Init_New: vehicle inset %d %g is not a finite number, refused\n", k, static_cast<double>(insets[k]));
      return 0;
    }
  LutConfigInfo info{};
  CameraParamSet params{};
  if (LoadLUTConfig(&info, &params, path, nullptr) == 0) return 0;
  grid->info = info;
  grid->params = params;
  grid->quadW = info.quadWidth;
  grid->quadH = info.quadHeight;
  grid->carW = static_cast<float>(info.carWidth);
  grid->carL = static_cast<float>(info.carLength);
  for (uint32_t& m : grid->model) m = info.model;
  CameraParamSet_SetHeaders(&grid->params, &grid->headers);
  // The grid size, height and focal come from shape[1].
  D3DGrid_PickSize(shape[1], &grid->cols, &grid->rows, &grid->height, &grid->focal);
  grid->projType = 1;
  grid->shape[0] = {shape[0], shape[1], shape[2], shape[3]};
  grid->shape[1] = {shape[4], shape[5], shape[6], shape[7]};
  std::memcpy(grid->insets, insets, sizeof grid->insets);
  const size_t n = static_cast<size_t>(grid->cols) * grid->rows;
  grid->seamAData.assign(n, 0.0f);
  grid->seamBData.assign(n, 0.0f);
  // The seam views point into the vectors. Resizing those vectors would leave the views dangling
  // until the views are set again.
  grid->seamA = {grid->cols, grid->rows, grid->seamAData.data()};
  grid->seamB = {grid->cols, grid->rows, grid->seamBData.data()};
  // extraParam selects the axis weights instead of the seam-angle weights.
  if (info.extraParam != 0) D3DGrid_BuildAxisWeights(grid);
  else D3DGrid_BuildSeamWeights(grid);
  // ready is set only after both weight maps are filled.
  grid->ready = 1;
  return 1;
}

void D3DGrid_Release(D3DGrid* grid) {
  AvmLog("D3DGrid_Release ");
  // Swapping with empty vectors frees the capacity, not just the contents.
  std::vector<float>().swap(grid->seamAData);
  std::vector<float>().swap(grid->seamBData);
  // The views are cleared so nothing keeps pointers into the freed storage.
  grid->seamA = {0, 0, nullptr};
  grid->seamB = {0, 0, nullptr};
  for (BowlCameraMesh& m : grid->meshes) m = BowlCameraMesh();
  grid->tb = TBMeshBlock();
  grid->meshesBuilt = 0;
  // After release, D3DGrid_Init_New must run again before the grid is used.
  grid->ready = 0;
}
