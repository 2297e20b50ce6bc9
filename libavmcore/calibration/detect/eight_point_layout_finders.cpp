/*
 * Finds the eight points of a target made of two small boards, one in each half of the picture,
 * and places them in the camera's world-point order before a pose solve. Each halves finder cuts
 * the picture, or a 900-column resample of it, into left and right copies. It finds four inner
 * corners of a 3 x 3-square board in each copy and hands all sixteen floats to the placement,
 * which shifts the right half's columns back and reorders them by camera. Layout 10 first tries a
 * full board plus two small boards found from the board's pose, and falls back to halves. Layout
 * 12 may search a half-turned picture and turns its points back.
 */
#include "calibration/detect/eight_point_layout_finders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "calibration/detect/chessboard_corners.h"
#include "calibration/detect/finder_helpers.h"
#include "calibration/detect/pattern_finder.h"
#include "calibration/detect/pose_solve_services.h"
#include "calibration/detect/predicted_target_finders.h"
#include "calibration/detect/template_corners.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "frame/numeric_constants.h"
#include "surround/lutob.h"
#include "toolkit/matrix.h"
#include "toolkit/sampling.h"

namespace {

// The camera's point buffers hold word-31 points; every finder here writes
// at least eight.
// Four corners of a 3 x 3-square board: the quad detector, else the template
// detector with its fast flag.
bool SmallBoard(const Matrix* image, float* out, int32_t fast) {
  // The template detector runs only when the quad detector returns 0; either detector's success
  // makes the result true.
  return Chessboard_FindCorners(image, 3, 3, out, 0) != 0 ||
         FindChessboardByTemplates(image, 3, 3, out, 0, fast, 0, 0) != 0;
}

// Columns [col, col + width) of image into a new packed image.
void CopyColumns(const Matrix* image, int32_t col, int32_t width, std::vector<float>* buf, Matrix* out) {
  // The buffer owns the pixels and must outlive out, which only points into it; the copy starts at
  // row 0 and keeps every row.
  buf->assign(static_cast<size_t>(width) * image->rows, 0.0f);
  *out = Matrix{width, image->rows, buf->data()};
  Matrix_CopyBlock(image, out, width, image->rows, col, 0, 0, 0);
}

// The picture turned by half a turn into buf.
void TurnHalf(const Matrix* image, std::vector<float>* buf, Matrix* out) {
  buf->assign(static_cast<size_t>(image->cols) * image->rows, 0.0f);
  *out = Matrix{image->cols, image->rows, buf->data()};
  Image_Rotate(image, out, kPi);
}

// Undoes a half turn on n (row, column) pairs in place. For a picture of 720 columns and 480 rows,
// the pair (10, 20) becomes (469, 699); applying it twice gives the original points back.
void TurnPointsBack(const Matrix* image, float* points, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    points[2 * i] = static_cast<float>(image->rows - 1) - points[2 * i];
    points[2 * i + 1] = static_cast<float>(image->cols - 1) - points[2 * i + 1];
  }
}

}  // namespace

int32_t CalibFind_PlaceEightPointsNoSolve(LUTOB* lut, uint32_t camera, float* src, float* points, float colOffset,
                                          float colScale, float rowScale) {
  if (lut == nullptr || camera < 1 || camera > 4 || src == nullptr || points == nullptr) return 0;
  // Source point of each output position, per camera.
  static const int32_t kOrder[4][8] = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {5, 7, 4, 6, 1, 3, 0, 2}, {2, 0, 3, 1, 6, 4, 7, 5}};
  const FinderPoints from{src}, to{points};
  // src is changed in place: points 4..7 come from the right-hand copy, so colOffset moves their
  // columns into the frame of the whole picture before the reorder reads them.
  for (int32_t i = 4; i < 8; ++i) from.col(i) += colOffset;
  lut->cornerCounts[camera - 1] = 8;
  for (int32_t i = 0; i < 8; ++i) {
    // k is the source point for output i; for camera 3, output 0 takes source 5 and output 7 takes
    // source 2. Rows and columns scale separately, so points found on a resampled copy map back to
    // the original picture.
    const int32_t k = kOrder[camera - 1][i];
    to.row(i) = from.row(k) * rowScale;
    to.col(i) = from.col(k) * colScale;
  }
  return 8;
}

