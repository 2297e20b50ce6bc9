// The template-corner layout finders on rendered sites: small boards,
// checker crosses and corner strips laid at the layouts' world points, seen
// by fisheye cameras at known poses. Every point must come back within a
// pixel of its projection, in world-point order, and the solver must give
// back the camera's pose; a hidden target gives 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "calibration/detect/layout_finders.h"
#include "calibration/detect/pose_solve_services.h"
#include "calibration/detect/template_corner_layout_finders.h"
#include "patch_site_fixture.h"
#include "testsupport/floor_render.h"
#include "testsupport/lens_table_fixture.h"
#include "testsupport/pose_scene.h"

namespace {

using namespace patch_site;

// A dark rectangle of the floor (world mm) at height z (negative: raised).
struct Rect {
  float x0, y0, x1, y1, z;
};

// Chessboard of sx x sy squares of `side`, its top-left square (smallest x
// and y) dark, from (x0, y0).
void AddBoard(std::vector<Rect>* r, float x0, float y0, int sx, int sy, float side, float z = 0.0f,
              int phase = 0) {
  for (int j = 0; j < sy; ++j)
    for (int i = 0; i < sx; ++i)
      if ((i + j) % 2 == phase)
        r->push_back({x0 + i * side, y0 + j * side, x0 + (i + 1) * side, y0 + (j + 1) * side, z});
}

// Two squares of `side` meeting at (x, y): the one toward +x and -y and
// the one toward -x and +y.
void AddCross(std::vector<Rect>* r, float x, float y, float side, float z = 0.0f) {
  r->push_back({x, y - side, x + side, y, z});
  r->push_back({x - side, y, x, y + side, z});
}

std::vector<float> RenderPlane(const SceneCamera& cam, const std::vector<Rect>& rects, float z) {
  std::vector<Rect> mine;
  for (const Rect& r : rects)
    if (r.z == z) mine.push_back(r);
  FloorRenderWindow w = FloorRenderWindow{-6000.0f, -7000.0f, 12000.0f, 14000.0f};
  w.z = z;
  return Floor_Render(cam, kW, kH, w, [mine](float x, float y) {
    for (const Rect& r : mine)
      if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return 30.0f;
    return -1.0f;
  });
}

// Marks at several heights: one picture a height, the darker pixel of each
// kept (the marks do not overlap in the picture).
std::vector<float> RenderRaisedRects(const SceneCamera& cam, const std::vector<Rect>& rects) {
  std::vector<float> heights;
  for (const Rect& r : rects)
    if (std::find(heights.begin(), heights.end(), r.z) == heights.end()) heights.push_back(r.z);
  std::vector<float> out(static_cast<size_t>(kW) * kH, 215.0f / 255.0f);
  for (float z : heights) {
    const std::vector<float> img = RenderPlane(cam, rects, z);
    for (size_t i = 0; i < out.size(); ++i) out[i] = std::min(out[i], img[i]);
  }
  return out;
}

// Rendered pictures kept for the whole suite, by name.
const std::vector<float>& Cached(const std::string& key, const std::function<std::vector<float>()>& make) {
  static std::map<std::string, std::vector<float>> cache;
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, make()).first;
  return it->second;
}

class TemplateCornerLayoutTest : public PatchSiteTest {
 protected:
  void Use(int camera, const std::vector<float>& picture) {
    pixels[camera - 1] = picture;
    images[camera - 1].data = pixels[camera - 1].data();
  }
  // The solved pose of the camera against the truth.
  void ExpectPose(int camera, const SceneCamera& cam, double maxDeg = 0.3, double maxMm = 25.0) {
    const int c = camera - 1;
    const double rot = PoseScene_RotationErrorDeg(lut->params.R[c], cam.r);
    const double pos = PoseScene_PositionErrorMm(lut->params.T[c], cam.T);
    std::printf("[pose] layout %d camera %d: %d points, fit %.3f px, %.3f deg, %.2f mm\n", gv().CalibLayoutCode,
                camera, lut->cornerCounts[c], static_cast<double>(gv().lastCalibResult[c]), rot, pos);
    EXPECT_LT(rot, maxDeg);
    EXPECT_LT(pos, maxMm);
  }
  void TurnPoints(int k, int n) {
    for (int i = 0; i < n; ++i) {
      points[k][2 * i] = kH - 1 - points[k][2 * i];
      points[k][2 * i + 1] = kW - 1 - points[k][2 * i + 1];
    }
  }
  // Largest distance of the first n points from their projections.
  double WorstOffset(int camera, const SceneCamera& cam, int n) {
    double worst = 0.0;
    for (int k = 0; k < n; ++k) {
      float row, col;
      Project(cam, W(camera, k), &row, &col);
      worst = std::max(worst, static_cast<double>(std::hypot(points[camera - 1][2 * k] - row,
                                                             points[camera - 1][2 * k + 1] - col)));
    }
    return worst;
  }
};

