#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/detect/chess_quad.h"
#include "calibration/detect/chessboard_corners.h"
#include "calibration/detect/corner_resample.h"
#include "detect_scene_helpers.h"

namespace {

// One rendered condition and the corner error the refinement holds it to
// (mean and worst corner, pixels of the input image; measured about 0.04 to
// 0.14 mean and 0.3 worst, with room for other builds' rounding).
struct QuadCase {
  const char* name;
  BoardSceneSpec spec;
  float blur, noise, lightLeft;
  double meanLimit, maxLimit;
};

std::vector<QuadCase> Cases() {
  std::vector<QuadCase> c;
  for (int m = 1; m <= 4; ++m) {
    c.push_back({"near_9x7_720p_sharp", BoardSpec(m, 9, 7, 1280, 720, 0.9f, 0), 0.0f, 0.0f, 1.0f, 0.22, 0.45});
    c.push_back({"far_8x6_720p_tilt30", BoardSpec(m, 8, 6, 1280, 720, 0.5f, 30), 1.0f, 2.0f, 1.0f, 0.15, 0.4});
    c.push_back({"7x5_576_tilt60_blur1.5", BoardSpec(m, 7, 5, 720, 576, 0.9f, 60), 1.5f, 2.0f, 1.0f, 0.18, 0.45});
    c.push_back({"6x6_576_tilt45_turned", BoardSpec(m, 6, 6, 720, 576, 0.6f, 45, 20), 0.8f, 2.0f, 1.0f, 0.12, 0.35});
    c.push_back({"9x7_720p_ramp", BoardSpec(m, 9, 7, 1280, 720, 0.9f, 30), 1.0f, 2.0f, 0.3f, 0.18, 0.45});
    c.push_back({"9x7_720p_offcentre", BoardSpec(m, 9, 7, 1280, 720, 0.7f, 40, 0, 0.6f, 0.2f), 1.0f, 2.0f, 1.0f, 0.2,
                 0.6});
  }
  return c;
}

class QuadDetector : public ::testing::Test {
 protected:
  LensModelScenes scenes_;
};

}  // namespace

TEST_F(QuadDetector, FindsEveryCornerInOrderWithinTheRefinementError) {
  const std::vector<QuadCase> cases = Cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const QuadCase& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + " model " + std::to_string(c.spec.model));
    const BoardScene scene = BoardScene_Make(c.spec);
    std::vector<float> truth;
    ASSERT_TRUE(BoardScene_Truth(scene, &truth));
    RenderOptions opt;
    opt.blurSigma = c.blur;
    opt.noiseSigma = c.noise;
    opt.lightLeft = c.lightLeft;
    opt.seed = static_cast<uint32_t>(i + 1);
    FloatImage img;
    BoardScene_Render(scene, opt, &img);
    std::vector<float> points(truth.size(), -7.0f);
    ASSERT_EQ(1, Chessboard_FindCorners(&img.m, c.spec.squaresX, c.spec.squaresY, points.data(), 2));
    const PointErrors e =
        ErrorsInOrder(points, TruthInDetectorOrder(truth, c.spec.squaresX, c.spec.squaresY));
    RecordProperty(std::string(c.name) + "_m" + std::to_string(c.spec.model), std::to_string(e.mean));
    EXPECT_LE(e.mean, c.meanLimit);
    EXPECT_LE(e.max, c.maxLimit);
  }
}

