/*
 * Locates calibration-target points in one camera image for floor layouts 8, 26, 31, 11 and 16,
 * writes them as (row, column) pairs into `points`, and returns how many were found, or 0. Most
 * finders build a smoothed image and its corner likelihood, then detect template corners along a
 * threshold schedule. They link and grow those corners into grid boards, then pick boards or the
 * corners nearest to reference points by shape and position; layout 26 searches quads instead.
 * Each stage then calls FinderSolvePose on the first n points, working through the shared lut.
 * Later stages look for further marks in floor windows placed around the camera's world points,
 * and the entry finders dispatch by camera number.
 */
#include "calibration/detect/template_corner_layout_finders.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calibration/detect/chessboard_corners.h"
#include "calibration/detect/corner_resample.h"
#include "calibration/detect/finder_helpers.h"
#include "calibration/detect/image_box.h"
#include "calibration/detect/pattern_finder.h"
#include "calibration/detect/pose_solve_services.h"
#include "calibration/detect/quad_measures.h"
#include "calibration/detect/quad_search.h"
#include "calibration/detect/template_corner_pieces.h"
#include "calibration/detect/template_corners.h"
#include "frame/calib_profile.h"
#include "frame/global_variables.h"
#include "frame/numeric_constants.h"
#include "surround/lutob.h"
#include "toolkit/border_filters.h"
#include "toolkit/sampling.h"

namespace {

// Threshold schedule of the corner maps: suppression, score.
constexpr int32_t kSteps = 5;
// Step p pairs kSuppression[p] with kScore[p]. Each finder walks the steps from 0 and stops at the
// first one whose corners lead to a solved pose, so later steps are reached only after earlier
// ones fail.
constexpr float kSuppression[kSteps] = {0.28f, 0.36f, 0.2f, 0.14f, 0.09f};
constexpr float kScore[kSteps] = {0.23f, 0.23f, 0.23f, 0.15f, 0.07f};

// Every finder here needs the camera's point buffer and world points to
// hold `needed` points.
float V(int32_t i) { return CalibProfile().F(2 + i); }

// Pattern of `type` in the floor window.
int32_t PatternAt(LUTOB* lut, int32_t cameraIndex, const Matrix* image, int32_t type, int32_t level, float* out,
                  float size, const FloorWindow& window) {
  // Passes 0 for the argument after `level`. Callers treat a non-zero result as a found pattern
  // whose points are in `out`.
  return CalibFindPatternIn(lut, cameraIndex, image, type, level, 0, out, size, window);
}

// Points are interleaved (row, column) pairs, and pair j of src goes to pair i of dst. For
// example, CopyPoint(points, 16, a, 0) writes points[32] and points[33] from a[0] and a[1].
void CopyPoint(float* dst, int32_t i, const float* src, int32_t j) {
  dst[2 * i] = src[2 * j];
  dst[2 * i + 1] = src[2 * j + 1];
}

// A corner cut loose from every board and link, so that it can be linked
// again in another set.
TemplateCorner Loose(const TemplateCorner& c) {
  // The copy would still carry link pointers into the list it came from, so they are cleared and
  // the new set starts with no links of its own.
  TemplateCorner t = c;
  t.label = -1;
  t.gridRow = t.gridCol = -1;
  t.linkCount = 0;
  t.visitMark = 0;
  for (int k = 0; k < 4; ++k) {
    t.link[k] = nullptr;
    t.linkLength[k] = FLT_MAX;
    t.backIndex[k] = -1;
  }
  return t;
}

// Both corners' four slots are checked, so a link recorded on either side counts.
bool Linked(const TemplateCorner* a, const TemplateCorner* b) {
  for (int k = 0; k < 4; ++k)
    if (a->link[k] == b || b->link[k] == a) return true;
  return false;
}

// The smoothed image part and its corner likelihood; corners come back in
// the coordinates of the whole image.
struct CornerMap {
  // The part of the image kept after clipping; its top-left corner is added back to detected
  // corners.
  ImageBox box{};
  std::vector<float> crop, smooth, like;
  // These matrices point into `smooth` and `like`, so a copied CornerMap would still read the
  // original's buffers. Each finder keeps its map in place.
  Matrix smoothM{0, 0, nullptr}, likeM{0, 0, nullptr};

  // Crops `want` to the image, box-smooths the crop with `radius`, then computes the likelihood
  // from the smoothed part. Returns false when the crop fails, which leaves the map unusable.
  bool Build(const Matrix* image, const ImageBox& want, int32_t radius) {
    Matrix cropM{0, 0, nullptr};
    if (!Matrix_CropToImage(image, want.left, want.top, want.cols, want.rows, &crop, &cropM, &box)) return false;
    const size_t n = static_cast<size_t>(box.cols) * static_cast<size_t>(box.rows);
    smooth.assign(n, 0.0f);
    like.assign(n, 0.0f);
    smoothM = Matrix{box.cols, box.rows, smooth.data()};
    likeM = Matrix{box.cols, box.rows, like.data()};
    Image_BoxMean(&cropM, &smoothM, radius, radius);
    CornerLikelihood(&smoothM, &likeM, 0);
    return true;
  }
  // The profile box of values first..first + 3 (left, top, right, bottom).
  bool BuildFromProfile(const Matrix* image, int32_t first) {
    ImageBox want{};
    // Returns false when the four profile values clip to no box inside the image.
    if (!ImageBox_ClipEdges(image->cols, image->rows, V(first), V(first + 1), V(first + 2), V(first + 3), &want))
      return false;
    return Build(image, want, 1);
  }
  void Detect(float suppression, float score, TemplateCornerLists* cl) const {
    // Fills the three corner lists at these thresholds. Positions come out relative to the crop
    // and are shifted by its offset: a corner at x = 12 in a box with left = 100 ends at x = 112.
    DetectTemplateCorners(&smoothM, &likeM, cl->lists, cl->counts, 0, suppression, score);
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t i = 0; i < cl->counts[j]; ++i) {
        cl->lists[j][i].y += static_cast<float>(box.top);
        cl->lists[j][i].x += static_cast<float>(box.left);
      }
  }
};

