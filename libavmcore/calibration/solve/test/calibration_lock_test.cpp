#include "calibration/solve/calibration_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/lens_table.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "camera/lut_config_file.h"
#include "testsupport/scene_renderer.h"

namespace {

constexpr int kW = 1280, kH = 720;

// Camera k of a rig around a car (z down, front at negative y) and a
// chessboard on the ground in its view.
SceneCamera RigCamera(int k) {
  SceneCamera cam;
  cam.model = 2;
  cam.D[0] = 300.0f;
  const float pos[4][3] = {{0, -2300, -900}, {0, 2300, -900}, {-1000, 0, -1000}, {1000, 0, -1000}};
  const float at[4][3] = {{0, -4300, 0}, {0, 4300, 0}, {-3000, 0, 0}, {3000, 0, 0}};
  const float up[3] = {0, 0, -1};
  SceneCamera_LookAt(&cam, pos[k], at[k], up);
  return cam;
}

TargetSpec RigBoard(int k) {
  TargetSpec t;
  t.squaresX = 8;
  t.squaresY = 6;
  t.squareSize = 200.0f;
  const float origin[4][3] = {{-800, -4900, 0}, {-800, 3700, 0}, {-3600, -800, 0}, {2400, -800, 0}};
  memcpy(t.origin, origin[k], sizeof t.origin);
  if (k >= 2) {  // side boards: 8 squares along the car
    const float s[3] = {0, 1, 0}, tt[3] = {1, 0, 0};
    memcpy(t.axisS, s, sizeof s);
    memcpy(t.axisT, tt, sizeof tt);
  }
  return t;
}

struct RigFile {
  LutConfigFileData d{};
  CameraParamSet truth{};
  std::vector<float> image[4], world[4];
  int counts[4] = {0, 0, 0, 0};
};

// The rig's true parameters, the rendered corners as the stored point pairs
// ((row, column) image points), and disturbed parameters in the file.
RigFile MakeRig(int model, float noisePx = 0.0f) {
  RigFile f;
  const int m = gv().maxPoints;
  f.d.carWidth = 1800;
  f.d.carLength = 4600;
  f.d.model = static_cast<uint32_t>(model);
  f.d.quadWidth = 2 * kW;
  f.d.quadHeight = 2 * kH;
  f.d.frontOverhang = 900;
  f.d.wheelBase = 2700;
  for (int k = 0; k < 4; ++k) {
    const SceneCamera cam = RigCamera(k);
    memcpy(f.truth.K[k], cam.K, sizeof cam.K);
    memcpy(f.truth.D[k], cam.D, sizeof cam.D);
    memcpy(f.truth.R[k], cam.r, sizeof cam.r);
    memcpy(f.truth.T[k], cam.T, sizeof cam.T);
    f.image[k].assign(static_cast<size_t>(2 * m), 0.0f);
    f.world[k].assign(static_cast<size_t>(3 * m), 0.0f);
    int n = 0;
    for (const TargetCorner& c : Target_Corners(RigBoard(k), cam, kW, kH)) {
      if (!c.visible || n >= gv().pointsPerCamera) continue;
      const float jitter = (n % 2 ? 1.0f : -1.0f) * noisePx;
      f.image[k][2 * n] = c.v + jitter;
      f.image[k][2 * n + 1] = c.u - jitter;
      memcpy(&f.world[k][3 * n], c.world, sizeof c.world);
      ++n;
    }
    f.counts[k] = n;
    f.d.cornerCount[k] = n;
    f.d.image[k] = f.image[k].data();
    f.d.world[k] = f.world[k].data();
  }
  f.d.params = f.truth;
  for (int k = 0; k < 4; ++k) {
    f.d.params.R[k][0] += 0.03f;
    f.d.params.R[k][2] -= 0.02f;
    f.d.params.T[k][0] += 40.0f;
    f.d.params.T[k][2] -= 25.0f;
    f.d.params.K[k][2] += 12.0f;
    f.d.params.K[k][5] -= 9.0f;
  }
  return f;
}

class CalibrationLockTest : public ::testing::Test {
 protected:
  GlobalVariables saved = gv();
  std::string path = "/tmp/calib_lock_" + std::to_string(getpid()) + ".krv";
  void SetUp() override { gv().CalibLayoutCode = 1; }
  void TearDown() override {
    unlink(path.c_str());
    gv() = saved;
  }
  bool Write(const RigFile& f) {
    return LutConfigFile_Write(path.c_str(), f.d, gv().pointsPerCamera, gv().maxPoints);
  }
};

TEST_F(CalibrationLockTest, LockGivesBackTheTruePose) {
  RigFile f = MakeRig(2);
  for (int k = 0; k < 4; ++k) ASSERT_GE(f.counts[k], 12) << k;
  ASSERT_TRUE(Write(f));
  LutConfigInfo info;
  memset(&info, 0xFF, sizeof info);
  CameraParamSet ps;
  ASSERT_EQ(ExecLockCalibration(&info, &ps, path.c_str()), 1);
  EXPECT_EQ(info.quadWidth, 2u * kW);
  EXPECT_EQ(info.model, 2u);
  EXPECT_EQ(info.extraParam, 0u);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(ps.R[k][i], f.truth.R[k][i], 2e-3f) << "camera " << k + 1;
      EXPECT_NEAR(ps.T[k][i], f.truth.T[k][i], 5.0f) << "camera " << k + 1;
    }
    EXPECT_EQ(ps.K[k][2], kW * 0.5f);  // started at the exact centre, held there
    EXPECT_NEAR(ps.K[k][5], f.truth.K[k][5], 2.0f);
  }
}

