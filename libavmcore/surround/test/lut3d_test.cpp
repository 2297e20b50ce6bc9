// The 3-D LUT object: creation, the empty calculation export, seam clamping
// and the computed table of a top view of the sample rig.
#include "surround/lut3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bowl_test_fixture.h"
#include "frame/log.h"
#include "frame/numeric_constants.h"
#include "surround/view_matrix.h"

namespace {

struct LutDeleter {
  void operator()(LUT3DOB* l) const { KRV_GlobalImage_UnInit3DLutOB(l); }
};
using LutPtr = std::unique_ptr<LUT3DOB, LutDeleter>;

using Lut3DTest = BowlFixture;

constexpr int32_t kLut3dW = 160, kLut3dH = 120;

LutPtr MakeLut(const std::string& path) {
  return LutPtr(KRV_GlobalImage_Init3DLutOB(path.c_str(), kLut3dW, kLut3dH, 2400, 5400, 6000, 1, 2400, 3400, 4000, 1));
}

TEST_F(Lut3DTest, AnUnreadableFileLeavesAnInvalidObject) {
  LutPtr lut = MakeLut(state_.Path("missing.krv"));
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(lut->valid, 0);
  EXPECT_TRUE(lut->U1.empty());
  float mvp[16] = {3.0f};
  EXPECT_EQ(Lut3D_ComputeEx(lut.get(), 2, mvp, 0, nullptr, nullptr, nullptr, nullptr, 1, 1, 0, 0, 0, 0, 9000, 0, 0),
            0);
  EXPECT_EQ(Lut3D_Compute(lut.get()), 0);
  EXPECT_EQ(mvp[0], 3.0f);
  UnInit3DLut(lut.get());
  EXPECT_EQ(lut->valid, 0);
  EXPECT_EQ(Lut3D_ComputeEx(nullptr, 2, mvp, 0, nullptr, nullptr, nullptr, nullptr, 1, 1, 0, 0, 0, 0, 9000, 0, 0), 0);
  EXPECT_EQ(Lut3D_Compute(nullptr), 0);
  EXPECT_EQ(KRV_GlobalImage_UnInit3DLutOB(nullptr), 0);
  // A zero size allocates nothing either.
  LutPtr empty(KRV_GlobalImage_Init3DLutOB(path_.c_str(), 0, kLut3dH, 2400, 5400, 6000, 1, 2400, 3400, 4000, 1));
  EXPECT_EQ(empty->valid, 0);
  // Nor does a size beyond memory (9 maps of 4 bytes a pixel).
  LutPtr huge(KRV_GlobalImage_Init3DLutOB(path_.c_str(), 1 << 30, 1 << 30, 2400, 5400, 6000, 1, 2400, 3400, 4000, 1));
  EXPECT_EQ(huge->valid, 0);
  EXPECT_TRUE(huge->U1.empty());
}

std::vector<std::string> g_lut3dLogLines;
void CollectLut3DLog(const char* line) { g_lut3dLogLines.emplace_back(line); }

// What a refused computation must leave as it was.
struct Lut3DSnapshot {
  std::vector<int32_t> U1, V1, U0, V0, weight, weight2;
  std::vector<float> mapY;
  std::vector<float> view, mvp;
  int32_t step, secondWeight;
  explicit Lut3DSnapshot(const LUT3DOB& l)
      : U1(l.U1), V1(l.V1), U0(l.U0), V0(l.V0), weight(l.weight), weight2(l.weight2), mapY(l.mapY),
        view(l.view, l.view + 9), mvp(l.mvp, l.mvp + 16), step(l.step), secondWeight(l.secondWeight) {}
  bool operator==(const Lut3DSnapshot& o) const {
    // The stored view compared by bits: a refused NaN must not be stored.
    return U1 == o.U1 && V1 == o.V1 && U0 == o.U0 && V0 == o.V0 && weight == o.weight && weight2 == o.weight2 &&
           mapY == o.mapY && std::memcmp(view.data(), o.view.data(), 9 * sizeof(float)) == 0 && mvp == o.mvp &&
           step == o.step && secondWeight == o.secondWeight;
  }
};

// A yaw that is not a number, or a step outside 1..8192, is refused before
// anything is stored (0 and a log line naming it; the object keeps its last
// table, the view matrix buffer is not written); a finite yaw of any size
// and both ends of the step range are computed. The stored-parameter
// computation refuses a stored yaw that is not a number the same way.
TEST_F(Lut3DTest, AYawThatIsNoNumberOrAStepOutOfRangeIsRefused) {
  LutPtr lut = MakeLut(path_);
  ASSERT_EQ(lut->valid, 1);
  float mvp[16];
  ASSERT_EQ(Lut3D_ComputeEx(lut.get(), 8, mvp, 0, nullptr, nullptr, nullptr, nullptr, 1.0f, 1.0f, 0, 0, 0.5f, 0.3f,
                            16000, 0, 0),
            1);
  const Lut3DSnapshot before(*lut);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    int32_t step;
    float yaw;
    const char* named;  // what the log line names
  } cases[] = {{8, nan, "yaw"},       {8, inf, "yaw"},           {8, -inf, "yaw"},    {0, 0.3f, "step"},
               {-1, 0.3f, "step"},    {INT32_MIN, 0.3f, "step"}, {8193, 0.3f, "step"}, {70000, 0.3f, "step"},
               {INT32_MAX, 0.3f, "step"}};
  const AvmLogSink oldSink = AvmLog_SetSink(CollectLut3DLog);
  for (const Case& c : cases) {
    g_lut3dLogLines.clear();
    std::vector<float> out(16, 3.0f);
    EXPECT_EQ(Lut3D_ComputeEx(lut.get(), c.step, out.data(), 1, nullptr, nullptr, nullptr, nullptr, 1.0f, 1.0f, 0, 0,
                              0.6f, c.yaw, 12000, 0, 0),
              0)
        << c.step << " " << c.yaw;
    EXPECT_EQ(out, std::vector<float>(16, 3.0f)) << c.step << " " << c.yaw;
    EXPECT_TRUE(Lut3DSnapshot(*lut) == before) << c.step << " " << c.yaw;
    ASSERT_EQ(g_lut3dLogLines.size(), 1u) << c.step << " " << c.yaw;
    EXPECT_NE(g_lut3dLogLines[0].find("Lut3D_ComputeEx"), std::string::npos) << g_lut3dLogLines[0];
    EXPECT_NE(g_lut3dLogLines[0].find(c.named), std::string::npos) << g_lut3dLogLines[0];
  }
  // A yaw stored by hand.
  g_lut3dLogLines.clear();
  lut->view[1] = nan;
  const Lut3DSnapshot nanStored(*lut);
  EXPECT_EQ(Lut3D_Compute(lut.get()), 0);
  EXPECT_TRUE(Lut3DSnapshot(*lut) == nanStored);
  ASSERT_EQ(g_lut3dLogLines.size(), 1u);
  EXPECT_NE(g_lut3dLogLines[0].find("Lut3D_Compute: yaw"), std::string::npos) << g_lut3dLogLines[0];
  AvmLog_SetSink(oldSink);

