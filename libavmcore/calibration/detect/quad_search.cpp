/*
 * Finds dark-on-light quads in a grayscale Matrix and returns their corners as (row, col) pairs.
 * Chessboard_FindQuads copies the image, binarises the copy by a numbered mode, fits
 * straight-edged quads to its blobs, filters them by edge length and optional column region, and
 * keeps up to kQuadSearchMax of them, largest longest edge first. Each kept quad is written as 8
 * floats in an order built from Quad_FirstCorner. MarkerQuad_Verify reruns that search inside one
 * quad's crop of the inverted image and accepts it only if a nested quad sits near its centre and
 * the grey levels back it up. Chessboard_FindMarkerQuads runs one kMarkerSchedule step, drops
 * unsuitable quads, verifies the rest and copies up to kMarkerQuadMax of them out.
 */
#include "calibration/detect/quad_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "calibration/detect/image_box.h"
#include "calibration/detect/quad_measures.h"
#include "calibration/detect/template_corners.h"
#include "toolkit/blobs.h"
#include "toolkit/border_filters.h"
#include "toolkit/morphology.h"
#include "toolkit/thresholds.h"

namespace {

// One marker search setting: the threshold offset and the Binarise mode that
// Chessboard_FindMarkerQuads uses for a given index.
struct MarkerStep {
  float offset;
  int32_t mode;
};

// Indexed by the index argument of Chessboard_FindMarkerQuads, which returns 0 for any index
// outside 0..kMarkerScheduleSize-1.
const MarkerStep kMarkerSchedule[kMarkerScheduleSize] = {
    {0.0f, 0},  {0.0f, 8},   {0.01f, 8},  {0.0f, 7},   {0.03f, 7},  {0.0f, 3},  {-0.02f, 7},
    {-0.01f, 1}, {0.007f, 7}, {0.0f, 1},  {0.03f, 8},  {0.02f, 1},  {0.04f, 6}, {0.02f, 6}};

// Binarisation by mode: smoothing radius, threshold radius and the closing
// (2) or opening (5) after it.
void Binarise(Matrix* work, int32_t mode, float offset) {
  // These defaults (smoothing radius 1, threshold radius 23) are what modes 1 and 5 keep.
  int32_t smooth = 1, k = 23;
  switch (mode) {
    case 0: smooth = 0; break;
    case 1: break;
    case 2: smooth = 2; k = 51; break;
    case 3: k = 3; break;
    case 5: break;
    case 6: k = 6; break;
    case 7: k = 16; break;
    case 8: k = 11; break;
    // Any other mode smooths with a radius equal to the mode and keeps k = 23, so mode 4 gives
    // radius 4. Zero or negative values here mean no smoothing.
    default: smooth = mode > 0 ? mode : 0; break;
  }
  // A radius of 0 skips smoothing, so mode 0 thresholds the unsmoothed copy.
  if (smooth > 0) Image_BoxMean(work, work, smooth, smooth);
  Image_AdaptiveThreshold(work, k, offset);
  if (mode == 2) {
    Image_Dilate(work, 2, 2);
    Image_Erode(work, 2, 2);
  } else if (mode == 5) {
    Image_Erode(work, 2, 2);
    Image_Dilate(work, 2, 2);
  }
}

struct Bounds {
  float minRow, maxRow, minCol, maxCol;
};

// Corner box with the coordinates clamped to 0..10000.
Bounds ClampedBounds(const float* q) {
  // The start values are inverted extremes, so the first corner sets all four bounds.
  Bounds b{10000.0f, 0.0f, 10000.0f, 0.0f};
  for (int32_t i = 0; i < 4; ++i) {
    // Clamping keeps negative or huge coordinates from widening the box beyond 0..10000.
    const float r = std::clamp(q[2 * i], 0.0f, 10000.0f), c = std::clamp(q[2 * i + 1], 0.0f, 10000.0f);
    b.minRow = std::min(b.minRow, r);
    b.maxRow = std::max(b.maxRow, r);
    b.minCol = std::min(b.minCol, c);
    b.maxCol = std::max(b.maxCol, c);
  }
  return b;
}

// p lies inside q's box and spans at least half of it both ways.
bool HoldsSizeableQuad(const float* q, const float* p) {
  const Bounds bq = ClampedBounds(q), bp = ClampedBounds(p);
  for (int32_t i = 0; i < 4; ++i) {
    const float r = p[2 * i], c = p[2 * i + 1];
    // p's own corners are not clamped, and the tests are strict, so a p corner lying on q's border
    // counts as outside.
    if (!(r > bq.minRow && r < bq.maxRow && c > bq.minCol && c < bq.maxCol)) return false;
  }
  // Example: q spans rows 10..50 and cols 20..80. A p spanning rows 15..40 (25 ≥ 20) and cols
  // 30..70 (40 ≥ 30) passes.
  return bp.maxRow - bp.minRow >= 0.5f * (bq.maxRow - bq.minRow) &&
         bp.maxCol - bp.minCol >= 0.5f * (bq.maxCol - bq.minCol);
}

}  // namespace

