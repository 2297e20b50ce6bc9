// The bowl object: grid size, creation and failure, seam weight maps.
#include "surround/bowl_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bowl_test_fixture.h"
#include "frame/log.h"
#include "frame/numeric_constants.h"
#include "surround/bowl_mesh.h"

namespace {

// In every row of the table, height is 40 × cols and focal is 0.425 × cols. The pairs 14000 /
// 14000.5 and 7000 / 7000.5 show that the boundary value itself still gives the smaller size.
TEST(BowlGridSize, FollowsTheFloorExtensionAlongTheVehicle) {
  struct Case {
    float extY;
    int32_t cols, rows;
    float height, focal;
  } cases[] = {
      {20000.0f, 400, 536, 16000.0f, 170.0f}, {14000.5f, 400, 536, 16000.0f, 170.0f},
      {14000.0f, 340, 455, 13600.0f, 144.5f}, {11000.5f, 340, 455, 13600.0f, 144.5f},
      {9000.5f, 280, 375, 11200.0f, 119.0f},  {7000.5f, 240, 321, 9600.0f, 102.00001f},
      {7000.0f, 200, 268, 8000.0f, 85.0f},    {5400.0f, 200, 268, 8000.0f, 85.0f},
  };
  for (const Case& c : cases) {
    int32_t cols = 0, rows = 0;
    float h = 0, f = 0;
    D3DGrid_PickSize(c.extY, &cols, &rows, &h, &f);
    EXPECT_EQ(cols, c.cols) << c.extY;
    EXPECT_EQ(rows, c.rows) << c.extY;
    EXPECT_EQ(h, c.height) << c.extY;
    EXPECT_EQ(f, c.focal) << c.extY;
  }
}

using BowlGridTest = BowlFixture;

// The fixture's default grid matches the smallest row of the table.
TEST_F(BowlGridTest, DefaultCreationAndTheExtendedForms) {
  GridPtr g = Grid();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ready, 1);
  EXPECT_EQ(g->meshesBuilt, 0);
  EXPECT_EQ(g->cols, 200);
  EXPECT_EQ(g->rows, 268);
  EXPECT_EQ(g->height, 8000.0f);
  EXPECT_EQ(g->focal, 85.0f);
  EXPECT_EQ(g->projType, 1);
  EXPECT_EQ(g->quadW, 2u * kSampleCamW);
  EXPECT_EQ(g->carW, 1800.0f);
  EXPECT_EQ(g->carL, 4600.0f);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(g->model[c], 2u);

  // The EX forms take the floor extension as their third argument, so 7000.5 and 7000 land on
  // either side of the boundary tested above.
  GridPtr wide(KRV_GlobalImage_Init3DTrianOB_EX(path_.c_str(), 2400, 7000.5f, 6000, 1, 2400, 3400, 4000, 1));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->cols, 240);
  EXPECT_EQ(wide->rows, 321);
  EXPECT_EQ(wide->height, 9600.0f);
  GridPtr edge(KRV_GlobalImage_Init3DTrianOB_EX(path_.c_str(), 2400, 7000.0f, 6000, 1, 2400, 3400, 4000, 1));
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge->cols, 200);
  // EXD adds four insets, stored in the order given.
  GridPtr inset(
      KRV_GlobalImage_Init3DTrianOB_EXD(path_.c_str(), 2400, 5400, 6000, 1, 2400, 3400, 4000, 1, 10, 20, 30, 40));
  ASSERT_NE(inset, nullptr);
  EXPECT_EQ(inset->insets[0], 10.0f);
  EXPECT_EQ(inset->insets[3], 40.0f);
}