  for (int32_t step : {1, kLut3DMaxSide}) {
    std::vector<float> out(16, 3.0f);
    EXPECT_EQ(Lut3D_ComputeEx(lut.get(), step, out.data(), 0, nullptr, nullptr, nullptr, nullptr, 1.0f, 1.0f, 0, 0,
                              0.5f, 1e30f, 16000, 0, 0),
              1)
        << step;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); })) << step;
    EXPECT_EQ(lut->step, step);
  }
}

TEST_F(Lut3DTest, SeamFractionsAreClampedAndWrittenBack) {
  struct Case {
    float lo, hi, wantLo, wantHi;
  } cases[] = {{0.95f, 0.97f, 0.84999996f, 0.9f}, {0.05f, 0.5f, 0.1f, 0.5f}, {0.7f, 0.72f, 0.67f, 0.72f},
               {0.05f, 0.95f, 0.1f, 0.9f},        {0.3f, 0.6f, 0.3f, 0.6f}};
  const float P[2] = {0, 0}, Q[2] = {-1, 0}, R[2] = {0, 1};
  for (const Case& c : cases)
    for (int32_t seam : {0, 2}) {
      float* pair = gv().config.seamFraction + seam;
      pair[0] = c.lo;
      pair[1] = c.hi;
      float f, s;
      Lut3D_SeamAngles(seam, &f, &s, P, Q, R);
      EXPECT_FLOAT_EQ(pair[0], c.wantLo) << c.lo << " " << c.hi;
      EXPECT_FLOAT_EQ(pair[1], c.wantHi) << c.lo << " " << c.hi;
      EXPECT_TRUE(f >= 0.0f && f < 6.2831855f && s >= 0.0f && s < 6.2831855f);
    }
}