// ---- Layout 31: a 5 x 5 board of 250 mm squares at each of the world
// points' boards (front corners, the sides' middle and the rear corners).

struct Layout31Case {
  int camera;
  SceneCamera cam;
  uint32_t count;
};

std::vector<Layout31Case> Layout31Cases() {
  return {{1, Camera(0, -2300, 1000, 0, -3600), 8},
          {2, Camera(0, 2300, 1000, 0, 3600), 8},
          {3, Camera(-1000, -900, 1200, -2600, -400), 12},
          {4, Camera(1000, -900, 1200, 2600, -400), 12}};
}

// Boards whose corners 0, 3, 12, 15 are the four world points from `first`.
std::vector<Rect> Layout31Site(const float* corner0, bool extraRight) {
  std::vector<Rect> r;
  const float xC = corner0[0] + 2250, yC = corner0[1] + 3800;
  for (float x : {-2250.0f, 1500.0f})
    for (float y : {-3800.0f, 550.0f, 3050.0f}) AddBoard(&r, xC + x - 250, yC + y - 250, 5, 5, 250);
  // A second board right of the front camera's middle, farther out.
  if (extraRight) AddBoard(&r, xC + 1250, yC - 5550, 5, 5, 250);
  return r;
}

TEST_F(TemplateCornerLayoutTest, LayoutThirtyOneEveryCameraInWorldPointOrder) {
  Compute(31, "unused_cfg.txt", "");
  for (const Layout31Case& c : Layout31Cases()) {
    SCOPED_TRACE(c.camera);
    const int k = c.camera - 1;
    Use(c.camera, Cached("31-" + std::to_string(c.camera),
                         [&] { return RenderRaisedRects(c.cam, Layout31Site(W(1, 0), false)); }));
    const uint32_t n = CalibFind_Layout31(lut, c.camera, &images[k], 0, 0, points[k].data());
    std::printf("[points] layout 31 camera %d: %u points, worst %.3f px\n", c.camera, n,
                WorstOffset(c.camera, c.cam, static_cast<int>(n)));
    ASSERT_EQ(c.count, n);
    ExpectTruth(c.camera, c.cam, static_cast<int>(n));
    ExpectPose(c.camera, c.cam);
  }
}

// Two right boards in one corner list leave that list, whichever left board
// it holds; a hidden board finds nothing; the dispatcher reaches the finder.
TEST_F(TemplateCornerLayoutTest, LayoutThirtyOneAmbiguousOrHiddenBoards) {
  Compute(31, "unused_cfg.txt", "");
  const Layout31Case c = Layout31Cases()[0];
  Use(1, Cached("31-extra", [&] { return RenderRaisedRects(c.cam, Layout31Site(W(1, 0), true)); }));
  EXPECT_EQ(0u, CalibFind_Layout31(lut, 1, &images[0], 0, 0, points[0].data()));
  Use(1, Cached("31-left-only", [&] {
    std::vector<Rect> r = Layout31Site(W(1, 0), false);
    std::vector<Rect> left;
    for (const Rect& q : r)
      if (q.x1 < 0.0f) left.push_back(q);
    return RenderRaisedRects(c.cam, left);
  }));
  EXPECT_EQ(0u, CalibFind_Layout31(lut, 1, &images[0], 0, 0, points[0].data()));
  EXPECT_EQ(0u, FindAllChessboardCorners(lut, 1));
  Use(1, Cached("31-1", [&] { return RenderRaisedRects(c.cam, Layout31Site(W(1, 0), false)); }));
  gv().CalibLayoutCode = 31;
  EXPECT_EQ(8u, FindAllChessboardCorners(lut, 1));
  EXPECT_EQ(8, lut->cornerCounts[0]);
  // Cameras outside 1..4 and a point buffer too small for the layout.
  EXPECT_EQ(0u, CalibFind_Layout31(lut, 5, &images[0], 0, 0, points[0].data()));
  gv().maxPoints = 7;
  EXPECT_EQ(0u, CalibFind_Layout31(lut, 1, &images[0], 0, 0, points[0].data()));
}

