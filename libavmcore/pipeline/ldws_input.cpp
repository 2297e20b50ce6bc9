/*
 * Turns a quad camera frame into the block of per-cell paint values the lane-departure step works
 * on, then into thinned line points and Hough segments. Every input form reads cells through the
 * lumaOffset and chromaOffset tables the state built at Init, and a cell whose luma offset is -1
 * keeps default values. The colour forms share one pair formula (PairValues) and differ only in
 * where Y and the two chroma bytes sit. A block then goes through LDWS_BarFilter, LDWS_ThinRuns
 * and LDWS_FindSegments in that order, with a caller-supplied work buffer for the filter.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pipeline/ldws.h"
#include "toolkit/border_filters.h"

namespace {

// Paint value of a pair of cells from their luma and chroma.
inline void PairValues(const int32_t y[2], const int32_t c1[2], const int32_t c2[2], float* out, int n) {
  // The pair term rewards a chroma difference between the two cells of a pair and is 0 for a lone
  // last cell (n == 1). The result is capped at 1 but not floored, so a strong c1 above 128 can
  // make it negative. Example: Y 200 with both chroma bytes 128 gives 0.003474 * 200 = 0.695.
  const float d = n == 2 ? 0.014f * std::abs(c1[0] - c1[1]) + 0.00675f * std::abs(c2[0] - c2[1]) : 0.0f;
  for (int k = 0; k < n; ++k) out[k] = std::min(1.0f, d + 0.003474f * y[k] - 0.000792f * (c1[k] - 128));
}

// fetch(cell index, &Y, &c1, &c2)
template <typename Fetch>
void Fill(const LDWSState* s, float* block, Fetch fetch) {
  // Nothing is written when the state is not inited. Cells go in pairs from even columns, so an
  // odd column count leaves one single cell at the row end.
  if (s == nullptr || block == nullptr || s->inited == 0) return;
  for (int32_t r = 0; r < s->rows; ++r) {
    const size_t base = static_cast<size_t>(r) * s->columns;
    for (int32_t x = 0; x < s->columns; x += 2) {
      const int n = x + 1 < s->columns ? 2 : 1;
      // A cell the fetch skips keeps Y 0 and chroma 128, so its own terms are 0, but its 128 still
      // enters the pair term against its partner's chroma.
      int32_t y[2] = {0, 0}, c1[2] = {128, 128}, c2[2] = {128, 128};
      for (int k = 0; k < n; ++k) fetch(base + x + k, &y[k], &c1[k], &c2[k]);
      PairValues(y, c1, c2, block + base + x, n);
    }
  }
}

// Grey cells: fetch(cell index) gives the luma, or -1 outside the frame.
template <typename Fetch>
void FillGray(const LDWSState* s, float* block, Fetch fetch) {
  // fetch returns -1 for a cell outside the frame, which becomes 0.
  if (s == nullptr || block == nullptr || s->inited == 0) return;
  const size_t n = static_cast<size_t>(s->columns) * s->rows;
  for (size_t i = 0; i < n; ++i) {
    const int32_t y = fetch(i);
    block[i] = y < 0 ? 0.0f : static_cast<float>(y) / 255.0f;
  }
}

// The camera plane pixel of a quad-frame luma offset, or null.
inline const uint8_t* PlanePixel(const LDWSState* s, const uint8_t* const* planes, int32_t o) {
  // The quad frame is split into four half-width, half-height quadrants: plane 0 top left, 1 top
  // right, 2 bottom left, 3 bottom right, each with stride hw. Example: fw 1280, height 960, x
  // 700, r 500 gives plane 3 at row 20, column 60.
  const int32_t fw = s->frameWidth, hw = fw / 2, hh = s->frameHeight / 2;
  const int32_t x = o % fw, r = o / fw;
  const uint8_t* p = planes[(x >= hw ? 1 : 0) + (r >= hh ? 2 : 0)];
  return p != nullptr ? p + static_cast<size_t>(r % hh) * hw + x % hw : nullptr;
}

}  // namespace

void LDWS_InputLuma(const LDWSState* s, const uint8_t* f, float* block) {
  if (f == nullptr) return;
  Fill(s, block, [s, f](size_t i, int32_t* y, int32_t* c1, int32_t* c2) {
    // chromaOffset is read only for cells whose luma offset is valid. In NV12 the first byte of
    // the pair is U, so c1 is U.
    if (s->lumaOffset[i] < 0) return;
    *y = f[s->lumaOffset[i]];
    *c1 = f[s->chromaOffset[i]];
    *c2 = f[s->chromaOffset[i] + 1];
  });
}

void LDWS_InputLumaB(const LDWSState* s, const uint8_t* f, float* block) {
  if (f == nullptr) return;
  Fill(s, block, [s, f](size_t i, int32_t* y, int32_t* c1, int32_t* c2) {
    // NV21 stores V first, so the bytes are swapped to keep c1 as U, as in LDWS_InputLuma.
    if (s->lumaOffset[i] < 0) return;
    *y = f[s->lumaOffset[i]];
    *c1 = f[s->chromaOffset[i] + 1];
    *c2 = f[s->chromaOffset[i]];
  });
}

// Packed 2-byte pixels: a pixel pair shares U and V.
void LDWS_InputUYVY(const LDWSState* s, const uint8_t* f, float* block) {
  if (f == nullptr) return;
  Fill(s, block, [s, f](size_t i, int32_t* y, int32_t* c1, int32_t* c2) {
    const int32_t o = s->lumaOffset[i];
    if (o < 0) return;
    // Pixel o takes bytes 2o and 2o + 1, and its pair's 4-byte group starts at (o / 2) * 4.
    // Example o 5: Y at 11, U at 8, V at 10.
    const size_t pair = static_cast<size_t>(o / 2) * 4;
    *y = f[2 * static_cast<size_t>(o) + 1];
    *c1 = f[pair];
    *c2 = f[pair + 2];
  });
}

void LDWS_InputYUYV(const LDWSState* s, const uint8_t* f, float* block) {
  if (f == nullptr) return;
  Fill(s, block, [s, f](size_t i, int32_t* y, int32_t* c1, int32_t* c2) {
    const int32_t o = s->lumaOffset[i];
    if (o < 0) return;
    // Same layout with Y first. Example o 5: Y at 10, U at 9, V at 11.
    const size_t pair = static_cast<size_t>(o / 2) * 4;
    *y = f[2 * static_cast<size_t>(o)];
    *c1 = f[pair + 1];
    *c2 = f[pair + 3];
  });
}

void LDWS_InputPlanes(const LDWSState* s, const uint8_t* const* planes, float* block) {
  if (planes == nullptr) return;
  // The guard keeps PlanePixel from taking a modulo by zero. The chroma outputs are never set, so
  // they stay 128 and each value is 0.003474 * Y.
  if (s->frameWidth / 2 < 1 || s->frameHeight / 2 < 1) return;
  Fill(s, block, [=](size_t i, int32_t* y, int32_t*, int32_t*) {
    const int32_t o = s->lumaOffset[i];
    if (o < 0) return;
    const uint8_t* p = PlanePixel(s, planes, o);
    if (p != nullptr) *y = *p;
  });
}

void LDWS_GrayLuma(const LDWSState* s, const uint8_t* f, float* block) {
  if (f == nullptr) return;
  // Only luma is read, so this serves both NV12 and NV21 frames.
  FillGray(s, block, [s, f](size_t i) { return s->lumaOffset[i] < 0 ? -1 : f[s->lumaOffset[i]]; });
}

void LDWS_GrayUYVY(const LDWSState* s, const uint8_t* f, float* block) {
  if (f == nullptr) return;
  FillGray(s, block, [s, f](size_t i) {
    const int32_t o = s->lumaOffset[i];
    return o < 0 ? -1 : f[2 * static_cast<size_t>(o) + 1];
  });
}

void LDWS_GrayPlanes(const LDWSState* s, const uint8_t* const* planes, float* block) {
  if (planes == nullptr || s == nullptr) return;
  if (s->frameWidth / 2 < 1 || s->frameHeight / 2 < 1) return;
  FillGray(s, block, [=](size_t i) {
    const int32_t o = s->lumaOffset[i];
    const uint8_t* p = o < 0 ? nullptr : PlanePixel(s, planes, o);
    return p != nullptr ? *p : -1;
  });
}

void LDWS_InputLumaVector(const LDWSState* s, const uint8_t* f, float* block) {
  if (s == nullptr || f == nullptr || block == nullptr || s->inited == 0) return;
  // GCC/Clang vector extensions: four cells per step, which are two aligned pairs because x stays
  // a multiple of 4.
  typedef float F4 __attribute__((vector_size(16)));
  typedef int32_t I4 __attribute__((vector_size(16)));
  const F4 kPair1 = {0.014f, 0.014f, 0.014f, 0.014f}, kPair2 = {0.00675f, 0.00675f, 0.00675f, 0.00675f};
  const F4 kLuma = {0.003474f, 0.003474f, 0.003474f, 0.003474f};
  const F4 kChroma = {0.000792f, 0.000792f, 0.000792f, 0.000792f};
  const I4 k128 = {128, 128, 128, 128};
  for (int32_t r = 0; r < s->rows; ++r) {
    const size_t base = static_cast<size_t>(r) * s->columns;
    int32_t x = 0;
    // Two cell pairs a step; a cell outside the frame reads as Y 0, chroma 128.
    for (; x + 4 <= s->columns; x += 4) {
      I4 y = {0, 0, 0, 0}, c1 = k128, c2 = k128;
      for (int k = 0; k < 4; ++k) {
        const int32_t o = s->lumaOffset[base + x + k];
        if (o < 0) continue;
        const int32_t c = s->chromaOffset[base + x + k];
        y[k] = f[o];
        c1[k] = f[c];
        c2[k] = f[c + 1];
      }
      // Each lane's partner in its pair: lanes 0 <-> 1, 2 <-> 3.
      const I4 p1 = {c1[1], c1[0], c1[3], c1[2]}, p2 = {c2[1], c2[0], c2[3], c2[2]};
      I4 d1 = c1 - p1, d2 = c2 - p2;
      // Branch-free absolute value: d >> 31 is -1 for a negative d, and (d ^ -1) + 1 = -d.
      // Example: -5 becomes 5.
      d1 = (d1 ^ (d1 >> 31)) - (d1 >> 31);
      d2 = (d2 ^ (d2 >> 31)) - (d2 >> 31);
      const F4 d = kPair1 * __builtin_convertvector(d1, F4) + kPair2 * __builtin_convertvector(d2, F4);
      const F4 v = d + kLuma * __builtin_convertvector(y, F4) - kChroma * __builtin_convertvector(c1 - k128, F4);
      for (int k = 0; k < 4; ++k) block[base + x + k] = std::min(1.0f, v[k]);
    }
    // The tail of a row whose width is not a multiple of four.
    for (; x < s->columns; x += 2) {
      // The tail starts at a multiple of 4 and goes in steps of 2, so its pairs line up with the
      // ones Fill would use.
      const int n = x + 1 < s->columns ? 2 : 1;
      int32_t y[2] = {0, 0}, c1[2] = {128, 128}, c2[2] = {128, 128};
      for (int k = 0; k < n; ++k) {
        const int32_t o = s->lumaOffset[base + x + k];
        if (o < 0) continue;
        y[k] = f[o];
        c1[k] = f[s->chromaOffset[base + x + k]];
        c2[k] = f[s->chromaOffset[base + x + k] + 1];
      }
      PairValues(y, c1, c2, block + base + x, n);
    }
  }
}

void LDWS_BarFilter(const LDWSState* s, const float* block, float* out, float* work) {
  if (s == nullptr) return;
  const int32_t W = s->columns, H = s->rows;
  if (W < 1 || H < 1 || block == nullptr || out == nullptr || work == nullptr) return;
  // Each padded row has 12 replicated edge cells on each side. For source column x the centre is
  // x-1..x+1 and the sides are x-12..x-2 and x+2..x+12. The work buffer holds padded (PW x H),
  // then response and smooth (W x H each), which is within (W + 24) x H x 4.
  const int32_t PW = W + 24;
  float* padded = work;                                      // PW a row
  float* response = work + static_cast<size_t>(PW) * H;      // W x H
  float* smooth = response + static_cast<size_t>(W) * H;     // W x H
  for (int32_t r = 0; r < H; ++r) {
    const float* src = block + static_cast<size_t>(r) * W;
    float* p = padded + static_cast<size_t>(r) * PW;
    for (int32_t x = 0; x < PW; ++x) p[x] = src[std::min(std::max(x - 12, 0), W - 1)];
    float* o = response + static_cast<size_t>(r) * W;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t c = x + 12;
      float centre = 0, left = 0, right = 0;
      for (int32_t k = -1; k <= 1; ++k) centre += p[c + k];
      for (int32_t k = 2; k <= 12; ++k) {
        left += p[c - k];
        right += p[c + k];
      }
      centre /= 3.0f;
      left /= 11.0f;
      right /= 11.0f;
      // Only a ridge brighter than both sides responds. Example: a 3-cell stripe of 0.5 on a 0.1
      // background gives 0.4.
      const float v = std::min(centre - left, centre - right);
      o[x] = v > 0 ? v : 0;
    }
  }
  // Vertical smoothing: mean over 16 rows (8 above, 7 below), clipped; the
  // padded rows are free again and hold its column sums.
  const Matrix responseMap{W, H, response};
  Matrix smoothMap{W, H, smooth};
  ImageU8_Filter(&responseMap, &smoothMap, 16, 0, padded);
  for (size_t i = 0, n = static_cast<size_t>(W) * H; i < n; ++i)
    out[i] = (response[i] > 0.022f && smooth[i] > 0.015f) ? 1.0f : 0.0f;
}

int32_t LDWS_ThinRuns(float* map, int32_t columns, int32_t rows, int32_t* points, int32_t maxPoints) {
  if (map == nullptr || columns < 1 || rows < 1) return 0;
  int32_t kept = 0;
  for (int32_t r = 0; r < rows; ++r) {
    float* t = map + static_cast<size_t>(r) * columns;
    // In place: each cell is read once and cleared behind the scan; a run's
    // middle lies behind the scan when the run closes.
    int32_t start = -1, last = -1;
    // x == columns is an extra pass that closes a run still open at the row end.
    for (int32_t x = 0; x <= columns; ++x) {
      if (x < columns && t[x] != 0.0f) {
        t[x] = 0.0f;
        if (start < 0) start = x;
        last = x;
        continue;
      }
      // A zero cell 3 after the last non-zero one closes the run, so gaps of one or two zero cells
      // join runs. Example: 1 1 0 0 1 0 0 0 closes at x 7 with a single 1 at cell 2.
      if (start >= 0 && (x == columns || x - last >= 3)) {
        const int32_t mid = (start + last) / 2;
        t[mid] = 1.0f;
        // kept keeps counting past maxPoints, so the return can exceed what was stored.
        if (points != nullptr && kept < maxPoints) {
          points[2 * kept] = r;
          points[2 * kept + 1] = mid;
        }
        ++kept;
        start = -1;
      }
    }
  }
  return kept;
}

void LDWS_ExtractLinePoints(const LDWSState* s, const float* block, float* thin, float* work) {
  if (s == nullptr || s->columns < 1 || s->rows < 1 || block == nullptr || thin == nullptr || work == nullptr)
    return;
  LDWS_BarFilter(s, block, thin, work);
  // Null points: only the map is thinned in place.
  LDWS_ThinRuns(thin, s->columns, s->rows, nullptr, 0);
}

void LDWS_FindSegments(Hough* hough, const float* thin, int32_t columns, int32_t rows, HoughSegment* segs,
                       int32_t* count) {
  *count = 0;
  if (hough == nullptr || hough->accumulator == nullptr || thin == nullptr) return;
  Matrix m{columns, rows, const_cast<float*>(thin)};
  Hough_CollectPointsF(hough, &m);
  int32_t n = 8;
  // n and k go in as capacities (8 each) and come back as counts. The random pass writes after the
  // first pass's results, so segs needs 16 entries.
  Hough_DetectSegments(hough, segs, &n, 13, 36, 1.4660766f);
  int32_t k = 8;
  Hough_DetectSegmentsRandom(hough, segs + n, &k);
  *count = n + k;
  for (int32_t i = 0; i < *count; ++i) segs[i].reserved = 0;
}