// Returns the index of the corner that Chessboard_FindQuads writes last. The other three follow
// from it in the order u+2, u+1, u+3.
int32_t Quad_FirstCorner(int32_t side, const ChessQuad* quad) {
  const float(*c)[2] = quad->corners;
  const float m = std::sqrt(quad->minEdge);
  // D[k] is how far corner k lies right of its opposite corner. The argmax is the corner with the
  // largest such lead. D[0] is floored at 0, so index 0 also wins when no lead is positive.
  const float D[4] = {std::max(0.0f, c[0][1] - c[2][1]), c[1][1] - c[3][1], c[2][1] - c[0][1], c[3][1] - c[1][1]};
  int32_t k = 0;
  for (int32_t i = 1; i < 4; ++i)
    if (D[i] > D[k]) k = i;
  // For any side other than 0, the start steps back one corner in the cyclic order.
  int32_t u = side != 0 ? (k + 3) % 4 : k;
  // When corners u+3 and u+2 differ in row by less than half the shortest edge, and corners u+2
  // and u+1 differ by more than half, u shifts one step in the direction given by the sign of that
  // difference. Example: m = 20, a row gap of 5 (< 10), then t = +15 (> 10), so u becomes (u+3)%4.
  if (c[(u + 3) % 4][0] - c[(u + 2) % 4][0] < 0.5f * m) {
    const float t = c[(u + 2) % 4][0] - c[(u + 1) % 4][0];
    if (std::fabs(t) > 0.5f * m) u = t > 0.0f ? (u + 3) % 4 : (u + 1) % 4;
  }
  return u;
}