// ---- Layout 16: a strip of three corners across the front and the rear
// (cameras 1 and 2) and checker crosses of 250 mm squares at the side
// marks, all 50 mm above the floor.

std::vector<Rect> Layout16Site(float xC, float yC, bool strips) {
  std::vector<Rect> r;
  if (strips) {
    AddBoard(&r, xC - 500, yC - 3552, 4, 2, 250, -50);
    AddBoard(&r, xC - 500, yC + 3052, 4, 2, 250, -50);
  }
  for (float x : {-1500.0f, 1500.0f})
    for (float y : {-3302.0f, -2205.0f, -742.0f, 1045.0f, 3302.0f}) AddCross(&r, xC + x, yC + y, 250, -50);
  return r;
}

struct SiteCamera {
  int camera;
  SceneCamera cam;
};

// The pose refinement of layouts 11 and 16 takes the lens from the lens
// table (model 3) at the scale the tracked lens centre gives it (half the
// picture width a height unit): an equidistant curve of 360 px a radian.
constexpr float kTableScale = kW / 2.0f, kTableHeight = 360.0f / kTableScale;

SceneCamera TableCamera(float x, float y, float height, float atX, float atY) {
  SceneCamera cam = PoseScene_Camera(3, kW, kH, kTableScale, 0);
  const float pos[3] = {x, y, -height}, at[3] = {atX, atY, 0.0f}, up[3] = {0, 0, -1};
  SceneCamera_LookAt(&cam, pos, at, up);
  return cam;
}

std::vector<SiteCamera> Layout16Cameras() {
  return {{1, TableCamera(0, -2300, 1000, 0, -3500)},
          {2, TableCamera(0, 2300, 1000, 0, 3500)},
          {3, TableCamera(-1000, -900, 1200, -2600, -400)},
          {4, TableCamera(1000, -900, 1200, 2600, -400)}};
}

class TableCameraTest : public TemplateCornerLayoutTest {
 protected:
  // The first stages solve from a few marks, some on one line of the floor:
  // the restricted fits must start from the profile's pose (a general fit's
  // plane estimate is no pose for such marks). Checked with five exact
  // points on one line seen from the front, the fit starting at the truth.
  static bool RestrictedFitsKeepTheStartPose() {
    const SceneCamera cam = TableCamera(0, -2300, 1000, 0, -3500);
    float world[15], img[10];
    for (int i = 0; i < 5; ++i) {
      world[3 * i] = -1000.0f + 500.0f * i;
      world[3 * i + 1] = -3300.0f;
      world[3 * i + 2] = 0.0f;
      Project(cam, &world[3 * i], &img[2 * i + 1], &img[2 * i]);
    }
    float K[9], D[8], R[3], T[3];
    std::copy(cam.K, cam.K + 9, K);
    std::copy(cam.D, cam.D + 8, D);
    std::copy(cam.r, cam.r + 3, R);
    std::copy(cam.T, cam.T + 3, T);
    Matrix Wm{3, 5, world}, Im{2, 5, img}, Km{3, 3, K}, Dm{1, 8, D}, Rm{1, 3, R}, Tm{1, 3, T};
    return CameraModel_Calibrate(kW, kH, 3, &Wm, &Im, &Km, &Dm, &Rm, 1.1920929e-07f, &Tm, 7, 100, 0, 0) < 0.5f;
  }
  void SetUp() override {
    TemplateCornerLayoutTest::SetUp();
    EquidistantTable t;
    t.heightPerRadian = kTableHeight;
    LensTableFixture_Write(state.dir(), 7, t);
    LensTableFixture_Install(state.dir(), 7);
    // As the run-time defaults of these layouts: the lens centre is tracked.
    gv().lensTableSlot[0].trackCount = 1;
    for (int c = 0; c < 4; ++c) {
      lut->cfg.model[c] = 3;
      lut->cfg.lensSlot[c] = 0;
    }
  }
};

