/*
 * Moves detected checker corners to sub-pixel positions and tests them. Each refiner takes (row,
 * column) float pairs, treats every point on its own and writes it back in place. A point stays
 * where its fit fails, its window leaves the image or it strays too far. The methods are gradient
 * orthogonality, symmetry-score search, quadratic saddle fits (on pixel blocks, sampled patches or
 * a blur pyramid), a binary-disc snap, and the peak of a product of two corner responses.
 * Corner_CircleTransitions and Corners_CheckByCircle score points by four crossings on a circle.
 * PatchFits and SaddleOfPatch are shared by the saddle refiners.
 */
#include "calibration/detect/corner_refiners.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/detect/chessboard_corners.h"
#include "frame/geometry_utils.h"
#include "frame/numeric_constants.h"
#include "frame/patch_sampling.h"
#include "toolkit/border_filters.h"
#include "toolkit/linear_filters.h"
#include "toolkit/linear_solvers.h"
#include "toolkit/matrix.h"
#include "toolkit/region_tools.h"
#include "toolkit/sampling.h"
#include "toolkit/smoothing.h"
#include "toolkit/thresholds.h"

namespace {

inline int64_t Dist2(const PointI16& p, int32_t row, int32_t col) {
  const int64_t dr = p.row - row, dc = p.col - col;
  return dr * dr + dc * dc;
}

bool UsableImage(const Matrix* image) {
  return image != nullptr && image->data != nullptr && image->cols > 0 && image->rows > 0;
}

// A (2 half + 1)-square patch centred on (row, col) is sampled with both
// bilinear neighbours of every sample inside the image.
bool PatchFits(const Matrix* image, float row, float col, int32_t half) {
  // With half 4 on 100 rows, row needs 4 <= row and row - 4 + 9 < 100, so row < 95.
  const float top = row - static_cast<float>(half), left = col - static_cast<float>(half);
  return top >= 0.0f && left >= 0.0f && top + static_cast<float>(2 * half + 1) < static_cast<float>(image->rows) &&
         left + static_cast<float>(2 * half + 1) < static_cast<float>(image->cols);
}

// The 37 offsets (dr, dc) of the disc of radius 3.5 in row order.
struct Disc37 {
  // i^2 + j^2 <= 12 is the integer form of radius 3.5 (12.25), giving rows of 3, 5, 7, 7, 7, 5 and
  // 3 offsets.
  Disc37() {
    for (int32_t i = -3; i <= 3; ++i)
      for (int32_t j = -3; j <= 3; ++j)
        if (i * i + j * j <= 12) offsets.push_back({i, j});
  }
  std::vector<PointI32> offsets;  // {dr, dc}
};
// Built once on first use and shared by every later call.
const Disc37& TheDisc() {
  static const Disc37 disc;
  return disc;
}

// Quadratic surface v = a x^2 + b x y + c y^2 + d x + e y + f over the
// (2 half + 1)-square patch (x along the row, y across rows, 0 at the
// centre), and its stationary point. False unless the fit is a saddle
// (which a checker junction is) with the stationary point inside the patch.
bool SaddleOfPatch(const float* patch, int32_t stride, int32_t half, float* dy, float* dx) {
  // One equation per patch sample against 6 unknowns: 81 rows for half 4 and 49 for the 7 x 7 fit.
  const int32_t side = 2 * half + 1, m = side * side;
  std::vector<float> aData(static_cast<size_t>(m) * 6), bData(static_cast<size_t>(m)), xData(6);
  for (int32_t r = 0; r < side; ++r)
    for (int32_t c = 0; c < side; ++c) {
      const float x = static_cast<float>(c - half), y = static_cast<float>(r - half);
      float* row = &aData[static_cast<size_t>(r * side + c) * 6];
      row[0] = x * x;
      row[1] = x * y;
      row[2] = y * y;
      row[3] = x;
      row[4] = y;
      row[5] = 1.0f;
      bData[static_cast<size_t>(r * side + c)] = patch[static_cast<size_t>(r) * stride + c];
    }
  Matrix A{6, m, aData.data()}, B{1, m, bData.data()}, X{1, 6, xData.data()};
  Matrix_LeastSquares(&A, &B, nullptr, &X);
  const float a = xData[0], b = xData[1], c = xData[2], d = xData[3], e = xData[4];
  // Gradient 0: [2a b; b 2c] (x, y) = -(d, e).
  const float det = 4.0f * a * c - b * b;
  // det is the Hessian's determinant. A negative value means one rising and one falling direction,
  // which is a saddle; a bowl or ridge fails. The near-zero guard keeps the Cramer's-rule division
  // below finite.
  if (!(det < 0.0f) || !(std::fabs(det) > 1e-12f)) return false;
  const float x = (-d * 2.0f * c + b * e) / det;
  const float y = (-2.0f * a * e + b * d) / det;
  // The box test also rejects a NaN offset.
  if (!(std::fabs(x) <= static_cast<float>(half) && std::fabs(y) <= static_cast<float>(half))) return false;
  *dx = x;
  *dy = y;
  return true;
}

constexpr int32_t kSaddleHalf = 4;

// The sampled saddle fit of one point on image: 9 x 9 patches around the
// point until a step is below 0.01 pixels (at most 10); the point stays
// unless every step found a saddle within reach of the start.
void RefineSampledSaddle(const Matrix* image, float* pt, int32_t half) {
  // Each step resamples the patch around the moved point and adds the fitted offset. After 10
  // steps without one under 0.01, the last position is still kept.
  const int32_t side = 2 * half + 1;
  std::vector<float> data(static_cast<size_t>(side) * side);
  Matrix patch{side, side, data.data()};
  float row = pt[0], col = pt[1];
  for (int32_t it = 0; it < 10; ++it) {
    if (!PatchFits(image, row, col, half)) return;
    Image_SamplePatchBilinear(image, &patch, row, col);
    float dy, dx;
    if (!SaddleOfPatch(data.data(), side, half, &dy, &dx)) return;
    row += dy;
    col += dx;
    if (std::hypot(row - pt[0], col - pt[1]) > static_cast<float>(half)) return;
    if (std::hypot(dy, dx) < 0.01f) break;
  }
  pt[0] = row;
  pt[1] = col;
}

}  // namespace