TEST_F(Lut3DTest, TopViewTableWithHolesKeptApart) {
  LutPtr lut = MakeLut(path_);
  ASSERT_EQ(lut->valid, 1);
  float mvp[16];
  ASSERT_EQ(Lut3D_ComputeEx(lut.get(), 2, mvp, 1, nullptr, nullptr, nullptr, nullptr, 1.0f,
                            static_cast<float>(kLut3dW) / kLut3dH, 0, 0, 0, 0, 16000, 0, 0),
            1);
  const std::vector<int32_t>&U1 = lut->U1, &V1 = lut->V1, &U0 = lut->U0, &V0 = lut->V0, &w = lut->weight;
  // The empty calculation export changes nothing.
  const std::vector<int32_t> before = lut->U1;
  EXPECT_EQ(KRV_GlobalImage_Calc3DLut(lut.get(), 2, mvp, 1, nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(lut->U1, before);

  const BowlCameras& cams = lut->cams;
  int floor = 0, holes = 0, averagedHoles = 0, mismatch = 0;
  for (int32_t j = 0; j < kLut3dH; ++j)
    for (int32_t i = 0; i < kLut3dW; ++i) {
      const size_t k = static_cast<size_t>(j) * kLut3dW + i;
      for (const int32_t* side : {U1.data(), V1.data(), U0.data(), V0.data()}) {
        // A source is a real pixel or a hole, never a mean of the two.
        if (side[k] <= kLut3DHoleLimit) continue;
        if (side[k] < 0) ++averagedHoles;
      }
      holes += (U1[k] <= kLut3DHoleLimit) + (U0[k] <= kLut3DHoleLimit);
      EXPECT_GE(w[k], 0);
      EXPECT_LE(w[k], 1023);
      // Cast pixels of the floor: z 0, the camera by the sign of x and its
      // source the point's projection. The float maps hold the points of
      // the side cast last, side 0 (the side cameras, bowl set 2).
      if (i % 4 != 0 || j % 4 != 0) continue;
      const float x = lut->mapX[k], y = lut->mapY[k], z = lut->mapZ[k];
      const double A = 2400 + 900, B = 3400 + 2300;
      if (B * B * x * x + A * A * y * y >= A * A * B * B || U0[k] <= kLut3DHoleLimit) continue;
      EXPECT_EQ(z, 0.0f) << i << "," << j << " " << x << "," << y;
      const int32_t cam = U0[k] < static_cast<int32_t>(lut->quadW / 2) * 1024 ? 3 : 4;
      EXPECT_EQ(cam, x < 0.0f ? 3 : 4) << i << "," << j;
      float u, v;
      ASSERT_TRUE(BowlCameras_Project(&cams, cam, x, y, z, &u, &v));
      if (std::fabs((u + cams.ox[cam - 1]) * 1024 - U0[k]) > 2 || std::fabs(v * 1024 - V0[k]) > 2) ++mismatch;
      ++floor;
    }
  EXPECT_GT(floor, 100);
  EXPECT_EQ(mismatch, 0);
  EXPECT_GT(holes, 0) << "the ground under the car is seen by no camera";
  EXPECT_EQ(averagedHoles, 0);
  // Straight ahead the front/rear cameras' share is full, beside the car 0.
  EXPECT_EQ(w[static_cast<size_t>(4) * kLut3dW + kLut3dW / 2], 1023);
  EXPECT_EQ(w[static_cast<size_t>(kLut3dH / 2) * kLut3dW + 4], 0);
}

TEST(Lut3DAngles, WeightsAcrossTwoPi) {
  const float a[4] = {1.0f, 2.0f, 3.0f, 6.0f};
  EXPECT_NEAR(Lut3D_SectorRamp4(a, 1.5f), 0.5f, 1e-6f);
  EXPECT_NEAR(Lut3D_SectorRamp4(a, 2.5f), 0.5f, 1e-6f);
  EXPECT_NEAR(Lut3D_SectorRamp4(a, 4.5f), 0.5f, 1e-6f);
  // [6, 1) runs across 2 pi: 0.3 lies in it.
  const float x = 1.0f - (0.3f + 6.2831855f - 6.0f) / (1.0f + 6.2831855f - 6.0f);
  EXPECT_NEAR(Lut3D_SectorRamp4(a, 0.3f), x, 1e-5f);
  EXPECT_EQ(Lut3D_BandWeight(3.0f, 2.0f, 0.5f, 1.0f, 1.5f), 1.0f);
  EXPECT_NEAR(Lut3D_BandWeight(3.0f, 2.0f, 0.5f, 1.0f, 2.5f), 0.5f, 1e-6f);
  EXPECT_NEAR(Lut3D_BandWeight(3.0f, 2.0f, 0.5f, 1.0f, 0.75f), 0.5f, 1e-6f);
  EXPECT_EQ(Lut3D_BandWeight(3.0f, 2.0f, 0.5f, 1.0f, 4.0f), 0.0f);
  float out[3];
  Lut3D_BandWeightEx(6.0f, 0.5f, 3.0f, 2.0f, 6.1f, out);
  EXPECT_NEAR(out[0], 0.1f / (0.5f + 6.2831855f - 6.0f), 1e-5f);
  EXPECT_NEAR(out[1], 0.5f + 6.2831855f, 1e-5f);
}

// The bowl of set 1 around the sample car (floor semi-axes 3300 x 7700,
// wall 6000 high) seen from an eye 8000 mm above the vehicle's centre, with
// the wall reach factor k.
Lut3DRay RayRecord(float k) {
  const double E[3] = {0, 0, 8000};
  Lut3DRay r;
  Lut3D_InitRay(&r, E, BowlShape{2400, 5400, 6000, k}, 1800, 4600);
  return r;
}
constexpr double kRayEyeHeight = 8000, kRayA = 3300, kRayB = 7700, kRayWall = 6000;

// Distance from the centre to the floor ellipse at azimuth phi.
double RayRimRadius(double phi) {
  return 1.0 / std::sqrt(std::cos(phi) * std::cos(phi) / (kRayA * kRayA) +
                         std::sin(phi) * std::sin(phi) / (kRayB * kRayB));
}

// The point of the bowl at azimuth phi and height h above the ground,
// worked from the surface's shape: the floor ellipse's radius along phi,
// then the wall's quarter ellipse (h up to the wall height) or the vertical
// rim sqrt(k) x wall height beyond it.
void RayBowlPoint(double phi, double h, double k, bool rim, double p[3]) {
  const double rho = RayRimRadius(phi);
  const double c = kRayWall;
  const double beyond = rim ? std::sqrt(k) * c : std::sqrt(k * (c * c - (c - h) * (c - h)));
  p[0] = (rho + beyond) * std::cos(phi);
  p[1] = (rho + beyond) * std::sin(phi);
  p[2] = -h;
}

// The direction (with -1 down) from the eye through p: the ray point t D -
// E reaches p at t = -(eye height - height of p).
void RayThrough(const double p[3], float D[3]) {
  const double depth = kRayEyeHeight + p[2];
  D[0] = static_cast<float>(-p[0] / depth);
  D[1] = static_cast<float>(-p[1] / depth);
  D[2] = -1.0f;
}

// One ray at a time from a known row state: the floor inside the ellipse,
// the wall up to its height, the vertical rim above it, and a row that went
// to the rim staying on it.
TEST(Lut3DCastRay, FloorWallAndRimPointsOfTheBowl) {
  struct Case {
    const char* what;
    float k;
    Lut3DRowState state;
    int32_t rim;
    double phi, h;
    bool onRim;               // where the ray's aim lies
    double expectPhi, expectH;  // where its point must land (h < 0: floor)
    bool expectRim;
    Lut3DRowState expectState;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"wall along x", 1.0f, kLut3DRowFloor, 0, 0.0, 3000, false, 0.0, 3000, false, kLut3DRowWall},
      {"wall along y", 1.0f, kLut3DRowWall, 0, kHalfPi, 1500, false, kHalfPi, 1500, false, kLut3DRowWall},
      {"wall on a diagonal", 1.0f, kLut3DRowNone, 0, 2.3, 4500, false, 2.3, 4500, false, kLut3DRowWall},
      {"wall reaching 1.5 its height", 2.25f, kLut3DRowFloor, 0, -0.7, 2000, false, -0.7, 2000, false,
       kLut3DRowWall},
      {"rim above the wall", 1.0f, kLut3DRowWall, 0, 0.4, 7000, true, 0.4, 7000, true, kLut3DRowWall},
      {"rim 1.5 wall heights out", 2.25f, kLut3DRowWall, 0, 3.5, 7500, true, 3.5, 7500, true, kLut3DRowWall},
      {"a row on the rim stays on it", 1.0f, kLut3DRowWall, 1, 0.0, 3000, false, 0.0, nan, true, kLut3DRowWall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lut3DRay r = RayRecord(c.k);
    r.state = c.state;
    r.rim = c.rim;
    double aim[3];
    RayBowlPoint(c.phi, c.h, c.k, c.onRim, aim);
    float D[3];
    RayThrough(aim, D);
    if (c.state == kLut3DRowWall) {
      // The previous ray's solution: a point at the wall's foot (at the
      // wall's height on the rim for a row on the rim) with its rim point.
      r.prev[0] = -(kRayEyeHeight - (c.rim != 0 ? kRayWall : 10.0));
      r.prev[1] = RayRimRadius(c.phi) * std::cos(c.phi);
      r.prev[2] = RayRimRadius(c.phi) * std::sin(c.phi);
    }
    double expect[3];
    if (std::isnan(c.expectH)) {
      // On the rim cylinder along the same ray: the horizontal distance
      // rho + sqrt(k) wall height, reached at the ray's depth for it.
      const double rimDist = kRayA + std::sqrt(c.k) * kRayWall;
      const double depth = rimDist / std::hypot(D[0], D[1]);
      expect[0] = rimDist * std::cos(c.expectPhi);
      expect[1] = rimDist * std::sin(c.expectPhi);
      expect[2] = depth - kRayEyeHeight;
    } else {
      RayBowlPoint(c.expectPhi, c.expectH, c.k, c.expectRim, expect);
    }
    float out[3] = {-1, -1, -1};
    ASSERT_EQ(Lut3D_CastRay(&r, &out[0], &out[1], &out[2], D[0], D[1], D[2]), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], expect[i], 0.5) << i;
    EXPECT_EQ(r.state, c.expectState);
    EXPECT_EQ(r.rim, c.expectRim ? 1 : 0);
    // The record keeps the solution as the next ray's previous one.
    EXPECT_NEAR(r.prev[0] * D[2] - r.E[2], expect[2], 0.5);
  }

  // Inside the floor ellipse: the floor point, z exactly 0, state floor.
  Lut3DRay r = RayRecord(1.0f);
  r.state = kLut3DRowWall;
  r.rim = 1;
  float x, y, z;
  ASSERT_EQ(Lut3D_CastRay(&r, &x, &y, &z, -0.25f, 0.5f, -1.0f), 0);
  EXPECT_FLOAT_EQ(x, 2000.0f);
  EXPECT_FLOAT_EQ(y, -4000.0f);
  EXPECT_EQ(z, 0.0f);
  EXPECT_EQ(r.state, kLut3DRowFloor);
}

// A ray straight up from the centre meets no rim: result 2, the outputs and
// the record as they were.
TEST(Lut3DCastRay, ARayThatMissesTheRimWritesNothing) {
  for (int32_t rim : {0, 1}) {
    Lut3DRay r = RayRecord(1.0f);
    r.state = kLut3DRowWall;
    r.rim = rim;
    r.prev[0] = -2000;
    r.prev[1] = 3300;
    r.prev[2] = 0;
    const Lut3DRay before = r;
    float out[3] = {7, 7, 7};
    EXPECT_EQ(Lut3D_CastRay(&r, &out[0], &out[1], &out[2], 0.0f, 0.0f, 1.0f), 2) << rim;
    EXPECT_TRUE(out[0] == 7.0f && out[1] == 7.0f && out[2] == 7.0f);
    EXPECT_EQ(r.state, before.state);
    EXPECT_EQ(r.rim, before.rim);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.prev[i], before.prev[i]);
  }
}