TEST_F(CalibrationLockTest, CasesThatLockNothing) {
  struct Case {
    const char* what;
    int model, layout;
    float d0;
  } cases[] = {
      {"model 5", 5, 1, 300.0f}, {"model 6", 6, 1, 300.0f}, {"layout 3", 2, 3, 300.0f},
      {"scale 10", 2, 1, 10.0f}, {"scale 10000", 2, 24, 10000.0f},
  };
  for (const Case& c : cases) {
    gv().CalibLayoutCode = c.layout;
    RigFile f = MakeRig(c.model);
    for (int k = 0; k < 4; ++k) f.d.params.D[k][0] = c.d0;
    ASSERT_TRUE(Write(f));
    LutConfigInfo info;
    CameraParamSet ps;
    ASSERT_EQ(ExecLockCalibration(&info, &ps, path.c_str()), 1) << c.what;
    EXPECT_EQ(memcmp(&ps, &f.d.params, sizeof ps), 0) << c.what;
  }
}

TEST_F(CalibrationLockTest, LayoutFourteenAndTwentyFourLock) {
  for (int layout : {14, 24, 2}) {
    gv().CalibLayoutCode = layout;
    RigFile f = MakeRig(2);
    ASSERT_TRUE(Write(f));
    LutConfigInfo info;
    CameraParamSet ps;
    ASSERT_EQ(ExecLockCalibration(&info, &ps, path.c_str()), 1);
    EXPECT_NEAR(ps.T[0][0], f.truth.T[0][0], 5.0f) << layout;
  }
}

TEST_F(CalibrationLockTest, PoorFitIsRejectedAndOthersStillLock) {
  RigFile f = MakeRig(2);
  // Camera 2's stored points are far off: its fit cannot reach 3.51 px.
  for (int i = 0; i < f.counts[1]; ++i) f.image[1][2 * i] += (i % 3 - 1) * 25.0f;
  ASSERT_TRUE(Write(f));
  LutConfigInfo info;
  CameraParamSet ps;
  ASSERT_EQ(ExecLockCalibration(&info, &ps, path.c_str()), 1);
  EXPECT_EQ(memcmp(ps.R[1], f.d.params.R[1], sizeof ps.R[1]), 0);
  EXPECT_EQ(memcmp(ps.K[1], f.d.params.K[1], sizeof ps.K[1]), 0);
  EXPECT_NEAR(ps.T[0][0], f.truth.T[0][0], 5.0f);
}