// Finds extremes by squared distance to (0, 0) and to the bottom-left pixel (rows - 1, 0). Strict
// comparisons keep the earliest outline point on ties. quad gets (row, column) pairs: nearest
// origin, farthest from bottom-left, nearest bottom-left, farthest from origin. For an upright
// square these are top-left, top-right, bottom-left and bottom-right. Any non-empty outline
// returns 1.
int32_t Blob_DiagonalQuad(const Blob* blob, int32_t rows, float quad[8]) {
  if (blob == nullptr || quad == nullptr || blob->contour == nullptr || blob->contourCount < 1) return 0;
  const int32_t bottom = rows - 1;
  PointI16 n0 = blob->contour[0], f0 = n0, nb = n0, fb = n0;
  for (int32_t i = 1; i < blob->contourCount; ++i) {
    const PointI16& p = blob->contour[i];
    if (Dist2(p, 0, 0) < Dist2(n0, 0, 0)) n0 = p;
    if (Dist2(p, 0, 0) > Dist2(f0, 0, 0)) f0 = p;
    if (Dist2(p, bottom, 0) < Dist2(nb, bottom, 0)) nb = p;
    if (Dist2(p, bottom, 0) > Dist2(fb, bottom, 0)) fb = p;
  }
  const PointI16 corners[4] = {n0, fb, nb, f0};
  for (int32_t k = 0; k < 4; ++k) {
    quad[2 * k] = corners[k].row;
    quad[2 * k + 1] = corners[k].col;
  }
  return 1;
}