// The two solves, as the cast starts them: the wall solve from the ray's
// floor-plane point lands on the quarter ellipse, the rim solve from the
// top of the wall below lands on the cylinder, both with the rim point on
// the floor ellipse in the ray's vertical plane.
TEST(Lut3DCastRay, WallAndRimSolvesMeetTheirSurfaces) {
  for (double phi : {0.3, 1.9, 4.0})
    for (bool rim : {false, true}) {
      SCOPED_TRACE(testing::Message() << "phi " << phi << (rim ? " rim" : " wall"));
      const float k = 1.44f;
      const double h = rim ? 6500 : 2500;
      double aim[3];
      RayBowlPoint(phi, h, k, rim, aim);
      Lut3DRay r = RayRecord(k);
      float D[3];
      RayThrough(aim, D);
      for (int i = 0; i < 3; ++i) r.D[i] = D[i];
      const double tf = r.E[2] / r.D[2];
      r.start[0] = tf;
      r.start[1] = r.D[0] * tf;
      r.start[2] = r.D[1] * tf;
      if (rim) {
        r.start[0] = -(kRayEyeHeight - kRayWall);
        r.start[1] = RayRimRadius(phi) * std::cos(phi);
        r.start[2] = RayRimRadius(phi) * std::sin(phi);
      }
      ASSERT_EQ(rim ? Lut3D_SolveB(&r) : Lut3D_SolveA(&r), 1);
      const double t = r.result[0], X = r.result[1], Y = r.result[2];
      EXPECT_NEAR(t, -(kRayEyeHeight - h), 0.5);
      EXPECT_NEAR(X, RayRimRadius(phi) * std::cos(phi), 0.05);
      EXPECT_NEAR(Y, RayRimRadius(phi) * std::sin(phi), 0.05);
    }
  // A failed solve leaves the result as it was.
  Lut3DRay up = RayRecord(1.0f);
  up.D[2] = 1.0;
  up.start[0] = -1000;
  up.result[0] = 5;
  EXPECT_EQ(Lut3D_SolveA(&up), 0);
  EXPECT_EQ(Lut3D_SolveB(&up), 0);
  EXPECT_EQ(up.result[0], 5.0);
}

