/*
 * Searches a grayscale image for pairs of square markers, one left and one right of a board, and
 * writes each marker's corners as 8 floats. Every search loops over binarisation settings. At each
 * setting, QuadsOf builds the quads of one binarisation (box mean, adaptive threshold, optional
 * opening or closing, connected components). A quad is kept only if another binarisation yields a
 * quad whose corners agree with it (Agreement). From the kept quads, a left and a right marker are
 * chosen, and WriteLeft/WriteRight write them out. The first setting that yields both markers
 * returns 1. If every setting fails, the search returns 0.
 */
#include "calibration/detect/side_markers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/detect/chess_quad.h"
#include "toolkit/blobs.h"
#include "toolkit/border_filters.h"
#include "toolkit/morphology.h"
#include "toolkit/thresholds.h"

namespace {

// kOpen erodes then dilates, kClose dilates then erodes, and kNone or a radius of 0 skips the
// step.
enum class Morph { kNone, kOpen, kClose };

// One binarisation of src (box mean radius r, threshold radius k, offset,
// then an opening or closing of radius m) and the quads of its regions in
// blob order. False when it has no region at all.
bool QuadsOf(const Matrix* src, int32_t r, int32_t k, float offset, Morph morph, int32_t m,
             std::vector<ChessQuad>* quads) {
  // The list is cleared first, so the caller never sees quads from a previous call.
  quads->clear();
  std::vector<float> buffer(static_cast<size_t>(src->cols) * src->rows);
  Matrix work{src->cols, src->rows, buffer.data()};
  // Smoothing reads src into the fresh buffer, so src itself is never changed.
  Image_BoxMean(src, &work, r, r);
  Image_AdaptiveThreshold(&work, k, offset);
  if (morph == Morph::kOpen && m > 0) {
    Image_Erode(&work, m, m);
    Image_Dilate(&work, m, m);
  } else if (morph == Morph::kClose && m > 0) {
    Image_Dilate(&work, m, m);
    Image_Erode(&work, m, m);
  }
  BlobListPtr blobs(BlobList_FindComponents(&work));
  if (blobs == nullptr) return false;
  // The result reflects whether any region existed, not whether any fit succeeded, so true can
  // come with an empty list.
  const bool any = blobs->count > 0;
  for (Blob* b = BlobList_Next(blobs.get()); b != nullptr; b = BlobList_Next(blobs.get())) {
    ChessQuad q;
    if (ChessQuad_Fit(b, &q) != 0) quads->push_back(q);
  }
  return any;
}

// Counts the corners of a that have some corner of b closer than the distance whose square is d2.
// Each corner of a counts at most once, so the result is 0..4. Example: d2 = 9 matches corners
// within 3 px.
int32_t Agreement(const ChessQuad& a, const ChessQuad& b, float d2) {
  int32_t n = 0;
  for (const auto& p : a.corners)
    for (const auto& q : b.corners) {
      const float dr = p[0] - q[0], dc = p[1] - q[1];
      if (dr * dr + dc * dc < d2) {
        ++n;
        break;
      }
    }
  return n;
}

// Writes the quad's corners from its start corner relative to (pr, pc) on.
void WriteFromStart(const ChessQuad& q, float pr, float pc, float* out) {
  float d[4];
  for (int32_t k = 0; k < 4; ++k) d[k] = std::hypot(q.corners[k][0] - pr, q.corners[k][1] - pc);
  // s[k] is how much farther corner k lies from the reference than its opposite corner. The
  // largest lead picks the start. s[0] is floored at 0, so corner 0 also wins when no lead is
  // positive.
  const float s[4] = {std::max(d[0] - d[2], 0.0f), d[1] - d[3], d[2] - d[0], d[3] - d[1]};
  int32_t start = 0;
  for (int32_t k = 1; k < 4; ++k)
    if (s[k] > s[start]) start = k;
  // Corners are written in their stored cyclic order from the start corner on.
  for (int32_t k = 0; k < 4; ++k) {
    out[2 * k] = q.corners[(start + k) % 4][0];
    out[2 * k + 1] = q.corners[(start + k) % 4][1];
  }
}

void WriteLeft(const ChessQuad& q, const Matrix* image, float* out) {
  // The reference point is the top-right pixel (row 0, last column).
  WriteFromStart(q, 0.0f, static_cast<float>(image->cols - 1), out);
}
// The reference point is the top-left origin.
void WriteRight(const ChessQuad& q, float* out) { WriteFromStart(q, 0.0f, 0.0f, out); }

float MinCol(const ChessQuad& q) {
  return std::min(std::min(q.corners[0][1], q.corners[1][1]), std::min(q.corners[2][1], q.corners[3][1]));
}
float MaxCol(const ChessQuad& q) {
  return std::max(std::max(q.corners[0][1], q.corners[1][1]), std::max(q.corners[2][1], q.corners[3][1]));
}

bool Usable(const Matrix* image, const float* out) {
  return image != nullptr && image->data != nullptr && image->cols > 0 && image->rows > 0 && out != nullptr;
}

std::vector<float> Inverted(const Matrix* image) {
  // The caller must keep the returned vector alive while a Matrix points at its data.
  std::vector<float> v(image->data, image->data + static_cast<size_t>(image->cols) * image->rows);
  for (float& x : v) x = 1.0f - x;
  return v;
}

// The marker beside the board on one side: every corner at least 6 px from
// the board's outermost point, three corners beyond it, at the board's
// height, and (with a near limit) not farther out than the limit.
struct SideRef {
  float row, col, rowMin, rowMax;
  bool left;
  float nearLimit;  // < 0: none
};

// Returns the index of the passing candidate whose nearest corner is closest (squared distance) to
// the reference point, or -1 when none passes.
int32_t PickMarker(const std::vector<ChessQuad>& candidates, const SideRef& s) {
  int32_t best = -1;
  float bestScore = 0.0f;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const ChessQuad& q = candidates[i];
    bool ok = true;
    int32_t beyond = 0, rowsInside = 0;
    float score = 100000000.0f, meanRow = 0.0f;
    for (const auto& c : q.corners) {
      const float dr = c[0] - s.row, dc = c[1] - s.col;
      const float d2 = dr * dr + dc * dc;
      if (d2 < 36.0f) ok = false;
      score = std::min(score, d2);
      // A corner counts as beyond when it lies left of the reference column on the left side, or
      // right of it on the right side.
      if (s.left ? c[1] < s.col : c[1] > s.col) ++beyond;
      if (c[0] > s.rowMin && c[0] < s.rowMax) ++rowsInside;
      meanRow += 0.25f * c[0];
    }
    if (!ok || beyond < 3) continue;
    // The row test passes when either the mean row lies inside the band or at least one corner
    // does.
    if (!(meanRow > s.rowMin && meanRow < s.rowMax) && rowsInside == 0) continue;
    // The gap between the reference column and the quad's nearest column must not exceed the
    // limit. Example, left side: col 300 and MaxCol 160 give a gap of 140, which a limit of 120
    // rejects.
    if (s.nearLimit >= 0.0f && (s.left ? s.col - MaxCol(q) : MinCol(q) - s.col) > s.nearLimit) continue;
    if (best < 0 || score < bestScore) {
      best = static_cast<int32_t>(i);
      bestScore = score;
    }
  }
  return best;
}