// One grown board: its corners row-major (row, column pairs).
struct Board {
  // The board's shape; `grid` holds rows * cols (row, column) pairs and `ptrs` the matching
  // corners.
  int32_t rows = 0, cols = 0;
  std::vector<float> grid;
  // These point into the corner array given to GrowAll, so they stay valid only while that array
  // is neither freed nor reallocated.
  std::vector<TemplateCorner*> ptrs;
};

// Links the corners and grows every board out of them.
std::vector<Board> GrowAll(TemplateCorner* list, int32_t n, float linkLimit, float ratio, int32_t centreX) {
  std::vector<Board> boards;
  // An empty or negative count returns no boards without linking anything.
  if (n <= 0) return boards;
  // Links are made once for the whole list with `linkLimit` and `ratio`, and every board below is
  // grown from them.
  LinkTemplateCorners(list, n, 0, linkLimit, ratio);
  // Growth writes candidates behind the members found so far.
  std::vector<TemplateCorner*> members(2 * static_cast<size_t>(n) + 16, nullptr);
  // Each label is one growth. A growth with no members ends the loop, so at most n + 1 labels are
  // tried.
  for (int32_t label = 0; label <= n; ++label) {
    int32_t rowsOut = 0, colsOut = 0;
    const int32_t m = GrowBoard(list, n, members.data(), label, &rowsOut, &colsOut, centreX);
    if (m == 0) break;
    // A growth that does not fill its whole rows x cols grid is dropped, e.g. 5 members for a 2 x
    // 3 shape.
    if (m != rowsOut * colsOut) continue;
    Board b;
    b.rows = rowsOut;
    b.cols = colsOut;
    // Positions that CornerGridToArray leaves unset stay at -1.
    b.grid.assign(2 * static_cast<size_t>(m), -1.0f);
    b.ptrs.assign(static_cast<size_t>(m), nullptr);
    CornerGridToArray(members.data(), m, colsOut, b.grid.data(), b.ptrs.data());
    boards.push_back(std::move(b));
  }
  return boards;
}

// The nearest corner of each reference point (row, column) among the
// corners nearer to it than to the other references; distances capped at
// 10000. index -1 when a reference got no corner.
struct Nearest {
  int32_t index[3] = {-1, -1, -1};
  float distance[3] = {10000.0f, 10000.0f, 10000.0f};
};

// Each corner competes only for the reference it is closest to, with ties going to the lower
// index. With references at columns 100 and 200 on one row, a corner at column 140 is 40 from the
// first and 60 from the second, so it can only become the first's nearest. nRefs may be at most 3.
Nearest NearestToReferences(const std::vector<TemplateCorner>& corners, const float (*refs)[2], int32_t nRefs) {
  Nearest best;
  for (size_t i = 0; i < corners.size(); ++i) {
    float d[3];
    int32_t own = 0;
    for (int32_t r = 0; r < nRefs; ++r) {
      d[r] = std::min(10000.0f, std::hypot(corners[i].y - refs[r][0], corners[i].x - refs[r][1]));
      if (d[r] < d[own]) own = r;
    }
    // A corner 10000 or more away never wins, since the cap equals the starting distance and the
    // test is strict.
    if (d[own] < best.distance[own]) {
      best.distance[own] = d[own];
      best.index[own] = static_cast<int32_t>(i);
    }
  }
  return best;
}

// Undoes a half-turn of the picture: (row, col) becomes (rows - 1 - row, cols - 1 - col), so row
// 100 of a 720-row image becomes 619.
void TurnBack(const Matrix* image, float* points, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    points[2 * i] = static_cast<float>(image->rows - 1) - points[2 * i];
    points[2 * i + 1] = static_cast<float>(image->cols - 1) - points[2 * i + 1];
  }
}

}  // namespace

// ---- Layout 8, camera 1.