// The point of the bowl that the ray P = t D - E (t <= 0 ahead) from an
// eye at height eyeH above the centre meets, in the ray's vertical plane:
// the wall (k (c^2 - (c - h)^2) = (q - rho)^2, q the horizontal distance, rho
// the floor ellipse's radius along the ray; upper selects the branch above
// the wall's height) or the vertical rim (q = rho + sqrt(k) c). False when
// the ray misses that surface ahead.
bool Lut3DRaySurfacePoint(double eyeH, const double D[3], double k, bool rim, bool upper, double p[3]) {
  const double dh = std::hypot(D[0], D[1]), rho = RayRimRadius(std::atan2(-D[1], -D[0]));
  const double c = kRayWall;
  double s = -1;  // s = -t: the distance along -D
  if (rim) {
    s = (rho + std::sqrt(k) * c) / dh;
  } else {
    // (s dh - rho)^2 + k (c - eyeH - s Dz)^2 - k c^2 = 0
    const double g = c - eyeH;
    const double A = dh * dh + k * D[2] * D[2], B = -2 * rho * dh - 2 * k * D[2] * g,
                 C = rho * rho + k * g * g - k * c * c;
    const double disc = B * B - 4 * A * C;
    if (disc < 0) return false;
    for (double root : {(-B - std::sqrt(disc)) / (2 * A), (-B + std::sqrt(disc)) / (2 * A)}) {
      const double h = eyeH + root * D[2];
      if (root > 0 && root * dh >= rho && (h > c) == upper) {
        s = root;
        break;
      }
    }
    if (s < 0) return false;
  }
  p[0] = -s * D[0];
  p[1] = -s * D[1];
  p[2] = -(eyeH + s * D[2]);
  return true;
}

