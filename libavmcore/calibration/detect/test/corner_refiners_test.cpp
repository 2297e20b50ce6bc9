#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "calibration/detect/chess_quad.h"
#include "calibration/detect/chessboard_corners.h"
#include "calibration/detect/corner_refiners.h"
#include "frame/patch_sampling.h"
#include "toolkit/blobs.h"
#include "toolkit/matrix.h"
#include "toolkit/smoothing.h"

namespace {

constexpr int32_t kRefinersSide = 48;
constexpr float kRefinersDark = 0.2f, kRefinersLight = 0.8f;

struct RefinersImage {
  std::vector<float> data;
  Matrix m{0, 0, nullptr};
  RefinersImage(int32_t w, int32_t h, float v) : data(static_cast<size_t>(w) * h, v) { m = {w, h, data.data()}; }
  RefinersImage(const RefinersImage& o) : data(o.data) { m = {o.m.cols, o.m.rows, data.data()}; }
  float& at(int32_t r, int32_t c) { return data[static_cast<size_t>(r) * m.cols + c]; }
};

// A pattern rendered by area coverage: pixel (r, c) covers [r - 0.5, r +
// 0.5] x [c - 0.5, c + 0.5], sampled on a 24 x 24 grid; light(u, v) decides
// each sample from its offsets along and across the pattern's axes, turned
// by angle about the corner (row0, col0).
RefinersImage RefinersRender(float row0, float col0, float angle, const std::function<bool(float, float)>& light) {
  RefinersImage img(kRefinersSide, kRefinersSide, 0.0f);
  const float cs = std::cos(angle), sn = std::sin(angle);
  constexpr int32_t kSub = 24;
  for (int32_t r = 0; r < kRefinersSide; ++r)
    for (int32_t c = 0; c < kRefinersSide; ++c) {
      int32_t lit = 0;
      for (int32_t a = 0; a < kSub; ++a)
        for (int32_t b = 0; b < kSub; ++b) {
          const float y = static_cast<float>(r) - 0.5f + (static_cast<float>(a) + 0.5f) / kSub - row0;
          const float x = static_cast<float>(c) - 0.5f + (static_cast<float>(b) + 0.5f) / kSub - col0;
          const float u = cs * x + sn * y, v = -sn * x + cs * y;
          lit += light(u, v) ? 1 : 0;
        }
      const float f = static_cast<float>(lit) / (kSub * kSub);
      img.at(r, c) = kRefinersDark + (kRefinersLight - kRefinersDark) * f;
    }
  return img;
}

bool RefinersChecker(float u, float v) { return (u >= 0.0f) == (v >= 0.0f); }

// The image blurred with a Gaussian of sigma (none for 0), plus noise of
// about `grey` grey levels (of 255) standard deviation: a sum of three
// uniform draws of a fixed xorshift sequence, the same in every build.
RefinersImage RefinersBlurNoise(const RefinersImage& img, float sigma, float grey, uint32_t seed) {
  RefinersImage out = img;
  if (sigma > 0.0f) Image_GaussianBlurSep(static_cast<int32_t>(std::ceil(3.0f * sigma)), &img.m, &out.m, sigma);
  uint32_t s = seed;
  auto uniform = [&s]() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<float>(s) / 4294967296.0f;
  };
  // Three uniforms sum to a spread of 0.5 about 1.5.
  for (float& v : out.data) v += (uniform() + uniform() + uniform() - 1.5f) * 2.0f * grey / 255.0f;
  return out;
}

// Worst distance from the truth after refining each of the starts (offsets
// up to 1.1 pixels) in one call.
double RefinersWorst(void (*fn)(const Matrix*, float*, int32_t), const Matrix* image, float row, float col) {
  const float starts[][2] = {{0.9f, -0.7f}, {-0.6f, -0.8f}, {0.0f, 1.1f}};
  std::vector<float> pts;
  for (const auto& s : starts) {
    pts.push_back(row + s[0]);
    pts.push_back(col + s[1]);
  }
  fn(image, pts.data(), static_cast<int32_t>(pts.size() / 2));
  double worst = 0.0;
  for (size_t i = 0; i < pts.size(); i += 2)
    worst = std::max(worst, static_cast<double>(std::hypot(pts[i] - row, pts[i + 1] - col)));
  return worst;
}

// Checker junctions at sub-pixel positions, turned by different angles,
// rendered once for the suite.
struct RefinersTruth {
  float row, col, angle;
};
const RefinersTruth kRefinersTruths[] = {
    {23.37f, 24.71f, 0.3f}, {24.5f, 23.5f, 0.0f}, {22.81f, 23.18f, -0.55f}, {24.13f, 22.92f, 0.78f}};

