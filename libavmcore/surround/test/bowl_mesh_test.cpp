// Bowl surface cast and camera meshes on the sample rig.
#include "surround/bowl_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "bowl_test_fixture.h"

namespace {

using BowlMeshTest = BowlFixture;

struct Mesh {
  uint32_t count = 0;
  std::vector<float> v, t;
};

Mesh Fetch(D3DGrid* g, int32_t camera, int32_t mask) {
  Mesh m;
  KRV_GlobalImage_Generate3DTrian(g, camera, mask, &m.count, nullptr, nullptr);
  m.v.assign(m.count * 9, 0.0f);
  m.t.assign(m.count * 12, 0.0f);
  KRV_GlobalImage_Generate3DTrian(g, camera, mask, &m.count, m.v.data(), m.t.data());
  return m;
}

TEST_F(BowlMeshTest, CountsFollowTheMaskAndCameraFallsBackToFour) {
  GridPtr g = Grid();
  ASSERT_NE(g, nullptr);
  uint32_t all = 0;
  // A count-only request builds the meshes.
  EXPECT_EQ(KRV_GlobalImage_Generate3DTrian(g.get(), 1, 3, &all, nullptr, nullptr), 0);
  EXPECT_EQ(g->meshesBuilt, 1);
  for (int32_t cam = 1; cam <= 4; ++cam) {
    const BowlCameraMesh& m = g->meshes[cam - 1];
    EXPECT_GT(m.part1, 0) << cam;
    EXPECT_GT(m.part2, 0) << cam;
    const struct {
      int32_t mask;
      int32_t expect;
    } cases[] = {{0, 0}, {1, m.part1}, {2, m.part2}, {3, m.part1 + m.part2}};
    for (const auto& c : cases) {
      uint32_t n = 12345;
      KRV_GlobalImage_Generate3DTrian(g.get(), cam, c.mask, &n, nullptr, nullptr);
      EXPECT_EQ(n, static_cast<uint32_t>(c.expect)) << "camera " << cam << " mask " << c.mask;
    }
  }
  const Mesh four = Fetch(g.get(), 4, 3);
  for (int32_t other : {0, 7, -1}) {
    const Mesh m = Fetch(g.get(), other, 3);
    EXPECT_EQ(m.count, four.count);
    EXPECT_EQ(m.v, four.v);
    EXPECT_EQ(m.t, four.t);
  }
  // Only the seam part: every copied triangle is one of the blended ones.
  const Mesh seam = Fetch(g.get(), 2, 1);
  EXPECT_EQ(seam.count, static_cast<uint32_t>(g->meshes[1].part1));
}

TEST_F(BowlMeshTest, EveryTextureCoordinateIsTheCornersProjectionInsideItsCamera) {
  GridPtr g = Grid();
  ASSERT_NE(g, nullptr);
  const BowlCameras cams = Cameras(g.get());
  const float Wq = static_cast<float>(g->quadW) - 1, Hq = static_cast<float>(g->quadH) - 1;
  for (int32_t cam = 1; cam <= 4; ++cam) {
    const Mesh m = Fetch(g.get(), cam, 3);
    ASSERT_GT(m.count, 1000u);
    int outside = 0, mismatch = 0;
    for (uint32_t k = 0; k < m.count * 3; ++k) {
      const float* p = &m.v[k * 3];
      const float tu = m.t[k * 4], tv = m.t[k * 4 + 1];
      const float u = tu * Wq - cams.ox[cam - 1], v = tv * Hq - cams.oy[cam - 1];
      if (!(u > 0.0f && u < cams.umax && v > 0.0f && v < cams.vmax)) ++outside;
      float pu, pv;
      ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
      ASSERT_TRUE(BowlCameras_Project(&cams, cam, p[0], p[1], p[2], &pu, &pv));
      // One texture unit is ~1280 pixels: 1e-4 is a tenth of a pixel.
      if (std::fabs(pu - u) > 0.1f || std::fabs(pv - v) > 0.1f) ++mismatch;
    }
    EXPECT_EQ(outside, 0) << "camera " << cam;
    EXPECT_EQ(mismatch, 0) << "camera " << cam;
  }
}

TEST_F(BowlMeshTest, WallSolvesMeetTheBowlShape) {
  // Bowl set (2400, 5400, 6000, 1) around the 1800 x 4600 car: floor
  // semi-axis 3300 across; the wall is a quarter circle of radius 6000 from
  // the rim, then the vertical rim 6000 beyond it.
  const double H = 8000, A = 3300, B = 7700, h = 6000, k = 1;
  // The wall point 3000 mm up: 5196 mm beyond the rim, along +x.
  const double beyond = std::sqrt(h * h - (h - 3000) * (h - 3000));
  const double dx = (A + beyond) / (H - 3000), dy = 1e-7;
  double w = H, x = dx * H, y = 0;
  ASSERT_EQ(Bowl_SolveWall(dx, dy, H, A, B, h, k, &w, &x, &y), 1);
  EXPECT_NEAR(w - H, -3000.0, 1.0);
  EXPECT_NEAR(x, A, 0.5);
  // The vertical rim: 6000 mm beyond the rim at any height, here for a ray
  // 1000 mm above the view (negative depth).
  const double dr = (A + 6000.0) / (H - 9000);
  w = H - 9000;
  x = A;
  y = 0;
  ASSERT_EQ(Bowl_SolveRim(dr, dy, H, A, B, h, k, &w, &x, &y), 1);
  EXPECT_NEAR(w, H - 9000, 1.0);
  EXPECT_NEAR(dr * w - x, 6000.0, 1.0);

  // A whole cast: floor nodes at z = 0 inside the ellipse, wall and rim
  // nodes on the surface outside it.
  const int32_t cols = 200, rows = 268;
  std::vector<float> X(cols * rows, 0.0f), Y(X), Z(X);
  const float insets[4] = {0, 0, 0, 0};
  Bowl_CastGrid(cols, rows, 1, X.data(), Y.data(), Z.data(), 0, 85.0f, 8000.0f, 1800.0f, 4600.0f, insets,
                BowlShape{2400, 5400, 6000, 1.0f});
  int floor = 0, wall = 0, off = 0;
  for (int32_t i = 0; i < cols * rows; ++i) {
    const double px = X[i], py = Y[i], pz = Z[i];
    const bool in = B * B * px * px + A * A * py * py < A * A * B * B;
    // Rays above the horizon meet the vertical rim above the view; they
    // come back over the floor only as the rim seen from inside.
    if (in && pz > -H) {
      EXPECT_EQ(pz, 0.0);
      ++floor;
      continue;
    }
    // Distance beyond the rim along the node's own direction.
    const double r = std::hypot(px, py), rim = 1.0 / std::sqrt(px * px / (r * r * A * A) + py * py / (r * r * B * B));
    const double d = r - rim;
    const double onWall = d * d + (pz + h) * (pz + h) - h * h, onRim = d - h;
    if (std::fabs(onWall) > 0.02 * h * h && std::fabs(onRim) > 5.0) ++off;
    ++wall;
  }
  EXPECT_GT(floor, 5000);
  EXPECT_GT(wall, 5000);
  EXPECT_LE(off, wall / 100) << "nodes off the bowl surface";
}

TEST_F(BowlMeshTest, AWallPointIsSeenByTheCameraTheSeamMapsChoose) {
  GridPtr g = Grid();
  ASSERT_NE(g, nullptr);
  const BowlCameras cams = Cameras(g.get());
  const int32_t cols = g->cols, rows = g->rows;
  ASSERT_EQ(cols, 200);
  ASSERT_EQ(rows, 268);
  std::vector<float> X[2], Y[2], Z[2];
  for (int s = 0; s < 2; ++s) {
    X[s].assign(cols * rows, 0.0f);
    Y[s] = Z[s] = X[s];
    Bowl_CastGrid(cols, rows, 1, X[s].data(), Y[s].data(), Z[s].data(), 0, g->focal, g->height, g->carW, g->carL,
                  g->insets, g->shape[s]);
  }
  const Mesh meshes[4] = {Fetch(g.get(), 1, 3), Fetch(g.get(), 2, 3), Fetch(g.get(), 3, 3), Fetch(g.get(), 4, 3)};
  // Nodes on the wall ahead, behind and beside the car: map A gives the
  // group, the node's side the camera, whose mesh must carry the point.
  struct Probe {
    int32_t col, row, camera;
  } probes[] = {{100, 40, 1}, {100, 228, 2}, {20, 132, 3}, {180, 132, 4}};  // corners of 4 x 4 cells
  for (const Probe& p : probes) {
    const size_t i = static_cast<size_t>(p.row) * cols + p.col;
    const float a = g->seamA.data[i];
    const int s = a == 1.0f ? 0 : 1;
    ASSERT_TRUE(a == 1.0f || a == 0.0f) << a;
    EXPECT_EQ(s, p.camera <= 2 ? 0 : 1);
    ASSERT_LT(Z[s][i], -100.0f) << "probe " << p.camera << " is not on the wall";
    float u, v;
    ASSERT_TRUE(BowlCameras_Project(&cams, p.camera, X[s][i], Y[s][i], Z[s][i], &u, &v));
    ASSERT_TRUE(BowlCameras_Inside(&cams, u, v)) << "camera " << p.camera << " does not see the probe";
    const Mesh& m = meshes[p.camera - 1];
    bool found = false;
    for (uint32_t k = 0; k < m.count * 3 && !found; ++k)
      found = m.v[k * 3] == X[s][i] && m.v[k * 3 + 1] == Y[s][i] && m.v[k * 3 + 2] == Z[s][i];
    EXPECT_TRUE(found) << "camera " << p.camera << "'s mesh lacks its wall point";
    // And no camera of the other group draws that point of this surface.
    for (int c = 1; c <= 4; ++c) {
      if ((c <= 2) == (p.camera <= 2)) continue;
      const Mesh& o = meshes[c - 1];
      for (uint32_t k = 0; k < o.count * 3; ++k)
        ASSERT_FALSE(o.v[k * 3] == X[s][i] && o.v[k * 3 + 1] == Y[s][i] && o.v[k * 3 + 2] == Z[s][i]) << c;
    }
  }
}

TEST_F(BowlMeshTest, SplitRowKeepsTheMeshOnItsSideAndFadesIt) {
  // Word 14 = 1 (group A): the mesh ends at the split row, 2000 mm behind
  // the car's centre (4300 mm from its front edge). Word 14 = 2 (group B):
  // it begins at the split row, 2000 mm ahead of the centre (300 mm). Without
  // corners of the end cameras the coarse cells stop 15 rows short of it;
  // across the 30 rows around it the weight fades to 0 on the far side.
  struct Case {
    int32_t group, splitLength;
    float splitY;
  } cases[] = {{1, 4300, 2000.0f}, {2, 300, -2000.0f}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.group);
    BowlRigOptions opt;
    opt.groupNumber = t.group;
    opt.splitLength = t.splitLength;
    opt.cornerCount = 0;
    GridPtr g = GridWith(opt, "split.krv");
    ASSERT_NE(g, nullptr);
    float px, py;
    D3DGrid_ViewPoint(g.get(), 0.0f, t.splitY, g->height, &px, &py);
    const int32_t S = static_cast<int32_t>(g->rows / 2 + py + 0.5f);
    // Rows from the split row towards the far side, and the fade's bound
    // there (half a row of slack either way).
    const float sign = t.group == 1 ? 1.0f : -1.0f;
    int floorCorners = 0, beyond = 0, unfaded = 0;
    for (int32_t cam = 1; cam <= 4; ++cam) {
      const Mesh m = Fetch(g.get(), cam, 3);
      for (uint32_t k = 0; k < m.count * 3; ++k) {
        if (m.v[3 * k + 2] != 0.0f) continue;  // floor corners map back to their grid row
        D3DGrid_ViewPoint(g.get(), m.v[3 * k], m.v[3 * k + 1], g->height, &px, &py);
        const float past = sign * (g->rows / 2 + py - S);
        ++floorCorners;
        if (past > 16.5f) ++beyond;
        if (past > 10.5f && m.t[4 * k + 2] > (16.5f - past) / 30) ++unfaded;
      }
    }
    EXPECT_GT(floorCorners, 1000);
    EXPECT_EQ(beyond, 0);
    EXPECT_EQ(unfaded, 0);
  }
}

