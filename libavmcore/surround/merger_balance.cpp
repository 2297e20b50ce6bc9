/*
 * Estimates a coarse table of brightness gains for the stitched surround picture and keeps it
 * steady from frame to frame. KRV_InitMergerBalance allocates the gain, saved-gain, weight and
 * count tables and fixes each cell's weight from the car box. KRV_CalcMergerBalance then runs once
 * per frame. It averages one byte channel per cell outside the car box, turns each cell's mean
 * into a gain against the previous frame's overall mean, and patches the car's hole from its
 * edges. It falls back to the saved gains when the rows just beyond the box are strongly textured.
 * MergerBalance_SampleGain reads the table back at a pixel, and KRV_ReleaseMergerBalance frees the
 * tables and resets counter so Init can run again.
 */
#include "surround/merger_balance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "frame/log.h"
#include "toolkit/sampling.h"

namespace {

// Every table of the record holds this many floats or ints, one per cell, row-major with
// kMergerBalanceCols cells per row.
constexpr int32_t kCells = kMergerBalanceCols * kMergerBalanceRows;

// Row r and column c are not range-checked; callers keep them inside the table.
float& Cell(float* t, int32_t r, int32_t c) { return t[r * kMergerBalanceCols + c]; }

// Population standard deviation of the bytes of one frame row, columns
// c0..c1 in steps of 4.
float RowDeviation(const uint8_t* frame, int32_t width, int32_t bpp, int32_t byteIndex, int32_t row, int32_t c0,
                   int32_t c1) {
  double sum = 0.0, sq = 0.0;
  int32_t n = 0;
  for (int32_t c = c0; c <= c1; c += 4) {
    const double v = frame[(static_cast<size_t>(row) * width + c) * bpp + byteIndex];
    sum += v;
    sq += v * v;
    ++n;
  }
  // An empty range (c0 > c1) has no samples and reads as no texture.
  if (n == 0) return 0.0f;
  const double mean = sum / n;
  // Variance is computed as E[v²] − mean², clamped at 0 because rounding can push it slightly
  // negative, and sqrt would turn that into NaN.
  return static_cast<float>(std::sqrt(std::max(0.0, sq / n - mean * mean)));
}

// First run of empty cells along a line of count cells: [begin, end). Only a
// run with filled cells on both sides counts; false otherwise.
bool BoundedHole(const int32_t* counts, int32_t n, int32_t stride, int32_t* begin, int32_t* end) {
  // b is the first empty cell. The line must start with a filled cell (b > 0), so b − 1 is a valid
  // filled neighbour. Example: counts 3,0,0,5 give begin 1 and end 3, while 0,0,5 or 3,0,0 give
  // false.
  int32_t b = 0;
  while (b < n && counts[b * stride] != 0) ++b;
  if (b == 0 || b >= n) return false;
  int32_t e = b;
  while (e < n && counts[e * stride] == 0) ++e;
  // A run that reaches the end of the line has no filled cell after it.
  if (e >= n) return false;
  *begin = b;
  *end = e;
  return true;
}

// The cells of the car's hole take the gains of its edges, two cells deep
// from each side; the inner cells keep 0.
void FillCarHole(MergerBalanceOB* ob) {
  int32_t top, bottom, left, right;
  // The hole's rows come from the middle column of the count table and its columns from the middle
  // row. The fill then treats the hole as the rectangle top..bottom−1 by left..right−1, including
  // any sampled cells inside it.
  if (!BoundedHole(ob->countTable + kMergerBalanceCols / 2, kMergerBalanceRows, kMergerBalanceCols, &top, &bottom))
    return;
  if (!BoundedHole(ob->countTable + (kMergerBalanceRows / 2) * kMergerBalanceCols, kMergerBalanceCols, 1, &left,
                   &right))
    return;
  float* g = ob->gainTable;
  // Each hole row copies the gain of the filled cell left of the hole into its first two columns,
  // and the cell right of it into its last two. On a hole one column wide the right value is
  // written last and wins.
  for (int32_t r = top; r < bottom; ++r) {
    const float lv = Cell(g, r, left - 1), rv = Cell(g, r, right);
    for (int32_t c = left; c < std::min(left + 2, right); ++c) Cell(g, r, c) = lv;
    for (int32_t c = std::max(right - 2, left); c < right; ++c) Cell(g, r, c) = rv;
  }
  // This pass runs after the row pass, so at the hole's corners the vertical neighbours overwrite
  // the horizontal ones.
  for (int32_t c = left; c < right; ++c) {
    const float tv = Cell(g, top - 1, c), bv = Cell(g, bottom, c);
    for (int32_t r = top; r < std::min(top + 2, bottom); ++r) Cell(g, r, c) = tv;
    for (int32_t r = std::max(bottom - 2, top); r < bottom; ++r) Cell(g, r, c) = bv;
  }
}

}  // namespace