TEST_F(QuadDetector, BoardsSeenTurnedComeBackFromTheCornerNearestTheOrigin) {
  struct Turned {
    int sx, sy;
    float yaw;
  };
  // A non-square board upside down is reversed; a square board seen at 90 or
  // 180 degrees is turned back.
  for (const Turned& t : {Turned{8, 6, 180}, Turned{6, 6, 90}, Turned{6, 6, 180}, Turned{6, 6, -90}}) {
    SCOPED_TRACE(std::to_string(t.sx) + "x" + std::to_string(t.sy) + " yaw " + std::to_string(t.yaw));
    const BoardScene scene = BoardScene_Make(BoardSpec(2, t.sx, t.sy, 1280, 720, 0.9f, 20, t.yaw));
    std::vector<float> truth;
    ASSERT_TRUE(BoardScene_Truth(scene, &truth));
    RenderOptions opt;
    opt.blurSigma = 0.7f;
    FloatImage img;
    BoardScene_Render(scene, opt, &img);
    std::vector<float> points(truth.size());
    ASSERT_EQ(1, Chessboard_FindCorners(&img.m, t.sx, t.sy, points.data(), 2));
    // The first point is the grid corner nearest the origin.
    const int gw = t.sx - 1, n = gw * (t.sy - 1);
    const int cornersIdx[4] = {0, gw - 1, n - gw, n - 1};
    double nearest = 1e30;
    for (int k : cornersIdx) nearest = std::min<double>(nearest, std::hypot(truth[2 * k], truth[2 * k + 1]));
    EXPECT_NEAR(std::hypot(points[0], points[1]), nearest, 0.5);
    EXPECT_LE(ErrorsInOrder(points, TruthInDetectorOrder(truth, t.sx, t.sy)).max, 0.5);
  }
}

TEST_F(QuadDetector, HiddenCornerOrNoBoardGivesZeroAndLeavesThePoints) {
  const BoardScene scene = BoardScene_Make(BoardSpec(2, 9, 7, 1280, 720, 0.9f, 20));
  std::vector<float> truth;
  ASSERT_TRUE(BoardScene_Truth(scene, &truth));
  // A light patch of most of a square over inner corner (2, 3): the two dark
  // squares there lose their corners, the group misses the corner and the
  // grid check fails in every combination.
  const int k = 2 * 8 + 3;
  RenderOptions hidden;
  hidden.occluders.push_back(
      {truth[2 * k + 1] - 14, truth[2 * k] - 14, truth[2 * k + 1] + 14, truth[2 * k] + 14, 220});
  RenderOptions empty;
  empty.occluders.push_back({0, 0, 1280, 720, 90});
  for (const RenderOptions* opt : {&hidden, &empty}) {
    FloatImage img;
    BoardScene_Render(scene, *opt, &img);
    std::vector<float> points(truth.size(), 123.0f);
    EXPECT_EQ(0, Chessboard_FindCorners(&img.m, 9, 7, points.data(), 2));
    for (float v : points) ASSERT_EQ(123.0f, v);
  }
}

TEST_F(QuadDetector, LargeImagesAreSearchedAt720x576UnlessModeZero) {
  const BoardScene scene = BoardScene_Make(BoardSpec(1, 9, 7, 1280, 720, 0.9f, 20));
  std::vector<float> truth;
  ASSERT_TRUE(BoardScene_Truth(scene, &truth));
  RenderOptions opt;
  opt.blurSigma = 0.7f;
  FloatImage img;
  BoardScene_Render(scene, opt, &img);
  std::vector<float> mode2(truth.size()), mode0(truth.size()), small(truth.size());
  ASSERT_EQ(1, Chessboard_FindCorners(&img.m, 9, 7, mode2.data(), 2));
  ASSERT_EQ(1, Chessboard_FindCorners(&img.m, 9, 7, mode0.data(), 0));
  // Mode 2 is the search of the 720 x 576 image, scaled back by 1.25 and
  // 1280 / 720.
  float sx = 0, sy = 0;
  Matrix* resampled = ResampleForCorners(&img.m, 2, &sx, &sy);
  ASSERT_EQ(720, resampled->cols);
  ASSERT_EQ(1, Chessboard_FindCorners(resampled, 9, 7, small.data(), 2));
  Matrix_Delete(resampled);
  for (size_t i = 0; i < truth.size(); i += 2) {
    EXPECT_FLOAT_EQ(small[i] * 1.25f, mode2[i]);
    EXPECT_FLOAT_EQ(small[i + 1] * (1280.0f / 720.0f), mode2[i + 1]);
  }
  // Both land on the truth; the full-size search is not the scaled one.
  EXPECT_LE(ErrorsInOrder(mode2, truth).mean, 0.2);
  EXPECT_LE(ErrorsInOrder(mode0, truth).mean, 0.2);
  EXPECT_NE(0, memcmp(mode0.data(), mode2.data(), sizeof(float) * mode0.size()));
}