namespace {

// This schedule leaves out the 0.36 suppression step of the shared one.
constexpr int32_t kLayout8Steps = 4;
constexpr float kLayout8Suppression[kLayout8Steps] = {0.28f, 0.2f, 0.14f, 0.09f};
constexpr float kLayout8Score[kLayout8Steps] = {0.23f, 0.23f, 0.15f, 0.07f};

struct Layout8Geometry {
  // W and H are the resampled size and bound is the left edge of the middle search. rowFactor
  // scales the row margins, while linkNear and linkSide are the link limits for the middle block
  // and the side boards.
  float W, H, bound, rowFactor, linkNear, linkSide;
};

// Of the 2 x 3 boards grown from the set, the one whose corner `scored`
// minimises |column - W/2| + (H - row).
bool SideBoard(std::vector<TemplateCorner>* set, const Layout8Geometry& g, int32_t scored, float* out) {
  // The grown boards point into `set`, which is left unchanged until the pick is copied out.
  if (set->empty()) return false;
  const std::vector<Board> boards = GrowAll(set->data(), static_cast<int32_t>(set->size()), g.linkSide, 6.0f,
                                            static_cast<int32_t>(g.W / 2));
  float best = 10000.0f;
  const Board* pick = nullptr;
  for (const Board& b : boards) {
    if (b.rows != 2 || b.cols != 3) continue;
    // `scored` indexes the row-major 2 x 3 grid, so 3 is row 1 column 0 and 5 is row 1 column 2.
    // With W = 720 and H = 480, a corner at row 400, column 360 scores 0 + 80 = 80. A board
    // scoring 10000 or more is never picked.
    const float score = std::fabs(b.grid[2 * scored + 1] - g.W / 2) + (g.H - b.grid[2 * scored]);
    if (score < best) {
      best = score;
      pick = &b;
    }
  }
  if (pick == nullptr) return false;
  // Copies all six pairs, twelve floats.
  std::copy(pick->grid.begin(), pick->grid.end(), out);
  return true;
}

// One sub-try on one corner list of the working image: 16 points or none.
bool Layout8Boards(const TemplateCorner* list, int32_t n, const Layout8Geometry& g, bool oddTry, float* out) {
  // Middle candidates lie in the lower three quarters of the picture, between `bound` and 0.65 W.
  const float right = 0.65f * g.W, top = g.H / 4;
  std::vector<TemplateCorner> candidates;
  for (int32_t i = 0; i < n; ++i)
    if (list[i].y >= top && list[i].x >= g.bound && list[i].x <= right) candidates.push_back(Loose(list[i]));
  if (candidates.empty()) return false;
  const std::vector<Board> boards = GrowAll(candidates.data(), static_cast<int32_t>(candidates.size()), g.linkNear,
                                            4.0f, static_cast<int32_t>(g.W / 2));
  const Board* block = nullptr;
  for (const Board& b : boards) {
    // The first two-row board whose last two top corners are linked gives the block; its last two
    // columns form a 2 x 2 square.
    if (b.rows != 2 || b.cols < 2) continue;
    if (!Linked(b.ptrs[b.cols - 2], b.ptrs[b.cols - 1])) continue;
    block = &b;
    break;
  }
  if (block == nullptr) return false;
  const int32_t c = block->cols;
  const float* gr = block->grid.data();
  // Points 0 and 1 are the top row of that square, and points 2 and 3 its bottom row.
  CopyPoint(out, 0, gr, c - 2);
  CopyPoint(out, 1, gr, c - 1);
  CopyPoint(out, 2, gr, 2 * c - 2);
  CopyPoint(out, 3, gr, 2 * c - 1);
  // These point into `candidates`, as does each `t` in the loop below, so comparing addresses is
  // enough to skip the block's own corners.
  std::vector<const TemplateCorner*> inBlock = {block->ptrs[c - 2], block->ptrs[c - 1], block->ptrs[2 * c - 2],
                                                block->ptrs[2 * c - 1]};
  // The band runs from the top pair's upper row less 20 rowFactor to the bottom pair's lower row,
  // plus 5 rowFactor on odd sub-tries. For rowFactor 1 and rows 200, 205 and 260, 262, that gives
  // [180, 262] or [180, 267].
  const float lo = std::min(out[0], out[2]) - 20.0f * g.rowFactor;
  const float hi = std::max(out[4], out[6]) + (oddTry ? 5.0f * g.rowFactor : 0.0f);
  std::vector<TemplateCorner> left, rightSet;
  // Corners of the whole list inside the band but left of `bound` or right of 0.65 W go to the
  // side they lie on.
  for (int32_t i = 0; i < n; ++i) {
    const TemplateCorner& t = list[i];
    if (!(t.y >= lo && t.y <= hi && t.y >= top)) continue;
    if (t.x < g.bound)
      left.push_back(Loose(t));
    else if (t.x > right)
      rightSet.push_back(Loose(t));
  }
  // Middle candidates in the band, except the block's four, are split at W / 2; every candidate
  // already meets the top test.
  for (const TemplateCorner& t : candidates) {
    if (!(t.y >= lo && t.y <= hi)) continue;
    bool member = false;
    for (const TemplateCorner* b : inBlock) member = member || (b == &t);
    if (member) continue;
    (t.x < g.W / 2 ? left : rightSet).push_back(Loose(t));
  }
  // The left board fills points 4..9 and the right board 10..15. The right side is searched only
  // after the left succeeds.
  return SideBoard(&left, g, 5, out + 8) && SideBoard(&rightSet, g, 3, out + 20);
}

}  // namespace

// When *tries is above 3, it is only counted up. Otherwise the search starts at step *tries (0 for
// a negative value) and sets *tries to 5. On success it sets *tries to the step after the one that
// worked, so a later call resumes there.
uint32_t CalibFind_Layout8Part(LUTOB* lut, uint32_t camera, Matrix* image, float* points, int32_t* tries) {
  if (tries == nullptr) return 0;
  if (*tries > 3) {
    ++*tries;
    return 0;
  }
  // A call that cannot search still moves the counter on, so that a caller
  // repeating until the counter passes 3 comes to an end.
  const int32_t start = std::max(*tries, 0);
  *tries = 5;
  // The piece of camera 1 alone.
  if (camera != 1 || !FinderCallValid(lut, camera, image, points, 18)) return 0;
  float sx = 1.0f, sy = 1.0f;
  // Corners are sought on a resampled copy; sx and sy take its columns and rows back to the
  // image's.
  MatrixPtr work(ResampleForCorners(image, 1, &sx, &sy));
  if (work == nullptr) return 0;
  const int32_t w = work->cols, h = work->rows;
  std::vector<float> smooth(static_cast<size_t>(w) * h), like(smooth.size());
  Matrix smoothM{w, h, smooth.data()}, likeM{w, h, like.data()};
  Image_BoxMean(work.get(), &smoothM, 1, 1);
  CornerLikelihood(&smoothM, &likeM, 0);
  // The copy is freed once both maps are built, since only the maps are searched.
  work.reset();
  // linkNear is 160 per 720 columns with a floor of 160. W = 1280 gives 284.4 and linkSide 213.3,
  // while W = 640 gives 160 and 120.
  Layout8Geometry g{static_cast<float>(w), static_cast<float>(h), 0.0f, sy, static_cast<float>(w) * 160.0f / 720.0f,
                    0.0f};
  if (g.linkNear < 160.0f) {
    g.linkNear = 160.0f;
    g.linkSide = 120.0f;
  } else {
    g.linkSide = 0.75f * g.linkNear;
  }
  float found[32];
  for (int32_t step = start; step < kLayout8Steps; ++step) {
    TemplateCornerLists cl;
    DetectTemplateCorners(&smoothM, &likeM, cl.lists, cl.counts, 0, kLayout8Suppression[step], kLayout8Score[step]);
    if (cl.counts[0] == 0) continue;
    bool ok = false;
    // Only lists 0 and 2 are tried. For each, four sub-tries use bound 0.28 W twice and 0.33 W
    // twice, and the second of each pair uses the wider lower margin.
    for (int32_t j : {0, 2}) {
      for (int32_t s = 0; s < 4 && !ok; ++s) {
        g.bound = (s < 2 ? 0.28f : 0.33f) * g.W;
        ok = Layout8Boards(cl.lists[j], cl.counts[j], g, (s & 1) != 0, found);
      }
      if (ok) break;
    }
    if (!ok) continue;
    *tries = step + 1;
    // Rows scale by sy and columns by sx back to the delivered image.
    for (int32_t i = 0; i < 16; ++i) {
      points[2 * i] = found[2 * i] * sy;
      points[2 * i + 1] = found[2 * i + 1] * sx;
    }
    FinderSolvePose(lut, camera, 16, 1);
    float a[2], b[2];
    // Type 8 marks are sought near world points 16 and 17. Both are needed for 18 points;
    // otherwise the 16 stand.
    if (PatternAt(lut, 0, image, 8, 0, a, 200.0f,
                  FloorWindow_Before(FinderWorldPoint(lut, camera, 16), 400, 400, 800, 800, 0.0f)) != 0 &&
        PatternAt(lut, 0, image, 8, 0, b, 200.0f,
                  FloorWindow_Before(FinderWorldPoint(lut, camera, 17), 400, 400, 800, 800, 0.0f)) != 0) {
      CopyPoint(points, 16, a, 0);
      CopyPoint(points, 17, b, 0);
      return 18;
    }
    return 16;
  }
  return 0;
}