class CornerRefiners : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    checkers_ = new std::vector<RefinersImage>();
    for (const RefinersTruth& t : kRefinersTruths)
      checkers_->push_back(RefinersRender(t.row, t.col, t.angle, RefinersChecker));
    edges_ = new std::vector<RefinersImage>();
    for (float angle : {0.0f, 0.4f})
      edges_->push_back(RefinersRender(24.3f, 24.3f, angle, [](float u, float) { return u >= 0.0f; }));
  }
  static void TearDownTestSuite() {
    delete checkers_;
    checkers_ = nullptr;
    delete edges_;
    edges_ = nullptr;
  }
  static std::vector<RefinersImage>* checkers_;
  // Straight edges through (24.3, 24.3), along the columns and turned.
  static std::vector<RefinersImage>* edges_;
};
std::vector<RefinersImage>* CornerRefiners::checkers_ = nullptr;
std::vector<RefinersImage>* CornerRefiners::edges_ = nullptr;

using RefinersFn = void (*)(const Matrix*, float*, int32_t);

void RefinersSymmetryBlurRepeated(const Matrix* image, float* points, int32_t count) {
  // One centroid step moves part of the way; the junction is its fixed point.
  for (int i = 0; i < 15; ++i) Corners_RefineSymmetryBlur(image, points, count);
}

}  // namespace