// A point p is a corner when each gradient g at a nearby q is perpendicular to q - p. Summing
// Gaussian-weighted outer products (exp(-d^2/9)) over the 7 x 7 window gives a 2 x 2 system,
// solved by Cramer's rule. This repeats from the new position up to 20 times, until a step is
// under 0.01. The result is kept only if every window stayed inside, every system was well
// conditioned and the total move is within 3 pixels. After 20 steps without convergence the last
// position is still kept.
void Corners_RefineGradient(const Matrix* image, float* points, int32_t count) {
  if (!UsableImage(image) || points == nullptr || count < 1 || image->cols < 3 || image->rows < 3) return;
  const size_t n = static_cast<size_t>(image->cols) * image->rows;
  std::vector<float> gxData(n, 0.0f), gyData(n, 0.0f);
  Matrix gx{image->cols, image->rows, gxData.data()}, gy{image->cols, image->rows, gyData.data()};
  Image_Sobel(image, &gx, &gy, 0.125f);
  float weight[7][7];
  for (int32_t i = -3; i <= 3; ++i)
    for (int32_t j = -3; j <= 3; ++j) weight[i + 3][j + 3] = std::exp(-static_cast<float>(i * i + j * j) / 9.0f);
  // The window's samples stay on the gradients' interior (the outermost
  // rows and columns have none).
  const float lastRow = static_cast<float>(image->rows - 2), lastCol = static_cast<float>(image->cols - 2);
  for (int32_t p = 0; p < count; ++p) {
    float* pt = points + 2 * p;
    float row = pt[0], col = pt[1];
    bool ok = true;
    for (int32_t it = 0; it < 20 && ok; ++it) {
      if (!(row - 3.0f >= 1.0f && col - 3.0f >= 1.0f && row + 3.0f <= lastRow && col + 3.0f <= lastCol)) {
        ok = false;
        break;
      }
      // Each gradient g at q asks (q - p) . g = 0: sum w g g' p = sum w g g' q.
      double arr = 0.0, arc = 0.0, acc = 0.0, br = 0.0, bc = 0.0;
      for (int32_t i = -3; i <= 3; ++i)
        for (int32_t j = -3; j <= 3; ++j) {
          const float qr = row + static_cast<float>(i), qc = col + static_cast<float>(j);
          const double w = weight[i + 3][j + 3];
          // Row components come from gy and column components from gx.
          const double gr = Image_SampleBilinear(&gy, qr, qc), gc = Image_SampleBilinear(&gx, qr, qc);
          const double rr = w * gr * gr, rc = w * gr * gc, cc = w * gc * gc;
          arr += rr;
          arc += rc;
          acc += cc;
          br += rr * qr + rc * qc;
          bc += rc * qr + cc * qc;
        }
      // The test below compares det with trace^2, so it does not depend on contrast; its second
      // part also rejects NaN.
      const double det = arr * acc - arc * arc;
      // A window without two gradient directions (flat or a straight edge)
      // fixes no point.
      if (!(det > 1e-9 * (arr + acc) * (arr + acc)) || !(det > 0.0)) {
        ok = false;
        break;
      }
      const float nr = static_cast<float>((acc * br - arc * bc) / det);
      const float nc = static_cast<float>((arr * bc - arc * br) / det);
      const float step = std::hypot(nr - row, nc - col);
      row = nr;
      col = nc;
      if (step < 0.01f) break;
    }
    if (ok && std::hypot(row - pt[0], col - pt[1]) <= 3.0f) {
      pt[0] = row;
      pt[1] = col;
    }
  }
}

// Runs four grid-search stages, each scoring (2 half + 1)^2 candidates spaced step apart around
// the current point and moving to the best. The stages reach 0.16, 1.02, 0.2 and 0.12 pixels, so
// the second stage can jump about a pixel and the last two settle. A candidate's score is the mean
// of 25 symmetry scores of 15 x 15 patches, sampled on a 0.25-spaced 5 x 5 sub-grid around it. A
// stage where no candidate fits ends that point's refinement.
void Corners_RefineSymmetryGrid(const Matrix* image, float* points, int32_t count) {
  if (!UsableImage(image) || points == nullptr || count < 1) return;
  struct Stage {
    float step;
    int32_t half;
  };
  static const Stage kStages[4] = {{0.08f, 2}, {0.34f, 3}, {0.2f, 1}, {0.12f, 1}};
  float data[15 * 15];
  Matrix patch{15, 15, data};
  // (7, 7) is the middle of the 15 x 15 patch, and radius 7 reaches its edge.
  const float centre[2] = {7.0f, 7.0f};
  for (int32_t p = 0; p < count; ++p) {
    float* pt = points + 2 * p;
    for (const Stage& s : kStages) {
      float best = -100.0f, bestRow = pt[0], bestCol = pt[1];
      bool found = false;
      // The centre is scored first and only a higher score replaces it:
      // where the scores tie (no structure at all) the point stays instead
      // of walking to the first corner of every grid.
      const int32_t side = 2 * s.half + 1;
      for (int32_t k = -1; k < side * side; ++k) {
        // k = -1 is the centre; k then walks the grid row by row and skips the centre's own slot.
        const int32_t i = k < 0 ? 0 : k / side - s.half, j = k < 0 ? 0 : k % side - s.half;
        if (k >= 0 && i == 0 && j == 0) continue;
        const float cr = pt[0] + static_cast<float>(i) * s.step, cc = pt[1] + static_cast<float>(j) * s.step;
        // The sub-grid reaches 0.5 beyond the candidate.
        if (!PatchFits(image, cr, cc, 8)) continue;
        float sum = 0.0f;
        for (int32_t u = -2; u <= 2; ++u)
          for (int32_t v = -2; v <= 2; ++v) {
            Image_SamplePatchBilinear(image, &patch, cr + 0.25f * static_cast<float>(u),
                                      cc + 0.25f * static_cast<float>(v));
            sum += Patch_SymmetryScore(&patch, centre, 7.0f);
          }
        const float score = sum / 25.0f;
        if (score > best) {
          best = score;
          bestRow = cr;
          bestCol = cc;
          found = true;
        }
      }
      if (!found) break;
      pt[0] = bestRow;
      pt[1] = bestCol;
    }
  }
}