// ---- Layout 26, camera 1.

namespace {

// Try j passes kQuadMode[j] and an offset to Chessboard_FindQuads. kQuadOffsetA serves the whole
// image and the left half, and kQuadOffsetB the right half; the two tables differ only at tries 8
// to 11.
constexpr int32_t kQuadTries = 14;
constexpr float kQuadOffsetA[kQuadTries] = {0.0f, 0.03f, 0.0f,  0.03f, -0.03f, 0.03f, 0.02f,
                                            -0.01f, 0.0f, 0.01f, 0.0f, 0.01f, 0.04f, 0.02f};
constexpr float kQuadOffsetB[kQuadTries] = {0.0f, 0.03f, 0.0f, 0.03f, -0.03f, 0.03f, 0.02f,
                                            -0.01f, 0.01f, 0.0f, 0.01f, 0.0f, 0.04f, 0.02f};
constexpr int32_t kQuadMode[kQuadTries] = {7, 7, 1, 6, 1, 1, 2, 2, 5, 1, 1, 5, 6, 6};

// Columns [c0, c0 + cols) of the image, inverted.
void InvertedColumns(const Matrix* image, int32_t c0, int32_t cols, std::vector<float>* buf, Matrix* out) {
  // Each value v becomes 1 - v; `out` points into `buf`, which must outlive it.
  buf->assign(static_cast<size_t>(cols) * image->rows, 0.0f);
  for (int32_t r = 0; r < image->rows; ++r)
    for (int32_t q = 0; q < cols; ++q)
      (*buf)[static_cast<size_t>(r) * cols + q] = 1.0f - image->data[static_cast<size_t>(r) * image->cols + c0 + q];
  *out = Matrix{cols, image->rows, buf->data()};
}

// The side squares of the block found first: points 4..7, solved.
bool Layout26Sides(LUTOB* lut, const Matrix* image, float rowRef, float* points) {
  // With an odd width, the last column is in neither half.
  const int32_t W = image->cols, H = image->rows, half = W / 2;
  if (half < 1) return false;
  std::vector<float> lb, rb;
  Matrix left{}, right{};
  InvertedColumns(image, 0, half, &lb, &left);
  InvertedColumns(image, half, half, &rb, &right);
  // The side squares' rows must lie between H / 36 and H / 6 above rowRef; H = 720 gives (rowRef -
  // 120, rowRef - 20).
  const float lo = rowRef - static_cast<float>(H) / 6, hi = rowRef - static_cast<float>(H) / 36;
  std::vector<float> lq(8 * kQuadSearchMax), rq(8 * kQuadSearchMax);
  for (int32_t j = 0; j < kQuadTries; ++j) {
    const int32_t nl = Chessboard_FindQuads(&left, 0, kQuadMode[j], 0, lq.data(), 0, 0, 24, 240, 24, 340,
                                            kQuadOffsetA[j]);
    if (nl <= 0) continue;
    const int32_t nr = Chessboard_FindQuads(&right, 1, kQuadMode[j], 0, rq.data(), 0, 0, 24, 240, 24, 340,
                                            kQuadOffsetB[j]);
    if (nr <= 0) continue;
    // Every left quad is paired with every right quad, with both counts capped at kQuadSearchMax.
    for (int32_t a = 0; a < std::min(nl, kQuadSearchMax); ++a)
      for (int32_t b = 0; b < std::min(nr, kQuadSearchMax); ++b) {
        const float* L = &lq[8 * static_cast<size_t>(a)];
        const float* R = &rq[8 * static_cast<size_t>(b)];
        // Left corners 2 and 0 give points 4 and 5, and right corners 3 and 1 give points 6 and 7.
        // Points 0..3 still hold the block.
        CopyPoint(points, 4, L, 2);
        CopyPoint(points, 5, L, 0);
        CopyPoint(points, 6, R, 3);
        CopyPoint(points, 7, R, 1);
        // The right half's points back into whole-image columns.
        const FinderPoints p{points};
        p.col(6) += static_cast<float>(half);
        p.col(7) += static_cast<float>(half);
        // The two squares' rows must agree within H / 24, which is 30 rows at H = 720.
        if (!(std::fabs(p.row(4) - p.row(6)) < static_cast<float>(H) / 24)) continue;
        if (!(p.row(4) > lo && p.row(4) < hi && p.row(6) > lo && p.row(6) < hi)) continue;
        // The first pair whose eight-point pose solves ends the search. A failed search leaves the
        // last pair tried in points 4..7.
        if (FinderSolvePose(lut, 1, 8, 1).ok) return true;
      }
  }
  return false;
}

}  // namespace

