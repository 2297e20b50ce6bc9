// Marker boards on rendered sites: two square markers per camera, found as a
// quad pair whose solved pose passes the level's checks, the eight corners
// back in the camera's world-point order; layout 32's bright markers and
// further targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calibration/detect/layout_finders.h"
#include "calibration/detect/marker_board_finders.h"
#include "calibration/detect/pose_solve_services.h"
#include "camera/lut_config_file.h"
#include "camera/rotation.h"
#include "frame/calib_profile.h"
#include "frame/global_variables.h"
#include "marker_board_site.h"
#include "surround/calibration_services.h"
#include "surround/lutob.h"
#include "testsupport/config_state.h"
#include "testsupport/test_lutob.h"

namespace {

using MarkRect = marker_site::Rect;

constexpr int kMarkerRows = 64;
constexpr int kMarkerW = 1280, kMarkerH = 720;
constexpr float kHigh = 2100.0f;

// Layout 2 with square size 600: 600 mm markers 300 mm ahead of and behind
// the vehicle box, 1100 mm either side of its centre line.
const MarkRect kLayout2Marks[4] = {{-1700, -3200, -1100, -2600},
                               {1100, -3200, 1700, -2600},
                               {-1700, 2600, -1100, 3200},
                               {1100, 2600, 1700, 3200}};
// Layout 32: 400 mm squares ahead, 400 x 500 mm rectangles behind in two
// rows.
const MarkRect kLayout32Marks[6] = {{-1500, -3425, -1100, -3025}, {1100, -3425, 1500, -3025},
                                {-1500, 3025, -1100, 3525},   {1100, 3025, 1500, 3525},
                                {-1500, 3775, -1100, 4275},   {1100, 3775, 1500, 4275}};

struct Pictures {
  std::vector<float> cam[4];
};

// Angle (degrees) between the rotations of two rotation vectors.
double MarkerRotationGapDeg(const float* a, const float* b) {
  float ra[9], rb[9], va[3] = {a[0], a[1], a[2]}, vb[3] = {b[0], b[1], b[2]};
  Matrix ma{1, 3, va}, mb{1, 3, vb}, Ra{3, 3, ra}, Rb{3, 3, rb};
  RodriguesToMatrix(&ma, &Ra);
  RodriguesToMatrix(&mb, &Rb);
  double trace = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += static_cast<double>(ra[3 * k + i]) * rb[3 * k + i];
  return std::acos(std::fmax(-1.0, std::fmin(1.0, (trace - 1.0) / 2.0))) * 180.0 / M_PI;
}

struct Px {
  double r, c;
};
Px ProjectPx(const SceneCamera& cam, double x, double y) {
  const float w[3] = {static_cast<float>(x), static_cast<float>(y), 0.0f};
  float r, c;
  marker_site::Project(cam, w, &r, &c);
  return {r, c};
}
double Dist(Px a, Px b) { return std::hypot(a.r - b.r, a.c - b.c); }

// Corners of a marker are whole pixels of its outline: of the working
// picture (quad search; `pixel` camera pixels a working pixel) or of a
// top view of 8 mm a pixel (re-found on the ground), whose pixel spans v
// camera pixels there. In that picture:
// - an outline pixel lies 0 to 1 pixel inside each edge: up to sqrt(2)
//   pixels off at the corner;
// - the edges are soft (lens blur sigma, the pixel's own width, and in the
//   top view its 3 x 3 mean: s in all) and the local-mean threshold cuts
//   them where the window's mean lies; with part of a marker, or of a
//   neighbouring one, in the window that mean lies 10 to 90 % of the way
//   from dark to light, so each edge is cut up to 1.28 s from its middle,
//   moving the corner of angle a by up to 2.56 s / sin(a);
// - blur rounds the corner by 0.77 s sin(45 deg) / sin(a / 2);
// - in the working picture the fisheye bows the edges: the fitted sides
//   meet up to (b1 + b2) / sin(a) away, b1 and b2 the bows of the two edges.
// `grid` holds the marker's four world corners in grid order.
double CornerBound(const SceneCamera& cam, const float* grid, int k, bool topView, double pixel, double sigma) {
  static const int kNeighbours[4][2] = {{1, 2}, {0, 3}, {0, 3}, {1, 2}};
  const float* w = grid + 3 * k;
  const Px p = ProjectPx(cam, w[0], w[1]);
  double bow = 0.0;
  Px q[2];
  for (int e = 0; e < 2; ++e) {
    const float* n = grid + 3 * kNeighbours[k][e];
    q[e] = ProjectPx(cam, n[0], n[1]);
    const Px mid = ProjectPx(cam, 0.5 * (w[0] + n[0]), 0.5 * (w[1] + n[1]));
    // Distance of the edge's middle from the chord.
    bow += std::fabs((q[e].c - p.c) * (mid.r - p.r) - (q[e].r - p.r) * (mid.c - p.c)) / Dist(p, q[e]);
  }
  const double dot = (q[0].r - p.r) * (q[1].r - p.r) + (q[0].c - p.c) * (q[1].c - p.c);
  double angle = std::acos(std::fmax(-1.0, std::fmin(1.0, dot / (Dist(p, q[0]) * Dist(p, q[1])))));
  const double lens = std::sqrt(sigma * sigma + 1.0 / 12.0);  // camera pixels
  double unit = pixel, s = lens / pixel;
  if (topView) {
    double diag = 0.0;  // one view pixel along either diagonal
    for (int sx : {-1, 1})
      for (int sy : {-1, 1}) diag = std::max(diag, Dist(p, ProjectPx(cam, w[0] + 8.0 * sx, w[1] + 8.0 * sy)));
    unit = diag / std::sqrt(2.0);
    s = std::sqrt(2.0 / 3.0 + (lens / unit) * (lens / unit));
    angle = M_PI / 2.0;  // the ground is square in the view
    bow = 0.0;
  }
  const double inView =
      std::sqrt(2.0) + 2.56 * s / std::sin(angle) + 0.77 * s * std::sin(M_PI / 4.0) / std::sin(angle / 2.0);
  return inView * unit + bow / std::sin(angle);
}

class MarkerBoardTest : public ::testing::Test {
 protected:
  static Pictures* dark_;    // layout 2, 1280 x 720
  static Pictures* bright_;  // layout 32, 1280 x 720
  static std::vector<float>* large_;  // layout 2, camera 1 at 1920 x 1080
  static std::vector<float>* high_;   // layout 2, camera 1 mounted 2100 mm high