// Blurs with sigma 2 and stretches to 0..1. It then scores the 7 x 7 integer offsets around each
// point and moves the point once, by the centroid of the scores above their minimum. Leaving the
// centre out of the total enlarges the move: with weight W at the centre and w only at (0, 1), the
// point moves a full column instead of w / (w + W). Each axis moves at most 3 pixels, since |si|
// <= 3 sw.
void Corners_RefineSymmetryBlur(const Matrix* image, float* points, int32_t count) {
  if (!UsableImage(image) || points == nullptr || count < 1) return;
  std::vector<float> blurData(static_cast<size_t>(image->cols) * image->rows);
  Matrix blur{image->cols, image->rows, blurData.data()};
  Image_GaussianBlurSep(2, image, &blur, 2.0f);
  Matrix_NormalizeMinMax(&blur);
  float data[15 * 15];
  Matrix patch{15, 15, data};
  const float centre[2] = {7.0f, 7.0f};
  for (int32_t p = 0; p < count; ++p) {
    float* pt = points + 2 * p;
    // Half 10 covers the 15-pixel patch (half 7) shifted by up to 3 pixels.
    if (!PatchFits(&blur, pt[0], pt[1], 10)) continue;
    float score[7][7];
    float lo = 0.0f;
    for (int32_t i = -3; i <= 3; ++i)
      for (int32_t j = -3; j <= 3; ++j) {
        Image_SamplePatchBilinear(&blur, &patch, pt[0] + static_cast<float>(i), pt[1] + static_cast<float>(j));
        const float s = Patch_SymmetryScore(&patch, centre, 7.0f);
        score[i + 3][j + 3] = s;
        // lo starts from the first offset's score, so it is the true minimum even when every score
        // is positive.
        if ((i == -3 && j == -3) || s < lo) lo = s;
      }
    // As in the detector's centroid, the centre weighs in the moments (where
    // it adds nothing) but not in the total.
    float sw = 0.0f, si = 0.0f, sj = 0.0f;
    for (int32_t i = -3; i <= 3; ++i)
      for (int32_t j = -3; j <= 3; ++j) {
        const float w = score[i + 3][j + 3] - lo;
        si += w * static_cast<float>(i);
        sj += w * static_cast<float>(j);
        if (i != 0 || j != 0) sw += w;
      }
    // Equal scores give zero weight, and the point stays.
    if (!(sw > 0.0f)) continue;
    pt[0] += si / sw;
    pt[1] += sj / sw;
  }
}

