// The calibration road of the layout finders on rendered sites with the
// lens-table model: each finder's points within a pixel of their
// projections in world-point order, its candidate solve accepted, and the
// final solve of CalibrateCamera within 0.3 degree and 25 mm of the
// camera's true pose.
#include <gtest/gtest.h>

#include <cstdio>

#include "calibration/detect/layout_finders.h"
#include "calibration/solve/calibrate_camera.h"
#include "frame/calib_profile.h"
#include "frame/lens_table.h"
#include "patch_site_fixture.h"
#include "testsupport/floor_render.h"
#include "testsupport/lens_table_fixture.h"

namespace {

using namespace patch_site;

constexpr float kRoadTableHeight = 0.55f;

// Model-3 cameras on the patch sites, with the lens-table slot in
// intrinsics mode 1 (the run-time default of every layout but 1, 2 and 24):
// the fits hold the tracked centre, the middle of the picture, and the
// slot's scale, half the width per height unit; the true cameras have both.
class RoadSite : public PatchSiteTest {
 protected:
  void SetUp() override {
    PatchSiteTest::SetUp();
    EquidistantTable t;
    t.heightPerRadian = kRoadTableHeight;
    LensTableFixture_Write(state.dir(), 7, t);
    LensTableFixture_Install(state.dir(), 7);
    LensTable_Select(0);
    LensTable_Current()->trackCount = 1;
    for (int c = 0; c < 4; ++c) {
      lut->cfg.model[c] = 3;
      lut->cfg.lensSlot[c] = 0;
    }
  }
  static SceneCamera Camera3(float x, float y, float height, float atX, float atY) {
    SceneCamera cam = PoseScene_Camera(3, kW, kH, kW / 2.0f, 0);
    cam.K[2] = kW / 2.0f;
    cam.K[5] = kH / 2.0f;
    const float pos[3] = {x, y, -height}, at[3] = {atX, atY, 0.0f}, up[3] = {0, 0, -1};
    SceneCamera_LookAt(&cam, pos, at, up);
    return cam;
  }
  // Largest distance of the camera's n found points from their projections.
  double PointError(int camera, const SceneCamera& cam, int n) {
    double worst = 0.0;
    for (int k = 0; k < n; ++k) {
      float row, col;
      Project(cam, W(camera, k), &row, &col);
      worst = std::max<double>(worst, std::hypot(points[camera - 1][2 * k] - row, points[camera - 1][2 * k + 1] - col));
    }
    return worst;
  }
  // The final solve of a LUT build from the camera's found points; true
  // when it is accepted, with the rotation (degrees) and camera-centre (mm)
  // errors.
  bool FinalSolve(int camera, int n, const SceneCamera& cam, double* deg, double* mm) {
    float k[9], d[8], r[3], t[3];
    Matrix K{3, 3, k}, D{1, 8, d}, R{1, 3, r}, T{1, 3, t};
    const int32_t ret = CalibrateCamera(&lut->cfg, kW, kH, &images[camera - 1], camera, n,
                                        points[camera - 1].data(), world[camera - 1].data(), &K, &D, &R, &T, 0, 0);
    *deg = PoseScene_RotationErrorDeg(r, cam.r);
    *mm = PoseScene_CentreGapMm(r, t, cam.r, cam.T);
    return ret == 0;
  }
  void ExpectRoad(const char* what, int camera, int n, const SceneCamera& cam) {
    double deg = 0.0, mm = 0.0;
    const double px = PointError(camera, cam, n);
    const bool ok = FinalSolve(camera, n, cam, &deg, &mm);
    std::printf("[road] %s camera %d: points within %.2f px, solved %s %.3f deg %.1f mm\n", what, camera, px,
                ok ? "ok" : "REJECTED", deg, mm);
    EXPECT_LT(px, 1.0) << what;
    EXPECT_TRUE(ok) << what;
    EXPECT_LT(deg, 0.3) << what;
    EXPECT_LT(mm, 25.0) << what;
  }
};

// Layout 11: camera 1's raised strip of three corners across the front;
// camera 2's raised strip on the picture's centre column and two boards out
// at the sides whose middle corners are world points 3 and 4, with an edge
// along the vehicle through each for the final solve's lean measure. Both
// start from a profile pose turned about half a degree. The rear camera's
// five points lie on one line: the candidate fit holds T.z at the profile
// and the final one searches it by the lean of the side boards' edges.
TEST_F(RoadSite, LayoutElevenFrontAndRear) {
  const SceneCamera front = Camera3(0, -2300, 900, 0, -3600);
  const SceneCamera rear = Camera3(-60, 2300, 950, -60, 3500);
  const float r1[3] = {front.r[0] + 0.01f, front.r[1] - 0.01f, front.r[2]};
  const float r2[3] = {rear.r[0] + 0.01f, rear.r[1], rear.r[2] - 0.01f};
  auto profile = [&](const float* ref) {
    // One line of four orientation groups: camera 1's and camera 2's.
    std::string rot, pos;
    for (int c = 1; c <= 4; ++c)
      for (int k = 0; k < 3; ++k) {
        const float rv = c == 1 ? r1[k] : c == 2 ? r2[k] : 0.0f;
        const float tv = c == 1 ? front.T[k] : c == 2 ? rear.T[k] : 0.0f;
        rot += std::to_string(rv) + (k < 2 ? "," : c < 4 ? ";" : "\n");
        pos += std::to_string(tv) + (k < 2 ? "," : c < 4 ? ";" : "\n");
      }
    return rot + pos + "0,300,1280,720;0,250,1280,720;0,0,1,1;0,0,1,1\n" + std::to_string(ref[0]) + "," +
           std::to_string(ref[1]) + ";" + std::to_string(ref[2]) + "," + std::to_string(ref[3]) + "," +
           std::to_string(ref[4]) + "," + std::to_string(ref[5]) + ";0,0,0,0;0,0,0,0\n0,0;0,0\n";
  };
  const float none[6] = {};
  Compute(11, "kelvor_cfg.txt", profile(none));
  float ref[6];
  Project(front, W(1, 0), &ref[1], &ref[0]);
  Project(rear, W(2, 3), &ref[3], &ref[2]);
  Project(rear, W(2, 4), &ref[5], &ref[4]);
  const float near[6] = {ref[0] + 3, ref[1] - 3, ref[2] + 5, ref[3] - 5, ref[4] - 5, ref[5] + 5};
  Compute(11, "kelvor_cfg.txt", profile(near));
  Show(1, front, {{{W(1, 0)[0], W(1, 0)[1]}, {W(1, 2)[0], W(1, 2)[1]}}}, 110.0f);
  const float half = 250.0f, y = W(2, 0)[1];
  Show(2, rear,
       {{{W(2, 0)[0], y}, {W(2, 2)[0], y}},
        {{W(2, 3)[0], y - half}, {W(2, 3)[0], y + half}},
        {{W(2, 4)[0], y - half}, {W(2, 4)[0], y + half}}},
       25.0f);

  ASSERT_EQ(3u, CalibFind_Layout11Front(lut, 1, &images[0], points[0].data()));
  ExpectRoad("layout 11", 1, 3, front);
  ASSERT_EQ(5u, CalibFind_Layout11Rear(lut, 2, &images[1], points[1].data()));
  EXPECT_LE(gv().lastCalibResult[1], gv().presetLimit[1]);
  ExpectRoad("layout 11", 2, 5, rear);

  // Hidden targets: the finders give 0.
  Show(1, front, {});
  Show(2, rear, {});
  EXPECT_EQ(0u, CalibFind_Layout11Front(lut, 1, &images[0], points[0].data()));
  EXPECT_EQ(0u, CalibFind_Layout11Rear(lut, 2, &images[1], points[1].data()));
}

}  // namespace