// Where the two side markers are expected: a point near each (column, row)
// and the row band both lie in.
struct SideGuess {
  float leftCol, leftRow;
  float rightCol, rightRow;
  float rowMin, rowMax;
};

// src is what gets binarised (possibly an inverted copy). image supplies the size used for the
// thresholds and the WriteLeft reference. out must hold 16 floats: left marker, then right.
int32_t SideSearch(const Matrix* src, const Matrix* image, float* out, bool inverted, int32_t nearLimitFlag,
                   const SideGuess& g) {
  const float leftCol = g.leftCol, leftRow = g.leftRow, rightCol = g.rightCol, rightRow = g.rightRow;
  const float rowMin = g.rowMin, rowMax = g.rowMax;
  // Images at least 1280 columns wide get larger limits.
  const bool large = image->cols >= 1280;
  // minMax is compared with maxEdge, a squared length: 100 needs a longest edge of at least 10 px,
  // and 4000 about 63 px.
  const float minMax = inverted ? 4000.0f : (large ? 200.0f : 100.0f);
  // r1 and r2 are squared agreement radii: 9, 16, 25 and 36 mean 3, 4, 5 and 6 px.
  const float r1 = inverted ? 9.0f : (large ? 16.0f : 9.0f), r2 = large ? 36.0f : 25.0f;
  // A near limit applies only to the non-inverted search when nearLimitFlag is exactly 1.
  const float nearLimit = inverted || nearLimitFlag != 1 ? -1.0f : (large ? 150.0f : 120.0f);
  const size_t maxCandidates = inverted ? 32 : 16;
  static const float kT1[6] = {0.0f, 0.02f, 0.03f, 0.02f, 0.06f, 0.08f};
  static const float kT2[6] = {0.04f, 0.04f, 0.05f, 0.04f, 0.04f, 0.04f};
  static const int32_t kK[6] = {25, 25, 51, 51, 51, 51};
  static const float kInv0[6] = {0.16f, 0.13f, 0.10f, 0.07f, 0.04f, 0.01f};
  static const float kInv1[6] = {0.18f, 0.15f, 0.12f, 0.19f, 0.06f, 0.03f};
  std::vector<ChessQuad> l0, l1, l2, candidates;
  // The six settings are tried in order. A setting where any binarisation yields no regions at all
  // is skipped.
  for (int32_t i = 0; i < 6; ++i) {
    if (inverted) {
      // The inverted search compares two thresholds at radius 21 with different offsets.
      if (!QuadsOf(src, 1, 21, kInv0[i], Morph::kNone, 0, &l0) || !QuadsOf(src, 1, 21, kInv1[i], Morph::kNone, 0, &l1))
        continue;
    } else {
      // l0 is the plain threshold. l1 uses the same offset with an opening of radius 2 (none at
      // the last setting). l2 uses kT2's offset with a closing of radius 2.
      if (!QuadsOf(src, 1, kK[i], kT1[i], Morph::kNone, 0, &l0) ||
          !QuadsOf(src, 1, kK[i], kT1[i], i < 5 ? Morph::kOpen : Morph::kNone, 2, &l1) ||
          !QuadsOf(src, 1, kK[i], kT2[i], Morph::kClose, 2, &l2))
        continue;
    }
    candidates.clear();
    // A quad from l0 survives when a large enough l1 quad matches at least 3 of its corners within
    // r1. In the non-inverted search, a large enough l2 quad must also match at least 2 corners
    // within r2.
    for (const ChessQuad& a : l0) {
      if (a.maxEdge < minMax) continue;
      bool keep = false;
      if (inverted) {
        for (const ChessQuad& b : l1)
          if (b.maxEdge >= minMax && Agreement(a, b, r1) >= 3) {
            keep = true;
            break;
          }
      } else {
        const ChessQuad* b = nullptr;
        for (const ChessQuad& q : l1)
          if (q.maxEdge >= minMax && Agreement(a, q, r1) >= 3) {
            b = &q;
            break;
          }
        if (b != nullptr)
          for (const ChessQuad& q3 : l2)
            if (q3.maxEdge >= minMax && Agreement(a, q3, r2) >= 2) {
              keep = true;
              break;
            }
      }
      if (!keep) continue;
      candidates.push_back(a);
      // The cap keeps the first quads in blob order.
      if (candidates.size() >= maxCandidates) break;
    }
    // Both sides choose from the same candidate list, each against its own reference point.
    const int32_t left = PickMarker(candidates, {leftRow, leftCol, rowMin, rowMax, true, nearLimit});
    const int32_t right = PickMarker(candidates, {rightRow, rightCol, rowMin, rowMax, false, nearLimit});
    if (left < 0 || right < 0) continue;
    WriteLeft(candidates[left], image, out);
    WriteRight(candidates[right], out + 8);
    return 1;
  }
  return 0;
}

}  // namespace