// The cast's paths, one ray each from a set-up row state, where the path
// decides the result: the saved start (taken by the wall solve of a level
// ray out of a row start, ignored by a steep one; stored by a steep wall
// hit after a floor pixel only), the retry from the floor point when the
// wall solve from the previous solution fails, the rim solve's start, and
// the acceptance of a wall solution (above the wall's height only right
// after a floor pixel, else the ray goes on to the rim). A start at
// (0, 0, 0) is singular for both solves (the rim point at the centre):
// they fail from it at once. The expected points are the bowl's own,
// worked in Lut3DRaySurfacePoint; a near start is that point's (t, X, Y) with 1%
// added.
TEST(Lut3DCastRay, StartsRetriesAndAcceptance) {
  enum Start { kNone, kNear, kSingular };
  enum Want { kWall, kUpperWall, kRim, kMiss };
  const struct {
    const char* what;
    double eyeH, D[3];
    Lut3DRowState state;
    Start saved, prev;
    Want want;
    bool storesFloorPoint;
  } rows[] = {
      {"level, row start: from the saved start", 3000, {-1, -0.3, -0.01}, kLut3DRowNone, kNear, kNone, kWall, false},
      {"level, row start: a lost saved start is not replaced", 3000, {-1, -0.3, -0.01}, kLut3DRowNone, kSingular,
       kNone, kMiss, false},
      {"steep, row start: from the floor point", 8000, {-0.7, 0.2, -1}, kLut3DRowNone, kSingular, kNone, kWall, false},
      {"steep wall after the floor stores its floor point", 8000, {-0.7, 0.2, -1}, kLut3DRowFloor, kNone, kNone,
       kWall, true},
      {"wall after a wall pixel stores nothing", 8000, {-0.7, 0.2, -1}, kLut3DRowWall, kNone, kNear, kWall, false},
      {"wall pixel with a lost previous solution: retried from the floor point", 8000, {-0.7, 0.2, -1},
       kLut3DRowWall, kNone, kSingular, kWall, false},
      {"over the wall's height after a floor pixel: taken", 8000, {-1, 0.25, -0.1}, kLut3DRowFloor, kNone, kNone,
       kUpperWall, true},
      {"over the wall's height from a row start: the rim, from the saved start", 8000, {-1, 0.25, -0.1},
       kLut3DRowNone, kNear, kNone, kRim, false},
      {"over the wall's height from a row start: a lost saved start is not replaced", 8000, {-1, 0.25, -0.1},
       kLut3DRowNone, kSingular, kNone, kMiss, false},
      // Either side of the slope -0.02 that picks the saved start and that
      // stores the floor point, from a low eye (floor points 14 m out).
      {"just shallower than -0.02, row start: from the saved start, lost", 300, {-1, -0.3, -0.019}, kLut3DRowNone,
       kSingular, kNone, kMiss, false},
      {"just steeper than -0.02, row start: from the floor point", 300, {-1, -0.3, -0.021}, kLut3DRowNone, kSingular,
       kNone, kWall, false},
      {"just shallower than -0.02, wall after the floor stores nothing", 300, {-1, -0.3, -0.019}, kLut3DRowFloor,
       kNone, kNone, kWall, false},
      {"just steeper than -0.02, wall after the floor stores its floor point", 300, {-1, -0.3, -0.021},
       kLut3DRowFloor, kNone, kNone, kWall, true},
      // Either side of the wall's height (6000) after a wall pixel: about
      // 5900 and 6100 mm up, where the wall stands nearly upright.
      {"just under the wall's height after a wall pixel: taken", 8000, {-1, 0.25, -0.2307}, kLut3DRowWall, kNone,
       kNear, kWall, false},
      {"just over the wall's height after a wall pixel: the rim", 8000, {-1, 0.25, -0.2088}, kLut3DRowWall, kNone,
       kNear, kRim, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const double E[3] = {0, 0, r.eyeH};
    Lut3DRay ray;
    Lut3D_InitRay(&ray, E, BowlShape{2400, 5400, 6000, 1.0f}, 1800, 4600);
    ray.state = r.state;
    double want[3] = {0, 0, 0};
    ASSERT_TRUE(r.want == kMiss || Lut3DRaySurfacePoint(r.eyeH, r.D, 1.0, r.want == kRim, r.want == kUpperWall, want));
    // A near start: the (t, X, Y) of the expected point (for a miss, of the
    // wall point the ray would have) with 1% added.
    if (r.want == kMiss) Lut3DRaySurfacePoint(r.eyeH, r.D, 1.0, true, false, want);
    const double phi = std::atan2(want[1], want[0]), rho = RayRimRadius(phi);
    const double t = (-want[2] - r.eyeH) / -r.D[2];  // s = -t along -D to the point's height
    const double nearStart[3] = {1.01 * t, 1.01 * rho * std::cos(phi), 1.01 * rho * std::sin(phi)};
    const auto set = [&](Start st, double* v) {
      for (int i = 0; i < 3; ++i) v[i] = st == kNear ? nearStart[i] : 0.0;
    };
    set(r.saved, ray.saved);
    ray.haveSaved = r.saved != kNone ? 1 : 0;
    set(r.prev, ray.prev);
    float D[3] = {static_cast<float>(r.D[0]), static_cast<float>(r.D[1]), static_cast<float>(r.D[2])};
    float out[3] = {7, 7, 7};
    const int32_t res = Lut3D_CastRay(&ray, &out[0], &out[1], &out[2], D[0], D[1], D[2]);
    if (r.want == kMiss) {
      EXPECT_EQ(res, 2);
      continue;
    }
    ASSERT_EQ(res, 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], want[i], 0.5) << i;
    EXPECT_EQ(ray.state, kLut3DRowWall);
    EXPECT_EQ(ray.rim, r.want == kRim ? 1 : 0);
    if (r.storesFloorPoint) {
      const double tf = r.eyeH / D[2];
      EXPECT_EQ(ray.haveSaved, 1);
      EXPECT_NEAR(ray.saved[0], tf, 1e-6);
      EXPECT_NEAR(ray.saved[1], D[0] * tf, 1e-3);
      EXPECT_NEAR(ray.saved[2], D[1] * tf, 1e-3);
    } else if (r.saved == kNone) {
      EXPECT_EQ(ray.haveSaved, 0);
    }
  }
}