class Layout16Test : public TableCameraTest {
 protected:
  // The profile: poses near the truth, every box `box`, the reference
  // points at the projections of the marks they name (moved by `shift`
  // pixels), the reference column on camera 1's strip.
  void Profile(const std::vector<float>& box, float shift = 3.0f) {
    gv().targetDimA = 0;
    Compute(16, "rv463_cfg.txt", "");
    const std::vector<SiteCamera> cams = Layout16Cameras();
    auto proj = [&](int camera, int k, float* row, float* col) {
      Project(cams[camera - 1].cam, W(camera, k), row, col);
      *row += shift;
      *col -= shift;
    };
    std::string rot, tr, boxes, refs;
    for (int c = 0; c < 4; ++c) {
      const float* r = cams[c].cam.r;
      const float* t = cams[c].cam.T;
      rot += std::to_string(r[0] + 0.01f) + "," + std::to_string(r[1] - 0.01f) + "," + std::to_string(r[2]) +
             (c < 3 ? ";" : "\n");
      tr += std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]) + (c < 3 ? ";" : "\n");
      for (int i = 0; i < 4; ++i) boxes += std::to_string(box[i]) + (i < 3 ? "," : c < 3 ? ";" : "\n");
    }
    float v[24] = {};
    float row, col;
    for (int k = 0; k < 2; ++k) {  // cameras 1 and 2: marks 3 and 4
      for (int cam = 1; cam <= 2; ++cam) {
        proj(cam, 3 + k, &row, &col);
        v[(cam - 1) * 6 + 2 * k] = col;
        v[(cam - 1) * 6 + 2 * k + 1] = row;
      }
    }
    Project(cams[0].cam, W(1, 1), &row, &col);
    v[10] = col;  // the reference column
    for (int cam = 3; cam <= 4; ++cam)
      for (int k = 0; k < 3; ++k) {
        proj(cam, k, &row, &col);
        v[(cam - 1) * 6 + 2 * k] = col;
        v[(cam - 1) * 6 + 2 * k + 1] = row;
      }
    for (int i = 0; i < 24; ++i) refs += std::to_string(v[i]) + (i == 23 ? "\n" : i % 6 == 5 ? ";" : ",");
    CalibProfile() = CalibProfileRecord{};
    Compute(16, "rv463_cfg.txt", rot + tr + boxes + refs);
  }
  // The pose an earlier solve left: the truth.
  void TruePose(int camera) {
    const SceneCamera cam = Layout16Cameras()[camera - 1].cam;
    const int c = camera - 1;
    std::copy(cam.K, cam.K + 9, lut->params.K[c]);
    std::copy(cam.D, cam.D + 8, lut->params.D[c]);
    std::copy(cam.r, cam.r + 3, lut->params.R[c]);
    std::copy(cam.T, cam.T + 3, lut->params.T[c]);
  }
  float XC() const { return W(1, 1)[0]; }
  float YC() const { return W(1, 1)[1] + 3302.0f; }
  void Show16(int camera, bool strips = true) {
    const SceneCamera cam = Layout16Cameras()[camera - 1].cam;
    const float xC = XC(), yC = YC();
    Use(camera, Cached("16-" + std::to_string(camera) + (strips ? "" : "-bare"),
                       [&] { return RenderRaisedRects(cam, Layout16Site(xC, yC, strips)); }));
  }
};

// The marks' own corners (template corners) come within a pixel; the
// corners of their squares are outline corners of the top view's squares,
// about two pixels off. Those leave the 13-point fit a pixel of residual,
// which holds the solved orientation to a degree and the position to 40 mm
// (0.3 to 0.85 degrees and 10 to 31 mm measured across builds).
bool OutlineCorner(int camera, int k) { return camera <= 2 ? k >= 5 : (k >= 4 && k <= 7) || k >= 9; }

TEST_F(Layout16Test, EveryCameraThirteenPointsInWorldPointOrder) {
  Profile({-100, -60, 1400, 800});
  // The finder's second stage rests on this fit: a solver that loses it
  // must fail here, not hide the finder.
  ASSERT_TRUE(RestrictedFitsKeepTheStartPose()) << "the solver does not fit marks on one line from the profile pose";
  for (const SiteCamera& c : Layout16Cameras()) {
    SCOPED_TRACE(c.camera);
    const int k = c.camera - 1;
    Show16(c.camera);
    const uint32_t n = c.camera <= 2 ? CalibFind_Layout16A(lut, c.camera, &images[k], points[k].data())
                                     : CalibFind_Layout16B(lut, c.camera, &images[k], points[k].data());
    std::printf("[points] layout 16 camera %d: %u points, worst %.3f px\n", c.camera, n,
                WorstOffset(c.camera, c.cam, static_cast<int>(n)));
    ASSERT_EQ(13u, n);
    for (int i = 0; i < 13; ++i) {
      float row, col;
      Project(c.cam, W(c.camera, i), &row, &col);
      const double tol = OutlineCorner(c.camera, i) ? 2.5 : 1.0;
      EXPECT_NEAR(points[k][2 * i], row, tol) << "point " << i;
      EXPECT_NEAR(points[k][2 * i + 1], col, tol) << "point " << i;
    }
    ExpectPose(c.camera, c.cam, 1.0, 40.0);
  }
}