// Writes up to kQuadSearchMax quads of 8 floats into out, so out must hold 8*kQuadSearchMax
// floats. Returns how many were written, or 0 on unusable input or when blob extraction fails.
int32_t Chessboard_FindQuads(const Matrix* image, int32_t side, int32_t mode, int32_t dropOuterThird, float* out,
                             int32_t straightSchedule, int32_t traceBoundaries, float minEdgeLo, float minEdgeHi,
                             float maxEdgeLo, float maxEdgeHi, float offset) {
  if (image == nullptr || image->data == nullptr || image->cols < 1 || image->rows < 1 || out == nullptr) return 0;
  const size_t n = static_cast<size_t>(image->cols) * static_cast<size_t>(image->rows);
  // Binarise works in place, so it runs on this copy and the caller's image stays unchanged.
  std::vector<float> buffer(image->data, image->data + n);
  Matrix work{image->cols, image->rows, buffer.data()};
  Binarise(&work, mode, offset);
  BlobListPtr blobs(traceBoundaries != 0 ? BlobList_TraceBoundaries(&work) : BlobList_FindComponents(&work));
  if (blobs == nullptr) return 0;
  std::vector<ChessQuad> fitted;
  // ranked stores pointers into fitted. This is sound only because fitted is complete and never
  // grows after ranking starts.
  fitted.reserve(static_cast<size_t>(blobs->count));
  for (Blob* b = BlobList_Next(blobs.get()); b != nullptr; b = BlobList_Next(blobs.get())) {
    ChessQuad q;
    if (ChessQuad_FitStraight(b, &q, straightSchedule) != 0) fitted.push_back(q);
  }

  const float width = static_cast<float>(image->cols);
  std::vector<const ChessQuad*> ranked;  // largest max edge first
  for (const ChessQuad& q : fitted) {
    if (dropOuterThird != 0) {
      float minC = q.corners[0][1], maxC = q.corners[0][1];
      for (int32_t i = 1; i < 4; ++i) {
        minC = std::min(minC, q.corners[i][1]);
        maxC = std::max(maxC, q.corners[i][1]);
      }
      // With side 0, quads lying wholly in the left part (maxC ≤ 0.33·width) are dropped. With any
      // other side, quads wholly right of 0.67·width are dropped. Example: width 900 and side 0
      // drops quads with maxC ≤ 297.
      if (side == 0 ? maxC <= 0.33f * width : minC >= 0.67f * width) continue;
    }
    // The limits are lengths and are squared to match minEdge and maxEdge. The bounds are strict:
    // minEdgeLo 10 needs minEdge > 100.
    if (!(minEdgeLo * minEdgeLo < q.minEdge && q.minEdge < minEdgeHi * minEdgeHi &&
          maxEdgeLo * maxEdgeLo < q.maxEdge && q.maxEdge < maxEdgeHi * maxEdgeHi))
      continue;
    // Insertion keeps ranked in descending maxEdge order. A quad with equal maxEdge goes after
    // those already there, so earlier blobs win ties.
    size_t at = 0;
    while (at < ranked.size() && !(ranked[at]->maxEdge < q.maxEdge)) ++at;
    // A quad whose place would be at or past the limit is skipped. One that fits pushes the
    // smallest entry off the end.
    if (at >= static_cast<size_t>(kQuadSearchMax)) continue;
    ranked.insert(ranked.begin() + static_cast<std::ptrdiff_t>(at), &q);
    if (ranked.size() > static_cast<size_t>(kQuadSearchMax)) ranked.pop_back();
  }
  for (size_t i = 0; i < ranked.size(); ++i) {
    const ChessQuad* q = ranked[i];
    const int32_t u = Quad_FirstCorner(side, q);
    // Corners are written in the order u+2, u+1, u+3, u, with u the result of Quad_FirstCorner.
    const int32_t order[4] = {(u + 2) % 4, (u + 1) % 4, (u + 3) % 4, u};
    for (int32_t j = 0; j < 4; ++j) {
      out[8 * i + 2 * j] = q->corners[order[j]][0];
      out[8 * i + 2 * j + 1] = q->corners[order[j]][1];
    }
  }
  return static_cast<int32_t>(ranked.size());
}