  static void SetUpTestSuite() {
    dark_ = new Pictures;
    bright_ = new Pictures;
    const std::vector<MarkRect> dark(kLayout2Marks, kLayout2Marks + 4), bright(kLayout32Marks, kLayout32Marks + 6);
    for (int c = 1; c <= 4; ++c) {
      dark_->cam[c - 1] = marker_site::Render(marker_site::Camera(c, kMarkerW, kMarkerH), dark, kMarkerW, kMarkerH, 30, 215);
      bright_->cam[c - 1] = marker_site::Render(marker_site::Camera(c, kMarkerW, kMarkerH), bright, kMarkerW, kMarkerH, 215, 45);
    }
    large_ = new std::vector<float>(marker_site::Render(marker_site::Camera(1, 1920, 1080), dark, 1920, 1080, 30, 215));
    high_ = new std::vector<float>(marker_site::Render(marker_site::Camera(1, kMarkerW, kMarkerH, kHigh), dark, kMarkerW, kMarkerH, 30, 215));
  }
  static void TearDownTestSuite() {
    delete dark_;
    delete bright_;
    delete large_;
    delete high_;
    dark_ = bright_ = nullptr;
    large_ = high_ = nullptr;
  }

  ScopedConfigState state;
  TestLutob lut;
  std::vector<float> world[4], points[4], pixels[4];
  Matrix images[4];