// The corners carry no systematic offset: averaged over a centred board in
// even light, the random error of the refinement (about 0.1 px a corner)
// falls to about 0.015 px and the lens's own skew cancels; the mean signed
// offsets measured 0.027 px at most. A half-pixel slip between the working
// image and the input (sampling at (r + 0.5) s - 0.5 but scaling back by s)
// would move every corner by 0.5 (s - 1): 0.125 px in rows and 0.39 px in
// columns at 1280 x 720; a patch centred half a pixel off, by 0.5. The
// bound 0.08 px lies well between. The mean error is the refinement's,
// with its 0.8 px stop, scaled back from the working size: measured 0.12
// and 0.086 px searched at 720 x 576, 0.036 px for the first frame searched
// at full size and 0.045 px at 720 x 576 itself (the unrefined corners are
// off by about 0.4 px); the limits leave a third for other builds' rounding.
TEST(CornerAccuracy, NoSystematicOffsetAndTheRefinementsErrorAtBothWorkingSizes) {
  struct Case {
    const char* name;
    BoardSceneSpec spec;
    float blur;
    int32_t mode;
    double meanLimit;
  };
  const Case cases[] = {
      {"720p_near_resampled", BoardSpec(2, 9, 7, 1280, 720, 0.9f, 0), 0.0f, 2, 0.16},
      {"720p_near_full_size", BoardSpec(2, 9, 7, 1280, 720, 0.9f, 0), 0.0f, 0, 0.06},
      {"720p_tilt30_resampled", BoardSpec(2, 9, 7, 1280, 720, 0.9f, 30), 0.8f, 2, 0.12},
      {"576_tilt30", BoardSpec(1, 8, 6, 720, 576, 0.7f, 30), 0.8f, 2, 0.07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoardScene scene = BoardScene_Make(c.spec);
    std::vector<float> truth;
    ASSERT_TRUE(BoardScene_Truth(scene, &truth));
    truth = TruthInDetectorOrder(truth, c.spec.squaresX, c.spec.squaresY);
    RenderOptions opt;
    opt.blurSigma = c.blur;
    opt.noiseSigma = 2.0f;
    FloatImage img;
    BoardScene_Render(scene, opt, &img);
    std::vector<float> points(truth.size());
    ASSERT_EQ(1, Chessboard_FindCorners(&img.m, c.spec.squaresX, c.spec.squaresY, points.data(), c.mode));
    double row = 0.0, col = 0.0;
    const size_t n = truth.size() / 2;
    for (size_t i = 0; i < n; ++i) {
      row += points[2 * i] - truth[2 * i];
      col += points[2 * i + 1] - truth[2 * i + 1];
    }
    EXPECT_LE(std::fabs(row / n), 0.08);
    EXPECT_LE(std::fabs(col / n), 0.08);
    EXPECT_LE(ErrorsInOrder(points, truth).mean, c.meanLimit);
  }
}

// The refinement given the percentile bins blurs only the tiles that can
// hold the blurred image's extremes: the points must come out bit for bit
// as from the full blur, also with the extremes far from the board (a
// bright and a dark spot) and with noise.
TEST(CornerRefine, BinnedRangeGivesTheSamePoints) {
  const BoardScene scene = BoardScene_Make(BoardSpec(2, 9, 7, 720, 576, 0.7f, 30));
  std::vector<float> truth;
  ASSERT_TRUE(BoardScene_Truth(scene, &truth));
  for (int spots = 0; spots < 2; ++spots) {
    RenderOptions opt;
    opt.width = 720;
    opt.height = 576;
    opt.blurSigma = 0.8f;
    opt.noiseSigma = 2.0f;
    opt.seed = 5 + spots;
    FloatImage img;
    BoardScene_Render(scene, opt, &img);
    if (spots == 1)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
          img.data[(500 + y) * 720 + 20 + x] = 1.0f;
          img.data[(30 + y) * 720 + 690 + x] = 0.0f;
        }
    std::vector<uint8_t> bins(img.data.size());
    for (size_t i = 0; i < bins.size(); ++i)
      bins[i] = static_cast<uint8_t>(static_cast<int>(std::fma(img.data[i], 255.0f, 0.5f)));
    // Points near the corners, off by up to two pixels, and near the edges.
    std::vector<float> start;
    for (size_t i = 0; i < truth.size(); i += 2) {
      start.push_back(truth[i] + 1.7f * std::sin(static_cast<float>(i)));
      start.push_back(truth[i + 1] - 1.9f * std::cos(static_cast<float>(i)));
    }
    start.insert(start.end(), {3.0f, 4.0f, 570.5f, 716.0f, 12.0f, 700.2f});
    std::vector<float> full = start, binned = start;
    ChessCorners_Refine(&img.m, full.data(), static_cast<int32_t>(full.size() / 2));
    ChessCorners_RefineBinned(&img.m, bins.data(), binned.data(), static_cast<int32_t>(binned.size() / 2));
    EXPECT_EQ(0, memcmp(full.data(), binned.data(), sizeof(float) * full.size())) << "spots " << spots;
    EXPECT_NE(0, memcmp(full.data(), start.data(), sizeof(float) * full.size()));
  }
}

