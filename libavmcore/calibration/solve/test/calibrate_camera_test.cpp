// CalibrateCamera's acceptance rule, its per-layout changes of the lens
// state, the candidate test through a LUT object, and layout 11's image
// rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "calibration/solve/pose_refine.h"
#include "frame/calib_profile.h"
#include "frame/log.h"
#include "solve_test_support.h"
#include "surround/lutob.h"
#include "testsupport/test_lutob.h"

namespace {

std::mutex gCalibLogMutex;
std::vector<std::string> gCalibLog;
void CaptureCalibLine(const char* line) {
  std::lock_guard<std::mutex> lock(gCalibLogMutex);
  gCalibLog.emplace_back(line);
}

class CalibrateCameraTest : public ::testing::Test {
 protected:
  ScopedConfigState state;
  PoseScene scene;
  void SetUp() override {
    InstallLensTables(state);
    // Layout 1 is the baseline: the layout tests below change the mode or the model only under
    // their own codes, and case {1, 9, 0, 0, 0} checks that layout 1 changes nothing.
    gv().CalibLayoutCode = 1;
    // Every limit word starts at 5 so the noisy scene passes by default; each test lowers single
    // words to force a rejection.
    for (float& l : gv().presetLimit) l = 5.0f;
    scene = PoseScene_Make(TruthIntrinsics(2), 900, 1000, 10, 0.3f, 3);
    // The log is cleared before the sink is installed, so the checks on lines such as "T1~~~~~~~~"
    // see only this test's solves; TearDown removes the sink again.
    gCalibLog.clear();
    AvmLog_SetSink(CaptureCalibLine);
  }
  void TearDown() override { AvmLog_SetSink(nullptr); }
};

TEST_F(CalibrateCameraTest, ErrorEqualToTheLimitIsAcceptedAboveIsRejected) {
  LutConfig cfg = OneModelConfig(2);
  ASSERT_EQ(SolveScene(&cfg, scene, 1).ret, 0);
  // Slot 0 holds camera 1's reprojection error from the solve just made.
  const float err = gv().lastCalibResult[0];
  ASSERT_GT(err, 0.1f);  // the noise leaves a residual
  gv().presetLimit[0] = err;
  EXPECT_EQ(SolveScene(&cfg, scene, 1).ret, 0);
  // std::nextafter(err, 0) is the largest float below err, so the limit is exactly one step under
  // the residual; equality passes and one step less fails.
  gv().presetLimit[0] = std::nextafter(err, 0.0f);
  EXPECT_EQ(SolveScene(&cfg, scene, 1).ret, -2);
}

TEST_F(CalibrateCameraTest, RejectedSolveLeavesOutputsAndWritesTheErrorWord) {
  LutConfig cfg = OneModelConfig(2);
  gv().presetLimit[1] = 0.01f;
  float k[9], d[8], r[3], t[3];
  // Sentinel 7.0 in every output shows that a rejected solve (-2) writes nothing back to K, D, R
  // or T.
  std::fill(k, k + 9, 7.0f);
  std::fill(d, d + 8, 7.0f);
  std::fill(r, r + 3, 7.0f);
  std::fill(t, t + 3, 7.0f);
  Matrix K{3, 3, k}, D{1, 8, d}, R{1, 3, r}, T{1, 3, t};
  EXPECT_EQ(CalibrateCamera(&cfg, scene.width, scene.height, nullptr, 2, scene.count, scene.image.data(),
                            scene.world.data(), &K, &D, &R, &T, 0, 0),
            -2);
  for (float v : k) EXPECT_EQ(v, 7.0f);
  for (float v : d) EXPECT_EQ(v, 7.0f);
  for (float v : r) EXPECT_EQ(v, 7.0f);
  for (float v : t) EXPECT_EQ(v, 7.0f);
  // The error is still stored in camera 2's slot although the solve was refused, while camera 1's
  // slot keeps 0.
  EXPECT_GT(gv().lastCalibResult[1], 0.01f);
  EXPECT_EQ(gv().lastCalibResult[0], 0.0f);
  // The line of every solve: camera, error, D[0], D[1], fx, cx, cy, count.
  bool logged = false;
  // rfind(prefix, 0) == 0 tests for a line starting with the prefix for camera 2; " 48 " is the
  // scene's point count within that line.
  for (const std::string& l : gCalibLog) logged |= l.rfind("T1~~~~~~~~ 2 ", 0) == 0 && l.find(" 48 ") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(CalibrateCameraTest, EachCameraIsJudgedByItsLimitWordCameraFourByCameraThreesWord) {
  LutConfig cfg = OneModelConfig(2);
  struct Case {
    float limits[3];
    int camera;
    int expected;
  } cases[] = {
      {{5, 5, 0.01f}, 4, -2}, {{0.01f, 0.01f, 5}, 4, 0}, {{0.01f, 0.01f, 5}, 3, 0},
      {{5, 0.01f, 0.01f}, 1, 0}, {{0.01f, 5, 5}, 1, -2}, {{5, 0.01f, 5}, 2, -2},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 3; ++k) gv().presetLimit[k] = c.limits[k];
    EXPECT_EQ(SolveScene(&cfg, scene, c.camera).ret, c.expected) << "camera " << c.camera;
    // Slot camera - 1 is written whether the solve is accepted or rejected.
    EXPECT_GT(gv().lastCalibResult[c.camera - 1], 0.0f);
  }
}

TEST_F(CalibrateCameraTest, InvalidArgumentsAreRejected) {
  LutConfig cfg = OneModelConfig(2);
  float k[9], d[8], r[3], t[3];
  Matrix K{3, 3, k}, D{1, 8, d}, R{1, 3, r}, T{1, 3, t};
  float* img = scene.image.data();
  float* wld = scene.world.data();
  // Each call breaks one argument: null config, camera 0 or 5 (outside 1 to 4), no points, more
  // than maxPoints, null image points, null D. Each must give -2.
  EXPECT_EQ(CalibrateCamera(nullptr, 1280, 720, nullptr, 1, 48, img, wld, &K, &D, &R, &T, 0, 0), -2);
  EXPECT_EQ(CalibrateCamera(&cfg, 1280, 720, nullptr, 0, 48, img, wld, &K, &D, &R, &T, 0, 0), -2);
  EXPECT_EQ(CalibrateCamera(&cfg, 1280, 720, nullptr, 5, 48, img, wld, &K, &D, &R, &T, 0, 0), -2);
  EXPECT_EQ(CalibrateCamera(&cfg, 1280, 720, nullptr, 1, 0, img, wld, &K, &D, &R, &T, 0, 0), -2);
  EXPECT_EQ(CalibrateCamera(&cfg, 1280, 720, nullptr, 1, gv().maxPoints + 1, img, wld, &K, &D, &R, &T, 0, 0), -2);
  EXPECT_EQ(CalibrateCamera(&cfg, 1280, 720, nullptr, 1, 48, nullptr, wld, &K, &D, &R, &T, 0, 0), -2);
  EXPECT_EQ(CalibrateCamera(&cfg, 1280, 720, nullptr, 1, 48, img, wld, &K, nullptr, &R, &T, 0, 0), -2);
}

// The intrinsics mode the model-3 fit sees is in its set-up line
// ("M1~~~~~~~~ <table>:<mode> ...").
int ModeSeenByFit() {
  for (const std::string& l : gCalibLog) {
    const size_t p = l.find("M1~~~~~~~~ table7:");
    // Offset 18 skips "M1~~~~~~~~ " (11 characters) and "table7:" (7), so atoi reads the mode; -1
    // means no set-up line was logged.
    if (p != std::string::npos) return atoi(l.c_str() + p + 18);
  }
  return -1;
}

TEST_F(CalibrateCameraTest, LayoutsThatChangeTheIntrinsicsMode) {
  struct Case {
    int layout, count, candidate;
    int modeDuringFit, modeAfter;
  } cases[] = {
      {26, 9, 0, 1, 0}, {26, 8, 0, 0, 0}, {26, 9, 1, 0, 0}, {13, 8, 0, 1, 0}, {13, 9, 0, 0, 0},
      {13, 8, 1, 0, 0}, {54, 7, 1, 1, 0},  {54, 6, 0, 0, 0}, {1, 9, 0, 0, 0},  {14, 9, 1, 1, 1},
  };
  for (const Case& c : cases) {
    // The table is installed again in each case, so a mode that layout 14 leaves at 1 does not
    // carry into the next case.
    LensTableFixture_Install(state.dir(), 7, 8);
    PoseScene s = PoseScene_Make(TruthIntrinsics(3), 900, 1000, 10);
    LutConfig cfg = OneModelConfig(3);
    gv().CalibLayoutCode = c.layout;
    gCalibLog.clear();
    SolveScene(&cfg, s, 1, 0, c.candidate, nullptr, c.count);
    EXPECT_EQ(ModeSeenByFit(), c.modeDuringFit) << "layout " << c.layout << " count " << c.count;
    EXPECT_EQ(LensTable_Current()->trackCount, c.modeAfter) << "layout " << c.layout << " count " << c.count;
  }
}

TEST_F(CalibrateCameraTest, LayoutTwentyFourSwitchesToModelFourForTables200And201) {
  EquidistantTable t;
  t.heightPerRadian = kTableHeight[0];
  for (int id : {200, 201}) ASSERT_TRUE(LensTableFixture_Write(state.dir(), id, t));
  struct Case {
    int table, candidate;
    uint32_t modelAfter;
  } cases[] = {{200, 0, 4}, {201, 0, 4}, {200, 1, 3}, {7, 0, 3}};
  gv().CalibLayoutCode = 24;
  for (const Case& c : cases) {
    LensTableFixture_Install(state.dir(), c.table);
    LutConfig cfg = OneModelConfig(3);
    PoseScene s = PoseScene_Make(TruthIntrinsics(3), 900, 1000, 10);
    SolveScene(&cfg, s, 2, 0, c.candidate);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(cfg.model[k], c.modelAfter) << "table " << c.table;
  }
}

struct LutobFixture {
  TestLutob lut;
  std::vector<float> pixels;
  Matrix image{1280, 720, nullptr};
  std::vector<float> points, world;
  // Every camera shares one 1280 x 720 image of constant 0.5 and copies of the same scene points,
  // so any camera index can be solved.
  explicit LutobFixture(PoseScene& s) : pixels(1280 * 720, 0.5f), points(s.image), world(s.world) {
    image.data = pixels.data();
    CameraParamSet_SetHeaders(&lut->params, &lut->poses);
    lut->cfg = OneModelConfig(2);
    lut->camW = 1280;
    lut->camH = 720;
    for (int c = 0; c < 4; ++c) {
      lut->cameraImages[c] = &image;
      lut->cornerCounts[c] = s.count;
      lut->imagePoints[c] = points.data();
      lut->worldPoints[c] = world.data();
    }
  }
};

TEST_F(CalibrateCameraTest, CandidateTestThroughTheLutObject) {
  LutobFixture f(scene);
  // Indexes are 1-based: 0 and 5, a null object, a camera with no corners (index 2 through
  // cornerCounts[1]) and a camera with no image (index 3 through cameraImages[2]) all give 0
  // without solving.
  EXPECT_EQ(CalibrateCameraByIndex(f.lut, 0, 0, 0, 0), 0);
  EXPECT_EQ(CalibrateCameraByIndex(f.lut, 5, 0, 0, 0), 0);
  EXPECT_EQ(CalibrateCameraByIndex(nullptr, 1, 0, 0, 0), 0);
  f.lut->cornerCounts[1] = 0;
  EXPECT_EQ(CalibrateCameraByIndex(f.lut, 2, 0, 0, 0), 0);
  f.lut->cameraImages[2] = nullptr;
  EXPECT_EQ(CalibrateCameraByIndex(f.lut, 3, 0, 0, 0), 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(f.lut->params.T[c][0], 0.0f) << "nothing solved yet";

  // Width and height 0: the object's camera image size (the fit's centre).
  ASSERT_EQ(CalibrateCameraByIndex(f.lut, 1, 0, 0, 0), 1);
  // 639.5 is (1280 - 1) / 2, the centre taken from the object's camW.
  EXPECT_EQ(f.lut->params.K[0][2], 639.5f);
  EXPECT_LT(PoseScene_PositionErrorMm(f.lut->params.T[0], scene.cam.T), 20.0);
  ASSERT_EQ(CalibrateCameraByIndex(f.lut, 4, 0, 1000, 0), 1);
  // Passing 1000 as the width moves the centre to (1000 - 1) / 2 = 499.5.
  EXPECT_EQ(f.lut->params.K[3][2], 499.5f);

  // A failed test leaves the parameters.
  gv().presetLimit[2] = 0.01f;
  // Word 2 at 0.01 now rejects camera 4, and memcmp checks that the whole parameter set is
  // unchanged byte for byte.
  const CameraParamSet before = f.lut->params;
  EXPECT_EQ(CalibrateCameraByIndex(f.lut, 4, 0, 0, 0), 0);
  EXPECT_EQ(memcmp(&before, &f.lut->params, sizeof before), 0);
}

// Layout 11: the image height sets the focus flag and the error scale.
TEST_F(CalibrateCameraTest, LayoutElevenImageHeightRules) {
  gv().CalibLayoutCode = 11;
  LutConfig cfg = OneModelConfig(2);
  CalibProfileRecord& p = CalibProfile();
  for (int k = 0; k < 3; ++k) {
    p.SetF(2 + k, scene.cam.r[k] + 0.01f);
    p.SetF(14 + k, scene.cam.T[k]);
  }
  struct Case {
    int rows, trackCount;
    float scale;     // error divisor
    bool fixedFocal;  // fixed focal lengths written
  } cases[] = {{960, 3, 1.35f, true}, {960, 0, 1.35f, false}, {720, 3, 1.35f, false}, {576, 3, 1.0f, false}};
  for (const Case& c : cases) {
    std::vector<float> pixels(static_cast<size_t>(1280) * c.rows, 0.5f);
    Matrix image{1280, c.rows, pixels.data()};
    LensTableSlot* slot = LensTable_Current();
    slot->trackCount = c.trackCount;
    slot->scaleX = slot->scaleY = 1.0f;
    ASSERT_EQ(SolveScene(&cfg, scene, 1, 0, 0, &image).ret, 0) << c.rows;
    EXPECT_EQ(slot->scaleX == 345.0f && slot->scaleY == 345.0f, c.fixedFocal) << c.rows;
    // The same solve without the wrapper's scaling.
    std::vector<float> xy(static_cast<size_t>(2 * scene.count));
    for (int i = 0; i < scene.count; ++i) {
      // The scene stores each image point with its two coordinates in the other order; swapping
      // them gives the pairs the direct call takes.
      xy[2 * i] = scene.image[2 * i + 1];
      xy[2 * i + 1] = scene.image[2 * i];
    }
    float k[9] = {}, d[8] = {}, r[3] = {}, t[3] = {};
    Matrix K{3, 3, k}, D{1, 8, d}, R{1, 3, r}, T{1, 3, t};
    Matrix W{3, scene.count, scene.world.data()}, I{2, scene.count, xy.data()};
    const float direct =
        Calib_RefinePoseA(&cfg, 1280, 720, &image, 1, &K, &D, &R, &T, &W, &I, scene.count, 0, 0, 0);
    // The wrapper's stored error equals the direct fit's error divided by the case's scale.
    EXPECT_FLOAT_EQ(gv().lastCalibResult[0], direct / c.scale) << c.rows;
  }
}

}  // namespace

namespace {

// Layout 51: the line-target solves start from the parameter block.
TEST_F(CalibrateCameraTest, LayoutFiftyOneSolvesFromTheParameterBlock) {
  gv().CalibLayoutCode = 51;
  LutConfig cfg = OneModelConfig(2);
  PoseScene exact = PoseScene_Make(TruthIntrinsics(2), 900, 1000, 10);
  // Without a parameter block there is nothing to start from.
  EXPECT_EQ(SolveScene(&cfg, exact, 1).ret, -2);
  CameraParamBlock block{};
  block.quadWidth = 2560;
  block.quadHeight = 1440;
  for (int c = 0; c < 4; ++c) {
    block.model[c] = 2;
    memcpy(block.params.K[c], exact.cam.K, sizeof exact.cam.K);
    memcpy(block.params.D[c], exact.cam.D, sizeof exact.cam.D);
    memcpy(block.params.R[c], exact.cam.r, sizeof exact.cam.r);
    memcpy(block.params.T[c], exact.cam.T, sizeof exact.cam.T);
  }
  cfg.paramBlock = &block;
  gCalibLog.clear();
  // Camera 2 solves against the front/back line target (logged "Line CalibFB") and camera 3
  // against the left/right one ("Line CalibLR").
  const SolveResult front = SolveScene(&cfg, exact, 2);
  ASSERT_EQ(front.ret, 0);
  EXPECT_LT(gv().lastCalibResult[1], 0.01f);
  EXPECT_LT(PoseScene_PositionErrorMm(front.T, exact.cam.T), 1.0);
  bool logged = false;
  for (const std::string& l : gCalibLog) logged |= l.rfind("Line CalibFB ", 0) == 0;
  EXPECT_TRUE(logged);
  const SolveResult side = SolveScene(&cfg, exact, 3);
  ASSERT_EQ(side.ret, 0);
  bool loggedLR = false;
  for (const std::string& l : gCalibLog) loggedLR |= l.rfind("Line CalibLR ", 0) == 0;
  EXPECT_TRUE(loggedLR);
  // More than the target's 54 points is refused.
  gv().maxPoints = 60;
  // 120 and 180 floats hold 60 image and world points, yet a count of 55 is refused because the
  // limit is the target's 54 points, not maxPoints.
  std::vector<float> img(120, 100.0f), wld(180, 0.0f);
  float k[9], d[8], r[3], t[3];
  Matrix K{3, 3, k}, D{1, 8, d}, R{1, 3, r}, T{1, 3, t};
  EXPECT_EQ(CalibrateCamera(&cfg, 1280, 720, nullptr, 1, 55, img.data(), wld.data(), &K, &D, &R, &T, 0, 0), -2);
}

}  // namespace