// Each refiner brings points started up to about a pixel off back to the
// rendered junction. The rendering's 24 x 24 coverage steps move an edge
// pixel by at most 1/48 of the contrast, a few thousandths of a pixel on the
// junction once averaged along the edges; the limits come from each
// method's own resolution:
// - gradient: the gradients are read between pixel centres by bilinear
//   interpolation, which leans each read toward the nearer centre; off the
//   pixel grid (not at whole or half pixels) that moves the fitted point by
//   up to about 0.03 per axis, 0.045 in all;
// - symmetry grid: the last stage's step of 0.12 leaves up to 0.06 per axis,
//   0.085 in all, and the rendering its few thousandths: 0.09;
// - least squares on whole pixels: the 7 x 7 window is centred on the
//   nearest pixel, and the fitted saddle of a junction off the window's
//   centre falls short of it by about a fifth of the offset, at most half a
//   pixel on each axis (0.71): 0.15;
// - the sampled fits and the repeated centroid are centred on the point
//   itself: only the bilinear sampling's asymmetry remains, about 0.01;
// - by response: a parabola through three pixels of a peak about two pixels
//   wide misplaces it by up to about 0.06 on these square junctions (on
//   skewed ones the responses' peak itself lies off the junction).
TEST_F(CornerRefiners, EachRefinerFindsARenderedJunctionFromAnOffsetStart) {
  struct Case {
    const char* name;
    RefinersFn fn;
    float tolerance;
  };
  const Case cases[] = {
      {"gradient", Corners_RefineGradient, 0.06f},
      {"symmetry grid", Corners_RefineSymmetryGrid, 0.09f},
      {"symmetry blur, repeated", RefinersSymmetryBlurRepeated, 0.02f},
      {"least squares", Corners_RefineLeastSquares, 0.2f},
      {"least squares sampled", Corners_RefineLeastSquaresSampled, 0.03f},
      {"multi-scale", Corners_RefineMultiScale, 0.02f},
      {"by response", Corners_RefineByResponse, 0.1f},
  };
  const float starts[][2] = {{0.9f, -0.7f}, {-0.6f, -0.8f}, {0.0f, 1.1f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double worst = 0.0;
    for (size_t t = 0; t < std::size(kRefinersTruths); ++t) {
      const RefinersTruth& truth = kRefinersTruths[t];
      // All starts of one image in one call: points are refined one by one.
      std::vector<float> pts;
      for (const auto& s : starts) {
        pts.push_back(truth.row + s[0]);
        pts.push_back(truth.col + s[1]);
      }
      c.fn(&(*checkers_)[t].m, pts.data(), static_cast<int32_t>(pts.size() / 2));
      for (size_t i = 0; i < pts.size(); i += 2) {
        const double err = std::hypot(pts[i] - truth.row, pts[i + 1] - truth.col);
        worst = std::max(worst, err);
        EXPECT_LT(err, c.tolerance) << "junction " << t << " start " << i / 2 << " ended at " << pts[i] << ", "
                                    << pts[i + 1];
      }
    }
    RecordProperty(c.name, std::to_string(worst));
  }
}

TEST_F(CornerRefiners, OneSymmetryBlurStepMovesTowardTheJunction) {
  const RefinersTruth& truth = kRefinersTruths[0];
  float pt[2] = {truth.row + 1.2f, truth.col - 0.9f};
  const double before = std::hypot(pt[0] - truth.row, pt[1] - truth.col);
  Corners_RefineSymmetryBlur(&(*checkers_)[0].m, pt, 1);
  const double after = std::hypot(pt[0] - truth.row, pt[1] - truth.col);
  EXPECT_LT(after, 0.8 * before);
}

// One step is the refiner's centroid worked here from its pieces: the scores
// of all 49 shifts on the copy blurred with sigma 2 and rescaled, less
// their minimum (the lowest shift weighs 0, none weighs less), with the
// centre in the moments but not in the total.
TEST_F(CornerRefiners, SymmetryBlurStepIsTheCentroidOfTheScoresAboveTheirMinimum) {
  const RefinersImage& img = (*checkers_)[0];
  RefinersImage blur = img;
  Image_GaussianBlurSep(2, &img.m, &blur.m, 2.0f);
  Matrix_NormalizeMinMax(&blur.m);
  float patchData[15 * 15];
  Matrix patch{15, 15, patchData};
  const float centre[2] = {7.0f, 7.0f};
  for (const auto& start : {std::array<float, 2>{1.2f, -0.9f}, std::array<float, 2>{-2.5f, 2.0f}}) {
    const float row = kRefinersTruths[0].row + start[0], col = kRefinersTruths[0].col + start[1];
    double score[7][7], lo = 1e30;
    for (int i = -3; i <= 3; ++i)
      for (int j = -3; j <= 3; ++j) {
        Image_SamplePatchBilinear(&blur.m, &patch, row + static_cast<float>(i), col + static_cast<float>(j));
        score[i + 3][j + 3] = Patch_SymmetryScore(&patch, centre, 7.0f);
        lo = std::min(lo, score[i + 3][j + 3]);
      }
    double total = 0.0, mi = 0.0, mj = 0.0;
    for (int i = -3; i <= 3; ++i)
      for (int j = -3; j <= 3; ++j) {
        const double w = score[i + 3][j + 3] - lo;
        mi += w * i;
        mj += w * j;
        if (i != 0 || j != 0) total += w;
      }
    float pt[2] = {row, col};
    Corners_RefineSymmetryBlur(&img.m, pt, 1);
    EXPECT_NEAR(row + mi / total, pt[0], 1e-4) << start[0];
    EXPECT_NEAR(col + mj / total, pt[1], 1e-4) << start[1];
  }
}

// The gradient window's weights exp(-d^2 / 9): narrower weights see fewer
// gradients and lose a blurred, noisy junction (0.43 px with exp(-d^2 / 4)),
// wider or flat ones take in a neighbouring junction four pixels off (1.6
// and 1.9 px). Measured with these weights: 0.22 and 0.41 px worst.
TEST_F(CornerRefiners, GradientWindowWeighsOffsetsByExpMinusDSquaredOverNine) {
  double worst = 0.0;
  for (size_t t = 0; t < std::size(kRefinersTruths); ++t) {
    const RefinersImage noisy = RefinersBlurNoise((*checkers_)[t], 1.5f, 3.0f, 77u + static_cast<uint32_t>(t));
    worst = std::max(worst, RefinersWorst(Corners_RefineGradient, &noisy.m, kRefinersTruths[t].row,
                                          kRefinersTruths[t].col));
  }
  EXPECT_LT(worst, 0.3) << "blurred and noisy";
  const RefinersImage pair = RefinersRender(24.3f, 23.6f, 0.3f, [](float u, float v) {
    return RefinersChecker(u, v) != (u > 4.0f);  // a second junction 4 pixels along
  });
  EXPECT_LT(RefinersWorst(Corners_RefineGradient, &pair.m, 24.3f, 23.6f), 0.6) << "neighbour junction";
}

// Coarse to fine with sigmas 4, 2 and 1. The first level's window (8
// pixels) lets a start 4 pixels off reach the junction (a first sigma of 3
// does not); a start 6 pixels off finds no saddle and stays (a first sigma
// of 5 reaches it). The result is where the saddle fit on the copy
// blurred with sigma 1 stands still: with a second junction 7 pixels along,
// that place differs from the one of sigma 2 (by 0.1) or 0.5 (by 0.02).
TEST_F(CornerRefiners, MultiScaleReachAndItsFinestLevel) {
  const RefinersImage& img = (*checkers_)[0];
  const RefinersTruth& t = kRefinersTruths[0];
  for (int k = 0; k < 8; ++k) {
    const float a = static_cast<float>(k) * 0.785398f + 0.2f;
    float near[2] = {t.row + 4.0f * std::sin(a), t.col + 4.0f * std::cos(a)};
    Corners_RefineMultiScale(&img.m, near, 1);
    EXPECT_LT(std::hypot(near[0] - t.row, near[1] - t.col), 0.02f) << "4 px, direction " << k;
    const float far0 = t.row + 6.0f * std::sin(a), far1 = t.col + 6.0f * std::cos(a);
    float far[2] = {far0, far1};
    Corners_RefineMultiScale(&img.m, far, 1);
    EXPECT_EQ(far0, far[0]) << "6 px, direction " << k;
    EXPECT_EQ(far1, far[1]) << "6 px, direction " << k;
  }
  const RefinersImage pair = RefinersRender(24.3f, 23.6f, 0.3f, [](float u, float v) {
    return RefinersChecker(u, v) != (u > 7.0f);
  });
  float pt[2] = {24.3f + 0.9f, 23.6f - 0.7f};
  Corners_RefineMultiScale(&pair.m, pt, 1);
  RefinersImage blur = pair, level = pair;
  Image_GaussianBlurSep(2, &pair.m, &blur.m, 1.0f);
  Image_Smooth3x3(&blur.m, &level.m, 8);
  Matrix_NormalizeMinMax(&level.m);
  float again[2] = {pt[0], pt[1]};
  Corners_RefineLeastSquaresSampled(&level.m, again, 1);
  EXPECT_LT(std::hypot(again[0] - pt[0], again[1] - pt[1]), 0.01f);
}

// Windows that leave the image, and images without a corner, leave the
// points where they were.
TEST_F(CornerRefiners, PointsWithoutACornerToRefineStay) {
  const RefinersFn all[] = {Corners_RefineGradient,        Corners_RefineSymmetryGrid,
                            Corners_RefineSymmetryBlur,    Corners_RefineLeastSquares,
                            Corners_RefineLeastSquaresSampled, Corners_RefineMultiScale,
                            Corners_RefineByResponse};
  RefinersImage flat(kRefinersSide, kRefinersSide, 0.5f);
  for (size_t k = 0; k < std::size(all); ++k) {
    SCOPED_TRACE(k);
    // By the border of the rendered junction image.
    float edge[4] = {1.0f, 1.0f, 46.5f, 2.0f};
    const float edgeStart[4] = {1.0f, 1.0f, 46.5f, 2.0f};
    all[k](&(*checkers_)[0].m, edge, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(edgeStart[i], edge[i]);
    // A flat image: nothing to refine on.
    float mid[2] = {24.3f, 23.6f};
    all[k](&flat.m, mid, 1);
    EXPECT_EQ(24.3f, mid[0]);
    EXPECT_EQ(23.6f, mid[1]);
    // A straight edge fixes no point along it: the refiners that look for a
    // junction's own shape (two gradient directions, a saddle, a response
    // peak) leave the point; the symmetry refiners only move across it.
    for (const RefinersImage& edgeImg : *edges_) {
      float on[2] = {24.3f, 24.3f};
      all[k](&edgeImg.m, on, 1);
      if (all[k] == Corners_RefineSymmetryGrid || all[k] == Corners_RefineSymmetryBlur) continue;
      EXPECT_EQ(24.3f, on[0]);
      EXPECT_EQ(24.3f, on[1]);
    }
    // No points, no image.
    all[k](&flat.m, mid, 0);
    all[k](nullptr, mid, 1);
    EXPECT_EQ(24.3f, mid[0]);
  }
}

// The tip of a dark corner on a binary image: its disc of 37 pixels holds
// 13 dark ones (the quarter disc 4 x 4 less 3), every other dark pixel more.
TEST(CornerSnap, MovesToTheTipOfADarkCorner) {
  RefinersImage bin(40, 40, 1.0f);
  for (int32_t r = 20; r < 40; ++r)
    for (int32_t c = 17; c < 40; ++c) bin.at(r, c) = 0.0f;
  struct Case {
    float row, col, wantRow, wantCol;
  };
  const Case cases[] = {
      {20.0f, 17.0f, 20.0f, 17.0f},  // already there
      {22.4f, 19.2f, 20.0f, 17.0f},  // tip within the disc
      {17.6f, 15.0f, 20.0f, 17.0f},  // from the light side
      {30.0f, 30.0f, 27.0f, 29.0f},  // deep inside: every disc is full, the first in row order
      {10.0f, 10.0f, 10.0f, 10.0f},  // no dark pixel near: stays
      {1.2f, 38.6f, 1.2f, 38.6f},    // by the border: stays
  };
  for (const Case& c : cases) {
    float pt[2] = {c.row, c.col};
    Corners_SnapToJunction(&bin.m, pt, 1);
    EXPECT_EQ(c.wantRow, pt[0]) << c.row << ", " << c.col;
    EXPECT_EQ(c.wantCol, pt[1]) << c.row << ", " << c.col;
  }
}

namespace {

// A binary image of rays from (20, 20): pixel centres whose direction from
// it (angle measured from the +column axis toward +row) falls in a light
// sector are 1.
RefinersImage RefinersSectors(const std::vector<std::pair<float, float>>& lightSectors) {
  RefinersImage img(41, 41, 0.0f);
  for (int32_t r = 0; r < 41; ++r)
    for (int32_t c = 0; c < 41; ++c) {
      if (r == 20 && c == 20) continue;
      float a = std::atan2(static_cast<float>(r - 20), static_cast<float>(c - 20));
      if (a < 0.0f) a += 2.0f * 3.14159265f;
      for (const auto& s : lightSectors)
        if (a >= s.first && a < s.second) img.at(r, c) = 1.0f;
    }
  return img;
}

}  // namespace

// Worked from the rules: four crossings with straight opposite pairs score
// the sum of both pairs' angles short of pi; a pair bent by 0.5 rad or more,
// or any other number of crossings, gives 1000. Crossings sit half-way
// between circle points, so a straight line meets the circle within half a
// step of where it truly does: at radius 6 the angle short of pi of a
// straight pair is at most about 2 x atan(0.5 / 6) = 0.17 rad.
TEST(CornerCircle, TransitionsTable) {
  const float pi = 3.14159265f;
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> light;
    float lo, hi;  // score range; 1000 exactly when lo == 1000
  };
  const Case cases[] = {
      {"straight cross, diagonal lines", {{0.25f * pi, 0.75f * pi}, {1.25f * pi, 1.75f * pi}}, 0.0f, 0.2f},
      {"straight cross, turned", {{0.1f, 0.1f + 0.5f * pi}, {0.1f + pi, 0.1f + 1.5f * pi}}, 0.0f, 0.2f},
      // One line turned by 0.3 rad about the centre: its pair is 0.3 short.
      {"one pair bent by 0.3", {{0.25f * pi, 0.75f * pi}, {1.25f * pi + 0.3f, 1.75f * pi}}, 0.3f - 0.2f, 0.3f + 0.2f},
      {"one pair bent by 0.8", {{0.25f * pi, 0.75f * pi}, {1.25f * pi + 0.8f, 1.75f * pi}}, 1000.0f, 1000.0f},
      {"an edge: two crossings", {{0.0f, pi}}, 1000.0f, 1000.0f},
      {"a corner: two crossings", {{0.0f, 0.5f * pi}}, 1000.0f, 1000.0f},
      {"three sectors: six crossings",
       {{0.0f, pi / 3.0f}, {2.0f * pi / 3.0f, pi}, {4.0f * pi / 3.0f, 5.0f * pi / 3.0f}},
       1000.0f,
       1000.0f},
      {"uniform", {}, 1000.0f, 1000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefinersImage img = RefinersSectors(c.light);
    const float s = Corner_CircleTransitions(&img.m, 20, 20, 6);
    if (c.lo == 1000.0f) {
      EXPECT_EQ(1000.0f, s);
    } else {
      EXPECT_GE(s, c.lo);
      EXPECT_LE(s, c.hi);
    }
  }
}

TEST(CornerCircle, SpecksOnTheCircleCancelAndTheCircleMustFitTheImage) {
  const float pi = 3.14159265f;
  RefinersImage cross = RefinersSectors({{0.25f * pi, 0.75f * pi}, {1.25f * pi, 1.75f * pi}});
  const float clean = Corner_CircleTransitions(&cross.m, 20, 20, 6);
  ASSERT_LT(clean, 1000.0f);
  // A light speck in a dark sector, on the circle (6 to the right).
  RefinersImage speck = cross;
  speck.at(20, 26) = 1.0f;
  EXPECT_EQ(clean, Corner_CircleTransitions(&speck.m, 20, 20, 6));
  // Two light points are a speck too.
  RefinersImage speck2 = cross;
  speck2.at(20, 26) = speck2.at(21, 26) = 1.0f;
  EXPECT_EQ(clean, Corner_CircleTransitions(&speck2.m, 20, 20, 6));
  // A light run of three points is no speck: six crossings.
  RefinersImage run = cross;
  for (int32_t r = 19; r <= 21; ++r) run.at(r, 26) = 1.0f;
  EXPECT_EQ(1000.0f, Corner_CircleTransitions(&run.m, 20, 20, 6));
  // Circle beyond the image, radii outside 2 .. 499, no image.
  EXPECT_EQ(1000.0f, Corner_CircleTransitions(&cross.m, 20, 36, 6));
  EXPECT_EQ(1000.0f, Corner_CircleTransitions(&cross.m, 3, 20, 6));
  EXPECT_EQ(1000.0f, Corner_CircleTransitions(&cross.m, 20, 20, 1));
  EXPECT_EQ(1000.0f, Corner_CircleTransitions(&cross.m, 20, 20, 500));
  EXPECT_EQ(1000.0f, Corner_CircleTransitions(nullptr, 20, 20, 6));
}

TEST_F(CornerRefiners, CheckByCircleAcceptsTheJunctionOnly) {
  const RefinersTruth& t = kRefinersTruths[0];
  const float pts[] = {t.row, t.col, t.row, t.col + 8.0f, 6.0f, 6.0f, 1.0f, 1.0f};
  float scores[4] = {-1, -1, -1, -1};
  EXPECT_EQ(1, Corners_CheckByCircle(&(*checkers_)[0].m, pts, 4, 6, scores));
  EXPECT_LT(scores[0], 0.5f);
  EXPECT_EQ(1000.0f, scores[1]);  // on an edge
  EXPECT_EQ(1000.0f, scores[2]);  // inside a square
  EXPECT_EQ(1000.0f, scores[3]);  // circle off the image
  EXPECT_EQ(1, Corners_CheckByCircle(&(*checkers_)[0].m, pts, 4, 6, nullptr));
  // A flat image binarises to nothing.
  RefinersImage flat(kRefinersSide, kRefinersSide, 0.5f);
  EXPECT_EQ(0, Corners_CheckByCircle(&flat.m, pts, 1, 6, scores));
  EXPECT_EQ(1000.0f, scores[0]);
}

namespace {

// Largest value at least margin pixels inside the image.
void RefinersArgMax(const Matrix& m, int32_t margin, int32_t* row, int32_t* col, float* value) {
  *value = -1.0f;
  for (int32_t r = margin; r < m.rows - margin; ++r)
    for (int32_t c = margin; c < m.cols - margin; ++c)
      if (m.data[static_cast<size_t>(r) * m.cols + c] > *value) {
        *value = m.data[static_cast<size_t>(r) * m.cols + c];
        *row = r;
        *col = c;
      }
}

}  // namespace

// Both responses vanish without a corner (flat and straight edges have a
// zero Hessian determinant and a rank-one structure tensor), peak at a
// checker junction, and the product ranks a checker junction above the
// corner of a single square.
TEST_F(CornerRefiners, ResponsesTable) {
  using ResponseFn = void (*)(const Matrix*, Matrix*);
  const ResponseFn fns[2] = {Corner_ResponseA, Corner_ResponseB};
  RefinersImage flat(kRefinersSide, kRefinersSide, 0.5f);
  RefinersImage vertical = RefinersRender(24.3f, 24.3f, 0.0f, [](float u, float) { return u >= 0.0f; });
  RefinersImage horizontal = RefinersRender(24.3f, 24.3f, 0.0f, [](float, float v) { return v >= 0.0f; });
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "A" : "B");
    RefinersImage out(kRefinersSide, kRefinersSide, -1.0f);
    for (const RefinersImage* img : {&flat, &vertical, &horizontal}) {
      fns[k](&img->m, &out.m);
      for (float v : out.data) ASSERT_EQ(0.0f, v);
    }
    for (size_t t = 0; t < std::size(kRefinersTruths); ++t) {
      fns[k](&(*checkers_)[t].m, &out.m);
      int32_t r = 0, c = 0;
      float v = 0.0f;
      RefinersArgMax(out.m, 0, &r, &c, &v);
      EXPECT_EQ(1.0f, v);
      // An edge that runs into the image border bends along the replicated
      // border, a corner of its own; the junction is the largest inside.
      RefinersArgMax(out.m, 8, &r, &c, &v);
      EXPECT_LE(std::fabs(r - kRefinersTruths[t].row), 1.0f) << t;
      EXPECT_LE(std::fabs(c - kRefinersTruths[t].col), 1.0f) << t;
      for (float x : out.data) ASSERT_TRUE(x >= 0.0f && x <= 1.0f);
    }
    // The output may not be the image.
    RefinersImage same = (*checkers_)[0];
    fns[k](&same.m, &same.m);
    EXPECT_EQ((*checkers_)[0].data, same.data);
  }
  // A checker junction at (14.4, 14.6) and the free corner of a square
  // whose corner is at (33.3, 33.5): the product peaks at the junction.
  RefinersImage both(kRefinersSide, kRefinersSide, 0.0f);
  RefinersImage a = RefinersRender(14.4f, 14.6f, 0.0f, RefinersChecker);
  RefinersImage b =
      RefinersRender(33.3f, 33.5f, 0.0f, [](float u, float v) { return !(u >= 0.0f && v >= 0.0f); });
  for (int32_t r = 0; r < kRefinersSide; ++r)
    for (int32_t c = 0; c < kRefinersSide; ++c) both.at(r, c) = (r < 24 && c < 24) ? a.at(r, c) : b.at(r, c);
  RefinersImage ra(kRefinersSide, kRefinersSide, 0.0f), rb(kRefinersSide, kRefinersSide, 0.0f);
  Corner_ResponseA(&both.m, &ra.m);
  Corner_ResponseB(&both.m, &rb.m);
  for (size_t i = 0; i < ra.data.size(); ++i) ra.data[i] *= rb.data[i];
  int32_t r = 0, c = 0;
  float v = 0.0f;
  RefinersArgMax(ra.m, 0, &r, &c, &v);
  EXPECT_LE(std::fabs(r - 14.4f), 1.0f);
  EXPECT_LE(std::fabs(c - 14.6f), 1.0f);
  // And the refinement near the square's corner finds no junction there
  // worth the product's maximum: the point goes to the corner's own peak.
  float pt[4] = {15.0f, 14.0f, 33.0f, 33.0f};
  Corners_RefineByResponse(&both.m, pt, 2);
  EXPECT_LT(std::hypot(pt[0] - 14.4f, pt[1] - 14.6f), 0.2f);
  EXPECT_LT(std::hypot(pt[2] - 33.3f, pt[3] - 33.5f), 3.0f);
}