TEST(QuadFit, SquareOutlineGivesItsFourCornersCounterClockwise) {
  // Outline of a 40 x 40 square at rows/columns 10..49, walked clockwise on
  // the picture.
  std::vector<PointI16> c;
  for (int x = 10; x < 49; ++x) c.push_back({10, static_cast<int16_t>(x)});
  for (int y = 10; y < 49; ++y) c.push_back({static_cast<int16_t>(y), 49});
  for (int x = 49; x > 10; --x) c.push_back({49, static_cast<int16_t>(x)});
  for (int y = 49; y > 10; --y) c.push_back({static_cast<int16_t>(y), 10});
  Blob blob{10, 10, static_cast<int32_t>(c.size()), static_cast<int32_t>(c.size()), c.data()};
  ChessQuad q;
  ASSERT_EQ(1, ChessQuad_Fit(&blob, &q));
  double area = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE((std::fabs(q.corners[k][0] - 10) < 1.0f || std::fabs(q.corners[k][0] - 49) < 1.0f) &&
                (std::fabs(q.corners[k][1] - 10) < 1.0f || std::fabs(q.corners[k][1] - 49) < 1.0f))
        << q.corners[k][0] << "," << q.corners[k][1];
    const int n = (k + 1) % 4;
    area += q.corners[k][1] * q.corners[n][0] - q.corners[n][1] * q.corners[k][0];
  }
  EXPECT_LT(area, 0.0);  // counter-clockwise on the picture
  EXPECT_NEAR(39.0f * 39.0f, q.minEdge, 40.0f);
  EXPECT_EQ(-1, q.group);
  EXPECT_EQ(nullptr, q.links[0]);
}

TEST(QuadFit, OutlinesThatAreNoQuadGiveNone) {
  // A triangle and a regular pentagon (no vertex straight enough to drop).
  auto polygon = [](int sides) {
    std::vector<PointI16> c;
    const double r = 30, cx = 50, cy = 50;
    for (int s = 0; s < sides; ++s) {
      const double a0 = 2 * M_PI * s / sides, a1 = 2 * M_PI * (s + 1) / sides;
      for (int t = 0; t < 40; ++t) {
        const double f = t / 40.0;
        const double x = cx + r * ((1 - f) * std::cos(a0) + f * std::cos(a1));
        const double y = cy + r * ((1 - f) * std::sin(a0) + f * std::sin(a1));
        const PointI16 p{static_cast<int16_t>(std::lround(y)), static_cast<int16_t>(std::lround(x))};
        if (c.empty() || c.back().row != p.row || c.back().col != p.col) c.push_back(p);
      }
    }
    return c;
  };
  for (int sides : {3, 5}) {
    std::vector<PointI16> c = polygon(sides);
    Blob blob{0, 0, static_cast<int32_t>(c.size()), static_cast<int32_t>(c.size()), c.data()};
    ChessQuad q;
    EXPECT_EQ(0, ChessQuad_Fit(&blob, &q)) << sides;
  }
  std::vector<PointI16> one{{3, 3}};
  Blob tiny{3, 3, 1, 1, one.data()};
  ChessQuad q;
  EXPECT_EQ(0, ChessQuad_Fit(&tiny, &q));
}