// Without the strip the first stage finds nothing and the marks beside it
// are not searched: 0, the points past the strip untouched. Reference
// points off their marks, or search boxes off the picture, find nothing.
TEST_F(Layout16Test, NoFirstStageNoMarks) {
  Profile({-100, -60, 1400, 800});
  Show16(1, false);
  TruePose(1);  // the marks beside the strip could be found by this pose
  std::fill(points[0].begin(), points[0].end(), -1.0f);
  EXPECT_EQ(0u, CalibFind_Layout16A(lut, 1, &images[0], points[0].data()));
  for (size_t i = 10; i < points[0].size(); ++i) ASSERT_EQ(-1.0f, points[0][i]) << i;

  Profile({-100, -60, 1400, 800}, 70.0f);
  for (int camera : {1, 3}) {
    SCOPED_TRACE(camera);
    Show16(camera);
    uint32_t (*finder)(LUTOB*, uint32_t, Matrix*, float*) = camera == 1 ? CalibFind_Layout16A : CalibFind_Layout16B;
    EXPECT_EQ(0u, finder(lut, camera, &images[camera - 1], points[camera - 1].data()));
  }
  Profile({2000, 900, 2600, 1500});
  for (int camera : {1, 3}) {
    uint32_t (*finder)(LUTOB*, uint32_t, Matrix*, float*) = camera == 1 ? CalibFind_Layout16A : CalibFind_Layout16B;
    EXPECT_EQ(0u, finder(lut, camera, &images[camera - 1], points[camera - 1].data()));
  }
  // Cameras of the other finder.
  EXPECT_EQ(0u, CalibFind_Layout16A(lut, 3, &images[2], points[2].data()));
  EXPECT_EQ(0u, CalibFind_Layout16B(lut, 2, &images[1], points[1].data()));
}

// ---- Layout 11, cameras 3 and 4: beside the vehicle a pair of corners
// across the middle of a 2 x 3 board of 200 mm squares, two checker
// crosses whose corners are the reference corners (50 mm up), and a cross
// behind (25 mm up) for the fifth point.

std::vector<SiteCamera> Layout11SideCameras() {
  return {{3, TableCamera(-950, 0, 1000, -1900, 300)}, {4, TableCamera(950, 0, 1000, 1900, 300)}};
}

class Layout11SideTest : public TableCameraTest {
 protected:
  // The profile: poses near the truth (camera 3's as the solver wants it
  // for a turned picture when `turned`), every box `box`, the reference and
  // target points at their corners' projections moved by `shift` pixels.
  void Profile(const std::vector<float>& box, float shift = 3.0f, bool turned = false) {
    Compute(11, "kelvor_cfg.txt", "");
    std::string rot, tr, boxes;
    float v[18] = {};
    for (int c = 0; c < 4; ++c) {
      SceneCamera cam = c == 3 ? Layout11SideCameras()[1].cam : Layout11SideCameras()[0].cam;
      float r[3] = {cam.r[0] + 0.01f, cam.r[1] - 0.01f, cam.r[2]};
      if (turned && c == 2) {
        const float u[3] = {r[0], r[1], r[2]};
        r[0] = u[1];
        r[1] = -u[0];
        r[2] = -u[2];
      }
      rot += std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + (c < 3 ? ";" : "\n");
      tr += std::to_string(cam.T[0]) + "," + std::to_string(cam.T[1]) + "," + std::to_string(cam.T[2]) +
            (c < 3 ? ";" : "\n");
      for (int i = 0; i < 4; ++i) boxes += std::to_string(box[i]) + (i < 3 ? "," : c < 3 ? ";" : "\n");
      if (c < 2) continue;
      float row, col;
      for (int k = 0; k < 2; ++k) {
        Project(cam, W(c + 1, 2 + k), &row, &col);
        v[2 + (c - 2) * 4 + 2 * k] = col - shift;
        v[2 + (c - 2) * 4 + 2 * k + 1] = row + shift;
      }
      Project(cam, W(c + 1, 0), &row, &col);
      v[14 + (c - 2) * 2] = col + shift;
      v[14 + (c - 2) * 2 + 1] = row - shift;
    }
    std::string refs = "0,0;0,0,0,0;";
    for (int i = 2; i < 10; ++i) refs += std::to_string(v[i]) + (i == 5 ? ";" : i == 9 ? "\n" : ",");
    const std::string target = std::to_string(v[14]) + "," + std::to_string(v[15]) + ";" + std::to_string(v[16]) +
                               "," + std::to_string(v[17]) + "\n";
    CalibProfile() = CalibProfileRecord{};
    Compute(11, "kelvor_cfg.txt", rot + tr + boxes + refs + target);
  }
  std::vector<Rect> Site(int camera, bool pair) const {
    std::vector<Rect> r;
    const float* p = W(camera, 0);
    if (pair) AddBoard(&r, p[0] - 200, std::min(p[1], W(camera, 1)[1]) - 200, 2, 3, 200, p[2]);
    for (int k : {2, 3}) AddCross(&r, W(camera, k)[0], W(camera, k)[1], 200, W(camera, k)[2]);
    AddCross(&r, W(camera, 4)[0], W(camera, 4)[1], 200, W(camera, 4)[2]);
    return r;
  }
  void Show11(int camera, bool pair = true) {
    const SceneCamera cam = Layout11SideCameras()[camera - 3].cam;
    const std::vector<Rect> site = Site(camera, pair);
    Use(camera, Cached("11-" + std::to_string(camera) + (pair ? "" : "-bare"), [&] { return RenderRaisedRects(cam, site); }));
  }
};