namespace {

// A dark convex polygon (vertices (row, col), in order) on a light 80 x 80
// image: pixel centres inside every edge's half-plane are dark.
RefinersImage RefinersPolygon(const std::vector<std::pair<float, float>>& v) {
  RefinersImage img(80, 80, 1.0f);
  const size_t n = v.size();
  // Orientation of the vertex order.
  float area = 0.0f;
  for (size_t i = 0; i < n; ++i)
    area += v[i].second * v[(i + 1) % n].first - v[(i + 1) % n].second * v[i].first;
  for (int32_t r = 0; r < 80; ++r)
    for (int32_t c = 0; c < 80; ++c) {
      bool inside = true;
      for (size_t i = 0; i < n && inside; ++i) {
        const auto& a = v[i];
        const auto& b = v[(i + 1) % n];
        const float cross = (b.second - a.second) * (static_cast<float>(r) - a.first) -
                            (b.first - a.first) * (static_cast<float>(c) - a.second);
        inside = area > 0.0f ? cross >= 0.0f : cross <= 0.0f;
      }
      if (inside) img.at(r, c) = 0.0f;
    }
  return img;
}

struct RefinersBlobs {
  BlobListPtr list;
  Blob* first = nullptr;
  explicit RefinersBlobs(const Matrix* m) : list(BlobList_FindComponents(m)) {
    if (list != nullptr) first = BlobList_Next(list.get());
  }
};

// Distance from p to the nearest of the given vertices.
float RefinersNearest(const std::vector<std::pair<float, float>>& v, float row, float col) {
  float best = 1e9f;
  for (const auto& q : v) best = std::min(best, std::hypot(row - q.first, col - q.second));
  return best;
}

int32_t RefinersNearestIndex(const std::vector<std::pair<float, float>>& v, float row, float col) {
  int32_t best = 0;
  for (size_t i = 1; i < v.size(); ++i)
    if (std::hypot(row - v[i].first, col - v[i].second) <
        std::hypot(row - v[static_cast<size_t>(best)].first, col - v[static_cast<size_t>(best)].second))
      best = static_cast<int32_t>(i);
  return best;
}

}  // namespace