TEST_F(BowlGridTest, AnUnreadableFileGivesNoHandleAndAMeshRequestOnItIsRefused) {
  EXPECT_EQ(KRV_GlobalImage_Init3DTrianOB(state_.Path("missing.krv").c_str()), nullptr);
  EXPECT_EQ(KRV_GlobalImage_Init3DTrianOB(nullptr), nullptr);
  // The file holds 2000 bytes of one repeated value; it exists but must yield no handle.
  state_.WriteFile("bad.krv", std::string(2000, '\x07'));
  EXPECT_EQ(KRV_GlobalImage_Init3DTrianOB_EX(state_.Path("bad.krv").c_str(), 1, 2, 3, 4, 5, 6, 7, 8), nullptr);
  EXPECT_EQ(KRV_GlobalImage_Init3DTrianOB_EXD(state_.Path("bad.krv").c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0),
            nullptr);

  // The internal object keeps ready 0 and a mesh request gives count 0.
  D3DGrid grid;
  // D3DGrid_Init_New returns 0 for a missing file and leaves ready at 0.
  EXPECT_EQ(D3DGrid_Init_New(&grid, state_.Path("missing.krv").c_str(), kBowlDefaultShape,
                             std::vector<float>(4, 0.0f).data()),
            0);
  EXPECT_EQ(grid.ready, 0);
  // count starts at 77 so the test sees it reset to 0 rather than left alone.
  uint32_t count = 77;
  Generate3DTrian(&grid, 1, 3, &count, nullptr, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(grid.meshesBuilt, 0);
  count = 77;
  EXPECT_EQ(KRV_GlobalImage_Generate3DTrian(nullptr, 1, 3, &count, nullptr, nullptr), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KRV_GlobalImage_UnInit3DTrianOB(nullptr), 0);
}

// Collected log lines, cleared before each refused case so that a match belongs to that case.
std::vector<std::string> g_bowlGridLog;
void CollectBowlGridLog(const char* line) { g_bowlGridLog.emplace_back(line); }

// Vehicle insets that are not numbers place the vehicle rectangle nowhere:
// the handle is refused (null, a log line) in each of the four places.
// Finite insets, however large, are taken and give seam maps of numbers.
TEST_F(BowlGridTest, InsetsThatAreNoNumbersAreRefused) {
  // The sink is swapped for the collector, and the previous sink is put back at the end.
  const AvmLogSink old = AvmLog_SetSink(CollectBowlGridLog);
  const float inf = std::numeric_limits<float>::infinity();
  for (int k = 0; k < 4; ++k) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
      float in[4] = {10, 20, 30, 40};
      in[k] = bad;
      g_bowlGridLog.clear();
      GridPtr g(KRV_GlobalImage_Init3DTrianOB_EXD(path_.c_str(), 2400, 5400, 6000, 1, 2400, 3400, 4000, 1, in[0], in[1],
                                                  in[2], in[3]));
      EXPECT_EQ(g, nullptr) << "inset " << k << " = " << bad;
      EXPECT_TRUE(std::any_of(g_bowlGridLog.begin(), g_bowlGridLog.end(),
                              [](const std::string& l) { return l.find("refused") != std::string::npos; }))
          << k;
    }
    // Huge finite insets, down to -FLT_MAX, must still give a handle, and both seam maps must then
    // hold only finite values.
    for (float far : {1e30f, -1e30f, 3e9f, -FLT_MAX}) {
      float in[4] = {10, 20, 30, 40};
      in[k] = far;
      GridPtr g(KRV_GlobalImage_Init3DTrianOB_EXD(path_.c_str(), 2400, 5400, 6000, 1, 2400, 3400, 4000, 1, in[0], in[1],
                                                  in[2], in[3]));
      ASSERT_NE(g, nullptr) << "inset " << k << " = " << far;
      const size_t n = static_cast<size_t>(g->cols) * g->rows;
      EXPECT_TRUE(std::all_of(g->seamA.data, g->seamA.data + n, [](float v) { return std::isfinite(v); })) << k;
      EXPECT_TRUE(std::all_of(g->seamB.data, g->seamB.data + n, [](float v) { return std::isfinite(v); })) << k;
    }
  }
  AvmLog_SetSink(old);
}