TEST_F(Layout11SideTest, BothSideCamerasAndTheTurnedPicture) {
  Profile({-80, -40, 1380, 780});
  ASSERT_TRUE(RestrictedFitsKeepTheStartPose()) << "the solver does not fit these marks from the profile pose";
  struct Case {
    int camera;
    bool turned;
  };
  for (const Case c : {Case{3, false}, Case{4, false}, Case{3, true}}) {
    SCOPED_TRACE(testing::Message() << "camera " << c.camera << (c.turned ? " turned" : ""));
    const int k = c.camera - 1;
    const SceneCamera cam = Layout11SideCameras()[c.camera - 3].cam;
    Show11(c.camera);
    gv().JDSpecial = 0;
    if (c.turned) {
      // The camera delivers its picture upside down.
      Profile({-80, -40, 1380, 780}, 3.0f, true);
      gv().JDSpecial = 8;
      const std::vector<float> upright = pixels[k];
      for (size_t i = 0; i < upright.size(); ++i) pixels[k][i] = upright[upright.size() - 1 - i];
    }
    const uint32_t n = CalibFind_Layout11Side(lut, c.camera, &images[k], points[k].data());
    ASSERT_EQ(5u, n);
    EXPECT_EQ(5, lut->cornerCounts[k]);
    if (c.turned) TurnPoints(k, 5);
    std::printf("[points] layout 11 camera %d%s: %u points, worst %.3f px\n", c.camera, c.turned ? " turned" : "", n,
                WorstOffset(c.camera, cam, 5));
    ExpectTruth(c.camera, cam, 5);
    // Five points, the camera height held at the profile's: the fit leaves
    // a few tenths of a degree of tilt open even at 0.1 px.
    if (!c.turned) ExpectPose(c.camera, cam, 0.6);
  }
  gv().JDSpecial = 0;
}

// No pair, a target point farther than its tolerance from the pair, a box
// off the picture or a camera of another finder: 0, with the count of the
// first stage written only by a side camera.
TEST_F(Layout11SideTest, NothingWithoutThePairOrItsTarget) {
  Profile({-80, -40, 1380, 780});
  Show11(3, false);
  EXPECT_EQ(0u, CalibFind_Layout11Side(lut, 3, &images[2], points[2].data()));
  Show11(3);
  Profile({-80, -40, 1380, 780}, 1280.0f * 32.0f / 720.0f + 2.0f);
  EXPECT_EQ(0u, CalibFind_Layout11Side(lut, 3, &images[2], points[2].data()));
  Profile({1300, 730, 1500, 900});
  EXPECT_EQ(0u, CalibFind_Layout11Side(lut, 3, &images[2], points[2].data()));
  for (int k = 0; k < 4; ++k) lut->cornerCounts[k] = -1;
  EXPECT_EQ(0u, CalibFind_Layout11Side(lut, 1, &images[2], points[0].data()));
  EXPECT_EQ(0u, CalibFind_Layout11Side(lut, 2, &images[2], points[1].data()));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(-1, lut->cornerCounts[k]);
}