MergerBalanceOB MergerBalance_Empty() {
  MergerBalanceOB ob;
  // All tables null and counter 0: the state Init expects and Release leaves.
  memset(&ob, 0, sizeof ob);
  return ob;
}

int32_t KRV_InitMergerBalance(MergerBalanceOB* ob, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t w,
                              int32_t h) {
  if (ob == nullptr) return 1;
  AvmLog("KRV_InitMergerBalance %p %d %d %d %d %d %d \n", static_cast<void*>(ob), width, height, x0, y0, w, h);
  // A record with a nonzero counter is already set up. It returns 0 untouched, so Release must
  // come first to change the size or the box.
  if (ob->counter != 0) return 0;
  if (width < 1 || height < 1) return 1;
  // Every table exists before the record changes: an allocation that fails
  // half-way leaves a new record and frees the tables already made.
  std::unique_ptr<float[]> gains = std::make_unique<float[]>(kCells);
  std::unique_ptr<float[]> saved = std::make_unique<float[]>(kCells);
  std::unique_ptr<float[]> weights = std::make_unique<float[]>(kCells);
  std::unique_ptr<int32_t[]> counts = std::make_unique<int32_t[]>(kCells);
  ob->counter = 1;
  ob->cols = kMergerBalanceCols;
  ob->rows = kMergerBalanceRows;
  ob->gainTable = gains.release();
  ob->savedGains = saved.release();
  ob->weightTable = weights.release();
  ob->countTable = counts.release();
  ob->width = width;
  ob->height = height;
  ob->x0 = x0;
  ob->y0 = y0;
  ob->w = w;
  ob->h = h;
  // The car box in cell units. fx and fy are the smaller of the box's margins to the table's
  // left/right and top/bottom edges.
  const float sx = static_cast<float>(kMergerBalanceCols) / width, sy = static_cast<float>(kMergerBalanceRows) / height;
  const float cx0 = x0 * sx, cx1 = cx0 + w * sx, cy0 = y0 * sy, cy1 = cy0 + h * sy;
  const float fx = std::min(cx0, kMergerBalanceCols - cx1), fy = std::min(cy0, kMergerBalanceRows - cy1);
  for (int32_t r = 0; r < kMergerBalanceRows; ++r)
    for (int32_t c = 0; c < kMergerBalanceCols; ++c) {
      bool hasH = false, hasV = false;
      float hc = 0.0f, v = 0.0f;
      // Left and right of the box the weight rises linearly from 0 at the table edge. E.g. with 64
      // columns and box cells 24..40, fx = 24: column 12 gets 12/24 = 0.5, and column 51 gets (63
      // − 51)/24 = 0.5.
      if (c < cx0) {
        hasH = true;
        hc = c / fx;
      } else if (c > cx1) {
        hasH = true;
        hc = (kMergerBalanceCols - 1 - c) / fx;
      }
      if (r < cy0) {
        hasV = true;
        v = std::pow(r / fy, 0.7f);
      } else if (r > cy0) {
        hasV = true;
        v = std::pow((kMergerBalanceRows - 1 - r) / fy, 0.7f);
      }
      float value = 1.0f;
      // Where both apply the smaller one wins; a cell with neither keeps full weight 1.
      if (hasH && hasV) value = std::min(v, hc);
      else if (hasH) value = hc;
      else if (hasV) value = v;
      if (!(value >= 0.0f)) value = 0.0f;  // also a NaN of a zero margin
      Cell(ob->weightTable, r, c) = std::min(value, 1.0f);
    }
  // Saved gains start neutral (0.5 becomes 127 in the output bytes) and stay so until counter
  // passes 8.
  std::fill(ob->savedGains, ob->savedGains + kCells, 0.5f);
  return 0;
}