int32_t CalibFind_PlaceEightPoints(LUTOB* lut, uint32_t camera, float* src, float* points, float colOffset,
                                   int32_t flag, float colScale, float rowScale) {
  if (CalibFind_PlaceEightPointsNoSolve(lut, camera, src, points, colOffset, colScale, rowScale) == 0) return 0;
  // A refused placement returns 0 before any solve runs; otherwise the result reports only whether
  // the solve succeeded, not a point count.
  return FinderSolvePose(lut, camera, flag).ok ? 1 : 0;
}

AVM_LAYOUT_FINDER(CalibFind_Layout10Halves) {
  (void)cols;
  (void)rows;
  // The second point set lies at world rows 16..23.
  if (!FinderCallValid(lut, camera, image, points, 8) || image->cols < 2 || gv().maxPoints < 24)
    return 0;
  // With an odd width the last column belongs to neither half; column half, where the right copy
  // starts, is the offset later added to points 4..7.
  const int32_t half = image->cols / 2;
  std::vector<float> lb, rb;
  Matrix left{}, right{};
  CopyColumns(image, 0, half, &lb, &left);
  CopyColumns(image, half, half, &rb, &right);
  float src[16];
  // The left board's four points fill src floats 0..7 and the right board's fill 8..15; if either
  // half fails, the finder returns before world points or flags change.
  if (!SmallBoard(&left, src, 0) || !SmallBoard(&right, src + 8, 0)) return 0;
  // The two small boards have world points of their own, behind the board's.
  float* wp = lut->worldPoints[camera - 1];
  // Copies world points 16..23 (24 floats starting at float 48) over points 0..7; the maxPoints
  // check against 24 keeps the source inside the buffer. The move happens before the solve, so it
  // stays even when the solve fails.
  memmove(wp, wp + 3 * 16, 3 * 8 * sizeof(float));
  lut->singleFitFlags[camera - 1] = 1;
  return CalibFind_PlaceEightPoints(lut, camera, src, points, static_cast<float>(half), 0, 1.0f, 1.0f) != 0 ? 8u
                                                                                                              : 0u;
}

AVM_LAYOUT_FINDER(CalibFind_Layout10) {
  if (!FinderCallValid(lut, camera, image, points, 8)) return 0;
  if (gv().targetDimB != 0) return CalibFind_Layout10Halves(lut, camera, image, cols, rows, points);
  // The board's corners and the eight points after them must fit the
  // point buffers.
  if (cols < 2 || rows < 2 || cols > 64 || rows > 64 || (cols - 1) * (rows - 1) + 8 > gv().maxPoints ||
      (Chessboard_FindCorners(image, cols, rows, points, 1) == 0 &&
       FindChessboardByTemplates(image, cols, rows, points, 1, 0, 0, 0) == 0))
    return CalibFind_Layout10Halves(lut, camera, image, cols, rows, points);
  const int32_t c = static_cast<int32_t>(camera) - 1;
  lut->singleFitFlags[c] = 0;
  const int32_t n = (cols - 1) * (rows - 1);
  const float* wp = lut->worldPoints[c];
  struct Try {
    int32_t flag;
    float a, b;
  };
  // Three pose settings are tried in turn: the first solves with flag 0, the others with flag 1,
  // and the last widens the margins to 1250 by 1550.
  for (const Try& t : {Try{0, 1150, 1150}, Try{1, 1150, 1150}, Try{1, 1250, 1550}}) {
    FinderSolvePose(lut, camera, n, t.flag);
    // The box starts margin a, b before world point n and spans 2a + 600 by 2b + 600; with a = b =
    // 1150 that is 2900 by 2900.
    const float x0 = wp[3 * n] - t.a, y0 = wp[3 * n + 1] - t.b, w = 2 * t.a + 600, h = 2 * t.b + 600;
    int32_t found = 0;
    // Scales 8, 16 and 24 are tried in order until the top-view search writes the first small
    // board's four corners at points n..n+3.
    for (float s : {8.0f, 16.0f, 24.0f}) {
      struct Ctx {
        static int32_t Detect(const Matrix* view, float* out, void*) {
          return Chessboard_FindCorners(view, 3, 3, out, 0) != 0 ||
                 FindChessboardByTemplates(view, 3, 3, out, 0, 0, 0, 0) != 0;
        }
      };
      if (TopView_Search(lut, c, image, {x0, y0, w, h}, s, 4, Ctx::Detect, nullptr, points + 2 * n) != 0) {
        found = 1;
        break;
      }
    }
    if (found == 0) continue;
    // The second small board is searched by pattern around world point n + 4 in a box of the same
    // size, filling points n+4..n+7.
    if (CalibFindPattern(lut, c, image, 4, 0, 0, points + 2 * (n + 4), 600.0f, wp[3 * (n + 4)] - t.a,
                         wp[3 * (n + 4) + 1] - t.b, w, h, 0.0f) == 0)
      continue;
    if (FinderSolvePose(lut, camera, n + 8, 1).ok) return static_cast<uint32_t>(n + 8);
  }
  // Reached when no try passes; the halves finder then overwrites points 0..7.
  return CalibFind_Layout10Halves(lut, camera, image, cols, rows, points);
}