// ---- Layout 26, camera 1 with word 83 set: a dark 900 mm square
// straddling the middle of the picture and, beside it, two dark squares
// whose bright insets' outer corners are the side points.

// The dark square (x0, y0)-(x1, y1) with the bright inset (ix0, iy0)-(ix1,
// iy1) left out.
void AddFrame(std::vector<Rect>* r, float x0, float y0, float x1, float y1, float ix0, float iy0, float ix1,
              float iy1) {
  r->push_back({x0, y0, x1, iy0, 0.0f});
  r->push_back({x0, iy1, x1, y1, 0.0f});
  r->push_back({x0, iy0, ix0, iy1, 0.0f});
  r->push_back({ix1, iy0, x1, iy1, 0.0f});
}

class Layout26PartTest : public TableCameraTest {
 protected:
  // A longer lens than the other sites' (500 px a radian): the middle
  // square's sides must be over 100 px.
  static constexpr float kPxPerRadian = 500.0f;
  SceneCamera cam;
  void SetUp() override {
    TableCameraTest::SetUp();
    EquidistantTable t;
    t.heightPerRadian = kPxPerRadian / kTableScale;
    LensTableFixture_Write(state.dir(), 8, t);
    LensTableFixture_Install(state.dir(), 8);
    gv().lensTableSlot[0].trackCount = 1;
    cam = PoseScene_Camera(3, kW, kH, kTableScale, 0);
    const float pos[3] = {0, -2300, -1200}, at[3] = {0, -4600, 0}, up[3] = {0, 0, -1};
    SceneCamera_LookAt(&cam, pos, at, up);
  }
  void Site(bool sides) {
    gv().targetDimB = 2;
    Compute(26, "dk1_cfg.txt", "");
    const float* a = W(1, 0);
    const float* d = W(1, 3);
    const float* l = W(1, 4);  // the left inset's near outer corner
    const float* q = W(1, 6);  // the right inset's
    const float yFar = W(1, 5)[1];
    std::vector<Rect> r = {{a[0], a[1], d[0], d[1], 0.0f}};
    if (sides) {
      AddFrame(&r, l[0] - 220, a[1], l[0] + 680, d[1], l[0], yFar, l[0] + 480, l[1]);
      AddFrame(&r, q[0] - 660, a[1], q[0] + 240, d[1], q[0] - 460, yFar, q[0], q[1]);
    }
    const SceneCamera c = cam;
    Use(1, Cached(sides ? "26" : "26-middle", [&] { return RenderRaisedRects(c, r); }));
  }
};

// The 8-point solve frees the lens centre, which these marks (all in one
// band of the picture) hold only loosely: the orientation comes within
// about a degree and a half.
TEST_F(Layout26PartTest, MiddleSquareAndTheSideInsets) {
  Site(true);
  const uint32_t n = CalibFind_Layout26Part(lut, 1, &images[0], 0, 0, points[0].data());
  std::printf("[points] layout 26 camera 1: %u points, worst %.3f px\n", n, WorstOffset(1, cam, static_cast<int>(n)));
  ASSERT_EQ(8u, n);
  ExpectTruth(1, cam, 8);
  ExpectPose(1, cam, 1.5);
  // The dispatcher reaches the piece through the layout's finder.
  gv().CalibLayoutCode = 26;
  std::fill(points[0].begin(), points[0].end(), -1.0f);
  EXPECT_EQ(8u, FindAllChessboardCorners(lut, 1));
  ExpectTruth(1, cam, 8);
}

// The middle square alone solves, but without the side insets the piece
// gives 0; other cameras are not its own.
TEST_F(Layout26PartTest, NothingWithoutTheSideInsets) {
  Site(false);
  EXPECT_EQ(0u, CalibFind_Layout26Part(lut, 1, &images[0], 0, 0, points[0].data()));
  for (int k = 0; k < 4; ++k) lut->cornerCounts[k] = -1;
  EXPECT_EQ(0u, CalibFind_Layout26Part(lut, 2, &images[0], 0, 0, points[1].data()));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(-1, lut->cornerCounts[k]);
}

// ---- Layout 8, camera 1: a board of 600 mm squares whose last two
// columns of corners are the middle block and whose first three are the
// left board, a board of the other phase beside it on the right (no corner
// where they meet), and a square ahead of each so that the corners 16 and
// 17 are checker corners.