std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Camera 1's stored pairs replaced by pairs that cannot fix a pose: its
// stored calibration comes back byte for byte and the log names camera 1
// and why; the other cameras still lock. Stored pairs that do fix a pose,
// down to the fewest the fit can use, still replace it.
TEST_F(CalibrationLockTest, PointsThatFixNoPoseKeepTheStoredCalibration) {
  using Edit = std::function<void(RigFile*)>;
  // Camera 1's stored pairs: count of them, pair i taken from real pair pick(i).
  auto pairs = [](int count, std::function<int(int)> pick) {
    return [count, pick](RigFile* f) {
      std::vector<float> image(f->image[0]), world(f->world[0]);
      for (int i = 0; i < count; ++i) {
        const int k = pick(i);
        memcpy(&f->image[0][2 * i], &image[2 * k], 2 * sizeof(float));
        memcpy(&f->world[0][3 * i], &world[3 * k], 3 * sizeof(float));
      }
      f->d.cornerCount[0] = count;
    };
  };
  struct Case {
    const char* name;
    Edit edit;
    const char* why;  // null: locked
    float rTol = 2e-3f, tTol = 5.0f;  // locked: how near the true pose
  } cases[] = {
      {"every pair (0, 0) <-> (0, 0, 0)",
       [](RigFile* f) {
         std::fill(f->image[0].begin(), f->image[0].end(), 0.0f);
         std::fill(f->world[0].begin(), f->world[0].end(), 0.0f);
         f->d.cornerCount[0] = gv().pointsPerCamera;
       },
       "(all points coincide)"},
      {"one real pair repeated", pairs(30, [](int) { return 7; }), "(all points coincide)"},
      {"four real pairs", pairs(4, [](int i) { return i < 2 ? i : 12 + i; }), "(too few distinct points)"},
      {"four real pairs repeated", pairs(30, [](int i) { return i % 4 < 2 ? i % 4 : 12 + i % 4; }),
       "(too few distinct points)"},
      // One row of board corners: a line on the ground, curved in the
      // fisheye picture.
      {"collinear world points", pairs(7, [](int i) { return i; }), "world points cannot fix a pose (the points lie"},
      // The board seen edge on.
      {"collinear image points",
       [](RigFile* f) {
         for (int i = 0; i < f->counts[0]; ++i) f->image[0][2 * i] = 300.0f;
       },
       "image points cannot fix a pose (the points lie"},
      // A ground line straight ahead of the camera, seen down the middle
      // column of the picture: image points on one line but for a 0.001 px
      // jitter across it, over some hundreds of pixels (and world points
      // within 0.01 mm of a line). Set against the set's size that is no
      // spread at all; the fit would place the camera anywhere about the
      // line with a tiny error.
      {"image points on one line within 0.001 px",
       [](RigFile* f) {
         TargetSpec line;
         line.squaresX = 2;  // one column of corners, at x = 0
         line.squaresY = 40;
         line.squareSize = 100.0f;
         const float origin[3] = {-100, -6500, 0};
         memcpy(line.origin, origin, sizeof origin);
         int n = 0;
         float u0 = 0.0f, vMin = 1e9f, vMax = -1e9f;
         for (const TargetCorner& c : Target_Corners(line, RigCamera(0), kW, kH)) {
           if (!c.visible || n >= gv().pointsPerCamera) continue;
           if (n == 0) u0 = c.u;
           const float side = n % 2 ? 1.0f : -1.0f;
           f->image[0][2 * n] = c.v;
           f->image[0][2 * n + 1] = u0 + side * 0.001f;
           f->world[0][3 * n] = c.world[0] + side * 0.01f;
           f->world[0][3 * n + 1] = c.world[1];
           f->world[0][3 * n + 2] = c.world[2];
           vMin = std::min(vMin, c.v);
           vMax = std::max(vMax, c.v);
           ++n;
         }
         f->d.cornerCount[0] = n;
         EXPECT_GE(n, 10);
         EXPECT_GT(vMax - vMin, 100.0f);
       },
       "image points cannot fix a pose (the points lie"},
      {"every real pair", [](RigFile*) {}, nullptr},
      // The fewest the fit can use: one equation to spare, so the fit stops
      // nearer the truth than the stored values (0.03 rad, 40 mm off) but
      // not as near as with every pair.
      {"five real pairs", pairs(5, [](int i) { return i < 2 ? i : 11 + i; }), nullptr, 1e-2f, 20.0f},
  };
  const AvmLogSink previous = AvmLog_SetSink([](const char* line) { LogLines().push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigFile f = MakeRig(2);
    ASSERT_GE(f.counts[0], 20);
    c.edit(&f);
    ASSERT_TRUE(Write(f));
    LogLines().clear();
    LutConfigInfo info;
    CameraParamSet ps;
    ASSERT_EQ(ExecLockCalibration(&info, &ps, path.c_str()), 1);
    std::string kept;
    for (const std::string& l : LogLines())
      if (l.find("camera 1: stored calibration kept") != std::string::npos) kept = l;
    if (c.why != nullptr) {
      EXPECT_EQ(memcmp(ps.K[0], f.d.params.K[0], sizeof ps.K[0]), 0);
      EXPECT_EQ(memcmp(ps.D[0], f.d.params.D[0], sizeof ps.D[0]), 0);
      EXPECT_EQ(memcmp(ps.R[0], f.d.params.R[0], sizeof ps.R[0]), 0);
      EXPECT_EQ(memcmp(ps.T[0], f.d.params.T[0], sizeof ps.T[0]), 0);
      EXPECT_NE(kept.find(c.why), std::string::npos) << kept;
    } else {
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ps.R[0][i], f.truth.R[0][i], c.rTol);
        EXPECT_NEAR(ps.T[0][i], f.truth.T[0][i], c.tTol);
      }
      EXPECT_EQ(kept, "");
    }
    EXPECT_NEAR(ps.T[1][0], f.truth.T[1][0], 5.0f);  // camera 2 still locked
  }
  AvmLog_SetSink(previous);
}

