// The spare bowl operations: plane-side test, grid fraction, one node of the
// bowl cast, the second TB casts and track mappers against the main ones,
// and the uncached TB mesh builds.
#include "surround/bowl_spare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "bowl_test_fixture.h"
#include "surround/bowl_mesh.h"
#include "surround/bowl_tb.h"

namespace {

// The plane test against the sign of the signed volume of (p1 - p0, p2 - p0,
// E - p0), E the point 50 m above the centre (z is minus the height).
TEST(BowlSparePlane, TellsTheSideOfThePointFiftyMetresAboveTheCentre) {
  struct Case {
    float p[3][3];
    int32_t expect;
    const char* what;
  } cases[] = {
      {{{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}}, 0, "floor, normal pointing down"},
      {{{0, 0, 0}, {0, 1000, 0}, {1000, 0, 0}}, 1, "floor, normal pointing up"},
      {{{0, 0, -40000}, {0, 1000, -40000}, {1000, 0, -40000}},
       1,
       "40 m up, normal up: the point is above"},
      {{{0, 0, -60000}, {0, 1000, -60000}, {1000, 0, -60000}},
       0,
       "60 m up, normal up: the point is below"},
      {{{0, 0, -50000}, {1000, 0, -50000}, {0, 1000, -50000}}, 1, "the point on the plane counts"},
      {{{5000, 0, 0}, {5000, 1000, 0}, {5000, 0, -1000}}, 1, "wall beside the car facing inward"},
      {{{5000, 0, 0}, {5000, 0, -1000}, {5000, 1000, 0}}, 0, "wall beside the car facing outward"},
      {{{3000, 7000, -2000}, {3000, 7000, -2000}, {0, 0, 0}}, 1, "degenerate triangle: no normal"},
  };
  for (const Case& c : cases) {
    // Nodes 4, 1 and 5 of a six-node grid: the indices pick the nodes.
    std::vector<float> X(6, 99.0f), Y(6, -99.0f), Z(6, 7.0f);
    const int32_t idx[3] = {4, 1, 5};
    for (int k = 0; k < 3; ++k) {
      X[idx[k]] = c.p[k][0];
      Y[idx[k]] = c.p[k][1];
      Z[idx[k]] = c.p[k][2];
    }
    EXPECT_EQ(Bowl_PointAbovePlane(4, 1, 5, X.data(), Y.data(), Z.data()), c.expect) << c.what;
  }
  // Random triangles around the bowl: the side agrees with the volume's sign.
  std::mt19937 rng(51);
  std::uniform_real_distribution<float> xy(-12000.0f, 12000.0f), z(-8000.0f, 0.0f);
  int checked = 0;
  for (int t = 0; t < 500; ++t) {
    float X[3], Y[3], Z[3];
    for (int k = 0; k < 3; ++k) {
      X[k] = xy(rng);
      Y[k] = xy(rng);
      Z[k] = z(rng);
    }
    const double u[3] = {X[1] - X[0], Y[1] - Y[0], Z[1] - Z[0]};
    const double v[3] = {X[2] - X[0], Y[2] - Y[0], Z[2] - Z[0]};
    const double e[3] = {-X[0], -Y[0], -50000.0 - Z[0]};
    const double vol = e[0] * (u[1] * v[2] - u[2] * v[1]) - e[1] * (u[0] * v[2] - u[2] * v[0]) +
                       e[2] * (u[0] * v[1] - u[1] * v[0]);
    if (std::fabs(vol) < 1e9) continue;  // too close to call in float
    ++checked;
    EXPECT_EQ(Bowl_PointAbovePlane(0, 1, 2, X, Y, Z), vol >= 0.0 ? 1 : 0) << "triangle " << t;
  }
  EXPECT_GT(checked, 450);
}

TEST(BowlSpareFraction, PlaceOnTheSpan) {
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

// The default bowl of set 1 around the 1800 x 4600 car, as the grid cast
// sets it up.
BowlCastSurface SpareSurface(int32_t mode) {
  return BowlCastSurface{8000, 3300, 7700, 6000, 1, {-820, 820, -2220, 2220}, mode};
}

TEST(BowlSpareCastNode, FloorVehicleBoxWallAndRim) {
  const double H = 8000, A = 3300, h = 6000;
  float out[3] = {-5, -5, -5};
  BowlCastWalk walk;
  // On the floor beside the car.
  ASSERT_EQ(Bowl_CastNode(SpareSurface(0), 0.2, 0.3, &walk, out), 1);
  EXPECT_FLOAT_EQ(out[0], 1600.0f);
  EXPECT_FLOAT_EQ(out[1], 2400.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(walk.state, kBowlRowFloor);
  // Over the vehicle box: nothing written in mode 0, the floor in mode 1.
  out[0] = out[1] = out[2] = -5;
  EXPECT_EQ(Bowl_CastNode(SpareSurface(0), 0.05, 0.1, &walk, out), 0);
  EXPECT_EQ(out[0], -5.0f);
  EXPECT_EQ(walk.state, kBowlRowNone);
  ASSERT_EQ(Bowl_CastNode(SpareSurface(1), 0.05, 0.1, &walk, out), 1);
  EXPECT_FLOAT_EQ(out[0], 400.0f);
  EXPECT_FLOAT_EQ(out[1], 800.0f);
  EXPECT_EQ(out[2], 0.0f);
  // The wall 3000 mm up is a quarter circle of radius 6000 from the rim:
  // sqrt(6000^2 - 3000^2) beyond it.
  const double beyond = std::sqrt(h * h - (h - 3000) * (h - 3000));
  const double dxWall = (A + beyond) / (H - 3000);
  walk = BowlCastWalk();
  walk.state = kBowlRowFloor;
  ASSERT_EQ(Bowl_CastNode(SpareSurface(0), dxWall, 1e-7, &walk, out), 1);
  EXPECT_NEAR(out[2], -3000.0, 1.0);
  EXPECT_NEAR(out[0], A + beyond, 1.0);
  EXPECT_NEAR(out[1], 0.0, 1.0);
  EXPECT_EQ(walk.state, kBowlRowWall);
  EXPECT_FALSE(walk.rim);
  // 7000 mm up is above the wall: the next node of the row goes to the
  // vertical rim, 6000 mm beyond the rim, from the last wall solution, and
  // the row stays on it.
  const double dxRim = (A + 6000) / (H - 7000);
  ASSERT_EQ(Bowl_CastNode(SpareSurface(0), dxRim, 1e-7, &walk, out), 1);
  EXPECT_NEAR(out[2], -7000.0, 1.0);
  EXPECT_NEAR(out[0], A + 6000, 1.0);
  EXPECT_TRUE(walk.rim);
  ASSERT_EQ(Bowl_CastNode(SpareSurface(0), (A + 6000) / (H - 7500), 1e-7, &walk, out), 1);
  EXPECT_NEAR(out[2], -7500.0, 1.0);
  EXPECT_NEAR(out[0], A + 6000, 1.0);
}

// A TB block of the sample car's size, cast by one of the casts.
struct SpareTBCast {
  TBMeshBlock tb;
  explicit SpareTBCast(int32_t shape) {
    tb.shape = shape;
    tb.cols = kTBCols;
    tb.rows = kTBRows;
    const size_t n = static_cast<size_t>(kTBCols) * kTBRows;
    tb.X.assign(n, 0.0f);
    tb.Y.assign(n, 0.0f);
    tb.Z.assign(n, 0.0f);
  }
  bool Written(size_t i) const { return tb.X[i] != 0.0f || tb.Y[i] != 0.0f || tb.Z[i] != 0.0f; }
};

constexpr float kSpareCarW = 1800.0f, kSpareCarL = 4600.0f;

// Rim point of the ellipse (semi-axes A, B) on the line from (0, F) through
// (px, py), beyond (px, py).
void SpareRimBeyond(double A, double B, double F, double px, double py, double* rx, double* ry) {
  const double ux = px, uy = py - F;
  const double qa = B * B * ux * ux + A * A * uy * uy, qb = 2 * A * A * F * uy,
               qc = A * A * F * F - A * A * B * B;
  const double t = (-qb + std::sqrt(qb * qb - 4 * qa * qc)) / (2 * qa);
  *rx = t * ux;
  *ry = F + t * uy;
}

// Node (c, r) of the TB view looks below its horizon: its angle from the
// vertical, radius / f, is under pi / 2.
bool SpareBelowHorizon(size_t i) {
  const double o = static_cast<double>(static_cast<int32_t>(i) % kTBCols - kTBCols / 2);
  const double p = static_cast<double>(static_cast<int32_t>(i) / kTBCols - kTBRows / 2);
  return std::hypot(o, p) / 100.0 < 1.5707;
}

// Both TB casts' second forms put their nodes on the same surface points as
// the main casts, and the TBA nodes meet the trough and wall equations. Rays
// above the view's horizon differ: the node rays' formula (tan of the angle,
// with the sign of the offset) mirrors them below it, where the main casts
// follow them up; on the vertical wall of TBA both still give the same
// ground position.
TEST(BowlSpareTBCast, SecondFormsMeetTheMainCasts) {
  for (int32_t shape : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "shape " << shape);
    SpareTBCast main(shape), alt(shape);
    TB_CastGrid(&main.tb, 0, kSpareCarW, kSpareCarL, shape == 1 ? 3400.0f : 5200.0f);
    if (shape == 1)
      TBA_CastGridAlt(&alt.tb, 0, kSpareCarW, kSpareCarL);
    else
      TBB_CastGridAlt(&alt.tb, 0, kSpareCarW, kSpareCarL);
    const double A = 9400 + kSpareCarW / 2, B = (shape == 1 ? 3400 : 5200) + kSpareCarL / 2;
    int both = 0, agree = 0, onlyMain = 0, offSurface = 0, trough = 0, above = 0, aboveApart = 0;
    for (size_t i = 0; i < main.tb.X.size(); ++i) {
      if (!alt.Written(i)) {
        onlyMain += main.Written(i) && SpareBelowHorizon(i);
        continue;
      }
      const double x = alt.tb.X[i], y = alt.tb.Y[i], z = alt.tb.Z[i];
      if (shape == 1 && z > 0.0) {
        const double F = y < 0 ? 100000.0 : -100000.0;
        double rx, ry;
        SpareRimBeyond(A, B, F, x, y, &rx, &ry);
        const double s = x / A;
        ++trough;
        offSurface += std::fabs(z - std::hypot(x - rx, y - ry) * (1 + 0.6 * s * s)) > 1.0;
      } else if (shape == 1) {
        offSurface += std::fabs(x * x / (A * A) + y * y / (B * B) - 1.0) > 1e-4;
      }
      if (!main.Written(i)) continue;
      if (!SpareBelowHorizon(i)) {
        ++above;
        aboveApart += std::fabs(x - main.tb.X[i]) + std::fabs(y - main.tb.Y[i]) > 2.0;
        continue;
      }
      ++both;
      const double d =
          std::fabs(x - main.tb.X[i]) + std::fabs(y - main.tb.Y[i]) + std::fabs(z - main.tb.Z[i]);
      agree += d < 2.0;
    }
    EXPECT_GT(both, 50000);
    EXPECT_GE(agree, both * 999 / 1000) << "of " << both;
    EXPECT_LE(onlyMain, both / 1000);
    EXPECT_EQ(offSurface, 0);
    if (shape == 1) {
      EXPECT_GT(trough, 10000);
      EXPECT_GT(above, 5000);
      EXPECT_EQ(aboveApart, 0);
    }
  }
  // The half selector: half 1 casts only the rows before the centre.
  SpareTBCast front(2);
  TBB_CastGridAlt(&front.tb, 1, kSpareCarW, kSpareCarL);
  int before = 0, after = 0;
  for (size_t i = 0; i < front.tb.X.size(); ++i)
    if (front.Written(i)) {
      (static_cast<int32_t>(i) / kTBCols < kTBRows / 2 ? before : after) += 1;
    }
  EXPECT_GT(before, 15000);
  EXPECT_EQ(after, 0);
}

using BowlSpareTBTest = BowlFixture;

// The second track mappers lift the ground points onto the same surface
// points as the main one.
TEST_F(BowlSpareTBTest, SecondTrackMappersMeetTheMainOne) {
  GridPtr g = Grid();
  ASSERT_NE(g, nullptr);
  const float x[6] = {500, -800, 1500, -2000, 0, 30000},
              y[6] = {-4000, -5000, -4500, -3000, -4800, -4000};
  const float xr[4] = {300, -1200, 2000, 0}, yr[4] = {4000, 4600, 3500, 5200};
  struct Road {
    int32_t camera, n;
    const float *x, *y;
  };
  for (const Road& road : {Road{1, 6, x, y}, Road{2, 4, xr, yr}})
    for (int32_t shape : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "camera " << road.camera << " shape " << shape);
      float mx[6], my[6], mz[6], ax[6], ay[6], az[6];
      TrackPhyTransfer(g.get(), road.camera, shape, road.n, road.x, road.y, mx, my, mz);
      if (shape == 1)
        TBAT_MapPointsAlt(g.get(), road.camera, road.n, road.x, road.y, ax, ay, az);
      else
        TBBT_MapPointsAlt(g.get(), road.camera, road.n, road.x, road.y, ax, ay, az);
      for (int i = 0; i < road.n; ++i) {
        // 30 m to the side lies beyond the rim: the trough mappers leave it
        // on the ground; the cone's equations meet that ray only above the
        // window, and the main mapper then leaves the point on the ground
        // where the second keeps (and logs) the solve.
        if (x[i] == 30000.0f && road.x == x) {
          if (shape == 1) {
            EXPECT_TRUE(ax[i] == x[i] && ay[i] == y[i] && az[i] == 0.0f);
            EXPECT_TRUE(mx[i] == x[i] && my[i] == y[i] && mz[i] == 0.0f);
          } else {
            EXPECT_LT(az[i], -500.0f);
          }
          continue;
        }
        EXPECT_NEAR(ax[i], mx[i], 1.0) << "point " << i;
        EXPECT_NEAR(ay[i], my[i], 1.0) << "point " << i;
        EXPECT_NEAR(az[i], mz[i], 1.0) << "point " << i;
      }
    }
  // n = 0 writes nothing.
  float ox[1] = {7}, oy[1] = {7}, oz[1] = {7};
  TBAT_MapPointsAlt(g.get(), 1, 0, x, y, ox, oy, oz);
  TBBT_MapPointsAlt(g.get(), 1, 0, x, y, ox, oy, oz);
  EXPECT_TRUE(ox[0] == 7.0f && oy[0] == 7.0f && oz[0] == 7.0f);
}

// The uncached builds give the cached request's mesh and cast every time.
TEST_F(BowlSpareTBTest, UncachedBuildsGiveTheRequestedMesh) {
  GridPtr g = Grid(), fresh = Grid();
  ASSERT_NE(g, nullptr);
  ASSERT_NE(fresh, nullptr);
  const auto fetch = [](D3DGrid* grid, int32_t camera, int32_t shape, std::vector<float>* v,
                        std::vector<float>* t) {
    uint32_t n = 0;
    GetTBTrian(grid, camera, shape, &n, nullptr, nullptr);
    v->assign(n * 9, 0.0f);
    t->assign(n * 6, 0.0f);
    GetTBTrian(grid, camera, shape, &n, v->data(), t->data());
    return n;
  };
  std::vector<float> v, t, fv, ft;
  fetch(g.get(), 3, 2, &v, &t);
  ASSERT_EQ(g->tb.builds, 1);
  struct Build {
    int32_t camera, shape;
  };
  int32_t builds = 1;
  for (const Build& b : {Build{1, 1}, Build{1, 1}, Build{2, 2}, Build{4, 1}}) {
    SCOPED_TRACE(testing::Message() << "camera " << b.camera << " shape " << b.shape);
    if (b.shape == 1)
      TBMesh_BuildTBA(g.get(), b.camera);
    else
      TBMesh_BuildTBB(g.get(), b.camera);
    EXPECT_EQ(g->tb.builds, ++builds) << "cast again";
    EXPECT_EQ(g->tb.camera, b.camera);
    EXPECT_EQ(g->tb.shape, b.shape);
    // The block now serves that pair without another cast.
    const uint32_t n = fetch(g.get(), b.camera, b.shape, &v, &t);
    EXPECT_EQ(g->tb.builds, builds);
    ASSERT_GT(n, 500u);
    EXPECT_EQ(fetch(fresh.get(), b.camera, b.shape, &fv, &ft), n);
    EXPECT_EQ(v, fv);
    EXPECT_EQ(t, ft);
  }
  // An object that is not ready builds nothing.
  D3DGrid none;
  TBMesh_BuildTBA(&none, 1);
  TBMesh_BuildTBB(&none, 2);
  EXPECT_EQ(none.tb.count, 0);
  EXPECT_EQ(none.tb.builds, 0);
  EXPECT_TRUE(none.tb.X.empty());
}

}  // namespace