AVM_LAYOUT_FINDER(CalibFind_Layout12Halves) {
  (void)cols;
  (void)rows;
  if (!FinderCallValid(lut, camera, image, points, 8)) return 0;
  const int32_t W = image->cols, H = image->rows;
  // The copy keeps the aspect ratio. A 1280 x 720 picture gives 720 * 900 / 1280 = 506 rows; the
  // 64-bit product keeps H * 900 from overflowing.
  const auto outRows = static_cast<int32_t>(static_cast<int64_t>(H) * 900 / W);
  if (outRows < 8) return 0;
  // For that example, column scale 1280 / 900 ≈ 1.422 and row scale 720 / 506 ≈ 1.423 map points
  // on the copy back to the picture.
  const float colScale = static_cast<float>(W) / 900.0f, rowScale = static_cast<float>(H) / static_cast<float>(outRows);
  std::vector<float> buf(static_cast<size_t>(900) * outRows, 0.0f);
  Matrix copy{900, outRows, buf.data()};
  // A border of two pixels stays 0.
  for (int32_t r = 2; r < outRows - 2; ++r)
    for (int32_t q = 2; q < 898; ++q)
      buf[static_cast<size_t>(r) * 900 + q] =
          Image_SampleBilinear(image, static_cast<float>(r) * rowScale, static_cast<float>(q) * colScale);
  std::vector<float> lb, rb;
  Matrix left{}, right{};
  CopyColumns(&copy, 0, 450, &lb, &left);
  CopyColumns(&copy, 450, 450, &rb, &right);
  float src[16];
  if (!SmallBoard(&left, src, camera == 3 ? 1 : 0) || !SmallBoard(&right, src + 8, camera == 4 ? 1 : 0)) return 0;
  // 450 is the right copy's first column in the resample; it is added before the scaling.
  return CalibFind_PlaceEightPoints(lut, camera, src, points, 450.0f, 0, colScale, rowScale) != 0 ? 8u : 0u;
}

AVM_LAYOUT_FINDER(CalibFind_Layout12) {
  if (!FinderCallValid(lut, camera, image, points, 8)) return 0;
  std::vector<float> turnedBuf;
  Matrix turned{};
  const bool turn = camera == 3 && (gv().JDSpecial & 8) != 0;
  if (turn) TurnHalf(image, &turnedBuf, &turned);
  Matrix* work = turn ? &turned : image;
  // The halves finder runs on the same, possibly turned, picture only when the part finder returns
  // 0.
  uint32_t n = CalibFind_Layout12Part(lut, camera, work, cols, rows, points);
  if (n == 0) {
    AvmLog("Begin ________________________ ");
    n = CalibFind_Layout12Halves(lut, camera, work, cols, rows, points);
  }
  // The turned copy has the picture's size, so image's dimensions undo the turn; with n = 0
  // nothing changes.
  if (turn) TurnPointsBack(image, points, n);
  return n;
}