TEST_F(CalibrationLockTest, UnreadableFilesLeaveOutputsUntouched) {
  LutConfigInfo info;
  memset(&info, 0x5A, sizeof info);
  CameraParamSet ps;
  memset(&ps, 0x5A, sizeof ps);
  EXPECT_EQ(ExecLockCalibration(&info, &ps, "/nonexistent/lut_config.krv"), 0);
  RigFile f = MakeRig(2);
  ASSERT_TRUE(Write(f));
  FILE* fp = fopen(path.c_str(), "r+b");
  fputc(0x77, fp);
  fclose(fp);
  EXPECT_EQ(ExecLockCalibration(&info, &ps, path.c_str()), 0);
  EXPECT_EQ(info.quadWidth, 0x5A5A5A5Au);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&ps)[100], 0x5A);
}

TEST_F(CalibrationLockTest, SingleCameraLockRules) {
  RigFile f = MakeRig(2);
  float K[9], D[8], R[3], T[3];
  auto load = [&]() {
    memcpy(K, f.d.params.K[0], sizeof K);
    memcpy(D, f.d.params.D[0], sizeof D);
    memcpy(R, f.d.params.R[0], sizeof R);
    memcpy(T, f.d.params.T[0], sizeof T);
  };
  load();
  EXPECT_EQ(Lock_CalibrationAll(kW, kH, 0, 2, 0, f.image[0].data(), f.world[0].data(), K, D, R, T), -1);
  EXPECT_EQ(Lock_CalibrationAll(kW, kH, 0, 2, gv().maxPoints + 1, f.image[0].data(), f.world[0].data(), K, D, R,
                                T),
            -1);
  EXPECT_EQ(memcmp(K, f.d.params.K[0], sizeof K), 0);
  // A model without a fit (error 0.0) shows the start: the principal point
  // at the exact centre of the camera picture.
  EXPECT_EQ(Lock_CalibrationAll(kW + 1, kH + 1, 0, 5, 10, f.image[0].data(), f.world[0].data(), K, D, R, T), 0);
  EXPECT_EQ(K[2], (kW + 1) * 0.5f);
  EXPECT_EQ(K[5], (kH + 1) * 0.5f);
  // Model 3 with an intrinsics mode above 1 locks only under layout 14.
  load();
  LensTable_Current()->trackCount = 2;
  EXPECT_EQ(Lock_CalibrationAll(kW, kH, 0, 3, 10, f.image[0].data(), f.world[0].data(), K, D, R, T), -1);
  EXPECT_EQ(memcmp(K, f.d.params.K[0], sizeof K), 0);
  LensTable_Current()->trackCount = 0;
}

}  // namespace