// Each of up to 5 steps cuts the 11 x 11 integer block around the rounded point, stretches it to
// 0..1, smooths it twice and fits a saddle to its central 7 x 7. The new point is the block centre
// plus the offset. A repeated rounded centre would give the same block and fit, so the loop ends
// there. A block leaving the image or a failed fit on any step keeps the original point, as does a
// total move beyond 3 pixels.
void Corners_RefineLeastSquares(const Matrix* image, float* points, int32_t count) {
  if (!UsableImage(image) || points == nullptr || count < 1) return;
  // The fit's 7 x 7 pixels and two more on each side for the two 3 x 3
  // filters, so that the fitted pixels see no patch border. (A wider fit
  // reaches farther but falls shorter of a junction off its centre.)
  constexpr int32_t kFitHalf = 3, kHalf = kFitHalf + 2, kSide = 2 * kHalf + 1;
  float cut[kSide * kSide], smooth[kSide * kSide];
  Matrix cutM{kSide, kSide, cut}, smoothM{kSide, kSide, smooth};
  for (int32_t p = 0; p < count; ++p) {
    float* pt = points + 2 * p;
    float row = pt[0], col = pt[1];
    bool ok = false;
    int32_t lastR = 0, lastC = 0;
    for (int32_t it = 0; it < 5; ++it) {
      // Keeps lround's result within int32 and rejects NaN and infinities.
      if (!(std::fabs(row) < 1e6f && std::fabs(col) < 1e6f)) break;
      const int32_t r0 = static_cast<int32_t>(std::lround(row)), c0 = static_cast<int32_t>(std::lround(col));
      if (it > 0 && r0 == lastR && c0 == lastC) break;
      if (r0 - kHalf < 0 || c0 - kHalf < 0 || r0 + kHalf >= image->rows || c0 + kHalf >= image->cols) {
        ok = false;
        break;
      }
      Matrix_CopyBlock(image, &cutM, kSide, kSide, c0 - kHalf, r0 - kHalf, 0, 0);
      Matrix_NormalizeMinMax(&cutM);
      Image_Smooth3x3(&cutM, &smoothM, 8);
      Image_BoxMean(&smoothM, &smoothM, 1, 1);
      float dy, dx;
      // Two rows and two columns into the 11-wide buffer is the fit's top-left pixel.
      if (!SaddleOfPatch(smooth + 2 * kSide + 2, kSide, kFitHalf, &dy, &dx)) {
        ok = false;
        break;
      }
      row = static_cast<float>(r0) + dy;
      col = static_cast<float>(c0) + dx;
      lastR = r0;
      lastC = c0;
      ok = true;
    }
    if (ok && std::hypot(row - pt[0], col - pt[1]) <= static_cast<float>(kFitHalf)) {
      pt[0] = row;
      pt[1] = col;
    }
  }
}

// The sampled saddle fit with 9 x 9 patches on the unfiltered image.
void Corners_RefineLeastSquaresSampled(const Matrix* image, float* points, int32_t count) {
  if (!UsableImage(image) || points == nullptr || count < 1) return;
  for (int32_t p = 0; p < count; ++p) RefineSampledSaddle(image, points + 2 * p, kSaddleHalf);
}

// Works coarse to fine with sigma 4, 2 and 1. Kernel reach is ceil(2 sigma) = 8, 4, 2, and the fit
// half is max(4, 2 sigma) = 8, 4, 4 (17 x 17, then 9 x 9 twice). Each scale refines the positions
// the previous one left; a point whose fit fails at one scale carries over unchanged. Each level
// is stretched to 0..1 before fitting.
void Corners_RefineMultiScale(const Matrix* image, float* points, int32_t count) {
  if (!UsableImage(image) || points == nullptr || count < 1) return;
  const size_t n = static_cast<size_t>(image->cols) * image->rows;
  std::vector<float> blurData(n), levelData(n);
  Matrix blur{image->cols, image->rows, blurData.data()}, level{image->cols, image->rows, levelData.data()};
  static const float kSigmas[3] = {4.0f, 2.0f, 1.0f};
  for (float sigma : kSigmas) {
    const auto k = static_cast<int32_t>(std::ceil(2.0f * sigma));
    Image_GaussianBlurSep(k, image, &blur, sigma);
    Image_Smooth3x3(&blur, &level, 8);
    Matrix_NormalizeMinMax(&level);
    // The fit's window grows with the blur, which flattens the saddle.
    const int32_t half = std::max(kSaddleHalf, static_cast<int32_t>(2.0f * sigma));
    for (int32_t p = 0; p < count; ++p) RefineSampledSaddle(&level, points + 2 * p, half);
  }
}