// A quad seen a little turned: its top-left, top-right, bottom-left and
// bottom-right vertices are the outline points nearest to and farthest from
// the origin and the bottom-left pixel. The outline runs on the polygon's
// pixels, so each corner is found within a pixel and a half (the corner
// pixel of a sharp vertex may fall outside the raster).
TEST(CornerBlobs, DiagonalQuadOfARenderedQuad) {
  const std::vector<std::pair<float, float>> quad = {{12, 15}, {18, 60}, {64, 55}, {58, 10}};
  RefinersImage img = RefinersPolygon(quad);
  RefinersBlobs blobs(&img.m);
  ASSERT_NE(nullptr, blobs.first);
  float q[8];
  ASSERT_EQ(1, Blob_DiagonalQuad(blobs.first, 80, q));
  const float want[4][2] = {{12, 15}, {18, 60}, {58, 10}, {64, 55}};  // TL, TR, BL, BR
  for (int k = 0; k < 4; ++k) {
    EXPECT_LE(std::hypot(q[2 * k] - want[k][0], q[2 * k + 1] - want[k][1]), 1.5f) << k;
  }
  Blob empty{0, 0, 0, 0, nullptr};
  EXPECT_EQ(0, Blob_DiagonalQuad(&empty, 80, q));
  EXPECT_EQ(0, Blob_DiagonalQuad(nullptr, 80, q));
}