class Layout8PartTest : public TableCameraTest {
 protected:
  SceneCamera cam = TableCamera(0, -2000, 1100, 0, -3600);
  void Site(bool rightBoard) {
    Compute(8, "unused_cfg.txt", "");
    const float xC = W(1, 1)[0], yC = W(1, 1)[1] + 3300;
    std::vector<Rect> r;
    AddBoard(&r, xC - 3000, yC - 3900, 6, 3, 600);
    if (rightBoard) AddBoard(&r, xC + 600, yC - 3900, 4, 3, 600, 0.0f, 1);
    r.push_back({xC - 2400, yC - 4500, xC - 1800, yC - 3900, 0.0f});
    r.push_back({xC + 1800, yC - 4500, xC + 2400, yC - 3900, 0.0f});
    const SceneCamera c = cam;
    Use(1, Cached(rightBoard ? "8" : "8-left", [&] { return RenderRaisedRects(c, r); }));
  }
};

TEST_F(Layout8PartTest, BlockBoardsAndCornersAhead) {
  Site(true);
  int32_t tries = 0;
  const uint32_t n = CalibFind_Layout8Part(lut, 1, &images[0], points[0].data(), &tries);
  std::printf("[points] layout 8 camera 1: %u points, worst %.3f px, tries %d\n", n,
              WorstOffset(1, cam, static_cast<int>(n)), tries);
  ASSERT_EQ(18u, n);
  EXPECT_EQ(1, tries);
  ExpectTruth(1, cam, 18);
  // The layout's finder stores the count and solves. The corners come
  // from the 720 x 576 working picture (half a pixel of scatter here), and
  // the fit frees the lens centre: the orientation holds to half a degree.
  lut->cornerCounts[0] = 18;
  ASSERT_NE(0, CalibrateCameraByIndex(lut, 1, 1, 0, 0));
  ExpectPose(1, cam, 0.5);
}

// The try counter: a search resumes at the step it names and moves it on
// past the step that succeeded, to 5 after a search that failed, and by one
// when it already passed the last step (nothing searched then).
TEST_F(Layout8PartTest, TryCounter) {
  struct Case {
    int32_t start;
    bool rightBoard;
    uint32_t camera, result;
    int32_t after;
  };
  const Case cases[] = {{3, true, 1, 18, 4}, {4, true, 1, 0, 5}, {7, true, 1, 0, 8},
                        {0, false, 1, 0, 5}, {0, true, 2, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " camera " << c.camera);
    Site(c.rightBoard);
    int32_t tries = c.start;
    EXPECT_EQ(c.result, CalibFind_Layout8Part(lut, c.camera, &images[0], points[0].data(), &tries));
    EXPECT_EQ(c.after, tries);
  }
  EXPECT_EQ(0u, CalibFind_Layout8Part(lut, 1, &images[0], points[0].data(), nullptr));
}

// The entries pick the finder by camera: the count each finder writes
// before its search tells which ran (boxes off the picture, nothing found).
TEST_F(TemplateCornerLayoutTest, EntriesChooseTheFinderByCamera) {
  const std::string offBoxes = "0,0,0;0,0,0;0,0,0;0,0,0\n0,0,0;0,0,0;0,0,0;0,0,0\n"
                               "2000,900,2100,1000;2000,900,2100,1000;2000,900,2100,1000;2000,900,2100,1000\n";
  struct Case {
    int32_t layout;
    uint32_t camera;
    int32_t count;
  };
  const Case cases[] = {{11, 1, 3}, {11, 2, 5}, {11, 3, 4}, {11, 4, 4}, {16, 1, 5}, {16, 2, 5}, {16, 3, 3}, {16, 4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout << " camera " << c.camera);
    if (c.layout == 11)
      Compute(11, "kelvor_cfg.txt", offBoxes + "0,0;0,0,0,0;0,0,0,0;0,0,0,0\n0,0;0,0\n");
    else
      Compute(16, "rv463_cfg.txt", offBoxes + "0,0,0,0,0,0;0,0,0,0,0,0;0,0,0,0,0,0;0,0,0,0,0,0\n");
    for (int k = 0; k < 4; ++k) lut->cornerCounts[k] = -1;
    const uint32_t n = c.layout == 11 ? CalibFind_Layout11Entry(lut, c.camera, &images[0], 0, 0, points[0].data())
                                      : CalibFind_Layout16Entry(lut, c.camera, &images[0], 0, 0, points[0].data());
    EXPECT_EQ(0u, n);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(k + 1 == static_cast<int>(c.camera) ? c.count : -1, lut->cornerCounts[k]);
  }
}

}  // namespace