// Looks at the dark pixels (value not above 0.5) in the radius-3.5 disc around the rounded point.
// It picks the one with the fewest dark pixels in its own disc; the first in row order wins ties,
// and the point becomes integer. With no dark candidate the point stays.
void Corners_SnapToJunction(const Matrix* binary, float* points, int32_t count) {
  if (!UsableImage(binary) || points == nullptr || count < 1) return;
  const std::vector<PointI32>& disc = TheDisc().offsets;
  const int32_t w = binary->cols, h = binary->rows;
  auto dark = [&](int32_t r, int32_t c) { return !(binary->data[static_cast<size_t>(r) * w + c] > 0.5f); };
  for (int32_t p = 0; p < count; ++p) {
    float* pt = points + 2 * p;
    if (!(std::fabs(pt[0]) < 1e6f && std::fabs(pt[1]) < 1e6f)) continue;
    const int32_t r0 = static_cast<int32_t>(std::lround(pt[0])), c0 = static_cast<int32_t>(std::lround(pt[1]));
    int32_t best = 1000, bestR = 0, bestC = 0;
    for (const PointI32& o : disc) {
      const int32_t r = r0 + o.p0, c = c0 + o.p1;
      // The 3-pixel margin keeps each candidate's own disc, which reaches 3 pixels, inside the
      // image.
      if (r < 3 || c < 3 || r >= h - 3 || c >= w - 3 || !dark(r, c)) continue;
      int32_t n = 0;
      for (const PointI32& q : disc) n += dark(r + q.p0, c + q.p1) ? 1 : 0;
      if (n < best) {
        best = n;
        bestR = r;
        bestC = c;
      }
    }
    if (best == 1000) continue;
    pt[0] = static_cast<float>(bestR);
    pt[1] = static_cast<float>(bestC);
  }
}

// Walks the circle of the given radius around (row, col) on a binary image and finds where light
// and dark switch; after specks go, exactly four crossings must remain. The opposite pairs (0 with
// 2, 1 with 3) are measured by Vec2_AngleBetween on (crossing, centre, opposite crossing). Each
// pair's shortfall from pi must be under 0.5, and their sum is returned, so a passing score is
// below 1. 1000 means no corner, also when the circle leaves the image or the radius is outside
// 2..499.
float Corner_CircleTransitions(const Matrix* binary, int32_t row, int32_t col, int32_t radius) {
  constexpr float kNone = 1000.0f;
  if (!UsableImage(binary) || radius < 2 || radius > 499) return kNone;
  if (row - radius < 0 || col - radius < 0 || row + radius >= binary->rows || col + radius >= binary->cols)
    return kNone;
  std::vector<PointI32> circle(static_cast<size_t>(8 * radius));
  int32_t n = 0;
  Image_CirclePoints(radius, circle.data(), &n);
  if (n < 8) return kNone;
  // Circle points are {x, y}: column then row offset.
  auto light = [&](int32_t k) {
    const PointI32& q = circle[static_cast<size_t>(k)];
    return binary->data[static_cast<size_t>(row + q.p1) * binary->cols + (col + q.p0)] > 0.5f;
  };
  std::vector<int32_t> at;  // crossing between circle points k - 1 and k
  // A crossing at k means point k differs from point k - 1, wrapping from 0 to n - 1.
  for (int32_t k = 0; k < n; ++k)
    if (light(k) != light((k + n - 1) % n)) at.push_back(k);
  // A run of fewer than 3 points between two crossings is a speck: both go.
  bool removed = true;
  // Erasing the higher index first keeps the lower one valid. The scan restarts after each removal
  // so gaps are measured afresh; crossings at 10 and 11 (a one-point speck) both go.
  while (removed && at.size() >= 2) {
    removed = false;
    const size_t m = at.size();
    for (size_t i = 0; i < m; ++i) {
      const int32_t gap = (at[(i + 1) % m] - at[i] + n) % n;
      if (gap < 3) {
        const size_t j = (i + 1) % m;
        at.erase(at.begin() + static_cast<std::ptrdiff_t>(std::max(i, j)));
        at.erase(at.begin() + static_cast<std::ptrdiff_t>(std::min(i, j)));
        removed = true;
        break;
      }
    }
  }
  if (at.size() != 4) return kNone;
  // Crossing positions: midpoints of the two circle points, as (x, y).
  float pos[4][2];
  for (int32_t i = 0; i < 4; ++i) {
    const PointI32& a = circle[static_cast<size_t>((at[static_cast<size_t>(i)] + n - 1) % n)];
    const PointI32& b = circle[static_cast<size_t>(at[static_cast<size_t>(i)])];
    pos[i][0] = 0.5f * static_cast<float>(a.p0 + b.p0);
    pos[i][1] = 0.5f * static_cast<float>(a.p1 + b.p1);
  }
  float score = 0.0f;
  for (int32_t i = 0; i < 2; ++i) {
    const float pts[6] = {pos[i][0], pos[i][1], 0.0f, 0.0f, pos[i + 2][0], pos[i + 2][1]};
    const float shortOfPi = kPi - Vec2_AngleBetween(pts);
    if (!(shortOfPi < 0.5f)) return kNone;
    score += shortOfPi;
  }
  return score;
}