AVM_LAYOUT_FINDER(CalibFind_Layout26Part) {
  (void)cols;
  (void)rows;
  // Camera 1's piece: it alone reads the middle square.
  if (camera != 1 || !FinderCallValid(lut, camera, image, points, 8)) return 0;
  const int32_t W = image->cols, H = image->rows;
  std::vector<float> quads(8 * kQuadSearchMax);
  for (int32_t i = 0; i < kQuadTries; ++i) {
    const int32_t n = Chessboard_FindQuads(image, 0, kQuadMode[i], 0, quads.data(), 0, 0, 100, 600, 100, 600,
                                           kQuadOffsetA[i]);
    for (int32_t q = 0; q < std::min(n, kQuadSearchMax); ++q) {
      float quad[8];
      // Quad corners are clamped to [0, 99999] before testing.
      for (int k = 0; k < 8; ++k) quad[k] = std::min(99999.0f, std::max(0.0f, quads[8 * static_cast<size_t>(q) + k]));
      float minCol = quad[1], maxCol = quad[1], minRow = quad[0], maxRow = quad[0];
      int32_t maxColCorner = 0;
      for (int32_t k = 1; k < 4; ++k) {
        if (quad[2 * k + 1] > maxCol) {
          maxCol = quad[2 * k + 1];
          maxColCorner = k;
        }
        minCol = std::min(minCol, quad[2 * k + 1]);
        minRow = std::min(minRow, quad[2 * k]);
        maxRow = std::max(maxRow, quad[2 * k]);
      }
      const float half = static_cast<float>(W) / 2;
      // The block must straddle the centre column, with its largest row beyond 0.55 H and its
      // smallest row under 0.75 H.
      if (!(maxCol > half && minCol < half && maxRow > 0.55f * H && minRow < 0.75f * H)) continue;
      // rowRef is the row of the corner with the largest column (the first such corner on ties);
      // Layout26Sides places the side squares relative to it.
      const float rowRef = quad[2 * maxColCorner];
      Quad_PermuteCorners(quad, (maxColCorner + 1) % 4);
      std::copy(quad, quad + 8, points);
      // The four block points are solved with last argument 0. Their rms is the bar that the
      // refined outline must meet.
      const FinderSolve block = FinderSolvePose(lut, 1, 4, 0);
      if (!block.ok) continue;
      // The first block that solves decides.
      if (!Layout26Sides(lut, image, rowRef, points)) return 0;
      const float residual = block.rms;
      const float* w0 = FinderWorldPoint(lut, 1, 0);
      const float* w3 = FinderWorldPoint(lut, 1, 3);
      // f is the span between world points 0 and 3 in their first coordinate; the window arguments
      // widen that span by 200 on each side.
      const float f = w3[0] - w0[0];
      float refined[8];
      if (CalibFindPattern(lut, 0, image, 1, 0, 100, refined, f, w0[0] - 200, w0[1] - 200, f + 400,
                           w3[1] - w0[1] + 400, 0.0f) != 0) {
        float old[8];
        std::copy(points, points + 8, old);
        std::copy(refined, refined + 8, points);
        // The outline's corners are kept only when they fit no worse.
        if (const FinderSolve fit = FinderSolvePose(lut, 1, 8, 1); !fit.ok || fit.rms > residual) {
          // Restoring the old corners also re-solves the pose, so lut ends on the points that are
          // returned.
          std::copy(old, old + 8, points);
          FinderSolvePose(lut, 1, 8, 1);
        }
      }
      // 8 is returned whether or not the outline was kept.
      return 8;
    }
  }
  return 0;
}

// ---- Layout 31.

AVM_LAYOUT_FINDER(CalibFind_Layout31) {
  (void)cols;
  (void)rows;
  // Cameras 3 and 4 need room for 12 points and the others for 8; kOrder below is indexed by
  // camera - 1, so camera must be 1 to 4.
  if (!FinderCallValid(lut, camera, image, points, camera >= 3 ? 12 : 8)) return 0;
  const int32_t W = image->cols;
  const float w = static_cast<float>(W), half = w / 2;
  CornerMap map;
  if (!map.Build(image, ImageBox{0, 0, image->cols, image->rows}, 1)) return 0;
  // W = 1280 gives 284.4, and below 720 columns the limit stays 160.
  const float linkLimit = std::max(160.0f, w * 160.0f / 720.0f);
  // Board corners 0, 3, 12, 15 of the left (L) and right (R) board in the
  // order of the camera's world points: index = 4 * (right ? 1 : 0) + corner.
  static const int32_t kOrder[4][8] = {{0, 1, 2, 3, 4, 5, 6, 7},
                                       {7, 6, 5, 4, 3, 2, 1, 0},
                                       {5, 7, 4, 6, 1, 3, 0, 2},
                                       {2, 0, 3, 1, 6, 4, 7, 5}};
  // Corners 0, 3, 12 and 15 of a row-major 4 x 4 grid are its four outer corners.
  static const int32_t kCorner[4] = {0, 3, 12, 15};
  bool found = false;
  for (int32_t p = 0; p < kSteps && !found; ++p) {
    TemplateCornerLists cl;
    map.Detect(kSuppression[p], kScore[p], &cl);
    for (int32_t j = 0; j < 3 && !found; ++j) {
      const std::vector<Board> boards = GrowAll(cl.lists[j], cl.counts[j], linkLimit, 4.0f, W / 2);
      const Board* left = nullptr;
      const Board* right = nullptr;
      int32_t nLeft = 0, nRight = 0;
      for (const Board& b : boards) {
        if (b.rows != 4 || b.cols != 4) continue;
        // These are the columns of grid corners 0 and 3, the ends of the top row. A board lying
        // across the centre counts for neither side.
        const float c0 = b.grid[1], c3 = b.grid[7];
        // Camera 4 also rejects right boards starting beyond 0.78 W, and camera 3 rejects left
        // boards ending before 0.22 W.
        if (c0 > half && c3 > half && (camera != 4 || c0 <= 0.78f * w)) {
          right = &b;
          ++nRight;
        } else if (c0 < half && c3 < half && (camera != 3 || c3 >= 0.22f * w)) {
          left = &b;
          ++nLeft;
        }
      }
      // A second board on one side makes the list ambiguous.
      if (nLeft != 1 || nRight != 1) continue;
      // For camera 2, point 0 takes k = 7, which is corner 15 of the right board.
      for (int32_t i = 0; i < 8; ++i) {
        const int32_t k = kOrder[camera - 1][i];
        CopyPoint(points, i, (k < 4 ? left : right)->grid.data(), kCorner[k % 4]);
      }
      // A pose that fails to solve moves on to the next list.
      found = FinderSolvePose(lut, camera, 8, 1).ok;
    }
  }
  if (!found) return 0;
  if (camera <= 2) return 8;
  float board[32];
  // Cameras 3 and 4 also seek a type 18 board of 16 points around world point 8; its four outer
  // corners become points 8..11.
  if (PatternAt(lut, static_cast<int32_t>(camera) - 1, image, 18, 0, board, 250.0f,
                FloorWindow_Before(FinderWorldPoint(lut, camera, 8), 500, 500, 1750, 1750, 0.0f)) == 0)
    return 8;
  for (int32_t i = 0; i < 4; ++i) CopyPoint(points, 8 + i, board, kCorner[i]);
  // When the twelve-point pose fails, 8 is returned although points 8..11 were written.
  return FinderSolvePose(lut, camera, 12, 1).ok ? 12u : 8u;
}