// What the two solves accept: a level ray at 300 mm along +x from above the
// centre (P = t D - E with D = (-1, 0, 0), ahead for t < 0) meets the
// equations of the wall, (x - X)^2 = c^2 - (c - 300)^2 with the rim point
// X = +-3300, at x = X +- 1873.5, and those of the rim, (x - X)^2 = c^2, at
// x = X +- sqrt(k) c (6000, or 12000 with k = 4, where a root ahead lies
// outside the floor but across the centre from its rim point). Only the
// root ahead of the eye, outside the floor ellipse and on its rim point's
// side is a solution; Newton started near any of the others reports none.
TEST(Lut3DCastRay, SolvesAcceptOnlyPointsAheadAndOutsideTheFloor) {
  const double off = std::sqrt(kRayWall * kRayWall - (kRayWall - 300) * (kRayWall - 300));
  const struct {
    const char* what;
    bool rim;
    float k;
    double x, X;  // the root's ray point and rim point along x
    int32_t solved;
  } rows[] = {
      {"wall ahead, outside the floor", false, 1, kRayA + off, kRayA, 1},
      {"wall ahead, inside the floor", false, 1, kRayA - off, kRayA, 0},
      {"wall behind the eye, outside the floor", false, 1, -kRayA - off, -kRayA, 0},
      {"wall behind the eye, inside the floor", false, 1, -kRayA + off, -kRayA, 0},
      {"rim ahead, outside the floor", true, 1, kRayA + kRayWall, kRayA, 1},
      {"rim ahead, inside the floor across the centre", true, 1, kRayWall - kRayA, -kRayA, 0},
      {"rim behind the eye", true, 1, -kRayA - kRayWall, -kRayA, 0},
      {"rim reaching twice the wall height, ahead", true, 4, kRayA + 2 * kRayWall, kRayA, 1},
      {"rim reaching twice the wall height, across the centre", true, 4, 2 * kRayWall - kRayA, -kRayA, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const double E[3] = {0, 0, 300};
    Lut3DRay ray;
    Lut3D_InitRay(&ray, E, BowlShape{2400, 5400, 6000, r.k}, 1800, 4600);
    ray.D[0] = -1;
    ray.D[1] = ray.D[2] = 0;
    const double t = -r.x;  // P_x = -t
    ray.start[0] = t + 0.01 * std::fabs(t);
    ray.start[1] = 1.01 * r.X;
    ray.start[2] = 0;
    ray.result[0] = 5;
    ASSERT_EQ(r.rim ? Lut3D_SolveB(&ray) : Lut3D_SolveA(&ray), r.solved);
    if (r.solved == 0) {
      EXPECT_EQ(ray.result[0], 5.0);  // left as it was
      continue;
    }
    EXPECT_NEAR(ray.result[0], t, 0.05);
    EXPECT_NEAR(ray.result[1], r.X, 0.05);
    EXPECT_NEAR(ray.result[2], 0.0, 0.05);
  }
}

// Every argument of the computation in its own slot: an oblique view (pitch
// and yaw unequal, both non-zero, off-centre, zoomed, widened) whose cast
// pixels on the floor must hold the floor point of their ray, worked here
// from the view's rotation Rz(2 pi - yaw) Rx(pitch), its eye at distance
// and the pixel's ray through the zoom, aspect and off-centre terms; and
// the view matrix handed out is the one of those nine values.
TEST_F(Lut3DTest, ComputeExTakesEachArgumentInItsSlot) {
  LutPtr lut = MakeLut(path_);
  ASSERT_EQ(lut->valid, 1);
  const float zoom = 1.1f, aspect = 1.2f, offX = 0.03f, offY = -0.05f, pitch = 0.6f, yaw = 0.25f,
              distance = 9000.0f, tx = 150.0f, ty = -250.0f;
  float mvp[16] = {};
  Lut3D_ComputeEx(lut.get(), 2, mvp, 0, nullptr, nullptr, nullptr, nullptr, zoom, aspect, offX, offY, pitch, yaw,
                  distance, tx, ty);
  float want[16];
  Generate3DMVP(want, zoom, aspect, offX, offY, pitch, yaw, distance, tx, ty);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mvp[i], want[i]) << i;
  EXPECT_EQ(lut->step, 2);
  EXPECT_EQ(lut->secondWeight, 0);

  const double cz = std::cos(2 * kPi - yaw), sz = std::sin(2 * kPi - yaw), cx = std::cos(pitch), sx = std::sin(pitch);
  const double Rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}}, Rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
  double M[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) M[r][c] = Rz[r][0] * Rx[0][c] + Rz[r][1] * Rx[1][c] + Rz[r][2] * Rx[2][c];
  const double E[3] = {distance * M[0][2], distance * M[1][2], distance * M[2][2]};
  const double A = 2400 + 900, B = 3400 + 2300;  // the side cameras' floor, cast last
  const int32_t wo2 = kLut3dW / 2, ho2 = kLut3dH / 2;
  int floor = 0;
  for (int32_t j = 0; j < kLut3dH; j += 4)
    for (int32_t i = 0; i < kLut3dW; i += 4) {
      const double nx = static_cast<double>(i - wo2) / wo2, ny = static_cast<double>(j - ho2) / -ho2;
      const double xp = (nx + 1.1920929e-07 + offX) * (-(aspect * zoom) / 2.41421);
      const double yp = (ny + 1.1920929e-07 + offY) * (zoom / 2.41421);
      double D[3];
      for (int r = 0; r < 3; ++r) D[r] = M[r][0] * xp + M[r][1] * yp - M[r][2];
      const double t = E[2] / D[2];
      const double x = D[0] * t - E[0], y = D[1] * t - E[1];
      if (t > 0 || B * B * x * x + A * A * y * y >= 0.95 * A * A * B * B) continue;
      const size_t k = static_cast<size_t>(j) * kLut3dW + i;
      EXPECT_NEAR(lut->mapX[k], x, 0.5 + 1e-4 * std::fabs(x)) << i << "," << j;
      EXPECT_NEAR(lut->mapY[k], y, 0.5 + 1e-4 * std::fabs(y)) << i << "," << j;
      EXPECT_EQ(lut->mapZ[k], 0.0f) << i << "," << j;
      ++floor;
    }
  EXPECT_GT(floor, 100);
}

