/*
 * Scores marked corner candidates for the template detector. Gradient orientation and magnitude
 * come from a replicate-padded 3x3 separable derivative filter. Around each candidate, a
 * magnitude-weighted orientation histogram gives two dominant edge angles. The magnitude window is
 * then correlated with ±1 line and wedge patterns built from those angles. The line correlation
 * decides whether a corner is accepted, the wedge correlations decide which of three level masks
 * keep it, and each level becomes a malloc'd corner list that TemplateCornerLists frees.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calibration/detect/template_internal.h"
#include "frame/log.h"
#include "frame/numeric_constants.h"
#include "toolkit/border_filters.h"
#include "toolkit/edges.h"
#include "toolkit/linear_filters.h"

namespace {

// Angle between the line at angle phi and the line at angle a, folded into [0, pi/2] so opposite
// directions count as equal; e.g. phi 0.1 and a 3.0 give d 2.9, which folds to pi minus 2.9, about
// 0.24.
float FoldedDiff(float phi, float a) {
  float d = std::fabs(phi - a);
  if (d > kPi) d = 2.0f * kPi - d;
  if (d > kPi / 2.0f) d = kPi - d;
  return d;
}

// Pearson correlation of m with the +-1 pattern p over n samples; false when
// either has no spread.
bool Correlation(const float* m, const float* p, int32_t n, float* rho) {
  double sm = 0, sp = 0;
  for (int32_t i = 0; i < n; ++i) {
    sm += m[i];
    sp += p[i];
  }
  const double mm = sm / n, mp = sp / n;
  double cov = 0, vm = 0, vp = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double a = m[i] - mm, b = p[i] - mp;
    cov += a * b;
    vm += a * a;
    vp += b * b;
  }
  const double sdm = std::sqrt(vm / n), sdp = std::sqrt(vp / n);
  // A constant window or pattern has zero deviation and would divide by zero; rho is left
  // unwritten then.
  if (!(sdm > 0.0) || !(sdp > 0.0)) return false;
  *rho = static_cast<float>(cov / (n * sdm * sdp));
  return true;
}

}  // namespace

// Finds the two strongest peaks of a circular histogram over [0, pi) and returns 1 with their bins
// and smoothed values, else 0. Each bin is first mixed with its two neighbours (weight alpha on
// itself, the rest split evenly), wrapping at both ends.
int32_t FindHistogramModes(const float* h, int32_t bins, int32_t outBins[2], float outValues[2], float alpha) {
  if (bins < 1) return 0;
  std::vector<float> s(static_cast<size_t>(bins));
  float total = 0.0f;
  for (int32_t i = 0; i < bins; ++i) {
    s[i] = alpha * h[i] + (1.0f - alpha) / 2.0f * (h[(i - 1 + bins) % bins] + h[(i + 1) % bins]);
    total += s[i];
  }
  const float mean = total / static_cast<float>(bins);
  std::vector<int32_t> modeBin;
  std::vector<float> modeVal;
  for (int32_t i = 0; i < bins; ++i) {
    int32_t j = i;
    // Hill-climbs from bin i to a local maximum: it moves left when the left neighbour is at least
    // as high as both, moves right when the right neighbour is strictly higher, and stops at a
    // peak; coming back to i ends a walk round a flat ring.
    for (;;) {
      const float L = s[(j - 1 + bins) % bins], R = s[(j + 1) % bins];
      int32_t next;
      if (L >= s[j] && L >= R)
        next = (j - 1 + bins) % bins;
      else if (s[j] < R && L < R)
        next = (j + 1) % bins;
      else
        break;
      j = next;
      if (j == i) break;
    }
    // Many start bins climb to the same peak; each peak is kept once.
    if (std::find(modeBin.begin(), modeBin.end(), j) != modeBin.end()) continue;
    // Ordered by value, high to low; an equal value goes after.
    size_t at = 0;
    while (at < modeVal.size() && modeVal[at] >= s[j]) ++at;
    modeBin.insert(modeBin.begin() + static_cast<std::ptrdiff_t>(at), j);
    modeVal.insert(modeVal.begin() + static_cast<std::ptrdiff_t>(at), s[j]);
  }
  // Top two peaks closer than 0.3 rad on the half circle count as one edge, and the third peak's
  // bin takes second place; e.g. bins 0 and 31 of 32 are only pi/32 apart circularly.
  if (modeBin.size() >= 3) {
    const float a1 = static_cast<float>(modeBin[0]) * kPi / static_cast<float>(bins);
    const float a2 = static_cast<float>(modeBin[1]) * kPi / static_cast<float>(bins);
    const float d = std::fabs(a1 - a2);
    if (std::min(d, kPi - d) < 0.3f) modeBin[1] = modeBin[2];
  }
  // Fails with fewer than two peaks, or when modeVal[1] is below the mean of the smoothed bins.
  if (modeBin.size() < 2 || modeVal[1] < mean) return 0;
  outBins[0] = modeBin[0];
  outBins[1] = modeBin[1];
  outValues[0] = modeVal[0];
  outValues[1] = modeVal[1];
  return 1;
}

// Two dominant edge angles in [0, pi], sorted ascending, taken from the square of the given radius
// around (row, col) clipped to the image. Returns 0 when neither a 32-bin nor a 48-bin histogram
// gives two peaks at least 0.3 rad apart; the finer histogram is tried only if the coarser one
// fails.
int32_t EdgeOrientations(const Matrix* orientation, const Matrix* magnitude, int32_t row, int32_t col, int32_t radius,
                         float out[2]) {
  const int32_t w = orientation->cols, h = orientation->rows;
  const int32_t r0 = std::max(row - radius, 0), r1 = std::min(row + radius, h - 1);
  const int32_t c0 = std::max(col - radius, 0), c1 = std::min(col + radius, w - 1);
  for (int32_t B : {32, 48}) {
    float hist[48];
    std::fill(hist, hist + B, 0.0f);
    for (int32_t r = r0; r <= r1; ++r)
      for (int32_t c = c0; c <= c1; ++c) {
        const size_t i = static_cast<size_t>(r) * w + c;
        // Gradient direction plus a quarter turn is the edge's own direction, wrapped back into
        // [0, pi].
        float a = orientation->data[i] + kPi / 2.0f;
        if (a > kPi) a -= kPi;
        // Rounds to the nearest bin, so an angle near pi reaches B and joins bin 0, the same
        // undirected line; e.g. with 32 bins, pi/2 gives 16.5, which is bin 16.
        int32_t bin = static_cast<int32_t>(a / kPi * static_cast<float>(B) + 0.5f);
        if (bin >= B) bin = 0;
        if (bin < 0) bin = 0;
        hist[bin] += magnitude->data[i];
      }
    int32_t modes[2];
    float values[2];
    if (FindHistogramModes(hist, B, modes, values, 0.5f) == 0) continue;
    float lo = static_cast<float>(modes[0]) * kPi / static_cast<float>(B);
    float hi = static_cast<float>(modes[1]) * kPi / static_cast<float>(B);
    if (lo > hi) std::swap(lo, hi);
    if (std::min(hi - lo, lo - hi + kPi) >= 0.3f) {
      out[0] = lo;
      out[1] = hi;
      return 1;
    }
  }
  return 0;
}

// Fills g with per-pixel gradient orientation in [0, pi) and magnitude, sized to the image. One
// replicated pixel of padding lets the 3x3 filters give a full-size output; each gradient is a
// central difference along one axis, smoothed 1-2-1 along the other.
void TemplateGradients_Compute(const Matrix* image, TemplateGradients* g) {
  const int32_t w = image->cols, h = image->rows;
  g->cols = w;
  g->rows = h;
  const size_t n = static_cast<size_t>(w) * h;
  g->orientation.assign(n, 0.0f);
  g->magnitude.assign(n, 0.0f);
  if (n == 0) return;
  std::vector<float> padData(static_cast<size_t>(w + 2) * (h + 2)), gxData(n), gyData(n), buffer(w + 2);
  Matrix pad{w + 2, h + 2, padData.data()}, gx{w, h, gxData.data()}, gy{w, h, gyData.data()};
  Matrix_PadReplicate(image, &pad, 1, 1);
  const float diff[3] = {-1.0f, 0.0f, 1.0f}, smooth[3] = {0.25f, 0.5f, 0.25f};
  Image_SepFilter3x3(&pad, &gx, diff, smooth, buffer.data());
  Image_SepFilter3x3(&pad, &gy, smooth, diff, buffer.data());
  for (size_t i = 0; i < n; ++i) {
    float t = std::atan2(gyData[i], gxData[i]);
    // atan2 gives (-pi, pi]; adding pi to negatives and mapping pi to 0 folds opposite gradients
    // onto one orientation.
    if (t < 0.0f) t += kPi;
    if (t >= kPi) t -= kPi;
    g->orientation[i] = t;
    g->magnitude[i] = std::sqrt(gxData[i] * gxData[i] + gyData[i] * gyData[i]);
  }
}

// Checks each marked pixel against two edge directions found around it and clears it from the
// level masks whose pattern scores it fails; the pixels that survive become the three corner
// lists. Unmarked pixels are skipped without touching the masks. Rows run bottom up, so each list
// holds lower corners first.
void ScoreCornerCandidatesWith(const TemplateGradients& g, const ImageU8* marks, ImageU8* levels[3],
                               TemplateCorner* lists[3], int32_t counts[3], int32_t fast, float t) {
  const int32_t cols = g.cols, rows = g.rows;
  // fast shrinks the pattern window from half-width 7 to 6 (13x13 instead of 15x15) and the
  // histogram radius from 11 to 9.
  const int32_t w = fast != 0 ? 6 : 7, R = fast != 0 ? 9 : 11;
  const int32_t side = 2 * w + 1, nWin = side * side;
  const Matrix orientation{cols, rows, const_cast<float*>(g.orientation.data())};
  const Matrix magnitude{cols, rows, const_cast<float*>(g.magnitude.data())};
  // Window geometry: the angle of every offset.
  std::vector<float> phi(nWin), pm(nWin), pLine(nWin), pA(nWin), pB(nWin);
  for (int32_t dy = -w; dy <= w; ++dy)
    for (int32_t dx = -w; dx <= w; ++dx) {
      float a = std::atan2(static_cast<float>(dy), static_cast<float>(dx));
      if (a < 0.0f) a += 2.0f * kPi;
      phi[(dy + w) * side + (dx + w)] = a;
    }
  struct Accepted {
    int32_t row, col;
    float a1, a2;
  };
  std::vector<Accepted> accepted;
  auto clearAll = [&](size_t i) {
    for (int k = 0; k < 3; ++k) levels[k]->data[i] = 0;
  };
  for (int32_t row = rows - 1; row >= 0; --row)
    for (int32_t col = 0; col < cols; ++col) {
      const size_t i = static_cast<size_t>(row) * cols + col;
      // Pixels whose full window would leave the image are cleared from every level.
      if (row < w || row >= rows - w || col < w || col >= cols - w) {
        clearAll(i);
        continue;
      }
      if (marks->data[i] == 0) continue;
      float A[2], B[2];
      // Without two clear edge directions in the wide radius there is no corner; the narrow
      // window's pair B is optional and falls back to A.
      if (EdgeOrientations(&orientation, &magnitude, row, col, R, A) == 0) {
        clearAll(i);
        continue;
      }
      if (EdgeOrientations(&orientation, &magnitude, row, col, w, B) == 0) {
        B[0] = A[0];
        B[1] = A[1];
      }
      const float sA1 = std::sin(A[0]), cA1 = std::cos(A[0]), sA2 = std::sin(A[1]), cA2 = std::cos(A[1]);
      for (int32_t dy = -w; dy <= w; ++dy)
        for (int32_t dx = -w; dx <= w; ++dx) {
          const int32_t k = (dy + w) * side + (dx + w);
          const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
          // Perpendicular distance of the offset from each line through the centre at the angles
          // of A; pLine marks a cross of two bands about 3 px wide.
          const float l1 = std::fabs(-fx * sA1 + fy * cA1), l2 = std::fabs(-fx * sA2 + fy * cA2);
          pLine[k] = (l1 < 1.5f || l2 < 1.5f) ? 1.0f : -1.0f;
          // pA and pB mark offsets whose angle lies within 0.28 rad of either direction or its
          // opposite, forming two double wedges; the centre offset counts as angle 0.
          pA[k] = (FoldedDiff(phi[k], A[0]) < 0.28f || FoldedDiff(phi[k], A[1]) < 0.28f) ? 1.0f : -1.0f;
          pB[k] = (FoldedDiff(phi[k], B[0]) < 0.28f || FoldedDiff(phi[k], B[1]) < 0.28f) ? 1.0f : -1.0f;
          pm[k] = g.magnitude[static_cast<size_t>(row + dy) * cols + (col + dx)];
        }
      float rLine, rA = -2.0f, rB = -2.0f;
      // The line pattern's correlation must beat t; a flat window also fails and is cleared.
      if (!Correlation(pm.data(), pLine.data(), nWin, &rLine) || !(rLine > t)) {
        clearAll(i);
        continue;
      }
      if (!Correlation(pm.data(), pA.data(), nWin, &rA)) rA = -2.0f;
      if (!Correlation(pm.data(), pB.data(), nWin, &rB)) rB = -2.0f;
      // Wedge correlations grade the corner: above 0.35 it stays in levels 0, 1 and 2, above 0.25
      // it leaves level 2, and otherwise only level 1 keeps it. A failed correlation counts as -2.
      if (rA > 0.35f || rB > 0.35f) {
        // stays in all three levels
      } else if (rA > 0.25f || rB > 0.25f) {
        levels[2]->data[i] = 0;
      } else {
        levels[0]->data[i] = 0;
        levels[2]->data[i] = 0;
      }
      // Every pixel reaching here stays in level 1 at least, so the lists below recount each level
      // from its mask.
      accepted.push_back({row, col, A[0], A[1]});
    }
  for (int32_t k = 0; k < 3; ++k) {
    int32_t n = 0;
    for (const Accepted& a : accepted)
      if (levels[k]->data[static_cast<size_t>(a.row) * cols + a.col] != 0) ++n;
    // At least one element is allocated, so an empty level still gets a pointer to free.
    TemplateCorner* list = static_cast<TemplateCorner*>(malloc(sizeof(TemplateCorner) * static_cast<size_t>(n > 0 ? n : 1)));
    if (list == nullptr) {  // out of memory: this level stays empty
      AvmLog("ScoreCornerCandidates: no memory for %d corners of level %d\n", n, k);
      continue;
    }
    int32_t m = 0;
    for (const Accepted& a : accepted) {
      if (levels[k]->data[static_cast<size_t>(a.row) * cols + a.col] == 0) continue;
      TemplateCorner& c = list[m++];
      c.label = c.gridRow = c.gridCol = -1;
      c.y = static_cast<float>(a.row);
      c.x = static_cast<float>(a.col);
      c.linkCount = c.visitMark = 0;
      // Orders the four rays by increasing angle, starting with whichever of a1 and a2 + pi lies
      // nearer angle 0; a1 + a2 > pi means a2 - pi is nearer. E.g. a1 1.0 and a2 2.5 give 5.64,
      // 1.0, 2.5, 4.14; a1 0.2 and a2 1.8 give 0.2, 1.8, 3.34, 4.94.
      if (a.a1 + a.a2 > kPi) {
        c.direction[0] = a.a2 + kPi;
        c.direction[1] = a.a1;
        c.direction[2] = a.a2;
        c.direction[3] = a.a1 + kPi;
      } else {
        c.direction[0] = a.a1;
        c.direction[1] = a.a2;
        c.direction[2] = a.a1 + kPi;
        c.direction[3] = a.a2 + kPi;
      }
      for (int32_t d = 0; d < 4; ++d) {
        c.linkLength[d] = FLT_MAX;
        c.link[d] = nullptr;
        c.backIndex[d] = -1;
      }
    }
    lists[k] = list;
    counts[k] = n;
  }
}

// Computes the gradients of image itself before scoring.
void ScoreCornerCandidates(const Matrix* image, const ImageU8* marks, ImageU8* levels[3], TemplateCorner* lists[3],
                           int32_t counts[3], int32_t fast, float scoreThreshold) {
  TemplateGradients g;
  TemplateGradients_Compute(image, &g);
  ScoreCornerCandidatesWith(g, marks, levels, lists, counts, fast, scoreThreshold);
}

TemplateCornerLists::~TemplateCornerLists() {
  for (TemplateCorner* l : lists) free(l);
}

// Marks likelihood maxima above nmsThreshold, refines them on the smoothed picture, copies the
// marks into three level masks and scores them with g, which must have the size of smooth. counts
// are zeroed first, so a level whose allocation fails reports no corners.
void DetectTemplateCornersWith(const Matrix* smooth, const Matrix* likelihood, const TemplateGradients& g,
                               TemplateCorner* lists[3], int32_t counts[3], int32_t fast, float nmsThreshold,
                               float scoreThreshold) {
  const int32_t w = smooth->cols, h = smooth->rows;
  const size_t n = static_cast<size_t>(w) * h;
  counts[0] = counts[1] = counts[2] = 0;
  std::vector<uint8_t> markData(n), levelData(3 * n);
  ImageU8 marks{w, h, markData.data()};
  Image_NonMaxSuppress(likelihood, &marks, 3, 5, nmsThreshold);
  RefineCornerMarks(smooth, &marks);
  ImageU8 lv[3];
  ImageU8* levels[3];
  for (int32_t k = 0; k < 3; ++k) {
    lv[k] = ImageU8{w, h, levelData.data() + k * n};
    memcpy(lv[k].data, markData.data(), n);
    levels[k] = &lv[k];
  }
  ScoreCornerCandidatesWith(g, &marks, levels, lists, counts, fast, scoreThreshold);
}

// Computes gradients from smooth; the With form lets one gradient computation serve several
// threshold passes.
void DetectTemplateCorners(const Matrix* smooth, const Matrix* likelihood, TemplateCorner* lists[3], int32_t counts[3],
                           int32_t fast, float nmsThreshold, float scoreThreshold) {
  TemplateGradients g;
  TemplateGradients_Compute(smooth, &g);
  DetectTemplateCornersWith(smooth, likelihood, g, lists, counts, fast, nmsThreshold, scoreThreshold);
}