TEST_F(BowlGridTest, SeamMapsMarkTheVehicleAndHoldShares) {
  GridPtr g = Grid();
  ASSERT_NE(g, nullptr);
  float cL, cR, rT, rB;
  // cL..cR and rT..rB are the car's column and row span on the grid.
  D3DGrid_CarEdges(g.get(), &cL, &cR, &rT, &rB);
  // The vehicle: 1800 x 4600 mm seen from 8000 mm with 85 px a radian.
  EXPECT_NEAR(cR - cL, 2 * 85 * std::atan(std::hypot(900.0, 2300.0) / 8000.0) * 900 / std::hypot(900.0, 2300.0), 1e-3);
  int inside = 0;
  for (int32_t r = 0; r < g->rows; ++r)
    for (int32_t c = 0; c < g->cols; ++c) {
      const float a = g->seamA.data[r * g->cols + c], b = g->seamB.data[r * g->cols + c];
      // Inside the car span, map A must be exactly -1, and outside it any weight in [0, 1]; map B
      // may hold -1 anywhere.
      const bool car = c >= cL && c <= cR && r >= rT && r <= rB;
      if (car) {
        EXPECT_EQ(a, -1.0f) << c << "," << r;
        ++inside;
      } else {
        EXPECT_GE(a, 0.0f) << c << "," << r;
        EXPECT_LE(a, 1.0f) << c << "," << r;
      }
      EXPECT_TRUE(b == -1.0f || (b >= 0.0f && b <= 1.0f)) << c << "," << r << " " << b;
    }
  // More than 100 car nodes are required, so the -1 check is not vacuous.
  EXPECT_GT(inside, 100);
  // Straight ahead and behind: the front/rear group; beside: the side group.
  EXPECT_EQ(g->seamA.data[5 * g->cols + g->cols / 2], 1.0f);
  EXPECT_EQ(g->seamA.data[(g->rows - 5) * g->cols + g->cols / 2], 1.0f);
  EXPECT_EQ(g->seamA.data[(g->rows / 2) * g->cols + 3], 0.0f);
  EXPECT_EQ(g->seamA.data[(g->rows / 2) * g->cols + g->cols - 3], 0.0f);
}

TEST_F(BowlGridTest, DegenerateSeamFractionsGiveFiniteMaps) {
  const float sets[][4] = {{0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.7f, 0.7f, 0.2f, 0.2f}, {0.55f, 0.75f, 0.3f, 0.5f}};
  for (const auto& s : sets) {
    // The fractions are written into the global configuration before each grid is built. The sets
    // cover all zero, all equal, equal pairs and a mixed set.
    for (int k = 0; k < 4; ++k) gv().config.seamFraction[k] = s[k];
    GridPtr g = Grid();
    ASSERT_NE(g, nullptr);
    int bad = 0;
    // NaN fails isfinite too, so it is counted.
    for (int32_t i = 0; i < g->cols * g->rows; ++i)
      bad += !std::isfinite(g->seamA.data[i]) || !std::isfinite(g->seamB.data[i]);
    EXPECT_EQ(bad, 0) << s[0] << " " << s[1] << " " << s[2] << " " << s[3];
  }
}

TEST_F(BowlGridTest, AxisWeightsWhenTheFileAsksForThem) {
  BowlRigOptions opt;
  // extraParam 1 makes the written file ask for the axis weights.
  opt.extraParam = 1;
  GridPtr g = GridWith(opt, "axis.krv");
  ASSERT_NE(g, nullptr);
  // In this form map B is 0.5 at every node.
  for (int32_t i = 0; i < g->cols * g->rows; ++i) ASSERT_EQ(g->seamB.data[i], 0.5f);
  // Front band: 1 on the left, 0 on the right; rear band the other way.
  EXPECT_EQ(g->seamA.data[2 * g->cols + 2], 1.0f);
  EXPECT_EQ(g->seamA.data[2 * g->cols + g->cols - 3], 0.0f);
  EXPECT_EQ(g->seamA.data[(g->rows - 3) * g->cols + 2], 0.0f);
  EXPECT_EQ(g->seamA.data[(g->rows - 3) * g->cols + g->cols - 3], 1.0f);
  // The grid centre lies in the car, so its value is -1.
  EXPECT_EQ(g->seamA.data[(g->rows / 2) * g->cols + g->cols / 2], -1.0f);
}