// Polygons of 4, 5 and 6 vertices come back with their vertex count, each
// vertex within 2.5 pixels of a true one (the 2-pixel tolerance plus the
// raster's half pixel); a disc needs more vertices than 20 or a smaller
// limit allows.
TEST(CornerBlobs, PolygonApproxOfRenderedPolygons) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> v;
  };
  const Case cases[] = {
      {"quad", {{12, 15}, {18, 60}, {64, 55}, {58, 10}}},
      {"pentagon", {{10, 40}, {30, 68}, {66, 58}, {64, 20}, {30, 10}}},
      {"hexagon", {{10, 30}, {10, 55}, {38, 70}, {66, 52}, {66, 28}, {38, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefinersImage img = RefinersPolygon(c.v);
    RefinersBlobs blobs(&img.m);
    ASSERT_NE(nullptr, blobs.first);
    float out[40];
    const int32_t n = Blob_PolygonApprox(blobs.first, out, 20);
    ASSERT_EQ(static_cast<int32_t>(c.v.size()), n);
    std::vector<int32_t> index;
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_LE(RefinersNearest(c.v, out[2 * k], out[2 * k + 1]), 2.5f) << k;
      index.push_back(RefinersNearestIndex(c.v, out[2 * k], out[2 * k + 1]));
    }
    // In outline order: consecutive vertices are neighbours on the polygon,
    // all one way round.
    const int32_t dir = (index[1] - index[0] + n) % n;
    EXPECT_TRUE(dir == 1 || dir == n - 1);
    for (int32_t k = 0; k < n; ++k) EXPECT_EQ(dir, (index[(k + 1) % n] - index[k] + n) % n) << k;
    // One vertex short of the limit: no polygon.
    EXPECT_EQ(0, Blob_PolygonApprox(blobs.first, out, n - 1));
  }
  // A disc of radius 30: straight pieces within 2 pixels are about
  // 2 sqrt(2 x 2 x 30) = 22 pixels long, so its outline of 188 pixels needs
  // more than 8; it passes under 20, but not under a limit of 6.
  RefinersImage disc(80, 80, 1.0f);
  for (int32_t r = 0; r < 80; ++r)
    for (int32_t c = 0; c < 80; ++c)
      if ((r - 40) * (r - 40) + (c - 40) * (c - 40) <= 900) disc.at(r, c) = 0.0f;
  RefinersBlobs discBlobs(&disc.m);
  ASSERT_NE(nullptr, discBlobs.first);
  float out[40];
  const int32_t nd = Blob_PolygonApprox(discBlobs.first, out, 20);
  EXPECT_GE(nd, 8);
  EXPECT_LE(nd, 20);
  for (int32_t k = 0; k < nd; ++k)
    EXPECT_NEAR(30.0f, std::hypot(out[2 * k] - 40.0f, out[2 * k + 1] - 40.0f), 1.0f);
  EXPECT_EQ(0, Blob_PolygonApprox(discBlobs.first, out, 6));
  EXPECT_EQ(0, Blob_PolygonApprox(nullptr, out, 20));
}

// The tolerance on a hand-made outline: a point becomes a vertex when the
// whole part of its squared distance from the chord exceeds 4. On the top
// side (a horizontal chord) a bump 2 pixels high gives exactly 4 and stays
// out; on the slanted side (chord (20, 40)) a point at cross product 100
// gives 100^2 / 2000 = 5 and comes in.
TEST(CornerBlobs, PolygonApproxToleranceIsTwoPixels) {
  std::vector<PointI16> outline = {{10, 10}, {8, 40}, {10, 70}, {22, 89}, {30, 110}, {70, 110}, {70, 10}};
  Blob blob{0, 0, 0, static_cast<int32_t>(outline.size()), outline.data()};
  float out[40];
  ASSERT_EQ(6, Blob_PolygonApprox(&blob, out, 20));
  std::vector<std::pair<float, float>> got;
  for (int k = 0; k < 6; ++k) got.push_back({out[2 * k], out[2 * k + 1]});
  for (const auto& want : std::vector<std::pair<float, float>>{{10, 10}, {10, 70}, {22, 89}, {30, 110}, {70, 110}, {70, 10}})
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), want)) << want.first << ", " << want.second;
}