// Accepts quad (8 floats, row/col pairs) when the inverted crop around it holds a smaller, centred
// quad, and the crop's histogram and centre brightness bear out a dark centre on a lighter frame.
bool MarkerQuad_Verify(const Matrix* image, const float* quad, int32_t innerMode) {
  if (image == nullptr || image->data == nullptr || quad == nullptr) return false;
  float minSide = 0.0f, maxSide = 0.0f, maxRowStep = 0.0f, maxColStep = 0.0f;
  Quad_Measure(quad, &minSide, &maxSide, nullptr, &maxRowStep, &maxColStep);
  // Rejects degenerate quads and those whose longest side exceeds eight times the shortest.
  if (!(minSide > 0.0f) || maxSide > 8.0f * minSide) return false;

  float minR = quad[0], maxR = quad[0], minC = quad[1], maxC = quad[1];
  for (int32_t i = 1; i < 4; ++i) {
    minR = std::min(minR, quad[2 * i]);
    maxR = std::max(maxR, quad[2 * i]);
    minC = std::min(minC, quad[2 * i + 1]);
    maxC = std::max(maxC, quad[2 * i + 1]);
  }
  // The sum is non-finite if any bound is NaN or infinite.
  if (!std::isfinite(minR + maxR + minC + maxC)) return false;
  // The box must span at least 7 px each way after truncation.
  if (static_cast<int32_t>(maxC - minC) < 7 || static_cast<int32_t>(maxR - minR) < 7) return false;

  // The box from the first to the last pixel the corners fall in, cut to the
  // image: a quad handed in from elsewhere may reach past it.
  const auto left = static_cast<int64_t>(std::floor(minC)), top = static_cast<int64_t>(std::floor(minR));
  const auto right = static_cast<int64_t>(std::floor(maxC)), bottom = static_cast<int64_t>(std::floor(maxR));
  std::vector<float> buffer;
  Matrix box;
  ImageBox where;
  // A zero return from the crop rejects the quad.
  if (Matrix_CropToImage(image, left, top, right - left + 1, bottom - top + 1, &buffer, &box, &where) == 0)
    return false;
  // Inverting the cropped pixels lets the same dark-quad search run on the inner shape.
  for (float& v : buffer) v = 1.0f - v;
  float centreR = 0.0f, centreC = 0.0f;
  for (int32_t i = 0; i < 4; ++i) {
    centreR += 0.25f * quad[2 * i];
    centreC += 0.25f * quad[2 * i + 1];
  }
  // The centre moves into crop coordinates using where, the crop's actual origin. This origin can
  // differ from left/top when the box was cut to the image.
  centreR -= static_cast<float>(where.top);
  centreC -= static_cast<float>(where.left);

  // Attempts 0–2 use innerMode and attempts 3–5 use mode 0, each with its own offset.
  static const float kOffsets[6] = {0.01f, 0.04f, -0.04f, -0.04f, 0.0f, 0.04f};
  std::vector<float> inner(8 * kQuadSearchMax);
  for (int32_t attempt = 0; attempt < 6; ++attempt) {
    const int32_t mode = attempt < 3 ? innerMode : 0;
    // Side 1, no column drop, straight fitting, component blobs, and edge bounds 0..10000 (0..1e8
    // squared), so only the checks below filter.
    const int32_t count =
        Chessboard_FindQuads(&box, 1, mode, 0, inner.data(), 1, 0, 0.0f, 10000.0f, 0.0f, 10000.0f, kOffsets[attempt]);
    for (int32_t i = 0; i < count; ++i) {
      const float* q = &inner[8 * i];
      float qMin = 0.0f, qMax = 0.0f, spread = 0.0f, qRow = 0.0f, qCol = 0.0f;
      Quad_Measure(q, &qMin, &qMax, &spread, &qRow, &qCol);
      // The inner quad must be non-degenerate and at most 8:1 between its sides, and the outer
      // shortest side may be at most six times the inner one.
      if (!(qMin > 0.0f) || qMax > 8.0f * qMin || minSide > 6.0f * qMin) continue;
      if (spread < 0.25f) continue;
      // The inner quad must be visibly smaller: its longest side is at most 0.75 of the outer
      // longest.
      if (qMax > 0.75f * maxSide) continue;
      if (!(qRow > 0.0f) || !(qCol > 0.0f) || maxRowStep > 6.0f * qRow || maxColStep > 6.0f * qCol) continue;
      const float qr = 0.25f * (q[0] + q[2] + q[4] + q[6]), qc = 0.25f * (q[1] + q[3] + q[5] + q[7]);
      // Example: outer maxSide 100 means the inner centre must lie within 13 px of the outer
      // centre.
      if (std::hypot(qr - centreR, qc - centreC) > 0.13f * maxSide) continue;

      // This inner quad decides: the box must hold two grey levels, and its
      // centre must be the darker one of the inverted box.
      float hist[26] = {0};
      double sum = 0.0;
      for (float v : buffer) {
        // Values in 0..1 land in bins 0..23 (0.5 → bin 11). Anything outside that range is clamped
        // to bin 0 or bin 25.
        hist[std::clamp(static_cast<int32_t>(v * 23.99f), 0, 25)] += 1.0f;
        sum += v;
      }
      int32_t modes[2];
      float values[2];
      // A zero return (the two modes not found) rejects the quad outright.
      if (FindHistogramModes(hist, 26, modes, values, 1.0f) == 0) return false;
      const double mean = sum / static_cast<double>(buffer.size());
      // upper is the mean of the pixels at or above the overall mean: the bright part of the
      // inverted crop.
      double upper = 0.0;
      int64_t upperCount = 0;
      for (float v : buffer)
        if (v >= mean) {
          upper += v;
          ++upperCount;
        }
      const auto cr = static_cast<int32_t>(centreR), cc = static_cast<int32_t>(centreC);
      double centre = 0.0;
      int32_t centreCount = 0;
      // A 5×5 window around the centre, clipped to the crop. If the centre lies outside the crop,
      // the window is empty.
      for (int32_t r = std::max(0, cr - 2); r <= std::min(box.rows - 1, cr + 2); ++r)
        for (int32_t c = std::max(0, cc - 2); c <= std::min(box.cols - 1, cc + 2); ++c) {
          centre += buffer[static_cast<size_t>(r) * box.cols + c];
          ++centreCount;
        }
      if (centreCount == 0 || upperCount == 0) return false;
      // The first inner quad to pass all checks decides the result. Example: a bright-part mean of
      // 0.80 accepts a centre mean up to 0.74.
      return centre / centreCount <= upper / static_cast<double>(upperCount) - 0.06;
    }
  }
  return false;
}