// ---- Layout 11, side cameras.

namespace {

// The pair of strip corners and the two reference corners of one corner
// list: points 0..3.
bool Layout11SidePoints(const std::vector<TemplateCorner>& corners, const float refs[2][2], const float target[2],
                        float nearLimit, float tolerance, float linkLimit, int32_t centreX, float* points) {
  const Nearest near = NearestToReferences(corners, refs, 2);
  // The two references must each win a distinct corner within nearLimit.
  if (near.index[0] < 0 || near.index[1] < 0 || near.index[0] == near.index[1]) return false;
  if (!(near.distance[0] < nearLimit && near.distance[1] < nearLimit)) return false;
  // The reference corners are left out, so the strip rows are grown without them.
  std::vector<TemplateCorner> rest;
  for (size_t i = 0; i < corners.size(); ++i)
    if (static_cast<int32_t>(i) != near.index[0] && static_cast<int32_t>(i) != near.index[1])
      rest.push_back(Loose(corners[i]));
  if (rest.empty()) return false;
  const std::vector<Board> boards = GrowAll(rest.data(), static_cast<int32_t>(rest.size()), linkLimit, 4.0f, centreX);
  // A pair counts when its first corner is within `tolerance` of `target` in both row and column.
  auto counts = [&](const float* first) {
    return std::fabs(first[0] - target[0]) < tolerance && std::fabs(first[1] - target[1]) < tolerance;
  };
  int32_t pairs = 0;
  float pair[4] = {0, 0, 0, 0};
  for (const Board& b : boards) {
    // Only single rows of 2 to 4 corners are looked at.
    if (b.rows != 1 || b.cols < 2 || b.cols > 4) continue;
    // A 3-corner row offers both of its pairs; a 4-corner row its middle.
    std::vector<int32_t> starts;
    if (b.cols == 2) starts = {0};
    if (b.cols == 3) starts = {0, 1};
    if (b.cols == 4) starts = {1};
    for (int32_t s : starts) {
      if (!counts(&b.grid[2 * s])) continue;
      ++pairs;
      std::copy(&b.grid[2 * s], &b.grid[2 * s] + 4, pair);
    }
  }
  // Exactly one matching pair is needed over all boards; none or several make the list fail.
  if (pairs != 1) return false;
  // Points 0 and 1 are the pair in rising column order. Points 2 and 3, written as floats 4..7,
  // are the reference corners in rising column order.
  const bool pairSwap = pair[3] < pair[1];
  CopyPoint(points, 0, pair, pairSwap ? 1 : 0);
  CopyPoint(points, 1, pair, pairSwap ? 0 : 1);
  const TemplateCorner& a = corners[near.index[0]];
  const TemplateCorner& b = corners[near.index[1]];
  const TemplateCorner& first = a.x <= b.x ? a : b;
  const TemplateCorner& second = a.x <= b.x ? b : a;
  points[4] = first.y;
  points[5] = first.x;
  points[6] = second.y;
  points[7] = second.x;
  return true;
}

}  // namespace

uint32_t CalibFind_Layout11Side(LUTOB* lut, uint32_t camera, Matrix* image, float* points) {
  if ((camera != 3 && camera != 4) || !FinderCallValid(lut, camera, image, points, 5)) return 0;
  // Camera 3 may be mounted turned: the search runs on the upright picture
  // and the points go back into the delivered one.
  const bool turn = camera == 3 && (gv().JDSpecial & 8) != 0;
  std::vector<float> turnedBuf;
  Matrix turned{};
  if (turn) {
    turnedBuf.assign(static_cast<size_t>(image->cols) * image->rows, 0.0f);
    turned = Matrix{image->cols, image->rows, turnedBuf.data()};
    Image_Rotate(image, &turned, kPi);
  }
  const Matrix* work = turn ? &turned : image;
  const bool three = camera == 3;
  // Each reference is read as (row, column) from two profile values, with the row taken from the
  // higher index.
  const float refs[2][2] = {{V(three ? 47 : 51), V(three ? 46 : 50)}, {V(three ? 49 : 53), V(three ? 48 : 52)}};
  const float target[2] = {V(three ? 55 : 57), V(three ? 54 : 56)};
  lut->cornerCounts[camera - 1] = 4;
  CornerMap map;
  if (!map.BuildFromProfile(work, three ? 32 : 36)) return 0;
  const float w = static_cast<float>(work->cols);
  // Limits scale per 720 columns: 1280 columns give nearLimit 71.1, tolerance 56.9 and linkLimit
  // 71.1. linkLimit never drops under 40.
  const float nearLimit = w * 40.0f / 720.0f, tolerance = w * 32.0f / 720.0f;
  const float linkLimit = std::max(40.0f, nearLimit);
  int32_t result = 0;
  std::vector<TemplateCorner> corners;
  for (int32_t p = 0; p < kSteps && result == 0; ++p) {
    TemplateCornerLists cl;
    map.Detect(kSuppression[p], kScore[p], &cl);
    for (int32_t j = 0; j < 3 && result == 0; ++j)
      for (int32_t pass = 0; pass < 2 && result == 0; ++pass) {
        corners.clear();
        for (int32_t i = 0; i < cl.counts[j]; ++i)
          if (pass == 0 || CheckCornerSectors(&cl.lists[j][i], work) != 0) corners.push_back(Loose(cl.lists[j][i]));
        if (corners.size() < 3) continue;
        if (!Layout11SidePoints(corners, refs, target, nearLimit, tolerance, linkLimit, work->cols / 2, points))
          continue;
        // Four points solved with last argument 0 settle the search.
        if (FinderSolvePose(lut, camera, 4, 0).ok) result = 4;
      }
  }
  if (result == 0) return 0;
  const float* w4 = FinderWorldPoint(lut, camera, 4);
  float mark[2];
  // A type 8 mark at level 2 around world point 4 becomes the fifth point, which is kept in the
  // count only if the five-point pose solves.
  if (PatternAt(lut, static_cast<int32_t>(camera) - 1, work, 8, 2, mark, 200.0f,
                FloorWindow_Before(w4, 400, 500, 800, 900, w4[2])) != 0) {
    CopyPoint(points, 4, mark, 0);
    if (FinderSolvePose(lut, camera, 5, 0).ok) result = 5;
  }
  // All points were found on the upright picture. The delivered image has the same size, so its
  // dimensions serve for turning them back.
  if (turn) TurnBack(image, points, result);
  return static_cast<uint32_t>(result);
}