// The default bowl of set 1 around the 1800 x 4600 car, as the grid cast
// sets it up.
BowlCastSurface CastNodeSurface(int32_t mode) {
  return BowlCastSurface{8000, 3300, 7700, 6000, 1, {-820, 820, -2220, 2220}, mode};
}

TEST(BowlCastNode, FloorVehicleBoxWallAndRim) {
  const double H = 8000, A = 3300, h = 6000;
  float out[3] = {-5, -5, -5};
  BowlCastWalk walk;
  // On the floor beside the car.
  ASSERT_EQ(Bowl_CastNode(CastNodeSurface(0), 0.2, 0.3, &walk, out), 1);
  EXPECT_FLOAT_EQ(out[0], 1600.0f);
  EXPECT_FLOAT_EQ(out[1], 2400.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(walk.state, kBowlRowFloor);
  // Over the vehicle box: nothing written in mode 0, the floor in mode 1.
  out[0] = out[1] = out[2] = -5;
  EXPECT_EQ(Bowl_CastNode(CastNodeSurface(0), 0.05, 0.1, &walk, out), 0);
  EXPECT_EQ(out[0], -5.0f);
  EXPECT_EQ(walk.state, kBowlRowNone);
  ASSERT_EQ(Bowl_CastNode(CastNodeSurface(1), 0.05, 0.1, &walk, out), 1);
  EXPECT_FLOAT_EQ(out[0], 400.0f);
  EXPECT_FLOAT_EQ(out[1], 800.0f);
  EXPECT_EQ(out[2], 0.0f);
  // The wall 3000 mm up is a quarter circle of radius 6000 from the rim:
  // sqrt(6000^2 - 3000^2) beyond it.
  const double beyond = std::sqrt(h * h - (h - 3000) * (h - 3000));
  const double dxWall = (A + beyond) / (H - 3000);
  walk = BowlCastWalk();
  walk.state = kBowlRowFloor;
  ASSERT_EQ(Bowl_CastNode(CastNodeSurface(0), dxWall, 1e-7, &walk, out), 1);
  EXPECT_NEAR(out[2], -3000.0, 1.0);
  EXPECT_NEAR(out[0], A + beyond, 1.0);
  EXPECT_NEAR(out[1], 0.0, 1.0);
  EXPECT_EQ(walk.state, kBowlRowWall);
  EXPECT_FALSE(walk.rim);
  // 7000 mm up is above the wall: the next node of the row goes to the
  // vertical rim, 6000 mm beyond the rim, from the last wall solution, and
  // the row stays on it.
  const double dxRim = (A + 6000) / (H - 7000);
  ASSERT_EQ(Bowl_CastNode(CastNodeSurface(0), dxRim, 1e-7, &walk, out), 1);
  EXPECT_NEAR(out[2], -7000.0, 1.0);
  EXPECT_NEAR(out[0], A + 6000, 1.0);
  EXPECT_TRUE(walk.rim);
  ASSERT_EQ(Bowl_CastNode(CastNodeSurface(0), (A + 6000) / (H - 7500), 1e-7, &walk, out), 1);
  EXPECT_NEAR(out[2], -7500.0, 1.0);
  EXPECT_NEAR(out[0], A + 6000, 1.0);
}

// The plane test against the sign of the signed volume of (p1 - p0, p2 - p0,
// E - p0), E the point 50 m above the centre (z is minus the height).
TEST(BowlPlaneSide, TellsTheSideOfThePointFiftyMetresAboveTheCentre) {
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

}  // namespace