  void SetUp() override {
    GlobalVariables& g = gv();
    g.maxPoints = kMarkerRows;
    for (float& l : g.presetLimit) l = 5.0f;
    CalibProfile() = CalibProfileRecord{};
    CameraParamSet_SetHeaders(&lut->params, &lut->poses);
    memset(&lut->cfg, 0, sizeof lut->cfg);
    lut->cfg.carWidth = 1800;
    lut->cfg.carLength = 4600;
    for (int c = 0; c < 4; ++c) lut->cfg.model[c] = 2;
    lut->camW = kMarkerW;
    lut->camH = kMarkerH;
    for (int c = 0; c < 4; ++c) {
      world[c].assign(3 * kMarkerRows, 0.0f);
      points[c].assign(2 * kMarkerRows, -1.0f);
      lut->imagePoints[c] = points[c].data();
      lut->worldPoints[c] = world[c].data();
    }
  }
  // Every camera's world points of the layout.
  void WorldPoints(int32_t code) {
    gv().CalibLayoutCode = code;
    for (int c = 1; c <= 4; ++c) {
      Matrix m{3, kMarkerRows, world[c - 1].data()};
      ComputeTargetWorldPoints(&lut->cfg, c, &m);
    }
  }
  // Layout 2 (square size 600) and its size windows (working-picture
  // pixels): the front and rear cameras' markers, then the side cameras'
  // near and far halves. Level 1 reads them from profile word 3, levels 2
  // and 7 (layout 17) from word 2.
  static constexpr float kFrontWindow[4] = {30, 250, 40, 300};
  static constexpr float kSideWindow[4] = {8, 250, 20, 300};
  void Layout2(const float* front = kFrontWindow, const float* near = kSideWindow, const float* far = kSideWindow,
               int firstWord = 3) {
    gv().targetDimA = 600;
    WorldPoints(2);
    const float* w[3] = {front, near, far};
    CalibProfileRecord& p = CalibProfile();
    for (int k = 0; k < 12; ++k) p.SetF(firstWord + k, w[k / 4][k % 4]);
  }
  void Layout32() {
    WorldPoints(32);
    static const float kFront[4] = {25, 250, 30, 300}, kSide[4] = {6, 250, 15, 300};
    const float* w[3] = {kFront, kSide, kSide};
    CalibProfileRecord& p = CalibProfile();
    for (int k = 0; k < 12; ++k) p.SetF(2 + k, w[k / 4][k % 4]);
  }
  Matrix* Show(int camera, const std::vector<float>& pic, int W = kMarkerW, int H = kMarkerH) {
    pixels[camera - 1] = pic;
    images[camera - 1] = Matrix{W, H, pixels[camera - 1].data()};
    lut->cameraImages[camera - 1] = &images[camera - 1];
    return &images[camera - 1];
  }
  const float* Wp(int camera, int k) const { return &world[camera - 1][3 * k]; }
  // The first n points (whole markers of four) against their projected
  // truth, each within the bound of the rule that found its marker: whole
  // working-picture pixels (`pixel` camera pixels each) when its corners
  // are such, else whole top-view pixels. mirrorCols > 0: the truth
  // columns are mirrored in a picture of that width.
  void ExpectTruth(int camera, const SceneCamera& cam, int n, double pixel = 1.0, int mirrorCols = 0) {
    double worst = 0.0, worstBound = 0.0, sum = 0.0;
    const float* pts = points[camera - 1].data();
    for (int m = 0; m < n / 4; ++m) {
      bool whole = true;
      for (int i = 0; i < 8; ++i) {
        const double v = pts[8 * m + i] / pixel;
        whole = whole && std::fabs(v - std::round(v)) < 1e-3;
      }
      for (int i = 0; i < 4; ++i) {
        const int k = 4 * m + i;
        Px t = ProjectPx(cam, Wp(camera, k)[0], Wp(camera, k)[1]);
        if (mirrorCols > 0) t.c = mirrorCols - 1 - t.c;
        const double d = std::hypot(pts[2 * k] - t.r, pts[2 * k + 1] - t.c);
        const double bound = CornerBound(cam, Wp(camera, 4 * m), i, !whole, pixel, 0.6 * pixel);
        EXPECT_LT(d, bound) << "point " << k << (whole ? " (working picture)" : " (top view)");
        worst = std::max(worst, d);
        worstBound = std::max(worstBound, bound);
        sum += d;
      }
    }
    std::printf("[errors] camera %d: %d points, mean %.2f worst %.2f px (bound up to %.2f)\n", camera, n, sum / n,
                worst, worstBound);
  }
  void ExpectPose(int camera, const SceneCamera& cam, double maxDeg, double maxMm) {
    const int c = camera - 1;
    const double angle = MarkerRotationGapDeg(lut->params.R[c], cam.r);
    const double shift =
        std::hypot(lut->params.T[c][0] - cam.T[0], lut->params.T[c][1] - cam.T[1], lut->params.T[c][2] - cam.T[2]);
    std::printf("[errors] camera %d solved: %.3f deg, %.1f mm off the true pose\n", camera, angle, shift);
    EXPECT_LT(angle, maxDeg);
    EXPECT_LT(shift, maxMm);
  }
  // Paints the floor level over camera c's marker of world points
  // first..first+3 (a few pixels beyond its outline).
  void Hide(int camera, int first, float floor) {
    double r0 = 1e9, r1 = -1e9, c0 = 1e9, c1 = -1e9;
    const SceneCamera cam = marker_site::Camera(camera, images[camera - 1].cols, images[camera - 1].rows);
    for (int k = first; k < first + 4; ++k) {
      const Px p = ProjectPx(cam, Wp(camera, k)[0], Wp(camera, k)[1]);
      r0 = std::min(r0, p.r), r1 = std::max(r1, p.r), c0 = std::min(c0, p.c), c1 = std::max(c1, p.c);
    }
    Matrix& m = images[camera - 1];
    for (int r = static_cast<int>(r0) - 6; r <= static_cast<int>(r1) + 6; ++r)
      for (int c = static_cast<int>(c0) - 6; c <= static_cast<int>(c1) + 6; ++c) m.data[r * m.cols + c] = floor;
  }
};

constexpr float MarkerBoardTest::kFrontWindow[4];
constexpr float MarkerBoardTest::kSideWindow[4];
Pictures* MarkerBoardTest::dark_ = nullptr;
Pictures* MarkerBoardTest::bright_ = nullptr;
std::vector<float>* MarkerBoardTest::large_ = nullptr;
std::vector<float>* MarkerBoardTest::high_ = nullptr;

// Eight corners of two markers, each whole pixels of a picture, do not fix
// the pose to 0.3 degree: markers found one top-view pixel (8 mm) small on
// every side alone solve the cameras 0.2 (front, rear) to 0.65 degree and
// 20 to 35 mm (sides) off. The found sets land within about 1.1 degree and
// 75 mm (figures printed); held here with some room.
constexpr double kMarkerDeg = 1.5, kMarkerMm = 100.0;
// Layout 32's side cameras keep their quad corners (whole pixels of the
// working picture) on small far markers: up to 3.6 degree, 100 mm.
constexpr double kLayout32Deg = 4.5, kLayout32Mm = 130.0;

// The calibration road of layout 2: the corner search finds both markers
// of every camera in its world-point order, and they solve the camera.
TEST_F(MarkerBoardTest, Layout2SolvesEveryCamera) {
  Layout2();
  for (int camera = 1; camera <= 4; ++camera) {
    SCOPED_TRACE("camera " + std::to_string(camera));
    const SceneCamera cam = marker_site::Camera(camera, kMarkerW, kMarkerH);
    Show(camera, dark_->cam[camera - 1]);
    ASSERT_EQ(FindAllChessboardCorners(lut, static_cast<uint32_t>(camera)), 8u);
    EXPECT_EQ(lut->cornerCounts[camera - 1], 8);
    ExpectTruth(camera, cam, 8);
    ASSERT_EQ(CalibrateCameraByIndex(lut, camera, 1, 0, 0), 1);
    ExpectPose(camera, cam, kMarkerDeg, kMarkerMm);
  }
}

// A 1920 x 1080 picture is searched at 1280 x 720: the points come back
// scaled by 1.5 into the camera's own pixels.
TEST_F(MarkerBoardTest, LargePictureIsSearchedAtWorkingSize) {
  Layout2();
  lut->camW = 1920;
  lut->camH = 1080;
  const SceneCamera cam = marker_site::Camera(1, 1920, 1080);
  Matrix* img = Show(1, *large_, 1920, 1080);
  ASSERT_EQ(CalibFindMarkerBoard(lut, 1, img, 1, points[0].data()), 8u);
  ExpectTruth(1, cam, 8, 1.5);
  ExpectPose(1, cam, kMarkerDeg, kMarkerMm);
}

// Camera 2 with its picture mirrored (word 66 bit 5): searched turned back,
// reported in the mirrored picture's columns.
TEST_F(MarkerBoardTest, MirroredRearPictureComesBackMirrored) {
  Layout2();
  std::vector<float> mirrored(dark_->cam[1].size());
  for (int r = 0; r < kMarkerH; ++r)
    for (int c = 0; c < kMarkerW; ++c) mirrored[r * kMarkerW + c] = dark_->cam[1][r * kMarkerW + (kMarkerW - 1 - c)];
  Matrix* img = Show(2, mirrored);
  gv().JDSpecial = 0x20;
  ASSERT_EQ(CalibFindMarkerBoard(lut, 2, img, 1, points[1].data()), 8u);
  ExpectTruth(2, marker_site::Camera(2, kMarkerW, kMarkerH), 8, 1.0, kMarkerW);
  // The other cameras do not read the bit.
  Matrix* front = Show(1, dark_->cam[0]);
  ASSERT_EQ(CalibFindMarkerBoard(lut, 1, front, 1, points[0].data()), 8u);
  ExpectTruth(1, marker_site::Camera(1, kMarkerW, kMarkerH), 8);
}

// A hidden marker leaves one half without a quad: nothing is solved and the
// finder reports 0.
TEST_F(MarkerBoardTest, HiddenMarkerGivesZero) {
  Layout2();
  for (int camera : {1, 3}) {
    SCOPED_TRACE("camera " + std::to_string(camera));
    Show(camera, dark_->cam[camera - 1]);
    Hide(camera, 4, 215.0f / 255.0f);
    EXPECT_EQ(FindAllChessboardCorners(lut, static_cast<uint32_t>(camera)), 0u);
    EXPECT_EQ(lut->cornerCounts[camera - 1], 0);
  }
}

// The levels on the same pictures: each level's size windows, row bounds
// and checks. None of these depends on the pass: three passes do.
TEST_F(MarkerBoardTest, LevelCases) {
  Layout2();
  gv().cornerQuickMode = 1;
  for (int camera = 1; camera <= 4; ++camera) Show(camera, dark_->cam[camera - 1]);
  struct Case {
    int level;
    int camera;
    uint32_t expected;
    const char* why;
  } cases[] = {
      {4, 1, 0, "level 4: only camera 2 has a window"},
      {4, 3, 0, "level 4: only camera 2 has a window"},
      {4, 4, 0, "level 4: only camera 2 has a window"},
      {4, 2, 8, "level 4, camera 2: markers above 60 px a side"},
      {3, 2, 0, "level 3, camera 2: every row at most half the height"},
      {6, 2, 0, "level 6, camera 2: every row at most 0.61 of the height"},
      {5, 2, 8, "level 5, camera 2: rows below the top quarter"},
      {5, 1, 8, "level 5, camera 1"},
      {9, 1, 8, "another level: the wide window"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    points[k.camera - 1].assign(2 * kMarkerRows, -1.0f);
    const uint32_t n = CalibFindMarkerBoard(lut, static_cast<uint32_t>(k.camera), &images[k.camera - 1], k.level,
                                            points[k.camera - 1].data());
    EXPECT_EQ(n, k.expected);
    if (n == 8) ExpectTruth(k.camera, marker_site::Camera(k.camera, kMarkerW, kMarkerH), 8);
  }
}

// Layout 17 runs level 2 with its own windows (profile word 2 on); a side
// camera of a vehicle longer than 7500 mm that finds nothing tries level 7,
// whose near-half window has the lower bounds 3 and 30. The windows do not
// depend on the pass: three passes do.
TEST_F(MarkerBoardTest, Layout17SecondAttemptOfLongVehicles) {
  gv().cornerQuickMode = 1;
  // The side cameras' near-half window asks for more than the markers show.
  const float strict[4] = {200, 250, 200, 300};
  Layout2(kFrontWindow, strict, kSideWindow, 2);
  gv().CalibLayoutCode = 17;
  for (int camera = 1; camera <= 4; ++camera) Show(camera, dark_->cam[camera - 1]);
  EXPECT_EQ(FindAllChessboardCorners(lut, 1), 8u);
  ExpectTruth(1, marker_site::Camera(1, kMarkerW, kMarkerH), 8);
  EXPECT_EQ(FindAllChessboardCorners(lut, 3), 0u);
  lut->cfg.carLength = 9000;
  for (int camera : {3, 4}) {
    SCOPED_TRACE("camera " + std::to_string(camera));
    ASSERT_EQ(FindAllChessboardCorners(lut, static_cast<uint32_t>(camera)), 8u);
    ExpectTruth(camera, marker_site::Camera(camera, kMarkerW, kMarkerH), 8);
  }
  // Cameras 1 and 2 never retry.
  const float none[4] = {0, 0, 0, 0};
  Layout2(none, strict, kSideWindow, 2);
  gv().CalibLayoutCode = 17;
  EXPECT_EQ(FindAllChessboardCorners(lut, 2), 0u);
}

// Camera 1's markers in the top quarter of the picture are never solved.
TEST_F(MarkerBoardTest, FrontMarkersInTheTopQuarterAreRefused) {
  Layout2();
  std::vector<float> raised(dark_->cam[0].size(), 215.0f / 255.0f);
  const int lift = 250;  // rows: the near markers' upper corners move above row 180
  std::copy(dark_->cam[0].begin() + lift * kMarkerW, dark_->cam[0].end(), raised.begin());
  Matrix* img = Show(1, raised);
  EXPECT_EQ(CalibFindMarkerBoard(lut, 1, img, 1, points[0].data()), 0u);
}

// Level 1 with the height check on (word 68): a front camera solved more
// than 2000 mm up is refused in every pass, unless the check is off, the
// vehicle box is far-distance (2300 mm wide or more) or the square size is
// lenient. The side cameras are not checked.
TEST_F(MarkerBoardTest, Level1HeightCheck) {
  Layout2();
  gv().cornerQuickMode = 1;  // the check does not depend on the pass beyond pass 1
  const SceneCamera cam = marker_site::Camera(1, kMarkerW, kMarkerH, kHigh);
  Matrix* img = Show(1, *high_);
  struct Case {
    int32_t check, carWidth, square;
    uint32_t expected;
  } cases[] = {{1, 1800, 600, 0}, {0, 1800, 600, 8}, {1, 2300, 600, 8}, {1, 1800, 1500, 8}};
  for (const Case& k : cases) {
    SCOPED_TRACE("check " + std::to_string(k.check) + " width " + std::to_string(k.carWidth) + " square " +
                 std::to_string(k.square));
    gv().HZCheckHigh = k.check;
    gv().targetDimA = k.square;
    lut->cfg.carWidth = k.carWidth;
    const uint32_t n = CalibFindMarkerBoard(lut, 1, img, 1, points[0].data());
    EXPECT_EQ(n, k.expected);
    if (n == 8) {
      ExpectTruth(1, cam, 8);
      EXPECT_GT(lut->params.T[0][2], 2000.0f);
    }
  }
}

// Quick mode runs the first three passes only: a marker cut by a thin line
// of floor is whole only once a later pass's opening closes the cut.
TEST_F(MarkerBoardTest, QuickModeRunsThreePasses) {
  const float whole[4] = {50, 250, 60, 300};  // the cut halves are narrower
  Layout2(whole);
  const SceneCamera cam = marker_site::Camera(1, kMarkerW, kMarkerH);
  Matrix* img = Show(1, dark_->cam[0]);
  const Px centre = ProjectPx(cam, 1400, -2900);
  const int col = static_cast<int>(centre.c);
  for (int r = static_cast<int>(centre.r) - 70; r <= static_cast<int>(centre.r) + 70; ++r)
    for (int c = col; c < col + 2; ++c) img->data[r * kMarkerW + c] = 215.0f / 255.0f;
  EXPECT_EQ(CalibFindMarkerBoard(lut, 1, img, 1, points[0].data()), 8u);
  gv().cornerQuickMode = 1;
  EXPECT_EQ(CalibFindMarkerBoard(lut, 1, img, 1, points[0].data()), 0u);
  EXPECT_EQ(CalibMarker_PassCount(), 3);
}

// Layout 32: bright markers on a dark floor; camera 1 keeps its pair, the
// rear camera adds the two targets behind its markers, each side camera
// the one behind its rear marker.
TEST_F(MarkerBoardTest, Layout32SolvesEveryCamera) {
  Layout32();
  const uint32_t expected[4] = {8, 16, 12, 12};
  for (int camera = 1; camera <= 4; ++camera) {
    SCOPED_TRACE("camera " + std::to_string(camera));
    const SceneCamera cam = marker_site::Camera(camera, kMarkerW, kMarkerH);
    Show(camera, bright_->cam[camera - 1]);
    const uint32_t n = FindAllChessboardCorners(lut, static_cast<uint32_t>(camera));
    ASSERT_EQ(n, expected[camera - 1]);
    EXPECT_EQ(lut->cornerCounts[camera - 1], static_cast<int32_t>(n));
    ExpectTruth(camera, cam, static_cast<int>(n));
    ASSERT_EQ(CalibrateCameraByIndex(lut, camera, 1, 0, 0), 1);
    ExpectPose(camera, cam, kLayout32Deg, kLayout32Mm);
  }
}

TEST_F(MarkerBoardTest, Layout32HiddenMarkerOrTarget) {
  Layout32();
  gv().CalibLayoutCode = 32;
  const float floor = 45.0f / 255.0f;
  Show(1, bright_->cam[0]);
  Hide(1, 0, floor);
  EXPECT_EQ(FindAllChessboardCorners(lut, 1), 0u);
  // The rear camera without its second target keeps its pair.
  Show(2, bright_->cam[1]);
  Hide(2, 12, floor);
  EXPECT_EQ(FindAllChessboardCorners(lut, 2), 8u);
  ExpectTruth(2, marker_site::Camera(2, kMarkerW, kMarkerH), 8);
}

// Pictures too small for a marker, of odd sizes, or just past the working
// size, and calls without a point buffer or world points: nothing found,
// nothing touched outside the buffers.
TEST_F(MarkerBoardTest, OddPicturesAndCallsFindNothing) {
  Layout2();
  Layout32();
  gv().cornerQuickMode = 1;
  const int sizes[][2] = {{1, 1}, {3, 2}, {33, 17}, {1281, 721}};
  for (const auto& sz : sizes) {
    SCOPED_TRACE(std::to_string(sz[0]) + " x " + std::to_string(sz[1]));
    std::vector<float> pic(static_cast<size_t>(sz[0]) * sz[1], 0.8f);
    for (size_t i = 0; i < pic.size(); i += 7) pic[i] = 0.1f;
    Matrix* img = Show(1, pic, sz[0], sz[1]);
    EXPECT_EQ(CalibFindMarkerBoard(lut, 1, img, 1, points[0].data()), 0u);
    EXPECT_EQ(CalibFind_Layout32(lut, 1, img, 0, 0, points[0].data()), 0u);
  }
  Matrix* img = Show(1, dark_->cam[0]);
  EXPECT_EQ(CalibFindMarkerBoard(lut, 1, img, 1, nullptr), 0u);
  EXPECT_EQ(CalibFindMarkerBoard(lut, 5, img, 1, points[0].data()), 0u);
  EXPECT_EQ(CalibFindMarkerBoard(nullptr, 1, img, 1, points[0].data()), 0u);
  lut->worldPoints[0] = nullptr;
  EXPECT_EQ(CalibFindMarkerBoard(lut, 1, img, 1, points[0].data()), 0u);
  EXPECT_EQ(CalibFind_Layout32(lut, 1, img, 0, 0, points[0].data()), 0u);
}

// Layout 32's rear camera with a point buffer of 12 points keeps its pair
// and does not write the two targets past the buffer.
TEST_F(MarkerBoardTest, Layout32TargetsNeedRoomInThePointBuffer) {
  Layout32();
  gv().maxPoints = 12;
  Matrix* img = Show(2, bright_->cam[1]);
  EXPECT_EQ(CalibFind_Layout32(lut, 2, img, 0, 0, points[1].data()), 8u);
  for (int i = 16; i < 2 * kMarkerRows; ++i) EXPECT_EQ(points[1][i], -1.0f) << i;
}

// Of two accepted pairs, the rear camera keeps the one lower in the
// picture; a side camera takes the second only when its fifth point lies
// less than 50 columns further out on its own side.
TEST(MarkerPairChoice, SecondPairTakenByTheCameraRule) {
  struct Case {
    uint32_t camera;
    float heldRow, heldCol5, nextRow, nextCol5;
    bool second;
  } cases[] = {
      {3, 300, 400, 300, 430, true},  {3, 300, 400, 300, 460, false}, {3, 300, 400, 300, 380, false},
      {3, 300, 400, 300, 400, false}, {4, 300, 400, 300, 370, true},  {4, 300, 400, 300, 340, false},
      {4, 300, 400, 300, 420, false}, {2, 300, 400, 310, 100, true},  {2, 300, 400, 290, 700, false},
      {1, 300, 400, 310, 430, false},
  };
  for (const Case& k : cases) {
    float held[16] = {}, next[16] = {};
    held[0] = k.heldRow, held[9] = k.heldCol5;
    next[0] = k.nextRow, next[9] = k.nextCol5;
    EXPECT_EQ(CalibMarker_PreferSecond(k.camera, held, next), k.second)
        << "camera " << k.camera << " " << k.heldCol5 << " -> " << k.nextCol5;
  }
}

}  // namespace