int32_t KRV_CalcMergerBalance(MergerBalanceOB* ob, int32_t format, const uint8_t* frame, uint8_t* out) {
  // Returns 1 for a record never set up or already released.
  if (ob == nullptr || ob->counter == 0 || ob->gainTable == nullptr || frame == nullptr) return 1;
  const int32_t W = ob->width, H = ob->height;
  // Formats 0 and 2 are 4 bytes per pixel, format 4 is one byte and any other is 3. The channel
  // read is byte 1, or byte 0 of the one-byte format.
  const int32_t bpp = (format == 0 || format == 2) ? 4 : (format == 4 ? 1 : 3);
  const int32_t byteIndex = format == 4 ? 0 : 1;
  memset(ob->countTable, 0, sizeof(int32_t) * kCells);
  // The gain table doubles as the per-cell sum until the gains replace it.
  std::fill(ob->gainTable, ob->gainTable + kCells, 0.0f);
  const float rowScale = static_cast<float>(H) / kMergerBalanceRows, colScale = static_cast<float>(W) / kMergerBalanceCols;
  // The car box is the caller's: its edges are taken in 64 bits, where any
  // int32 box has them.
  const int64_t x0 = ob->x0, y0 = ob->y0, w = ob->w, h = ob->h;
  // Every 4th row and column is sampled and added to the nearest cell by rounding. Pixels strictly
  // inside the car box (edges excluded) are skipped.
  for (int32_t r = 0; r < H; r += 4) {
    const int32_t tr = static_cast<int32_t>(r / rowScale + 0.5f);
    // Rounding can land one past the last row or column of cells; those samples are dropped.
    if (tr >= kMergerBalanceRows) continue;
    const bool carRow = r > y0 && r < y0 + h;
    for (int32_t c = 0; c < W; c += 4) {
      const int32_t tc = static_cast<int32_t>(c / colScale + 0.5f);
      if (tc >= kMergerBalanceCols) continue;
      if (carRow && c > x0 && c < x0 + w) continue;
      Cell(ob->gainTable, tr, tc) += frame[(static_cast<size_t>(r) * W + c) * bpp + byteIndex];
      ob->countTable[tr * kMergerBalanceCols + tc] += 1;
    }
  }
  const float P = ob->previousMean;
  double meanSum = 0.0;
  int32_t cells = 0;
  // Each cell with samples turns its mean m (0..1) into a gain: g = previousMean / m, f = g − 1
  // clamped to −0.44..0.8, scaled by the cell's weight around 0.5. E.g. previousMean 0.5, m 0.4
  // and weight 1 give g ≈ 1.25 and gain ≈ 0.625; weight 0 gives 0.5. Cells without samples keep 0
  // until FillCarHole.
  for (int32_t i = 0; i < kCells; ++i) {
    const int32_t n = ob->countTable[i];
    if (n <= 0) continue;
    const float m = ob->gainTable[i] / n / 255.0f;
    meanSum += m;
    ++cells;
    // The 0.0001 keeps a black cell from dividing by zero.
    const float g = P / (m + 0.0001f);
    const float f = g < 0.56f ? -0.44f : (g > 1.8f ? 0.79999995f : g - 1.0f);
    ob->gainTable[i] = (f * ob->weightTable[i] + 1.0f) * 0.5f;
  }
  // The mean over sampled cells becomes the reference for the next call. A frame with no sampled
  // cell leaves it unchanged.
  if (cells > 0) ob->previousMean = static_cast<float>(meanSum / cells);
  FillCarHole(ob);

  // The two texture rows lie on the frame even for a box beyond it: a row
  // past an edge is read as that edge's row.
  const auto onFrame = [](int64_t v, int32_t last) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, 0), last));
  };
  // The texture rows lie w/6 above and w/6 below the box, spanning half a box width beyond each
  // side.
  const int32_t yA = onFrame(y0 - w / 6, H - 1), yB = onFrame(y0 + h + w / 6, H - 1);
  const int32_t c0 = onFrame(x0 - w / 2, W), c1 = onFrame(x0 + w + w / 2, W - 1);
  const float devA = RowDeviation(frame, W, bpp, byteIndex, yA, c0, c1);
  const float devB = RowDeviation(frame, W, bpp, byteIndex, yB, c0, c1);
  // With logFlag set, the deviations are only logged and the fresh gains kept. Otherwise a
  // deviation above 30 on either row replaces them with the saved gains.
  if (ob->logFlag != 0) {
    AvmLog("~~~~~aFC %d %f %f \n", format, devA, devB);
  } else if (devA > 30.0f || devB > 30.0f) {
    memcpy(ob->gainTable, ob->savedGains, sizeof(float) * kCells);
  }
  // For the first eight calls after Init the saved gains stay at 0.5. After that, each call's
  // result, restored or fresh, becomes the next fallback.
  if (ob->counter > 8) memcpy(ob->savedGains, ob->gainTable, sizeof(float) * kCells);
  if (out != nullptr)
    for (int32_t i = 0; i < kCells; ++i) {
      // Gains map to bytes by ×255.99 with clamping, so 1.0 gives 255 and 0.5 gives 127.
      const int v = static_cast<int>(ob->gainTable[i] * 255.99f);
      out[i] = static_cast<uint8_t>(std::min(std::max(v, 0), 255));
    }
  ob->counter += 1;
  return 0;
}