// The seam rules written out in this test, on the grid's own inputs (its
// size, view, vehicle and insets): the view projection, the vehicle edges,
// the seam ramp and both maps of the default builder.
struct SeamReference {
  int32_t cols, rows;
  std::vector<float> A, B;
};

// A ground point at distance d lands at radius f · atan(d / H) along its own direction. For
// example, f 85, H 8000 and (900, 0) give atan(0.1125) ≈ 0.1120, so px ≈ 9.52. Points within 1e-5
// of the origin map to 0, so nothing divides by d = 0.
void ReferenceViewPoint(float f, float H, float x, float y, float* px, float* py) {
  const float d = std::sqrt(x * x + y * y);
  if (d <= 1e-5f) {
    *px = *py = 0.0f;
    return;
  }
  const float s = f * std::atan(d / H) / d;
  *px = x * s;
  *py = y * s;
}

// g is the seam angle, w the ramp width, and dy and dx the distances past the car's row and column
// edges. e is dx less k · dy (at most cL): e ≤ 0 falls on the car side and e > w beyond the ramp.
// For example, g = π/4, w 10, dy 20, dx 25 and cL 50 give k 1 and e 5, so the result is
// min(atan2(20, 5) / (π/2), 5/10) = min(0.844, 0.5) = 0.5.
float ReferenceRamp(float g, float w, float dy, float dx, float cL) {
  const float halfPi = 1.5707964f, nearOne = 0.998f, nearZero = 0.0019999743f;
  const float k = 1.0f / std::tan(g), kc = std::min(k, w), e = dx - std::min(k * dy, cL);
  // Within 3 rows and columns of the corner, the ramp value is clamped into [nearZero, nearOne].
  if (dy < 3.0f && dx < 3.0f) {
    const float v = std::min(std::atan2(dy, e) / halfPi, (w - e) / w);
    return std::max(nearZero, std::min(nearOne, v));
  }
  if (-kc < e && e <= 0.0f) return nearOne;
  if (e <= -kc) {
    if (kc + e <= -w / 2) return 1.0f;
    if (cL - dx >= w) return nearOne;
    return std::fabs(std::atan2(dy, dx) - g) <= 0.12f ? nearOne : 1.0f;
  }
  if (e > w) return e - w >= w / 2 ? 0.0f : nearZero;
  return std::min(std::atan2(dy, e) / halfPi, (w - e) / w);
}