namespace {

ChessQuad Square(float r0, float c0, float side) {
  // Corners counter-clockwise on the picture: top-left, bottom-left,
  // bottom-right, top-right.
  ChessQuad q{};
  const float pts[4][2] = {{r0, c0}, {r0 + side, c0}, {r0 + side, c0 + side}, {r0, c0 + side}};
  memcpy(q.corners, pts, sizeof pts);
  q.group = q.row = q.column = -1;
  q.minEdge = q.maxEdge = side * side;
  return q;
}

}  // namespace

TEST(QuadGrid, DiagonalSquaresLinkOrderAndFillTheGrid) {
  // The dark squares of a 4 x 4 board (squares 20 px, touching corner to
  // corner with 2 px gaps): 8 quads, 9 inner corners.
  std::vector<ChessQuad> quads;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if ((r + c) % 2 == 0) quads.push_back(Square(100 + 20 * r + 1, 100 + 20 * c + 1, 18));
  const int n = static_cast<int>(quads.size());
  ChessQuad_LinkNeighbours(quads.data(), n, 196, 8);
  int links = 0;
  for (const ChessQuad& q : quads) links += q.neighbours;
  EXPECT_EQ(2 * 9, links);
  std::vector<ChessQuad*> group(n);
  const int size = ChessQuad_CollectGroup(quads.data(), n, group.data(), 0);
  ASSERT_EQ(n, size);
  EXPECT_EQ(0, ChessQuad_CollectGroup(quads.data(), n, group.data(), 1));
  int cols = 4, rows = 4;
  ASSERT_EQ(8, ChessQuad_OrderGroup(group.data(), size, &cols, &rows));
  EXPECT_EQ(4, cols);
  EXPECT_EQ(4, rows);
  std::vector<float> pts(18);
  ASSERT_EQ(9, ChessQuad_FillGrid(group.data(), size, cols, rows, pts.data()));
  ChessCorners_NormaliseOrientation(pts.data(), 4, 4);
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(120 + 20 * (i / 3), pts[2 * i], 0.01) << i;
    EXPECT_NEAR(120 + 20 * (i % 3), pts[2 * i + 1], 0.01) << i;
  }

  // Without the centre link the grid misses a corner and the check fails:
  // the group stays whole and is placed, but no quad of this 4 x 4 board
  // keeps four neighbours, so no corner is filled.
  for (ChessQuad& q : quads) q = ChessQuad{};
  quads.clear();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if ((r + c) % 2 == 0) quads.push_back(Square(100 + 20 * r + 1, 100 + 20 * c + 1, 18));
  quads[2].corners[2][0] += 30;  // square (1, 1) loses its link to (2, 2)
  ChessQuad_LinkNeighbours(quads.data(), n, 196, 8);
  links = 0;
  for (const ChessQuad& q : quads) links += q.neighbours;
  EXPECT_EQ(2 * 8, links);
  EXPECT_EQ(3, quads[2].neighbours);
  const int size2 = ChessQuad_CollectGroup(quads.data(), n, group.data(), 0);
  ASSERT_EQ(n, size2);
  int c2 = 4, r2 = 4;
  ASSERT_EQ(8, ChessQuad_OrderGroup(group.data(), size2, &c2, &r2));
  EXPECT_EQ(4, c2);
  EXPECT_EQ(4, r2);
  EXPECT_EQ(0, ChessQuad_FillGrid(group.data(), size2, c2, r2, pts.data()));
}