namespace {

using namespace patch_site;

// Shade of a site of square boards: squares of `side` mm, `n` x `n` of
// them, whose inner corners run from `first` (world x, y) in steps of side.
struct SquareBoard {
  float first[2];
  float side;
  int n;
};

std::vector<float> RenderSquareBoards(const SceneCamera& cam, const std::vector<SquareBoard>& boards) {
  return Floor_Render(cam, kW, kH, FloorRenderWindow{-6000.0f, -7000.0f, 12000.0f, 14000.0f}, [boards](float x, float y) {
    for (const SquareBoard& b : boards) {
      const float fx = (x - b.first[0]) / b.side + 1.0f, fy = (y - b.first[1]) / b.side + 1.0f;
      if (fx < 0.0f || fy < 0.0f || fx >= b.n || fy >= b.n) continue;
      const int i = static_cast<int>(fx), j = static_cast<int>(fy);
      return (i + j) % 2 == 0 ? 30.0f : -1.0f;
    }
    return -1.0f;
  });
}

// Layout 21, cameras 1 and 2: a board of 4 x 4 squares of 200 mm beside
// each front or rear corner of the vehicle, inner corners on the layout's
// world points; no board profile, so each half of the picture is a box.
// The eighteen points come back in world-point order (left board, then
// right board), the candidate solve takes them and the final solve finds
// the camera; a hidden board gives 0.
TEST_F(PatchSiteTest, LayoutTwentyOneRoad) {
  Compute(21, "bq1_cfg.txt", "");
  CalibProfile() = CalibProfileRecord{};
  const SceneCamera cams[2] = {Camera(0, -2300, 900, 0, -3400), Camera(0, 2300, 950, 0, 3400)};
  for (int camera = 1; camera <= 2; ++camera) {
    SCOPED_TRACE(camera);
    const SceneCamera& cam = cams[camera - 1];
    const float y0 = camera == 1 ? -2300.0f - 700.0f : 2300.0f + 300.0f;
    const std::vector<SquareBoard> boards = {{{-900.0f - 700.0f, y0}, 200.0f, 4}, {{900.0f + 300.0f, y0}, 200.0f, 4}};
    pixels[camera - 1] = RenderSquareBoards(cam, boards);
    images[camera - 1].data = pixels[camera - 1].data();
    ASSERT_EQ(18u, CalibFind_Layout21(lut, camera, &images[camera - 1], 0, 0, points[camera - 1].data()));
    double worst = 0.0;
    for (int k = 0; k < 18; ++k) {
      float row, col;
      Project(cam, W(camera, k), &row, &col);
      worst = std::max<double>(worst, std::hypot(points[camera - 1][2 * k] - row, points[camera - 1][2 * k + 1] - col));
    }
    float k[9], d[8], r[3], t[3];
    Matrix K{3, 3, k}, D{1, 8, d}, R{1, 3, r}, T{1, 3, t};
    ASSERT_EQ(0, CalibrateCamera(&lut->cfg, kW, kH, &images[camera - 1], camera, 18, points[camera - 1].data(),
                                 world[camera - 1].data(), &K, &D, &R, &T, 0, 0));
    const double deg = PoseScene_RotationErrorDeg(r, cam.r), mm = PoseScene_CentreGapMm(r, t, cam.r, cam.T);
    std::printf("[road] layout 21 camera %d: points within %.2f px, solved %.3f deg %.1f mm\n", camera, worst, deg,
                mm);
    EXPECT_LT(worst, 1.0);
    EXPECT_LT(deg, 0.3);
    EXPECT_LT(mm, 25.0);

    pixels[camera - 1] = RenderSquareBoards(cam, {boards[0]});
    images[camera - 1].data = pixels[camera - 1].data();
    EXPECT_EQ(0u, CalibFind_Layout21(lut, camera, &images[camera - 1], 0, 0, points[camera - 1].data()));
    CalibProfile() = CalibProfileRecord{};
  }
}

}  // namespace