// The car rectangle is shrunk by the insets (0 and 1 along the length, 2 and 3 across). Its
// corners are projected around the grid centre, taking cols / 2 and rows / 2 in integer division.
SeamReference ReferenceSeams(const D3DGrid& g, const float a[4], bool rearRamp) {
  const float halfPi = 1.5707964f;
  SeamReference ref{g.cols, g.rows, {}, {}};
  const int32_t cols = g.cols, rows = g.rows;
  const float x0 = -g.carW / 2 + g.insets[2], x1 = g.carW / 2 - g.insets[3];
  const float y0 = -g.carL / 2 + g.insets[0], y1 = g.carL / 2 - g.insets[1];
  float px, py;
  ReferenceViewPoint(g.focal, g.height, x0, y0, &px, &py);
  const float cL = cols / 2 + px, rT = rows / 2 + py;
  ReferenceViewPoint(g.focal, g.height, x1, y1, &px, &py);
  const float cR = cols / 2 + px, rB = rows / 2 + py;
  // Each seam angle is the mean of its fraction pair in quarter turns; a non-positive or NaN mean
  // becomes 0.001.
  float g1 = (a[0] + a[1]) / 2 * halfPi, g2 = (a[2] + a[3]) / 2 * halfPi;
  if (!(g1 > 0.0f)) g1 = 0.001f;
  if (!(g2 > 0.0f)) g2 = 0.001f;
  // The ramp width is cols / 200 times the larger of 4 and 25 × (upper - lower) / sin(g). With 200
  // columns and fractions 0.55 / 0.75, g ≈ 1.021 and sin g ≈ 0.853, so w ≈ 5.86 columns.
  const float w1 = cols * std::max((a[1] - a[0]) * 25 / std::cos(halfPi - g1), 4.0f) / 200;
  const float w2 = cols * std::max((a[3] - a[2]) * 25 / std::cos(halfPi - g2), 4.0f) / 200;
  ref.A.assign(static_cast<size_t>(cols) * rows, 0.0f);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const float fc = static_cast<float>(c), fr = static_cast<float>(r);
      const bool across = cL <= fc && fc <= cR;
      float v;
      // In the bands above and below the car, the span across it is 1 and the rest is a ramp
      // (below, 0 without the rear ramp). In the car's rows, the car itself is -1 and its sides
      // are 0.
      if (fr < rT)
        v = across ? 1.0f : ReferenceRamp(g1, w1, rT - fr, fc < cL ? cL - fc : fc - cR, cL);
      else if (fr > rB)
        v = across ? 1.0f : rearRamp ? ReferenceRamp(g2, w2, fr - rB, fc < cL ? cL - fc : fc - cR, cL) : 0.0f;
      else
        v = across ? -1.0f : 0.0f;
      ref.A[static_cast<size_t>(r) * cols + c] = v;
    }
  ref.B.assign(static_cast<size_t>(cols) * rows, -1.0f);
  auto B = [&](int32_t r, int32_t c) -> float& { return ref.B[static_cast<size_t>(r) * cols + c]; };
  // The top and left edges are truncated; the bottom and right edges are rounded up by adding
  // 0.99999 first.
  const int32_t iT = static_cast<int32_t>(rT), iB = static_cast<int32_t>(rB + 0.99999f);
  const int32_t iL = static_cast<int32_t>(cL), iR = static_cast<int32_t>(cR + 0.99999f);
  // Here the fraction means are used directly as the tangent's argument, without the quarter-turn
  // scale.
  const float t1 = std::tan((a[0] + a[1]) / 2), t2 = std::tan((a[2] + a[3]) / 2);
  // In rows 0..iT the span widens by (iT - k) / t1 columns on each side toward the top, capped at
  // iL, and B rises from 0 to 1 left to right across it.
  for (int32_t k = 0; k <= iT; ++k) {
    const int32_t h = std::min(static_cast<int32_t>((iT - k) / t1), iL);
    const int32_t s = iL - h, e = std::min(h + iR, cols - 1);
    for (int32_t c = s; s <= e && c <= e; ++c) B(k, c) = static_cast<float>(c - s) / static_cast<float>(e - s);
  }
  // The last iT + 1 rows, counted up from the bottom, get the same treatment with t2, and B falls
  // from 1 to 0.
  for (int32_t k = iT; k >= 0; --k) {
    const int32_t h = std::min(static_cast<int32_t>(k / t2), iL);
    const int32_t s = iL - h, e = std::min(iR + h, cols - 1);
    for (int32_t c = s; s <= e && c <= e; ++c)
      B(rows - 1 - (iT - k), c) = 1.0f - static_cast<float>(c - s) / static_cast<float>(e - s);
  }
  // In columns 0..iL, rows between the two diagonals that are still -1 take (r - iT) / (iB - iT)
  // clamped to [0, 1]; e.g. iT 100, iB 160 and r 130 give 0.5. The mirrored column gets 1 minus
  // the left value.
  if (iL >= 0)
    for (int32_t j = 0; j <= iL; ++j) {
      const int32_t d = iL - j;
      const int32_t first = std::max(iT - static_cast<int32_t>(d * t1) - 1, 0);
      int32_t last = static_cast<int32_t>(d * t2) + iB + 1;
      if (last >= rows) last = rows - 1;
      for (int32_t r = first; r <= last; ++r) {
        if (B(r, j) < 0.0f)
          B(r, j) = std::max(0.0f, std::min(1.0f, static_cast<float>(r - iT) / static_cast<float>(iB - iT)));
        B(r, cols - 1 - j) = 1.0f - B(r, j);
      }
    }
  return ref;
}