// Returns the number of quads copied, at most kMarkerQuadMax. out must hold 8*kMarkerQuadMax
// floats.
int32_t Chessboard_FindMarkerQuads(const Matrix* image, int32_t side, int32_t index, float* out, float minEdgeLo,
                                   float minEdgeHi, float maxEdgeLo, float maxEdgeHi) {
  if (index < 0 || index >= kMarkerScheduleSize || image == nullptr || out == nullptr) return 0;
  const MarkerStep step = kMarkerSchedule[index];
  std::vector<float> quads(8 * kQuadSearchMax);
  const int32_t count = Chessboard_FindQuads(image, side, step.mode, 0, quads.data(), 1, 0, minEdgeLo, minEdgeHi,
                                             maxEdgeLo, maxEdgeHi, step.offset);
  int32_t kept = 0;
  for (int32_t i = 0; i < count && kept < kMarkerQuadMax; ++i) {
    const float* q = &quads[8 * i];
    bool holdsQuad = false;
    // A quad that encloses another found quad spanning at least half its box is skipped. This
    // keeps the inner quad of a nested pair rather than its frame.
    for (int32_t j = 0; j < count && !holdsQuad; ++j)
      if (j != i) holdsQuad = HoldsSizeableQuad(q, &quads[8 * j]);
    if (holdsQuad) continue;
    float rowStep = 0.0f, colStep = 0.0f;
    Quad_Measure(q, nullptr, nullptr, nullptr, &rowStep, &colStep);
    // Quads whose step measure exceeds 0.66 of the image height or width are dropped.
    if (rowStep > 0.66f * static_cast<float>(image->rows) || colStep > 0.66f * static_cast<float>(image->cols))
      continue;
    // The inner search uses mode 3 when this step's mode is 3, and mode 6 otherwise.
    if (!MarkerQuad_Verify(image, q, step.mode == 3 ? 3 : 6)) continue;
    std::copy(q, q + 8, out + 8 * kept);
    ++kept;
  }
  return kept;
}