int32_t KRV_ReleaseMergerBalance(MergerBalanceOB* ob) {
  if (ob == nullptr) return 0;
  AvmLog("KRV_ReleaseMergerBalance %p \n", static_cast<void*>(ob));
  delete[] ob->gainTable;
  delete[] ob->savedGains;
  delete[] ob->weightTable;
  delete[] ob->countTable;
  // The pointers are nulled so a second Release deletes nothing, and counter 0 lets Init allocate
  // again.
  ob->gainTable = ob->savedGains = ob->weightTable = nullptr;
  ob->countTable = nullptr;
  ob->counter = 0;
  return 0;
}

float MergerBalance_SampleGain(const MergerBalanceOB* ob, float y, float x) {
  // An unusable record reads as the neutral gain 0.5.
  if (ob == nullptr || ob->gainTable == nullptr || ob->width < 1 || ob->height < 1) return 0.5f;
  const Matrix t{kMergerBalanceCols, kMergerBalanceRows, ob->gainTable};
  // Pixel coordinates scale to cell coordinates and are clamped to the table, so points off the
  // frame take the edge cells' gains.
  const float r = std::min(std::max(y * kMergerBalanceRows / ob->height, 0.0f), kMergerBalanceRows - 1.0f);
  const float c = std::min(std::max(x * kMergerBalanceCols / ob->width, 0.0f), kMergerBalanceCols - 1.0f);
  return Image_SampleBilinear(&t, r, c);
}

void MergerBalance_DistanceWeights(int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t w, int32_t h,
                                   int32_t marginTop, int32_t marginBottom, int32_t marginLeft, int32_t marginRight,
                                   float radius, Matrix* map) {
  // Does nothing unless map is width × height and has data.
  if (map == nullptr || map->data == nullptr || map->cols != width || map->rows != height) return;
  const float left = static_cast<float>(x0 - marginLeft), right = static_cast<float>(x0 + w + marginRight);
  const float top = static_cast<float>(y0 - marginTop), bottom = static_cast<float>(y0 + h + marginBottom);
  // The tiny addend keeps a zero radius from dividing by zero.
  const float div = radius + 1.1920929e-07f;
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      // Measures distance to the box grown by the margins: Euclidean beyond a corner, straight
      // beside an edge. It is divided by radius and capped at 1, e.g. radius 10 and dx 5 give 0.5.
      const float dx = c < left ? left - c : (c > right ? c - right : 0.0f);
      const float dy = r < top ? top - r : (r > bottom ? r - bottom : 0.0f);
      float d;
      if (dx > 0.0f && dy > 0.0f) d = std::sqrt(dx * dx + dy * dy);
      else if (dy > 0.0f) d = dy;
      else if (dx > 0.0f) d = dx;
      else d = c - right;  // inside: not above 0
      map->data[static_cast<size_t>(r) * width + c] = std::min(d / div, 1.0f);
    }
}