int32_t Chessboard_FindSideQuads(const Matrix* image, float* out, int32_t nearLimitFlag, float leftCol,
                                 float leftRow, float rightCol, float rightRow, float rowMin, float rowMax) {
  if (!Usable(image, out)) return 0;
  return SideSearch(image, image, out, false, nearLimitFlag, {leftCol, leftRow, rightCol, rightRow, rowMin, rowMax});
}

// The inverted copy is used for binarisation, while image still supplies the size and the
// WriteLeft reference.
int32_t Chessboard_FindSideQuadsInverted(const Matrix* image, float* out, float leftCol, float leftRow,
                                         float rightCol, float rightRow, float rowMin, float rowMax) {
  if (!Usable(image, out)) return 0;
  std::vector<float> inv = Inverted(image);
  const Matrix src{image->cols, image->rows, inv.data()};
  return SideSearch(&src, image, out, true, 0, {leftCol, leftRow, rightCol, rightRow, rowMin, rowMax});
}

// Finds two nested marker pairs, each an outer quad with an inner quad near its centre, one pair
// left and one right of half the width. out must hold 32 floats: outer left, outer right, inner
// left, inner right.
int32_t Chessboard_FindNestedMarkerPair(const Matrix* image, float* out, int32_t openSize) {
  if (!Usable(image, out)) return 0;
  std::vector<float> inv = Inverted(image);
  const Matrix inverted{image->cols, image->rows, inv.data()};
  static const float kOff0[3] = {0.01f, 0.03f, -0.01f}, kOff1[3] = {0.03f, 0.0f, -0.02f},
                     kOff2[3] = {-0.01f, 0.01f, -0.03f};
  const float half = static_cast<float>(image->cols) * 0.5f;
  std::vector<ChessQuad> l0, l1, l2;
  for (int32_t i = 0; i < 3; ++i) {
    // Outer quads come from two thresholds of the image (l0, confirmed by l2). Inner quads come
    // from the inverted copy (l1).
    if (!QuadsOf(image, 1, 21, kOff0[i], Morph::kOpen, openSize, &l0) ||
        !QuadsOf(&inverted, 1, 21, kOff1[i], Morph::kOpen, openSize, &l1) ||
        !QuadsOf(image, 1, 21, kOff2[i], Morph::kOpen, openSize, &l2))
      continue;
    std::vector<std::pair<const ChessQuad*, const ChessQuad*>> pairs;
    bool tooMany = false;
    for (const ChessQuad& a : l0) {
      // maxEdge is squared: 400 means a longest edge of at least 20 px. A confirming l2 quad must
      // match 3 corners within 3 px.
      if (a.maxEdge < 400.0f) continue;
      const ChessQuad* confirm = nullptr;
      for (const ChessQuad& q : l2)
        if (q.maxEdge >= 400.0f && Agreement(a, q, 9.0f) >= 3) {
          confirm = &q;
          break;
        }
      if (confirm == nullptr) continue;
      float top = a.corners[0][0], bottom = top, lo = a.corners[0][1], hi = lo;
      for (const auto& c : a.corners) {
        top = std::min(top, c[0]);
        bottom = std::max(bottom, c[0]);
        lo = std::min(lo, c[1]);
        hi = std::max(hi, c[1]);
      }
      const float cr = 0.5f * (top + bottom), cc = 0.5f * (lo + hi);
      float best = 100000.0f;
      const ChessQuad* inner = nullptr;
      for (const ChessQuad& q : l1) {
        // Inner quads need a longest edge of at least 6 px and must lie wholly inside the outer
        // quad's bounding box. The one whose box centre is closest to the outer box centre wins.
        if (q.maxEdge < 36.0f) continue;
        bool inside = true;
        float qt = q.corners[0][0], qb = qt, ql = q.corners[0][1], qh = ql;
        for (const auto& c : q.corners) {
          inside = inside && c[0] >= top && c[0] <= bottom && c[1] >= lo && c[1] <= hi;
          qt = std::min(qt, c[0]);
          qb = std::max(qb, c[0]);
          ql = std::min(ql, c[1]);
          qh = std::max(qh, c[1]);
        }
        if (!inside) continue;
        const float dr = 0.5f * (qt + qb) - cr, dc = 0.5f * (ql + qh) - cc;
        if (dr * dr + dc * dc < best) {
          best = dr * dr + dc * dc;
          inner = &q;
        }
      }
      // The chosen inner centre must lie within 25 px (625 squared) of the outer centre.
      if (inner == nullptr || !(best < 625.0f)) continue;
      pairs.push_back({&a, inner});
      // Four or more pairs abandon this setting. Exactly two pairs are needed to go on.
      if (pairs.size() >= 4) {
        tooMany = true;
        break;
      }
    }
    if (tooMany || pairs.size() != 2) continue;
    const std::pair<const ChessQuad*, const ChessQuad*>* left = nullptr;
    const std::pair<const ChessQuad*, const ChessQuad*>* right = nullptr;
    // A pair counts as right when its outer quad lies wholly right of half the width, and as left
    // when it lies wholly left. A pair straddling the middle counts as neither, so the setting
    // fails.
    for (const auto& p : pairs) {
      if (MinCol(*p.first) > half)
        right = &p;
      else if (MaxCol(*p.first) < half)
        left = &p;
    }
    if (left == nullptr || right == nullptr) continue;
    WriteLeft(*left->first, image, out);
    WriteRight(*right->first, out + 8);
    // The inner quads are written with the same start rule as their outer quads.
    WriteLeft(*left->second, image, out + 16);
    WriteRight(*right->second, out + 24);
    return 1;
  }
  return 0;
}

