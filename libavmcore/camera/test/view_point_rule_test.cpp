// World point to view pixel, point by point against the mapping's rule: a
// point the lens model projects to camera pixel (u, v) is reported at a
// display point whose maps show (u, v) within 2 display pixels (the view's
// formula point where it stands so close, else where the maps show it), and
// is not reported only where no fully kept grid cell of the maps shows
// (u, v); a point outside the lens's field is refused. The grid samples and
// cell inverses the test judges by are the view's own index, so that every
// point is held to exactly the test a mapping call runs. Ground points and
// points 400 and 1,500 mm above the ground are swept, on the test rig, the
// sample rig and the six-camera car, with views whose formula parts from
// the maps inside a cell while agreeing at its corners, and views turned so
// that some of their samples show no ground. A point settled early by its
// direction from the camera (without the lens projection) is mapped again
// with that early refusal switched off: the two answers agree bit for bit,
// with and without the bounds check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "camera/lut_config_file.h"
#include "camera/view_object.h"
#include "camera/view_point_index.h"
#include "camera/view_point_mapping.h"
#include "camera/view_source_maps.h"
#include "frame/global_variables.h"
#include "frame/user_lens_table.h"
#include "testsupport/config_state.h"
#include "testsupport/lens_table_fixture.h"
#include "testsupport/sample_rig_scene.h"
#include "testsupport/six_camera_rig.h"
#include "testsupport/view_test_fixture.h"

namespace {

enum class RigKind { kTest, kSample, kSixB, kSixAFarPose };
enum class Kind { kUndist, kCut };

struct RuleCase {
  const char* name;
  RigKind rig;
  Kind kind;
  int camera, type;
  float angle;    // undistorted: view angle (degrees); cut: focal reference
  float divisor;  // undistorted only
  float rx = 0, ry = 0, rz = 0;  // cut: turn (degrees)
  int w = 600, h = 400;
  int end = 6000, step = 100;  // the grid, mm
  int lens = 2;                // lens model of every camera
  bool culls = false;          // many points are told apart by their direction alone
  int centre = 0;              // 1: the camera pixels the view shows hold the principal point; 2: they leave it out
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// Four cameras of a rig as a parameter file the view object reads; up is
// the sign of a height above the ground along the rig's z.
struct RigFile {
  int camW = 0, camH = 0;
  SceneCamera cams[4];
  float up = -1.0f;
};

RigFile MakeRig(RigKind kind) {
  RigFile r;
  if (kind == RigKind::kTest) {
    r.camW = view_fixture::kCamW;
    r.camH = view_fixture::kCamH;
    for (int c = 0; c < 4; ++c) r.cams[c] = view_fixture::RigCamera(c + 1);
  } else if (kind == RigKind::kSample) {
    r.camW = kSampleCamW;
    r.camH = kSampleCamH;
    for (int c = 0; c < 4; ++c) r.cams[c] = SampleRigCamera(c + 1);
  } else {
    const SixCameraRig six(640, 360, gv().f3, gv().f5);
    r.camW = six.camW;
    r.camH = six.camH;
    for (int c = 0; c < 4; ++c) r.cams[c] = six.GroupCamera(kind == RigKind::kSixB ? 2 : 1, c);
    r.up = 1.0f;  // this car's z points up
    if (kind == RigKind::kSixAFarPose) {
      // Camera 4 turned and moved far from where it looks at the car: much
      // of what its views show lies above the horizon.
      SceneCamera& c4 = r.cams[3];
      const float rv[3] = {2.702f, 5.447f, 0.481f}, T[3] = {70.5f, 2260.2f, -572.6f};
      std::copy(rv, rv + 3, c4.r);
      std::copy(T, T + 3, c4.T);
      c4.K[5] = 134.2f;
    }

  }
  return r;
}

bool WriteRigFile(const RigFile& r, int lens, const std::string& path) {
  LutConfigFileData d{};
  d.carWidth = 1800;
  d.carLength = 4600;
  d.carBoxParam = 1200;
  d.model = lens;
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < 9; ++i) d.params.K[c][i] = r.cams[c].K[i];
    for (int i = 0; i < 8; ++i) d.params.D[c][i] = r.cams[c].D[i];
    for (int i = 0; i < 3; ++i) d.params.R[c][i] = r.cams[c].r[i];
    for (int i = 0; i < 3; ++i) d.params.T[c][i] = r.cams[c].T[i];
  }
  d.quadWidth = 2 * r.camW;
  d.quadHeight = 2 * r.camH;
  d.frontOverhang = 900;
  d.wheelBase = 2700;
  return LutConfigFile_Write(path.c_str(), d, gv().pointsPerCamera, gv().maxPoints);
}