// Works on a copy passed through Image_HistStretch with 0.5, leaving the input unchanged. Each
// point is rounded to a pixel; non-finite or huge points score 1000. Returns the number of points
// scoring below 1000; scores, when not null, gets one value per point.
int32_t Corners_CheckByCircle(const Matrix* image, const float* points, int32_t count, int32_t radius,
                              float* scores) {
  if (!UsableImage(image) || points == nullptr || count < 1) return 0;
  std::vector<float> data(image->data, image->data + static_cast<size_t>(image->cols) * image->rows);
  Matrix binary{image->cols, image->rows, data.data()};
  Image_HistStretch(&binary, 0.5f);
  int32_t passed = 0;
  for (int32_t p = 0; p < count; ++p) {
    const float r = points[2 * p], c = points[2 * p + 1];
    float s = 1000.0f;
    if (std::fabs(r) < 1e6f && std::fabs(c) < 1e6f)
      s = Corner_CircleTransitions(&binary, static_cast<int32_t>(std::lround(r)),
                                   static_cast<int32_t>(std::lround(c)), radius);
    if (scores != nullptr) scores[p] = s;
    if (s < 1000.0f) ++passed;
  }
  return passed;
}

namespace {

// dst = the 3 x 3 separable filter (hk along the row, vk across rows) of src
// on a replicated border.
void Filter3x3(const Matrix* src, Matrix* dst, const float hk[3], const float vk[3]) {
  // One replicated pixel per side lets the 3-tap filter produce every output pixel, border
  // included.
  std::vector<float> padData(static_cast<size_t>(src->cols + 2) * (src->rows + 2));
  std::vector<float> buffer(static_cast<size_t>(src->cols) + 2);
  Matrix pad{src->cols + 2, src->rows + 2, padData.data()};
  Matrix_PadReplicate(src, &pad, 1, 1);
  Image_SepFilter3x3(&pad, dst, hk, vk, buffer.data());
}

// Taps for [1 2 1] / 4 smoothing, the central difference and the second difference.
const float kSmoothTaps[3] = {0.25f, 0.5f, 0.25f};
const float kDiffTaps[3] = {-0.5f, 0.0f, 0.5f};
const float kSecondTaps[3] = {1.0f, -2.0f, 1.0f};

}  // namespace

// Builds a Hessian on a sigma-1.5 blur: second differences along and across rows, each smoothed
// the other way, and the mixed term from two central differences. xy^2 - xx yy is minus the
// Hessian determinant, positive only where the curvatures have opposite signs, as at a saddle. It
// is clipped at 0 and stretched to 0..1. An in-place call or a size mismatch leaves response
// unwritten.
void Corner_ResponseA(const Matrix* image, Matrix* response) {
  if (!UsableImage(image) || !UsableImage(response) || response->data == image->data) return;
  if (response->cols != image->cols || response->rows != image->rows) return;
  const size_t n = static_cast<size_t>(image->cols) * image->rows;
  std::vector<float> blurData(n), xx(n), yy(n), xy(n);
  Matrix blur{image->cols, image->rows, blurData.data()};
  Matrix mxx{image->cols, image->rows, xx.data()}, myy{image->cols, image->rows, yy.data()},
      mxy{image->cols, image->rows, xy.data()};
  Image_GaussianBlurSep(3, image, &blur, 1.5f);
  Filter3x3(&blur, &mxx, kSecondTaps, kSmoothTaps);
  Filter3x3(&blur, &myy, kSmoothTaps, kSecondTaps);
  Filter3x3(&blur, &mxy, kDiffTaps, kDiffTaps);
  for (size_t i = 0; i < n; ++i) response->data[i] = std::max(0.0f, xy[i] * xy[i] - xx[i] * yy[i]);
  Matrix_NormalizeMinMax(response);
}