// ---- Layout 16.

namespace {

// Points 5..12 of cameras 1 and 2 from the marks A (around world point 3)
// and B (point 4): mark point indices, B's offset by 7. A mark's points 1
// and 4 lie toward -x and +x of the floor, 3 toward +y and 6 toward -y; the
// world points list the -y corner of each mark before the +y one.
constexpr int32_t kLayout16FrontMarks[2][8] = {{6, 3, 13, 10, 1, 4, 8, 11}, {3, 6, 10, 13, 4, 1, 11, 8}};

}  // namespace

uint32_t CalibFind_Layout16A(LUTOB* lut, uint32_t camera, Matrix* image, float* points) {
  if ((camera != 1 && camera != 2) || !FinderCallValid(lut, camera, image, points, 13)) return 0;
  const bool one = camera == 1;
  const float refs[2][2] = {{V(one ? 41 : 47), V(one ? 40 : 46)}, {V(one ? 43 : 49), V(one ? 42 : 48)}};
  // refCol decides which three corners of a 4-corner row form the strip.
  const float refCol = V(50);
  lut->cornerCounts[camera - 1] = 5;
  CornerMap map;
  if (!map.BuildFromProfile(image, one ? 24 : 28)) return 0;
  const float w = static_cast<float>(image->cols);
  // W = 1280 gives linkLimit 195.6 and refLimit 71.1.
  const float linkLimit = std::max(110.0f, w * 110.0f / 720.0f), refLimit = w * 40.0f / 720.0f;
  int32_t result = 0;
  std::vector<TemplateCorner> corners;
  for (int32_t p = 0; p < kSteps && result == 0; ++p) {
    TemplateCornerLists cl;
    map.Detect(kSuppression[p], kScore[p], &cl);
    for (int32_t j = 0; j < 3 && result == 0; ++j) {
      corners.clear();
      for (int32_t i = 0; i < cl.counts[j]; ++i) corners.push_back(Loose(cl.lists[j][i]));
      const Nearest near = NearestToReferences(corners, refs, 2);
      if (near.index[0] < 0 || near.index[1] < 0) continue;
      // References first need corners within 55; the scaled refLimit is checked only once a strip
      // is known.
      if (!(near.distance[0] < 55.0f && near.distance[1] < 55.0f)) continue;
      const float ref[2][2] = {{corners[near.index[0]].y, corners[near.index[0]].x},
                               {corners[near.index[1]].y, corners[near.index[1]].x}};
      const std::vector<Board> boards =
          GrowAll(corners.data(), static_cast<int32_t>(corners.size()), linkLimit, 4.0f, image->cols / 2);
      int32_t rowsFound = 0;
      float strip[6] = {0, 0, 0, 0, 0, 0};
      for (const Board& b : boards) {
        // Single rows of 3 to 5 corners are used. Rows of 3 start at 0 and rows of 5 at 1; rows of
        // 4 start at 1 unless their corner 0 lies nearer refCol than their corner 1.
        if (b.rows != 1 || b.cols < 3 || b.cols > 5) continue;
        int32_t start = b.cols == 3 ? 0 : 1;
        if (b.cols == 4 && std::fabs(b.grid[3] - refCol) > std::fabs(b.grid[1] - refCol)) start = 0;
        // Every such row is counted, and exactly one is needed.
        ++rowsFound;
        std::copy(&b.grid[2 * start], &b.grid[2 * start] + 6, strip);
      }
      if (rowsFound != 1 || !(near.distance[0] < refLimit && near.distance[1] < refLimit)) continue;
      // Strip points 0..2 go in rising column order, and references 3 and 4 likewise.
      const bool reversed = strip[5] < strip[1];
      for (int32_t i = 0; i < 3; ++i) CopyPoint(points, i, strip, reversed ? 2 - i : i);
      const bool aFirst = ref[0][1] <= ref[1][1];
      CopyPoint(points, 3, ref[aFirst ? 0 : 1], 0);
      CopyPoint(points, 4, ref[aFirst ? 1 : 0], 0);
      if (FinderSolvePose(lut, camera, 5, 0).ok) {
        ChessCorners_Refine(image, points, 5);
        result = 5;
      }
    }
  }
  // The marks beside the strip are placed by the strip's pose: without it
  // there is nothing to place them by.
  if (result == 0) return 0;
  float marks[28];  // A's seven points, then B's
  const float* w3 = FinderWorldPoint(lut, camera, 3);
  const float* w4 = FinderWorldPoint(lut, camera, 4);
  const int32_t index = one ? 0 : 1;
  // Two type 6 marks of seven points each are sought around world points 3 and 4; if either is
  // missing, 5 points stand.
  if (PatternAt(lut, index, image, 6, 0, marks, 250.0f, FloorWindow_Before(w3, 500, 500, 1000, 1000, w3[2])) == 0 ||
      PatternAt(lut, index, image, 6, 0, marks + 14, 250.0f, FloorWindow_Before(w4, 500, 500, 1000, 1000, w4[2])) == 0)
    return 5;
  // For camera 1, points 5 and 6 take A's points 6 and 3, and points 7 and 8 take B's 6 and 3
  // (mark indices 13 and 10).
  for (int32_t i = 0; i < 8; ++i) CopyPoint(points, 5 + i, marks, kLayout16FrontMarks[index][i]);
  return FinderSolvePose(lut, camera, 13, 0).ok ? 13u : 5u;
}