class PointRuleTest : public ::testing::TestWithParam<RuleCase> {
 protected:
  void SetUp() override {
    gv().CalibLayoutCode = 3;  // no lock: the poses stay as written
    gv().CutIfFill = 0;
    ASSERT_TRUE(LensTableFixture_WriteUser(state_.dir(), EquidistantTable{}));
  }
  void TearDown() override {
    if (view_ != nullptr) UndistOB_Destroy(view_);
  }

  ScopedConfigState state_;  // restores the configuration, the lens table included
  UndistOB* view_ = nullptr;
};

TEST_P(PointRuleTest, EveryPointGetsTheFullTestsAnswer) {
  const RuleCase& c = GetParam();
  const RigFile rig = MakeRig(c.rig);
  const std::string path = state_.Path("lut_config.krv");
  ASSERT_TRUE(WriteRigFile(rig, c.lens, path));
  view_ = UndistOB_Create();
  ASSERT_EQ(Undist4Camera_Init(view_, path.c_str()), 1);
  const int slot = View_CameraSlot(c.camera);
  if (c.kind == Kind::kUndist) {
    UndistView_SetParam(view_, c.camera, c.w, c.h, c.type, 0, c.angle, c.divisor, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(view_->undist[slot].viewType, c.type);
  } else {
    CutView_SetParam(view_, c.camera, c.w, c.h, c.type, c.angle, 0, 0, 1.0f, c.rx, c.ry, c.rz, 0, 0, 0);
    ASSERT_EQ(view_->cut[slot].cutType, c.type);
  }
  float X0, Y0;
  UndistView_Physical2DispPoint(view_, c.camera, 0, 0.0f, 0.0f, 0.0f, &X0, &Y0);  // builds the index
  const ViewPointIndex* g = c.kind == Kind::kUndist ? UndistView_PointIndex(&view_->undist[slot])
                                                    : CutView_PointIndex(&view_->cut[slot], UserLensTable_Loaded());
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->project, nullptr);
  const float W1 = static_cast<float>(c.w - 1), H1 = static_cast<float>(c.h - 1);
  // The mapping with the bounds check; the early refusal is switched off
  // on the view's own index to get the full test's answer.
  auto checked = [&](float x, float y, float z, float* X, float* Y) {
    return c.kind == Kind::kUndist ? UndistView_Physical2Disp(&view_->undist[slot], x, y, z, 1, X, Y)
                                   : CutView_Physical2Disp(X, Y, &view_->cut[slot], 1, x, y, z);
  };
  ViewPointIndex* cull = const_cast<ViewPointIndex*>(g);
  EXPECT_EQ(g->cull, c.lens != 3);
  if (c.centre != 0) {
    // Off the principal point every direction close to the axis is refused.
    EXPECT_EQ(g->cullAxis.below < 2.0, c.centre == 2);
  }

  const int kStep = c.step, kEnd = c.end;
  for (const float height : {0.0f, 400.0f, 1500.0f}) {
    const float z = rig.up * height;
    int reported = 0, refusedShown = 0, reportedOff = 0, fieldReported = 0, notFullTest = 0, culled = 0;
    std::vector<std::string> faults;
    auto fault = [&](int gx, int gy, const std::string& what) {
      if (faults.size() < 6) faults.push_back("(" + std::to_string(gx) + ", " + std::to_string(gy) + ") " + what);
    };
    for (int gy = -kEnd; gy <= kEnd; gy += kStep)
      for (int gx = -kEnd; gx <= kEnd; gx += kStep) {
        const float x = static_cast<float>(gx), y = static_cast<float>(gy);
        float X = -9.0f, Y = -9.0f;
        const int got = UndistView_Physical2DispPoint(view_, c.camera, 0, x, y, z, &X, &Y);
        reported += got;
        // The early refusal by the point's direction gives the full test's
        // answer bit for bit, with and without the bounds check.
        if (ViewPointIndex_Cull(*g, x, y, z) != kViewPointCullUnknown) {
          ++culled;
          float full[4], early[4];
          int fullGot[2], earlyGot[2];
          earlyGot[0] = got;
          early[0] = X;
          early[1] = Y;
          earlyGot[1] = checked(x, y, z, &early[2], &early[3]);
          cull->cull = false;
          fullGot[0] = UndistView_Physical2DispPoint(view_, c.camera, 0, x, y, z, &full[0], &full[1]);
          fullGot[1] = checked(x, y, z, &full[2], &full[3]);
          cull->cull = true;
          if (std::memcmp(full, early, sizeof full) != 0 || std::memcmp(fullGot, earlyGot, sizeof fullGot) != 0) {
            ++notFullTest;
            fault(gx, gy, "refused early as (" + std::to_string(earlyGot[0]) + ": " + std::to_string(X) + ", " +
                              std::to_string(Y) + "), the full test gives (" + std::to_string(fullGot[0]) + ": " +
                              std::to_string(full[0]) + ", " + std::to_string(full[1]) + ")");
          }
        }
        float u = -2.0f, v = -2.0f;
        if (g->project(g->model, &g->context, &u, &v, g->lensSlot, x, y, z) != 1) {
          if (got != 0 || X != -2.0f || Y != -2.0f) {
            ++fieldReported;
            fault(gx, gy, "outside the lens's field, not refused");
          }
          continue;
        }
        if (got == 1) {
          if (!ViewPointIndex_Holds(*g, X, Y, u, v, 2.0f)) {
            ++reportedOff;
            fault(gx, gy, "reported at (" + std::to_string(X) + ", " + std::to_string(Y) +
                              "), where the maps do not show its camera pixel");
          }
          // An undistorted view's formula point inside the view: kept bit
          // for bit where it holds, else the maps' point nearest to it.
          float fx, fy;
          if (c.kind == Kind::kUndist && UndistView_FormulaPoint(&view_->undist[slot], x, y, z, &fx, &fy) == 1) {
            float ex = fx, ey = fy;
            if (!ViewPointIndex_Holds(*g, fx, fy, u, v, 2.0f) &&
                !ViewPointIndex_Place(*g, u, v, true, fx, fy, &ex, &ey))
              ex = ey = -2.0f;
            if (std::memcmp(&ex, &X, sizeof X) != 0 || std::memcmp(&ey, &Y, sizeof Y) != 0) {
              ++notFullTest;
              fault(gx, gy, "reported at (" + std::to_string(X) + ", " + std::to_string(Y) + "), the full test at (" +
                                std::to_string(ex) + ", " + std::to_string(ey) + ")");
            }
          }
          continue;
        }
        // Not reported: only a point put just past the view's edge, where
        // the edge of the maps shows it, may stand where the maps show it.
        const float cx = std::clamp(X, 0.0f, W1), cy = std::clamp(Y, 0.0f, H1);
        const float past = std::max(std::fabs(X - cx), std::fabs(Y - cy));
        if (past < 1.5f && ViewPointIndex_Holds(*g, cx, cy, u, v, 2.0f + past)) continue;
        float px, py;
        if (ViewPointIndex_Place(*g, u, v, false, 0.0f, 0.0f, &px, &py) && px < W1 - 0.01f) {
          ++refusedShown;
          fault(gx, gy, "not reported (" + std::to_string(X) + ", " + std::to_string(Y) +
                            "), though the maps show its camera pixel at (" + std::to_string(px) + ", " +
                            std::to_string(py) + ")");
        }
      }
    EXPECT_TRUE(faults.empty()) << "height " << height << ": " << reportedOff << " reported off the maps, "
                                << refusedShown << " shown but not reported, " << fieldReported
                                << " outside the field reported, " << notFullTest << " elsewhere than the full test\n"
                                << ::testing::PrintToString(faults);
    if (height == 0.0f) {
      EXPECT_GT(reported, 20);
      const int points = (2 * kEnd / kStep + 1) * (2 * kEnd / kStep + 1);
      if (c.culls) {
        EXPECT_GT(culled, points / 3);
      }
    }
  }
}