// Harris response: products of sigma-1 blurred gradients, each smoothed with sigma 1.5, then det -
// 0.04 trace^2. The result is clipped at 0 and stretched to 0..1, so it is positive where the
// gradient varies in two directions. Same size and aliasing rules as Corner_ResponseA.
void Corner_ResponseB(const Matrix* image, Matrix* response) {
  if (!UsableImage(image) || !UsableImage(response) || response->data == image->data) return;
  if (response->cols != image->cols || response->rows != image->rows) return;
  const size_t n = static_cast<size_t>(image->cols) * image->rows;
  std::vector<float> blurData(n), gxData(n), gyData(n), xx(n), yy(n), xy(n);
  const int32_t w = image->cols, h = image->rows;
  Matrix blur{w, h, blurData.data()}, gx{w, h, gxData.data()}, gy{w, h, gyData.data()};
  Matrix mxx{w, h, xx.data()}, myy{w, h, yy.data()}, mxy{w, h, xy.data()};
  Image_GaussianBlurSep(2, image, &blur, 1.0f);
  Filter3x3(&blur, &gx, kDiffTaps, kSmoothTaps);
  Filter3x3(&blur, &gy, kSmoothTaps, kDiffTaps);
  for (size_t i = 0; i < n; ++i) {
    xx[i] = gxData[i] * gxData[i];
    yy[i] = gyData[i] * gyData[i];
    xy[i] = gxData[i] * gyData[i];
  }
  Image_GaussianBlurSep(3, &mxx, &mxx, 1.5f);
  Image_GaussianBlurSep(3, &myy, &myy, 1.5f);
  Image_GaussianBlurSep(3, &mxy, &mxy, 1.5f);
  for (size_t i = 0; i < n; ++i) {
    const float trace = xx[i] + yy[i];
    response->data[i] = std::max(0.0f, xx[i] * yy[i] - xy[i] * xy[i] - 0.04f * trace * trace);
  }
  Matrix_NormalizeMinMax(response);
}

// Multiplies the two stretched responses, so a pixel must score in both. For each point it takes
// the highest positive product within radius 3 of the rounded position and adds a parabolic
// sub-pixel offset on each axis. A point with no positive product nearby, or a non-finite point,
// stays.
void Corners_RefineByResponse(const Matrix* image, float* points, int32_t count) {
  if (!UsableImage(image) || points == nullptr || count < 1 || image->cols < 3 || image->rows < 3) return;
  const int32_t w = image->cols, h = image->rows;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<float> aData(n), bData(n);
  Matrix a{w, h, aData.data()}, b{w, h, bData.data()};
  Corner_ResponseA(image, &a);
  Corner_ResponseB(image, &b);
  Matrix_MulElem(&a, &b);  // b = A x B
  auto at = [&](int32_t r, int32_t c) { return bData[static_cast<size_t>(r) * w + c]; };
  // Offset of a parabola's top through (-1, m), (0, z), (1, p).
  auto vertex = [](float m, float z, float p) {
    const float den = m - 2.0f * z + p;
    if (!(den < 0.0f)) return 0.0f;
    return std::clamp(0.5f * (m - p) / den, -0.5f, 0.5f);
  };
  for (int32_t p = 0; p < count; ++p) {
    float* pt = points + 2 * p;
    if (!(std::fabs(pt[0]) < 1e6f && std::fabs(pt[1]) < 1e6f)) continue;
    const int32_t r0 = static_cast<int32_t>(std::lround(pt[0])), c0 = static_cast<int32_t>(std::lround(pt[1]));
    float best = 0.0f;
    int32_t br = -1, bc = -1;
    // The maximum keeps a neighbour on each side for the parabola.
    for (int32_t r = std::max(r0 - 3, 1); r <= std::min(r0 + 3, h - 2); ++r)
      for (int32_t c = std::max(c0 - 3, 1); c <= std::min(c0 + 3, w - 2); ++c) {
        // Limits the search to the radius-3 disc, r^2 + c^2 <= 9.
        if ((r - r0) * (r - r0) + (c - c0) * (c - c0) > 9) continue;
        if (at(r, c) > best) {
          best = at(r, c);
          br = r;
          bc = c;
        }
      }
    if (br < 0) continue;
    pt[0] = static_cast<float>(br) + vertex(at(br - 1, bc), best, at(br + 1, bc));
    pt[1] = static_cast<float>(bc) + vertex(at(br, bc - 1), best, at(br, bc + 1));
  }
}