// The output step hands the maps to a hook that fills nothing: the four
// buffers stay as they were, the view matrix is copied out, and the maps
// are those of the plain computation.
TEST_F(Lut3DTest, ComputeExFillsNoOutputBuffer) {
  LutPtr lut = MakeLut(path_);
  ASSERT_EQ(lut->valid, 1);
  std::vector<int32_t> outs[4];
  for (auto& o : outs) o.assign(static_cast<size_t>(kLut3dW) * kLut3dH, 77);
  float mvp[16] = {};
  Lut3D_ComputeEx(lut.get(), 2, mvp, 1, outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data(), 1.0f,
                  static_cast<float>(kLut3dW) / kLut3dH, 0, 0, 0.9f, 0.4f, 9000, 0, 0);
  for (auto& o : outs)
    EXPECT_EQ(std::count(o.begin(), o.end(), 77), static_cast<long>(o.size()));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mvp[i], lut->mvp[i]);
  EXPECT_NE(mvp[0], 0.0f);
  const std::vector<int32_t> u1 = lut->U1, w2 = lut->weight2;
  Lut3D_Compute(lut.get());
  EXPECT_EQ(lut->U1, u1);
  EXPECT_EQ(lut->weight2, w2);
  EXPECT_EQ(lut->secondWeight, 1);
  EXPECT_EQ(lut->step, 2);
}

}  // namespace