namespace {

// The gap rule written out on a float picture of 0 and 1, the way it reads
// as a rule (box mean, ray sums), for the byte form to be checked against.
void ReferenceBridgeGaps(std::vector<float>* img, int w, int h) {
  if (w <= 18 || h <= 18) return;
  const std::vector<float> copy = *img;
  static const int kRay[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  for (int y = 9; y < h - 9; ++y)
    for (int x = 9; x < w - 9; ++x) {
      if (copy[y * w + x] != 0.0f) continue;
      float box = 0.0f;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) box += copy[(y + j) * w + x + i];
      const float mean = box / 9.0f;
      if (!(mean > 1.0f / 3.0f - 1e-6f && mean < 2.0f / 3.0f + 1e-6f)) continue;
      float nearS[8], farS[8];
      for (int d = 0; d < 8; ++d) {
        float sum = 0.0f;
        for (int t = 1; t <= 7; ++t) {
          sum += copy[(y + kRay[d][0] * t) * w + x + kRay[d][1] * t];
          if (t == 4) nearS[d] = sum;
        }
        farS[d] = sum;
      }
      bool leave = true;
      for (int d = 0; d <= 4 && leave; ++d) {
        const bool opposite = nearS[(d + 3) % 8] >= 0.1f && nearS[(d + 4) % 8] >= 0.1f && nearS[(d + 5) % 8] >= 0.1f;
        if (!(nearS[d] >= 0.1f || opposite)) leave = false;
      }
      if (leave) continue;
      for (int d = 0; d <= 4; ++d) {
        if (!(farS[d] > 5.9f)) continue;
        const int across = (farS[(d + 3) % 8] > 5.9f) + (farS[(d + 4) % 8] > 5.9f) + (farS[(d + 5) % 8] > 5.9f);
        if (across >= 2) {
          (*img)[y * w + x] = 1.0f;
          break;
        }
      }
    }
}

}  // namespace

TEST(BridgeGaps, FillsASinglePixelGapBetweenBrightRegions) {
  const int W = 40, H = 40;
  std::vector<uint8_t> d(W * H, 0);
  ImageU8 m{W, H, d.data()};
  // Two bright blocks side by side, one dark column between them.
  for (int y = 10; y < 30; ++y)
    for (int x = 5; x < 35; ++x) d[y * W + x] = x == 20 ? 0 : 1;
  std::vector<uint8_t> before = d;
  Binary_BridgeGaps(&m);
  EXPECT_EQ(1, d[20 * W + 20]);
  // A dark pixel with dark all round stays.
  EXPECT_EQ(0, d[35 * W + 20]);
  // Bright pixels are never cleared.
  for (int i = 0; i < W * H; ++i)
    if (before[i] == 1) {
      ASSERT_EQ(1, d[i]);
    }
  // Images of 18 rows or fewer are left alone.
  std::vector<uint8_t> s(18 * 40, 0);
  ImageU8 sm{40, 18, s.data()};
  Binary_BridgeGaps(&sm);
  for (uint8_t v : s) ASSERT_EQ(0, v);
}

// The byte form bridges exactly the pixels the rule bridges: random masks
// with dark lines of one pixel cut through them (the gaps the rule is for),
// at several densities, bright bytes other than 1.
TEST(BridgeGaps, BytesBridgeWhatTheRuleBridges) {
  const int W = 61, H = 47;
  uint32_t state = 3;
  int bridged = 0;
  for (int percent : {30, 60, 85, 97}) {
    std::vector<float> d(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        state = state * 1664525u + 1013904223u;
        const bool line = x % 11 == 5 || y % 13 == 6 || (x + y) % 17 == 0;
        d[y * W + x] = !line && static_cast<int>((state >> 8) % 100) < percent ? 1.0f : 0.0f;
      }
    std::vector<uint8_t> b(d.size());
    for (size_t i = 0; i < d.size(); ++i) b[i] = d[i] != 0.0f ? static_cast<uint8_t>(1 + i % 250) : 0;
    std::vector<float> before = d;
    ImageU8 img{W, H, b.data()};
    ReferenceBridgeGaps(&d, W, H);
    Binary_BridgeGaps(&img);
    for (size_t i = 0; i < d.size(); ++i) {
      ASSERT_EQ(d[i] != 0.0f, b[i] != 0) << percent << "% pixel " << i;
      bridged += d[i] != before[i];
    }
  }
  EXPECT_GT(bridged, 0);
}