// Every node of both maps against the rules written out above, for the
// default seam fractions and others, with and without the rear ramp, with
// and without vehicle insets, on two grid sizes.
TEST_F(BowlGridTest, SeamMapsFollowTheSeamRulesAtEveryNode) {
  struct Case {
    float fractions[4];
    int32_t cornerCount;  // of camera 2: the rear corners get a ramp when non-zero
    float extY;           // floor extension along the vehicle: the grid size
    float insets[4];
  };
  const Case cases[] = {
      {{0.55f, 0.75f, 0.3f, 0.5f}, 35, 5400.0f, {0, 0, 0, 0}},
      {{0.55f, 0.75f, 0.3f, 0.5f}, 0, 5400.0f, {0, 0, 0, 0}},
      {{0.4f, 0.9f, 0.2f, 0.7f}, 35, 9500.0f, {100, 250, 50, 80}},
      {{0.6f, 0.62f, 0.45f, 0.5f}, 12, 5400.0f, {0, 0, 0, 0}},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    for (int i = 0; i < 4; ++i) gv().config.seamFraction[i] = k.fractions[i];
    BowlRigOptions opt;
    opt.cornerCount = k.cornerCount;
    const std::string p = state_.Path("seam" + std::to_string(n++) + ".krv");
    // Each case gets its own config file, written with the case's corner count.
    ASSERT_TRUE(BowlRig_WriteConfig(p, opt));
    GridPtr g(KRV_GlobalImage_Init3DTrianOB_EXD(p.c_str(), 2400, k.extY, 6000, 1, 2400, 3400, 4000, 1, k.insets[0],
                                                k.insets[1], k.insets[2], k.insets[3]));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->info.cornerCount[1] != 0, k.cornerCount != 0);
    const SeamReference ref = ReferenceSeams(*g, k.fractions, k.cornerCount != 0);
    int badA = 0, badB = 0, ramps = 0;
    for (int32_t r = 0; r < g->rows; ++r)
      for (int32_t c = 0; c < g->cols; ++c) {
        const size_t i = static_cast<size_t>(r) * g->cols + c;
        const float a = g->seamA.data[i], b = g->seamB.data[i];
        // Nodes strictly between 0 and 1 in the rule are counted, so a case without ramps fails
        // below.
        ramps += ref.A[i] > 0.0f && ref.A[i] < 1.0f;
        // The negated comparison also fails on NaN. badA++ runs only on a mismatch, so it counts
        // all of them while the messages stop after five.
        if (!(std::fabs(a - ref.A[i]) <= 1e-5f) && badA++ < 5)
          ADD_FAILURE() << "map A at " << c << "," << r << ": " << a << ", rule " << ref.A[i];
        if (!(std::fabs(b - ref.B[i]) <= 1e-5f) && badB++ < 5)
          ADD_FAILURE() << "map B at " << c << "," << r << ": " << b << ", rule " << ref.B[i];
      }
    EXPECT_EQ(badA, 0);
    EXPECT_EQ(badB, 0);
    EXPECT_GT(ramps, 100);  // the ramps are there to be checked
  }
}