const RuleCase kCases[] = {
    {"rig_cam1_type1_65", RigKind::kTest, Kind::kUndist, 1, 1, 65, 1.0f},
    {"rig_cam2_type3_85", RigKind::kTest, Kind::kUndist, 2, 3, 85, 1.0f},
    {"rig_cam1_type4_120_divisor_2", RigKind::kTest, Kind::kUndist, 1, 4, 120, 2.0f},
    // A patch beside the camera, through the user lens table.
    {"rig_cam4_cut1", RigKind::kTest, Kind::kCut, 4, 1, 0.5f, 1.0f, 0, 0, 0, 600, 400, 1500, 25},
    {"rig_cam4_cut3_focal_2_1920x1080", RigKind::kTest, Kind::kCut, 4, 3, 2.0f, 1.0f, 0, 0, 0, 1920, 1080},
    {"rig_cam4_cut3_turned_90_0_0", RigKind::kTest, Kind::kCut, 4, 3, 1.0f, 1.0f, 90, 0, 0},
    // A view turned up past the horizon: samples whose camera pixel shows
    // no ground beside samples that show it.
    {"rig_cam3_cut3_turned_0_minus_90_0", RigKind::kTest, Kind::kCut, 3, 3, 1.0f, 1.0f, 0, -90, 0},
    {"sample_cam2_type4_87_divisor_0_98", RigKind::kSample, Kind::kUndist, 2, 4, 87, 0.98f},
    {"six_b_cam4_cut3_turned_minus_110_0_0_focal_1_2", RigKind::kSixB, Kind::kCut, 4, 3, 1.2f, 1.0f, -110, 0, 0},
    {"six_a_far_cam4_cut3_turned_140_0_0_focal_1_8", RigKind::kSixAFarPose, Kind::kCut, 4, 3, 1.8f, 1.0f, 140, 0, 0},
    // Views the early refusal by direction sorts most points for: narrow and
    // turned, holding the principal point or leaving it out, through lens
    // models 1, 2 and 4.
    {"rig_cam4_cut3_focal_2_turned_25_15_0_1280x720", RigKind::kTest, Kind::kCut, 4, 3, 2.0f, 1.0f, 25, 15, 0, 1280,
     720, 6000, 100, 2, true, 1},
    {"rig_cam4_cut3_focal_1_turned_0_minus_60_0", RigKind::kTest, Kind::kCut, 4, 3, 1.0f, 1.0f, 0, -60, 0, 600, 400,
     6000, 100, 2, true, 2},
    {"rig_cam4_cut3_focal_0_5_turned_minus_30_0_20", RigKind::kTest, Kind::kCut, 4, 3, 0.5f, 1.0f, -30, 0, 20, 600,
     400, 6000, 100, 2, true},
    {"rig_cam2_type4_170_divisor_2_wide", RigKind::kTest, Kind::kUndist, 2, 4, 170, 2.0f, 0, 0, 0, 600, 400, 6000, 100, 2, true},
    {"rig_lens1_cam4_cut3_focal_1", RigKind::kTest, Kind::kCut, 4, 3, 1.0f, 1.0f, 0, 0, 0, 600, 400, 6000, 100, 1,
     true},
    {"rig_lens4_cam1_type3_85", RigKind::kTest, Kind::kUndist, 1, 3, 85, 1.0f, 0, 0, 0, 600, 400, 6000, 100, 4, true},
    {"rig_lens4_cam4_cut3_focal_2_turned_0_20_0", RigKind::kTest, Kind::kCut, 4, 3, 2.0f, 1.0f, 0, 20, 0, 600, 400,
     6000, 100, 4, true},
    {"sample_cam3_cut3_focal_1_5", RigKind::kSample, Kind::kCut, 3, 3, 1.5f, 1.0f, 0, 0, 0, 600, 400, 6000, 100, 2,
     true},
    // Camera pixels the maps show only at the view's right edge, where a
    // point the maps place is not reported but keeps the place found.
    {"sample_cam1_type3_65_1920x1080", RigKind::kSample, Kind::kUndist, 1, 3, 65, 1.0f, 0, 0, 0, 1920, 1080, 12000,
     250, 2, true},
    {"six_b_cam3_cut3_focal_0_5_turned_0_0_40", RigKind::kSixB, Kind::kCut, 3, 3, 0.5f, 1.0f, 0, 0, 40, 600, 400,
     6000, 100, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Views, PointRuleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RuleCase>& i) { return std::string(i.param.name); });

}  // namespace
