// TB half-bowl surfaces: the Newton forms of the grid casts and track
// mappers against the main ones, and the uncached mesh builds.
#include "surround/bowl_tb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bowl_test_fixture.h"
#include "surround/bowl_mesh.h"

namespace {

// A TB block of the view's columns and rows (the centre rows of the view
// when fewer), for one of the casts.
struct TBCastBlock {
  TBMeshBlock tb;
  explicit TBCastBlock(int32_t shape, int32_t rows = kTBRows) {
    tb.shape = shape;
    tb.cols = kTBCols;
    tb.rows = rows;
    const size_t n = static_cast<size_t>(kTBCols) * rows;
    tb.X.assign(n, 0.0f);
    tb.Y.assign(n, 0.0f);
    tb.Z.assign(n, 0.0f);
  }
  bool Written(size_t i) const { return tb.X[i] != 0.0f || tb.Y[i] != 0.0f || tb.Z[i] != 0.0f; }
};

constexpr float kTBCarW = 1800.0f, kTBCarL = 4600.0f;

// Rim point of the ellipse (semi-axes A, B) on the line from (0, F) through
// (px, py), beyond (px, py).
void TBRimBeyond(double A, double B, double F, double px, double py, double* rx, double* ry) {
  const double ux = px, uy = py - F;
  const double qa = B * B * ux * ux + A * A * uy * uy, qb = 2 * A * A * F * uy,
               qc = A * A * F * F - A * A * B * B;
  const double t = (-qb + std::sqrt(qb * qb - 4 * qa * qc)) / (2 * qa);
  *rx = t * ux;
  *ry = F + t * uy;
}

// Node (c, r) of the TB view looks below its horizon: its angle from the
// vertical, radius / f, is under pi / 2.
bool TBBelowHorizon(size_t i) {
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
TEST(BowlTBNewtonCast, SecondFormsMeetTheMainCasts) {
  for (int32_t shape : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "shape " << shape);
    TBCastBlock main(shape), alt(shape);
    if (shape == 1) {
      TBA_CastGrid(&main.tb, 0, kTBCarW, kTBCarL);
      TBA_CastGridAlt(&alt.tb, 0, kTBCarW, kTBCarL);
    } else {
      TBB_CastGrid(&main.tb, 0, kTBCarW, kTBCarL);
      TBB_CastGridAlt(&alt.tb, 0, kTBCarW, kTBCarL);
    }
    const double A = 9400 + kTBCarW / 2, B = (shape == 1 ? 3400 : 5200) + kTBCarL / 2;
    int both = 0, agree = 0, onlyMain = 0, offSurface = 0, trough = 0, above = 0, aboveApart = 0;
    for (size_t i = 0; i < main.tb.X.size(); ++i) {
      if (!alt.Written(i)) {
        onlyMain += main.Written(i) && TBBelowHorizon(i);
        continue;
      }
      const double x = alt.tb.X[i], y = alt.tb.Y[i], z = alt.tb.Z[i];
      if (shape == 1 && z > 0.0) {
        const double F = y < 0 ? 100000.0 : -100000.0;
        double rx, ry;
        TBRimBeyond(A, B, F, x, y, &rx, &ry);
        const double s = x / A;
        ++trough;
        offSurface += std::fabs(z - std::hypot(x - rx, y - ry) * (1 + 0.6 * s * s)) > 1.0;
      } else if (shape == 1) {
        offSurface += std::fabs(x * x / (A * A) + y * y / (B * B) - 1.0) > 1e-4;
      }
      if (!main.Written(i)) continue;
      if (!TBBelowHorizon(i)) {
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
  TBCastBlock front(2);
  TBB_CastGridAlt(&front.tb, 1, kTBCarW, kTBCarL);
  int before = 0, after = 0;
  for (size_t i = 0; i < front.tb.X.size(); ++i)
    if (front.Written(i)) {
      (static_cast<int32_t>(i) / kTBCols < kTBRows / 2 ? before : after) += 1;
    }
  EXPECT_GT(before, 15000);
  EXPECT_EQ(after, 0);
}

// The ray of node i of a block of cols x rows: its horizontal direction per
// unit of depth below the TB view.
void TBNodeRay(const TBMeshBlock& tb, size_t i, double* dx, double* dy) {
  const int32_t o = static_cast<int32_t>(i % static_cast<size_t>(tb.cols)) - tb.cols / 2;
  const int32_t p = static_cast<int32_t>(i / static_cast<size_t>(tb.cols)) - tb.rows / 2;
  ASSERT_TRUE(Bowl_NodeRay(1, o, p, 100.0f, dx, dy));
}

constexpr double kTBViewHeight = 11180.0;

// A trough node is where its ray first meets the trough: sampled from the
// ground down to the node, the ray stays above the trough (its depth below
// the trough's, the trough's rim point the one beyond the ray point on the
// line from the far point). Besides the sample car, a trough 60 m long:
// along the two centre rows, near the side rims, the rays meet it a second
// time inside the depth window, deeper; the node before takes the first
// meeting, and the continuation from it lands on the second, which only
// the rule that a node lies above the last trough node (its depth below
// the last one's) sends to the multi-start search.
TEST(BowlTBNewtonCast, TroughNodesAreTheRaysFirstMeeting) {
  const struct {
    float carL;
    int32_t rows;
    int minTrough;
  } cases[] = {{kTBCarL, kTBRows, 10000}, {60000.0f, 2, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "car length " << c.carL << ", rows " << c.rows);
    TBCastBlock cast(1, c.rows);
    TBA_CastGridAlt(&cast.tb, 0, kTBCarW, c.carL);
    const double A = 9400 + kTBCarW / 2, B = 3400 + c.carL / 2, H = kTBViewHeight;
    const auto troughDepth = [&](double x, double y) {
      double rx, ry;
      TBRimBeyond(A, B, y < 0 ? 100000.0 : -100000.0, x, y, &rx, &ry);
      const double s = x / A;
      return std::hypot(x - rx, y - ry) * (1 + 0.6 * s * s);
    };
    int trough = 0, notFirst = 0;
    for (size_t i = 0; i < cast.tb.Z.size(); ++i) {
      if (!(cast.tb.Z[i] > 0.0f)) continue;
      double dx, dy;
      TBNodeRay(cast.tb, i, &dx, &dy);
      if (B * B * dx * dx * H * H + A * A * dy * dy * H * H >= A * A * B * B) continue;  // the wall
      ++trough;
      // 400 samples: the two meetings of the 60 m trough lie some 10 mm
      // apart in depth at the least, a few hundred below the ground.
      const double z = cast.tb.Z[i];
      bool above = true;
      for (int k = 0; k < 400 && above; ++k) {
        const double w = H + z * 0.999 * k / 400;
        above = w - H <= troughDepth(dx * w, dy * w);
      }
      notFirst += !above;
    }
    EXPECT_GT(trough, c.minTrough);
    EXPECT_EQ(notFirst, 0);
  }
}

// Inside the TBB floor ellipse every node lies on the sunken cone where its
// ray meets it (depth (rim distance - horizontal distance) / 2, worked in
// closed form along the ray's vertical plane), except where the solve
// repeated from the start ended above the ground: such a node falls back to
// the depth it started from, the cone's depth below its floor hit. The
// sample car has such nodes close to the rim.
TEST(BowlTBNewtonCast, ConeNodesOnTheConeOrAtTheirStartDepth) {
  TBCastBlock cast(2);
  TBB_CastGridAlt(&cast.tb, 0, kTBCarW, kTBCarL);
  const double A = 9400 + kTBCarW / 2, B = 5200 + kTBCarL / 2, H = kTBViewHeight;
  int cone = 0, fellBack = 0, elsewhere = 0;
  for (size_t i = 0; i < cast.tb.Z.size(); ++i) {
    if (!cast.Written(i)) continue;
    double dx, dy;
    TBNodeRay(cast.tb, i, &dx, &dy);
    const double gx = dx * H, gy = dy * H;
    if (B * B * gx * gx + A * A * gy * gy >= A * A * B * B) continue;
    // Rim distance along the ray's vertical plane, and the cone's depths.
    const double g = std::hypot(gx, gy), rim = g / std::sqrt(gx * gx / (A * A) + gy * gy / (B * B));
    const double slope = g / H;  // horizontal distance per unit of depth
    const double w = (H + rim / 2) / (1 + slope / 2);
    const double onCone = w - H, atStart = (rim - g) / 2;
    const double z = cast.tb.Z[i];
    if (std::fabs(z - onCone) < 0.01 * std::max(1.0, onCone / 100)) {
      ++cone;
    } else if (std::fabs(z - atStart) < 0.01 * std::max(1.0, atStart / 100)) {
      ++fellBack;
    } else {
      ++elsewhere;
    }
  }
  EXPECT_GT(cone, 10000);
  EXPECT_GT(fellBack, 5);
  EXPECT_EQ(elsewhere, 0);
}

using BowlTBFormsTest = BowlFixture;

// The second track mappers lift the ground points onto the same surface
// points as the main one.
TEST_F(BowlTBFormsTest, SecondTrackMappersMeetTheMainOne) {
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
      float mx[6], my[6], mz[6], ax[6], ay[6], az[6], tx[6], ty[6], tz[6];
      if (shape == 1) {
        TBAT_MapPoints(g.get(), road.camera, road.n, road.x, road.y, mx, my, mz);
        TBAT_MapPointsAlt(g.get(), road.camera, road.n, road.x, road.y, ax, ay, az);
      } else {
        TBBT_MapPoints(g.get(), road.camera, road.n, road.x, road.y, mx, my, mz);
        TBBT_MapPointsAlt(g.get(), road.camera, road.n, road.x, road.y, ax, ay, az);
      }
      // The track transfer is the shape's mapper.
      TrackPhyTransfer(g.get(), road.camera, shape, road.n, road.x, road.y, tx, ty, tz);
      for (int i = 0; i < road.n; ++i)
        EXPECT_TRUE(tx[i] == mx[i] && ty[i] == my[i] && tz[i] == mz[i]) << "point " << i;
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
  TBAT_MapPoints(g.get(), 1, 0, x, y, ox, oy, oz);
  TBBT_MapPoints(g.get(), 1, 0, x, y, ox, oy, oz);
  TBAT_MapPointsAlt(g.get(), 1, 0, x, y, ox, oy, oz);
  TBBT_MapPointsAlt(g.get(), 1, 0, x, y, ox, oy, oz);
  EXPECT_TRUE(ox[0] == 7.0f && oy[0] == 7.0f && oz[0] == 7.0f);
}

// The uncached builds give the cached request's mesh and cast every time.
TEST_F(BowlTBFormsTest, UncachedBuildsGiveTheRequestedMesh) {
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


// The solves, each from a start as its cast or mapper gives it, against the
// surface worked out independently: a top-view ray of unit direction
// (cx, cy) along (x, y) and u horizontal millimetres per millimetre of
// depth, its point (u cx w, u cy w) at height offset w - H.
struct TBSolveRay {
  double x, y, u;  // (x, y) gives the direction
  double Cx() const { return x / std::hypot(x, y); }
  double Cy() const { return y / std::hypot(x, y); }
  double Dx() const { return u * Cx(); }
  double Dy() const { return u * Cy(); }
};
constexpr double kTBSolveA = 9400 + kTBCarW / 2, kTBSolveBA = 3400 + kTBCarL / 2, kTBSolveBB = 5200 + kTBCarL / 2;

// Distance from the centre to the ellipse (A, B) in direction (cx, cy).
double TBSolveRimRadius(double A, double B, double cx, double cy) {
  return 1.0 / std::sqrt(cx * cx / (A * A) + cy * cy / (B * B));
}

TEST(BowlTBSolves, WallAndTroughPointsLieOnTheTBASurface) {
  const double A = kTBSolveA, B = kTBSolveBA, H = kTBViewHeight;
  // The wall: where the ray's ground position reaches the ellipse.
  for (const TBSolveRay& ray : {TBSolveRay{0.97, 0.243, 1.2}, TBSolveRay{-0.6, -0.8, 0.9}, TBSolveRay{0, 1, 0.8}}) {
    SCOPED_TRACE(testing::Message() << "wall ray " << ray.Cx() << " " << ray.Cy() << " " << ray.u);
    double v[3] = {H, ray.Dx() * H, ray.Dy() * H};
    ASSERT_EQ(TBA_Solve1(ray.Dx(), ray.Dy(), A, B, v), 1);
    const double w = TBSolveRimRadius(A, B, ray.Cx(), ray.Cy()) / ray.u;
    EXPECT_NEAR(v[0], w, 0.01);
    EXPECT_NEAR(v[1], ray.Dx() * w, 0.01);
    EXPECT_NEAR(v[2], ray.Dy() * w, 0.01);
  }
  // The trough: from the first start of the multi-start search, the point
  // lies at r (1 + 0.6 s^2) below the ground, r its distance from the rim
  // point beyond it on the line from the far point.
  for (const TBSolveRay& ray : {TBSolveRay{0.894, -0.447, 0.22}, TBSolveRay{-0.857, -0.514, 0.58},
                                TBSolveRay{0.998, 0.0698, 0.7}, TBSolveRay{-0.3, 0.954, 0.3}}) {
    SCOPED_TRACE(testing::Message() << "trough ray " << ray.Cx() << " " << ray.Cy() << " " << ray.u);
    const double F = ray.Cy() < 0 ? 100000.0 : -100000.0, Yr = ray.Cy() < 0 ? -B : B, gx = ray.Dx() * H;
    double v[5] = {H, gx, Yr, 1000, gx / A};
    ASSERT_EQ(TBA_Solve2(ray.Dx(), ray.Dy(), H, A, B, F, v), 1);
    const double px = ray.Dx() * v[0], py = ray.Dy() * v[0], z = v[0] - H;
    double rx, ry;
    TBRimBeyond(A, B, F, px, py, &rx, &ry);
    EXPECT_NEAR(v[1], rx, 0.5);
    EXPECT_NEAR(v[2], ry, 0.5);
    const double s = px / A;
    EXPECT_GT(z, 0.0);
    EXPECT_NEAR(z, std::hypot(px - rx, py - ry) * (1 + 0.6 * s * s), 0.5);
    EXPECT_NEAR(v[4], s, 1e-6);
  }
}

TEST(BowlTBSolves, ConeArcAndCylinderPointsLieOnTheTBBSurface) {
  const double A = kTBSolveA, B = kTBSolveBB, H = kTBViewHeight, r = 2000.0;
  const double inset = r / std::sqrt(5.0), hQ = 2 * r / std::sqrt(5.0);
  // The cone: depth half the distance from the rim, in closed form along the
  // ray's vertical plane; started as the cast starts a fresh node.
  for (const TBSolveRay& ray : {TBSolveRay{0.8, -0.6, 0.3}, TBSolveRay{-1, 0, 0.7}, TBSolveRay{0.2, 0.98, 0.1}}) {
    SCOPED_TRACE(testing::Message() << "cone ray " << ray.Cx() << " " << ray.Cy() << " " << ray.u);
    const double rim = TBSolveRimRadius(A, B, ray.Cx(), ray.Cy()), g = ray.u * H;
    double v[3] = {H + (rim - g) / 2, ray.Cx() * rim, ray.Cy() * rim};
    ASSERT_EQ(TBB_Solve1(ray.Dx(), ray.Dy(), H, A, B, v), 1);
    const double w = (H + rim / 2) / (1 + ray.u / 2);
    EXPECT_NEAR(v[0], w, 0.05);
    EXPECT_NEAR(v[1], ray.Cx() * rim, 0.05);
    EXPECT_NEAR(v[2], ray.Cy() * rim, 0.05);
    EXPECT_NEAR(rim - ray.u * v[0], 2 * (v[0] - H), 0.1);  // half the distance from the rim
  }
  // The arc and the cylinder about the centre Q, inset inside the rim point
  // R on the ray's radial line and hQ above the ground; started from the
  // ground with R and Q on that line, as the cast starts a rim's first node.
  struct Stretch {
    double beyond;  // floor hit beyond the rim, millimetres
    bool arc;
  };
  for (const TBSolveRay& dir : {TBSolveRay{0.6, -0.8, 0}, TBSolveRay{-1, 0, 0}, TBSolveRay{0.28, 0.96, 0}})
    for (const Stretch& stretch :
         {Stretch{300, true}, Stretch{900, true}, Stretch{5000, false}, Stretch{9000, false}}) {
      const double rim = TBSolveRimRadius(A, B, dir.Cx(), dir.Cy()), rq = rim - inset;
      const TBSolveRay ray{dir.Cx(), dir.Cy(), (rim + stretch.beyond) / H};
      SCOPED_TRACE(testing::Message() << "ray " << ray.Cx() << " " << ray.Cy() << " floor hit " << stretch.beyond
                                      << " beyond the rim");
      const double g = ray.u * H;
      double v[5] = {H, ray.Cx() * rim, ray.Cy() * rim, ray.Cx() * (rim - inset), ray.Cy() * (rim - inset)};
      double w;
      if (stretch.arc) {
        ASSERT_EQ(TBB_Solve2(ray.Dx(), ray.Dy(), H, A, B, v), 1);
        // (u w - rq)^2 + (w - H + hQ)^2 = r^2, the root between the ground
        // and Q's height.
        const double qa = ray.u * ray.u + 1, qb = -2 * (ray.u * rq + (H - hQ)),
                     qc = rq * rq + (H - hQ) * (H - hQ) - r * r;
        const double d = std::sqrt(qb * qb - 4 * qa * qc);
        w = (-qb + d) / (2 * qa);
        if (w - H > 0 || w - H < -hQ) w = (-qb - d) / (2 * qa);
        ASSERT_TRUE(w - H <= 0 && w - H >= -hQ);
      } else {
        ASSERT_EQ(TBB_Solve3(ray.Dx(), ray.Dy(), H, A, B, v), 1);
        w = (rq + r) / ray.u;  // r from Q horizontally
        ASSERT_LT(w - H, -hQ);
      }
      EXPECT_NEAR(v[0], w, 0.05);
      EXPECT_LT(ray.u * v[0], g);  // met before the floor
      EXPECT_NEAR(v[1], ray.Cx() * rim, 0.05);
      EXPECT_NEAR(v[2], ray.Cy() * rim, 0.05);
      EXPECT_NEAR(v[3], ray.Cx() * rq, 0.05);
      EXPECT_NEAR(v[4], ray.Cy() * rq, 0.05);
    }
}

// The track solves along a camera's ray through a ground point: the point
// lies on that ray (collinear with the camera and the ground point) and on
// the trough or the cone, its rim point the one beyond it on the line from
// the far point.
TEST(BowlTBSolves, TrackSolvesMeetTheCameraRayOnTheSurface) {
  struct Camera {
    double T[3];
    double F;
    double xs[3], ys[3];
  };
  // Cameras 1.0 m and 0.8 m above the ground at the front and the back;
  // ground points ahead of and behind them.
  const Camera cams[] = {{{-200, 2400, 1000}, 100000, {500, -1500, 3000}, {-4000, -5200, -3500}},
                         {{150, -2300, 800}, -100000, {-700, 1200, 0}, {3600, 4500, 5200}}};
  for (const Camera& cam : cams)
    for (int shape : {1, 2})
      for (int i = 0; i < 3; ++i) {
        const double x = cam.xs[i], y = cam.ys[i], *T = cam.T;
        SCOPED_TRACE(testing::Message() << "shape " << shape << " point " << x << " " << y);
        const double A = kTBSolveA, B = shape == 1 ? kTBSolveBA : kTBSolveBB;
        const double a = (T[0] + x) / T[2], b = (T[1] + y) / T[2];
        const double Yr = cam.F < 0 ? B : -B;
        // The cone from the ground point, the trough from the mapper's
        // starts in turn: the first that converges below the ground.
        const double starts[9][4] = {{-T[2], x - 12500, Yr - 25, 1000}, {-T[2], x + 12500, Yr + 25, 1000},
                                     {-T[2], x - 2500, Yr - 25, 1000},  {-T[2], x + 2500, Yr + 25, 1000},
                                     {T[2], x - 2500, Yr - 25, 200},    {T[2], x + 2500, Yr + 25, 200},
                                     {T[2], x - 12500, Yr - 25, 200},   {T[2], x + 12500, Yr + 25, 200},
                                     {T[2], x, Yr, 10000}};
        double v[5] = {T[2], x, Yr, 0, 0};
        bool solved = shape == 2 && TBBT_Solve(a, b, T, A, B, cam.F, v) == 1;
        for (int k = 0; k < 9 && shape == 1 && !solved; ++k) {
          const double t[5] = {starts[k][0], starts[k][1], starts[k][2], starts[k][3], x / A};
          std::copy(t, t + 5, v);
          solved = TBAT_Solve(a, b, T, A, B, cam.F, v) == 1 && v[0] > T[2];
        }
        ASSERT_TRUE(solved);
        const double p[3] = {a * v[0] - T[0], b * v[0] - T[1], v[0] - T[2]};
        // On the ray: (p - eye) x (ground - eye) = 0, eye = -T.
        const double e[3] = {p[0] + T[0], p[1] + T[1], p[2] + T[2]}, gr[3] = {x + T[0], y + T[1], T[2]};
        const double cross[3] = {e[1] * gr[2] - e[2] * gr[1], e[2] * gr[0] - e[0] * gr[2],
                                 e[0] * gr[1] - e[1] * gr[0]};
        EXPECT_LT(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) /
                      (std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) *
                       std::sqrt(gr[0] * gr[0] + gr[1] * gr[1] + gr[2] * gr[2])),
                  1e-9);
        double rx, ry;
        TBRimBeyond(A, B, cam.F, p[0], p[1], &rx, &ry);
        EXPECT_NEAR(v[1], rx, 0.5);
        EXPECT_NEAR(v[2], ry, 0.5);
        const double dist = std::hypot(p[0] - rx, p[1] - ry), s = p[0] / A;
        EXPECT_GT(p[2], 0.0);  // below the ground, beyond the ground point
        EXPECT_NEAR(p[2], shape == 1 ? dist * (1 + 0.6 * s * s) : dist / 2, 0.5);
      }
}

}  // namespace