// Grid_Fraction places c on the span from the smaller to the larger of a and b, in either order.
// It does not clamp (giving 1.5 past the end) and gives 0 for an empty span.
TEST(GridFraction, PlaceOnTheSpan) {
  const struct {
    int32_t a, b, c;
    float expect;
  } cases[] = {
      {10, 0, 5, 0.5f}, {0, 10, 5, 0.5f},    {7, 3, 3, 0.0f}, {7, 3, 7, 1.0f}, {7, 3, 9, 1.5f},
      {-4, 4, 0, 0.5f}, {3, 0, 1, 1.0f / 3}, {3, 3, 3, 0.0f}, {3, 3, 8, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Grid_Fraction(c.a, c.b, c.c), c.expect) << c.a << " " << c.b << " " << c.c;
}


// The angle split, against the rule worked in double: the direction of
// the scaled distances in quarter turns, 0.5 at the corner, 0 / ramp / 1
// across the limits.
TEST(BowlSeamSplit, WeightByTheScaledDirection) {
  const struct {
    float x, y, sx, sy, lo, hi;
    double weight;  // < 0: the ramp of a between lo and hi
    const char* what;
  } cases[] = {
      {1.0f, 1.5f, 10.0f, 20.0f, 0.3f, 0.6f, 0.5, "the corner itself"},
      {-40.0f, 1.9f, 1.0f, 1.0f, 0.3f, 0.6f, 0.5, "both below 2, one far on the other side"},
      {2.0f, 0.0f, 1.0f, 1.0f, 0.3f, 0.6f, 0.0, "2 columns out along the edge: a = 0"},
      {0.0f, 2.0f, 1.0f, 1.0f, 0.3f, 0.6f, 1.0, "2 rows out along the edge: a = 1"},
      {100.0f, 30.0f, 1.0f, 1.0f, 0.3f, 0.6f, 0.0, "below the lower limit"},
      {30.0f, 100.0f, 1.0f, 1.0f, 0.3f, 0.6f, 1.0, "above the upper limit"},
      {100.0f, 100.0f, 1.0f, 1.0f, 0.3f, 0.6f, -1.0, "the diagonal, a = 0.5, on the ramp"},
      {100.0f, 100.0f, 100.0f, 200.0f, 0.2f, 0.4f, -1.0, "scaled: a = atan(1/2) in quarter turns"},
      {100.0f, 100.0f, 200.0f, 100.0f, 0.2f, 0.4f, 1.0, "scaled the other way: a above the limits"},
      {50.0f, 20.0f, 1.0f, 1.0f, 0.25f, 0.25f, 0.0, "empty band, below it"},
      {50.0f, 50.0f, 1.0f, 1.0f, 0.25f, 0.25f, 1.0, "empty band, beyond it"},
  };
  // out[1] is always the direction in quarter turns, even where out[0] takes the fixed corner
  // value 0.5.
  for (const auto& c : cases) {
    float out[2] = {-7.0f, -7.0f};
    D3DGrid_SeamSplit(c.x, c.y, c.sx, c.sy, c.lo, c.hi, out);
    // For example, (100, 100) scaled by (100, 200) gives atan2(0.5, 1) / (π/2) ≈ 0.2952, inside
    // 0.2..0.4, so the ramp value is about 0.476.
    const double a = std::atan2(static_cast<double>(c.y) / c.sy, static_cast<double>(c.x) / c.sx) / (M_PI / 2);
    EXPECT_NEAR(out[1], a, 1e-6) << c.what;
    // Cases with a weight below 0 expect the linear ramp (a - lo) / (hi - lo).
    const double w = c.weight >= 0.0 ? c.weight : (a - c.lo) / (static_cast<double>(c.hi) - c.lo);
    EXPECT_NEAR(out[0], w, 1e-5) << c.what;
  }
  // The ramp runs from 0 at the lower limit to 1 at the upper one.
  float lo[2], hi[2];
  // Points at exactly 0.3 and 0.7 quarter turns from the column axis hit the two ends of the ramp.
  D3DGrid_SeamSplit(100.0f, 100.0f * std::tan(0.3f * kHalfPi), 1.0f, 1.0f, 0.3f, 0.7f, lo);
  D3DGrid_SeamSplit(100.0f, 100.0f * std::tan(0.7f * kHalfPi), 1.0f, 1.0f, 0.3f, 0.7f, hi);
  EXPECT_NEAR(lo[0], 0.0f, 1e-5f);
  EXPECT_NEAR(hi[0], 1.0f, 1e-5f);
}

}  // namespace