uint32_t CalibFind_Layout16B(LUTOB* lut, uint32_t camera, Matrix* image, float* points) {
  // Cameras 3 and 4 only, with room for 13 points. Each of the three references needs its own
  // corner within 55.
  if ((camera != 3 && camera != 4) || !FinderCallValid(lut, camera, image, points, 13)) return 0;
  const bool three = camera == 3;
  const float refs[3][2] = {{V(three ? 53 : 59), V(three ? 52 : 58)},
                            {V(three ? 55 : 61), V(three ? 54 : 60)},
                            {V(three ? 57 : 63), V(three ? 56 : 62)}};
  lut->cornerCounts[camera - 1] = 3;
  CornerMap map;
  if (!map.BuildFromProfile(image, three ? 32 : 36)) return 0;
  bool first = false;
  std::vector<TemplateCorner> corners;
  for (int32_t p = 0; p < kSteps && !first; ++p) {
    TemplateCornerLists cl;
    map.Detect(kSuppression[p], kScore[p], &cl);
    for (int32_t j = 0; j < 3 && !first; ++j) {
      corners.assign(cl.lists[j], cl.lists[j] + cl.counts[j]);
      const Nearest near = NearestToReferences(corners, refs, 3);
      bool all = true;
      for (int32_t r = 0; r < 3; ++r) all = all && near.index[r] >= 0 && near.distance[r] < 55.0f;
      if (!all) continue;
      for (int32_t r = 0; r < 3; ++r) {
        points[2 * r] = corners[near.index[r]].y;
        points[2 * r + 1] = corners[near.index[r]].x;
      }
      // Three points solved with last argument 0 settle the first stage.
      first = FinderSolvePose(lut, camera, 3, 0).ok;
    }
  }
  if (!first) return 0;
  const int32_t index = static_cast<int32_t>(camera) - 1;
  const float* w0 = FinderWorldPoint(lut, camera, 0);
  const float* w2 = FinderWorldPoint(lut, camera, 2);
  const float* w3 = FinderWorldPoint(lut, camera, 3);
  const float* w8 = FinderWorldPoint(lut, camera, 8);
  float single[2], a[14], b[14];
  // A single type 8 point around world point 3 and two seven-point marks around world points 0 and
  // 2 are all needed. If any is missing, the finder returns 0 even though the three-point pose
  // solved.
  if (PatternAt(lut, index, image, 8, 2, single, 200.0f, FloorWindow_Before(w3, 400, 400, 800, 800, w3[2])) == 0 ||
      PatternAt(lut, index, image, 6, 0, a, 250.0f, FloorWindow_Before(w0, 500, 500, 1000, 1000, w0[2])) == 0 ||
      PatternAt(lut, index, image, 6, 0, b, 250.0f, FloorWindow_Before(w2, 500, 500, 1000, 1000, w2[2])) == 0)
    return 0;
  CopyPoint(points, 3, single, 0);
  // Camera 3 takes mark points 1 then 4, and camera 4 takes 4 then 1.
  const int32_t i1 = three ? 1 : 4, i4 = three ? 4 : 1;
  CopyPoint(points, 4, a, i1);
  CopyPoint(points, 5, a, i4);
  CopyPoint(points, 6, b, i1);
  CopyPoint(points, 7, b, i4);
  // An eight-point failure returns 0.
  if (!FinderSolvePose(lut, camera, 8, 0).ok) return 0;
  // Up to two tries look for marks around world points 8 and 3. The second try first re-solves the
  // eight points with last argument 1.
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) FinderSolvePose(lut, camera, 8, 1);
    float e[14], f[14];
    if (PatternAt(lut, index, image, 6, 0, e, 250.0f, FloorWindow_Before(w8, 500, 500, 1000, 1000, w8[2])) == 0 ||
        PatternAt(lut, index, image, 6, 0, f, 250.0f, FloorWindow_Before(w3, 500, 500, 1000, 1000, w3[2])) == 0)
      continue;
    // Point 8 is mark e's point 0, followed by e's and f's side points in the same order as above.
    CopyPoint(points, 8, e, 0);
    CopyPoint(points, 9, e, i1);
    CopyPoint(points, 10, e, i4);
    CopyPoint(points, 11, f, i1);
    CopyPoint(points, 12, f, i4);
    if (FinderSolvePose(lut, camera, 13, 0).ok) return 13;
  }
  // 8 is returned when neither try gives a 13-point pose.
  return 8;
}

// ---- Entries.

AVM_LAYOUT_FINDER(CalibFind_Layout11Entry) {
  (void)cols;
  (void)rows;
  // Cameras 1 and 2 go to their own finders. Every other camera goes to the side finder, which
  // returns 0 unless it is 3 or 4.
  if (camera == 1) return CalibFind_Layout11Front(lut, camera, image, points);
  if (camera == 2) return CalibFind_Layout11Rear(lut, camera, image, points);
  return CalibFind_Layout11Side(lut, camera, image, points);
}

AVM_LAYOUT_FINDER(CalibFind_Layout16Entry) {
  (void)cols;
  (void)rows;
  // Other cameras go to Layout16B, which returns 0 unless the camera is 3 or 4.
  if (camera == 1 || camera == 2) return CalibFind_Layout16A(lut, camera, image, points);
  return CalibFind_Layout16B(lut, camera, image, points);
}