// Finds a left and a right marker, each confirmed by a second threshold that matches all four
// corners within 5 px. out must hold 16 floats.
int32_t Chessboard_FindLowerMarkerPair(const Matrix* image, float* out, int32_t openSize, float minSide) {
  if (!Usable(image, out)) return 0;
  static const int32_t kR[5] = {1, 1, 1, 1, 2}, kK[5] = {21, 21, 21, 48, 32};
  static const float kOff0[5] = {0.01f, 0.03f, -0.01f, 0.01f, -0.05f}, kOff1[5] = {-0.01f, 0.01f, -0.03f, 0.0f, -0.05f};
  // minSide is a length. It is squared to compare with maxEdge.
  const float limit = minSide * minSide;
  // The first setting depends on openSize, made non-negative: openSize 3 gives 6 % 5 = 1, so
  // settings run 1, 2, 3, 4, 0. openSize -1 gives 3.
  const int32_t firstEntry = (((2 * openSize) % 5) + 5) % 5;
  // targetRow is two thirds of the height in integer arithmetic (480 rows give 320). centre is the
  // integer half-width.
  const float targetRow = static_cast<float>((2 * image->rows) / 3), centre = static_cast<float>(image->cols / 2);
  const float half = static_cast<float>(image->cols) * 0.5f;
  std::vector<ChessQuad> l0, l1, candidates;
  for (int32_t t = 0; t < 5; ++t) {
    const int32_t j = (firstEntry + t) % 5;
    if (!QuadsOf(image, kR[j], kK[j], kOff0[j], Morph::kOpen, openSize, &l0) ||
        !QuadsOf(image, kR[j], kK[j], kOff1[j], Morph::kOpen, openSize, &l1))
      continue;
    candidates.clear();
    for (const ChessQuad& a : l0) {
      if (a.maxEdge < limit) continue;
      bool keep = false;
      for (const ChessQuad& b : l1)
        if (b.maxEdge >= limit && Agreement(a, b, 25.0f) == 4) {
          keep = true;
          break;
        }
      if (!keep) continue;
      candidates.push_back(a);
      if (candidates.size() >= 5) break;
    }
    // Fewer than two candidates always fail. More than two are tolerated only from the third
    // setting tried onwards.
    if (candidates.size() < 2 || (candidates.size() > 2 && t < 2)) continue;
    float bestLeft = 10000.0f, bestRight = 10000.0f;
    int32_t left = -1, right = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const ChessQuad& q = candidates[i];
      int32_t lo = 0, hi = 0;
      for (int32_t k = 1; k < 4; ++k) {
        if (q.corners[k][1] < q.corners[lo][1]) lo = k;
        if (q.corners[k][1] > q.corners[hi][1]) hi = k;
      }
      // A quad whose leftmost corner is right of the middle is a right candidate. Its score is
      // (centre − that column) plus the corner's row distance from targetRow, and the lowest score
      // wins. Example: centre 320, a leftmost corner at column 400 on the target row gives −80.
      if (q.corners[lo][1] > half) {
        const float score = (centre - q.corners[lo][1]) + std::fabs(q.corners[lo][0] - targetRow);
        if (score < bestRight) {
          bestRight = score;
          right = static_cast<int32_t>(i);
        }
      } else if (q.corners[hi][1] < half) {
        const float score = (q.corners[hi][1] - centre) + std::fabs(q.corners[hi][0] - targetRow);
        if (score < bestLeft) {
          bestLeft = score;
          left = static_cast<int32_t>(i);
        }
      }
    }
    if (left < 0 || right < 0) continue;
    WriteLeft(candidates[left], image, out);
    WriteRight(candidates[right], out + 8);
    return 1;
  }
  return 0;
}