int32_t CalibFind_AssignNearest(const float* p, int32_t n, float* bestDist, const float* candidates,
                                float* assigned) {
  if (p == nullptr || bestDist == nullptr || candidates == nullptr || assigned == nullptr) return -1;
  int32_t nearest = -1;
  float d = 10000.0f;
  for (int32_t k = 0; k < n; ++k) {
    const float e = std::hypot(p[0] - candidates[2 * k], p[1] - candidates[2 * k + 1]);
    if (e < d) {
      d = e;
      nearest = k;
    }
  }
  // Example: when p's nearest candidate is 2 at distance 3 and bestDist[2] is 5, bestDist[2]
  // becomes 3 and the result is 2. A later point at distance 3 or more leaves candidate 2 with the
  // first point.
  if (nearest < 0 || !(d < bestDist[nearest])) return -1;
  bestDist[nearest] = d;
  assigned[2 * nearest] = p[0];
  assigned[2 * nearest + 1] = p[1];
  return nearest;
}

int32_t CalibFind_NearestRecord(const float* records, int32_t n, float* maxDist, int32_t skip, float x, float y) {
  constexpr int32_t kRecordFloats = 28;
  if (records == nullptr || maxDist == nullptr) return -1;
  int32_t nearest = -1;
  float d = *maxDist;
  for (int32_t k = 0; k < n; ++k) {
    if (k == skip) continue;
    const float* r = records + static_cast<size_t>(k) * kRecordFloats;
    const float e = std::hypot(r[3] - x, r[4] - y);
    if (e < d) {
      d = e;
      nearest = k;
    }
  }
  if (nearest >= 0) *maxDist = d;
  return nearest;
}

int32_t CalibFind_PointsBox(int32_t n, const float* xs, const float* ys, float* box, float mx, float my) {
  if (box == nullptr) {
    AvmLog("CalibFind_PointsBox: no box to write\n");
    return 0;
  }
  // Without points the box runs from 100000 to 0: nothing lies in it.
  box[0] = 100000.0f - mx;
  box[1] = 100000.0f - my;
  box[2] = mx;
  box[3] = my;
  if (n < 1) return n;
  if (xs == nullptr || ys == nullptr) {
    AvmLog("CalibFind_PointsBox: %d points without coordinates\n", n);
    return 0;
  }
  float x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
  for (int32_t k = 1; k < n; ++k) {
    x0 = std::min(x0, xs[k]);
    x1 = std::max(x1, xs[k]);
    y0 = std::min(y0, ys[k]);
    y1 = std::max(y1, ys[k]);
  }
  box[0] = x0 - mx;
  box[1] = y0 - my;
  box[2] = x1 + mx;
  box[3] = y1 + my;
  return n;
}

int32_t CalibFind_OrderPair(float* pair, int32_t mode) {
  if (pair == nullptr) return 0;
  float* a = pair;
  float* b = pair + 4;  // 16 bytes on
  // Any mode other than 0 or 1 orders by the first coordinate. In mode 0 with a = (10, 5) and b =
  // (12, 1), the first coordinates differ by 2 and the second by 4, so the second decides; b's 1
  // is smaller, the records swap and the result is 1.
  const bool bySecond = mode == 1 || (mode == 0 && std::fabs(a[0] - b[0]) < std::fabs(a[1] - b[1]));
  const int axis = bySecond ? 1 : 0;
  if (b[axis] < a[axis])
    for (int k = 0; k < 4; ++k) std::swap(a[k], b[k]);
  return bySecond ? 1 : 2;
}
