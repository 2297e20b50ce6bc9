#include "camera/view_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/rotation.h"
#include "camera/view_point_index.h"
#include "camera/view_source_maps.h"
#include "camera/view_virtual.h"
#include "testsupport/six_camera_rig.h"
#include "testsupport/view_test_fixture.h"
#include "frame/global_variables.h"
#include "frame/log.h"

namespace {

using namespace view_fixture;

class ViewObjectTest : public RigViewTest {
 protected:
  ViewObjectTest() : RigViewTest("lut_config.krv") {}
};

TEST_F(ViewObjectTest, InitFillsFrameModelSlotsAndCameras) {
  EXPECT_EQ(view->frameWidth, 2560);
  EXPECT_EQ(view->frameHeight, 1440);
  EXPECT_EQ(view->carBoxWidth, 1800);
  EXPECT_EQ(view->carBoxLength, 4600);
  EXPECT_EQ(view->limits[0], 900);
  EXPECT_EQ(view->limits[1], 2700);
  CameraParamSet want;
  FillParams(&want);
  EXPECT_EQ(memcmp(&view->params, &want, sizeof want), 0);
  EXPECT_EQ(memcmp(&view->viewParam.params, &want, sizeof want), 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(view->model[k], 2u);
    EXPECT_EQ(view->lensSlot[k], k < 2 ? 0 : 1);
    EXPECT_EQ(view->undist[k].camera, static_cast<uint32_t>(k + 1));
    EXPECT_EQ(view->undist[k].width, 600);
    EXPECT_EQ(view->undist[k].height, 400);
    EXPECT_EQ(view->undist[k].cam.lensSlot, k < 2 ? 0 : 1);
    EXPECT_EQ(view->cut[k].width, 600);
    EXPECT_EQ(view->zoom[k].lensSlot, k < 2 ? 0 : 1);
    EXPECT_NE(view->viewParam.fn[k], nullptr);
  }
  EXPECT_EQ(view->viewParam.quadOffsetX[3], 1280.0f);
  EXPECT_EQ(view->viewParam.quadOffsetY[2], 720.0f);
  EXPECT_EQ(UndistView_GridFloatCount(view, 1), 7500);
  EXPECT_EQ(CutView_GridFloatCount(view, 3), 7500);
}

std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}

// The six-camera rig's group files as the sample writes them, set up with
// the lock in force (board layout 1, as the sample's configuration): the
// stored pairs fix each camera's pose, the lock fits it again, and the view
// object holds the poses the file describes.
TEST_F(ViewObjectTest, SixCameraGroupsSetUpWithTheirFilesPoses) {
  gv().CalibLayoutCode = 1;
  const SixCameraRig rig(640, 360, gv().f3, gv().f5);
  const std::string file = TempFile("six_group.krv");
  const AvmLogSink previous = AvmLog_SetSink([](const char* line) { LogLines().push_back(line); });
  for (int group : {1, 2}) {
    SCOPED_TRACE(group);
    ASSERT_TRUE(rig.WriteGroupConfig(group, file));
    LutConfigInfo info;
    CameraParamSet stored;
    ASSERT_EQ(LoadLUTConfigCounts(&info, &stored, file.c_str(), nullptr, gv().pointsPerCamera, gv().maxPoints), 1);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(info.cornerCount[c], static_cast<uint32_t>(gv().pointsPerCamera));
    LogLines().clear();
    UndistOB* six = UndistOB_Create();
    ASSERT_EQ(Undist4Camera_Init(six, file.c_str()), 1);
    int locked = 0;
    for (const std::string& l : LogLines())
      locked += l.rfind("Lock_CalibrationAll ", 0) == 0 && l.find("kept") == std::string::npos;
    EXPECT_EQ(locked, 4);  // every camera fitted again, none kept as stored
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE(c + 1);
      const SceneCamera& cam = rig.GroupCamera(group, c);
      const CameraParamSet& ps = six->params;
      // The stored pairs are the cameras' own projections: the fit starts
      // at its minimum and stays there to float rounding (1e-4 rad moves
      // a ground point a tenth of a pixel at the picture's edge).
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ps.R[c][i], cam.r[i], 1e-4f);
        EXPECT_NEAR(ps.T[c][i], cam.T[i], 0.5f);
      }
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(ps.K[c][i], cam.K[i], 0.01f) << i;
      for (int i = 0; i < 8; ++i) EXPECT_NEAR(ps.D[c][i], cam.D[i], 0.01f) << i;
    }
    UndistOB_Destroy(six);
  }
  AvmLog_SetSink(previous);
  unlink(file.c_str());
}

TEST_F(ViewObjectTest, InitRefusesMissingOrForeignFile) {
  UndistOB* other = UndistOB_Create();
  EXPECT_EQ(Undist4Camera_Init(other, "/nonexistent/lut_config.krv"), 0);
  FILE* f = fopen(path.c_str(), "r+b");
  fputc(0, f);
  fclose(f);
  EXPECT_EQ(Undist4Camera_Init(other, path.c_str()), 0);
  EXPECT_EQ(other->frameWidth, 0);
  UndistOB_Destroy(other);
}

TEST_F(ViewObjectTest, SetParamFillsTheUndistortedBlock) {
  UndistView_SetParam(view, 2, 640, 480, 3, 1, 120.0f, 1.5f, 4.0f, -6.0f, 1.2f, 10.0f, 0.5f, 0.25f,
                      0.75f, 0.125f, 7.0f);
  const UndistViewBlock& b = view->undist[1];
  EXPECT_EQ(b.width, 640);
  EXPECT_EQ(b.height, 480);
  EXPECT_EQ(b.viewType, 3);
  EXPECT_EQ(b.flip, 1u);
  EXPECT_FLOAT_EQ(b.invAngleDivisor, 1.0f / 1.5f);
  EXPECT_FLOAT_EQ(b.rollRad, 10.0f * 0.017453292f);
  EXPECT_EQ(b.sideWarp, 0.5f);
  EXPECT_EQ(b.upperWarp, 0.25f);
  EXPECT_EQ(b.lowerWarp, 0.0f);  // type 1 only
  EXPECT_EQ(b.cyLift, 0.0f);
  EXPECT_EQ(b.sideWarpLinear, 0.125f);
  EXPECT_EQ(b.cam.model, 2u);
  EXPECT_EQ(memcmp(b.cam.R, view->params.R[1], sizeof b.cam.R), 0);
  float rot[9];
  RodriguesArr(view->params.R[1], rot, nullptr);
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(b.rotation[i], rot[i]);
  EXPECT_FLOAT_EQ(b.focal, 320.0f / std::tan(120.0f * 0.017453292f / 1.5f));
  EXPECT_FLOAT_EQ(b.cx, 640.0f / 1280.0f * 640.0f + 0.0001f);
  EXPECT_FLOAT_EQ(b.cy, 360.0f / 720.0f * 480.0f);
  EXPECT_FLOAT_EQ(b.cosRoll, std::cos(b.rollRad));
  EXPECT_FLOAT_EQ(b.sinNegRoll, std::sin(-b.rollRad));
  // Camera numbers outside 1..4 fall on camera 1's block.
  UndistView_SetParam(view, 9, 320, 200, 1, 0, 100.0f, 1.3f, 0, 0, 1.0f, 0, 0, 0, 0.5f, 0, 0);
  EXPECT_EQ(view->undist[0].width, 320);
  EXPECT_EQ(view->undist[0].lowerWarp, 0.5f);
}

TEST_F(ViewObjectTest, CurvedViewOwnsItsMapsAndRebuildsOnlyOnChange) {
  UndistView_SetParam(view, 2, 320, 240, 2, 0, 100.0f, 1.2f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  const UndistViewBlock& b = view->undist[1];
  ASSERT_NE(b.mapX.data, nullptr);
  EXPECT_EQ(b.mapX.cols, 320);
  const ViewPointIndex* index = UndistView_PointIndex(&b);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->rows - 1, 30);  // rows of 8-pixel grid cells over 240 rows
  EXPECT_EQ(b.flip, 1u);  // camera 2 mirrors the other way
  EXPECT_EQ(b.sign, -1.0f);
  EXPECT_FLOAT_EQ(b.heightWidthRatio, 0.7f);
  EXPECT_FLOAT_EQ(b.yShift, 20.0f + b.firstRow * 0.7f);
  const float* before = b.mapX.data;
  const float shift = b.yShift;
  UndistView_SetParam(view, 2, 320, 240, 2, 0, 100.0f, 1.2f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  if (b.firstRow == 0) {
    EXPECT_EQ(b.yShift, shift);  // unchanged: no rebuild
  }
  EXPECT_EQ(b.mapX.data, before);  // same size: the maps are reused
  UndistView_SetParam(view, 2, 200, 100, 2, 0, 100.0f, 1.2f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(b.mapX.cols, 200);
}

TEST_F(ViewObjectTest, CutParamSelectsSideBlocksAndGeometry) {
  CutView_SetParam(view, 1, 500, 300, 3, 2.0f, 1.0f, 2.0f, 1.1f, 10.0f, 20.0f, 30.0f, 50.0f, 0, 0);
  const CutViewBlock& c4 = view->cut[3];  // cameras 1 and 2 configure camera 4's block
  EXPECT_EQ(c4.width, 500);
  EXPECT_EQ(c4.cutType, 3);
  EXPECT_FLOAT_EQ(c4.rx, 10.0f / 180.0f * 3.1415927f);
  EXPECT_EQ(c4.tableProjection, 0);
  EXPECT_FLOAT_EQ(c4.scale, 0.63f * 300.0f / 2.0f);
  EXPECT_FLOAT_EQ(c4.rowCentre, 0.45f * 300.0f);
  EXPECT_FLOAT_EQ(c4.colCentre, 0.28f * 500.0f);
  EXPECT_FLOAT_EQ(c4.x0, 50.0f - view->params.T[3][0]);
  EXPECT_FLOAT_EQ(c4.y0, 20.0f - view->params.T[3][1]);
  EXPECT_EQ(c4.origin[2], 2400.0f);
  // rotationInv really is the inverse of rotationM.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      float s = 0;
      for (int j = 0; j < 3; ++j) s += c4.rotationM[3 * r + j] * c4.rotationInv[3 * j + k];
      EXPECT_NEAR(s, r == k ? 1.0f : 0.0f, 1e-5f);
    }
  CutView_SetParam(view, 3, 400, 200, 1, 2.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  const CutViewBlock& c3 = view->cut[2];
  EXPECT_EQ(c3.tableProjection, 1);
  EXPECT_FLOAT_EQ(c3.colCentre, 0.72f * 400.0f);
  EXPECT_FLOAT_EQ(c3.farLimit, 200000.0f);
  CutView_SetParam(view, 3, 400, 200, 4, 2.0f, 0, 0, 1.0f, 0, 0, 0, 100.0f, 0, 0);
  EXPECT_EQ(c3.depthPlane, 300.0f);
  CutView_SetParam(view, 3, 400, 200, 6, 2.0f, 0, 0, 1.0f, 0, 0, 0, 100.0f, 0, 0);
  EXPECT_EQ(c3.depthPlane, -900.0f);
  CutView_SetParam(view, 3, 400, 200, 13, 2.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(c3.virt.viewCode, 3u);
  EXPECT_EQ(c3.virt.cameraIndex, 2);
  EXPECT_EQ(c3.virt.record, &view->viewParam);
  CutView_SetParam(view, 4, 400, 200, 18, 2.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(c4.virt.viewCode, 16u);
  EXPECT_EQ(c4.virt.cameraIndex, 3);
}

// Each float of a cut type 11 to 18 reaches its own slot of the virtual
// view: the shifts (unequal, non-zero) as the view's x and y shifts, the
// focal reference and aspect in the focal lengths fy = H / (focalRef k),
// fx = aspect fy g (k, g of the code), the z offset in the eye's x
// (scale x offset / 100000 + base of the code) and the three angles in the
// rotation Rz(rz) Ry(ry) Rx(rx), all worked here from the codes' table.
TEST_F(ViewObjectTest, VirtualCutViewTakesEachFloatInItsSlot) {
  const struct {
    int32_t camera, cutType;
    uint32_t code;
    double k, g, eyeScale, eyeBase;
  } cases[] = {
      {3, 12, 2, 1.28, 1.2, 500000, 200000},
      {4, 17, 14, 2.08, 1.0, 500, -1000},
      {3, 16, 11, 1.28, 1.2, 500000, 50000},
      {4, 11, 6, 2.38, 1.3, 1e6, 0},
  };
  const float focalRef = 1.5f, xShift = 7.0f, yShift = -13.0f, aspect = 1.3f, rx = 10.0f, ry = -20.0f, rz = 35.0f,
              zOffset = 40000.0f;
  const double d2r = 3.14159265358979 / 180.0;
  const double a = rx * d2r, b = ry * d2r, c = rz * d2r;
  const double Rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
  const double Ry[3][3] = {{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}};
  const double Rz[3][3] = {{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}};
  double zy[3][3], R[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) zy[i][j] = Rz[i][0] * Ry[0][j] + Rz[i][1] * Ry[1][j] + Rz[i][2] * Ry[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[i][j] = zy[i][0] * Rx[0][j] + zy[i][1] * Rx[1][j] + zy[i][2] * Rx[2][j];
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "camera " << k.camera << " cut type " << k.cutType);
    CutView_SetParam(view, k.camera, 400, 300, k.cutType, focalRef, xShift, yShift, aspect, rx, ry, rz, zOffset, 0,
                     0);
    const VirtualViewState& v = view->cut[k.camera == 3 ? 2 : 3].virt;
    ASSERT_EQ(v.viewCode, k.code);
    EXPECT_EQ(v.shiftX, xShift);
    EXPECT_EQ(v.shiftY, yShift);
    const double fy = 300.0 / (focalRef * k.k), fx = aspect * fy * k.g;
    EXPECT_NEAR(v.fy, fy, 1e-4 * fy);
    EXPECT_NEAR(v.fx, fx, 1e-4 * fx);
    EXPECT_NEAR(v.eye[0], k.eyeScale * zOffset / 100000.0 + k.eyeBase, 1e-3 * std::fabs(k.eyeBase) + 0.05);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(v.rotation[3 * i + j], R[i][j], 1e-5) << i << "," << j;
  }
}

TEST_F(ViewObjectTest, SetDepthAndSetViewCodeFollowTheCutType) {
  // Wall depth of types 4 and 6 from the block's z offset.
  CutViewBlock wall = view->cut[2];
  wall.zOffset = 100.0f;
  wall.cutType = 4;
  CutView_SetDepth(&wall);
  EXPECT_EQ(wall.depthPlane, 300.0f);
  wall.cutType = 6;
  CutView_SetDepth(&wall);
  EXPECT_EQ(wall.depthPlane, -900.0f);
  // View codes of the two side cameras by cut type (types outside 11..18: 0).
  const uint32_t cam3[8] = {1, 2, 3, 4, 5, 11, 13, 15}, cam4[8] = {6, 7, 8, 9, 10, 12, 14, 16};
  for (uint32_t camera : {3u, 4u})
    for (int32_t type = 10; type <= 20; ++type) {
      CutViewBlock c = view->cut[camera == 3 ? 2 : 3];
      c.cutType = type;
      c.focalRef = 1.0f;
      c.aspect = 1.0f;
      ASSERT_EQ(CutView_SetViewCode(&view->viewParam, &c), 1) << camera << " " << type;
      const uint32_t want = type < 11 || type > 18 ? 0u : (camera == 3 ? cam3 : cam4)[type - 11];
      EXPECT_EQ(c.virt.viewCode, want) << camera << " " << type;
      EXPECT_EQ(c.virt.record, &view->viewParam);
    }
}

// A virtual view whose focal constants are no numbers, or whose origin's
// integer leaves int32, is refused with its state unchanged; the cut set-up
// that asks for it leaves the block at the size asked for with cut type 0
// (no builder), the rest as it was.
TEST_F(ViewObjectTest, VirtualViewRefusesOriginsBeyondInt32) {
  VirtualViewState s{};
  s.viewCode = 99;
  s.originX = 12345;
  unsigned char before[sizeof s];
  memcpy(before, &s, sizeof s);
  struct Case {
    uint32_t code;
    int32_t height;
    float focal, aspect;
  } refused[] = {{1, 48, 0.0f, 1.0f},      // fy infinite
                 {4, 48, 0.0f, 1.0f},      // origin x 0 x infinity: not a number
                 {1, 48, 1.0f, NAN},       // fx not a number
                 {2, 48, 1.0f, 0.0f},      // fx 0: its slope infinite
                 {6, 8192, 1e-6f, 1e4f},   // origin x about -3e13
                 {11, 8192, 1e-6f, 1.0f},  // origin y about 8e9
                 {3, 48, 1.0f, 1.9067e8f}};  // origin x about 2.2e9
  for (const Case& c : refused) {
    const float f[8] = {c.focal, c.aspect, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(VirtualView_SetParam(&view->viewParam, &s, c.code, 64, c.height, f), 0) << c.code;
    EXPECT_EQ(memcmp(&s, before, sizeof s), 0) << c.code;
  }
  // Camera 3's code 3 with origin x about 2.0e9: taken, less the width.
  const float near[8] = {1.0f, 1.7333e8f, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(VirtualView_SetParam(&view->viewParam, &s, 3, 64, 48, near), 1);
  EXPECT_EQ(s.viewCode, 3u);
  EXPECT_GT(s.originX, 1900000000);
  EXPECT_EQ(static_cast<int64_t>(s.originX), static_cast<int64_t>(std::trunc(static_cast<double>(s.originXf))) - 64);
  EXPECT_EQ(s.originY, static_cast<int32_t>(s.originYf) - 48);

  CutView_SetParam(view, 3, 64, 48, 13, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  CutViewBlock kept = view->cut[2];
  kept.height = 8192;
  kept.cutType = 0;
  EXPECT_EQ(CutView_Configure(view, CutViewParam{3, 64, 8192, 11, 0.001f, 0, 0, 1000.0f, 0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(memcmp(&view->cut[2], &kept, sizeof kept), 0);
}

TEST_F(ViewObjectTest, ZoomParamDerivedValues) {
  UndistView_SetZoominParam(view, 4, 300, 200, 1, 0.5f, 0.1f, 0.2f, 0.3f, 0.4f);
  const ZoomViewBlock& z = view->zoom[3];
  EXPECT_EQ(z.srcWidth, 1280);
  EXPECT_EQ(z.srcHeight, 720);
  EXPECT_FLOAT_EQ(z.invSpanX, 1.0f / 0.6f);
  EXPECT_FLOAT_EQ(z.invSpanY, 1.0f / 0.4f);
  EXPECT_FLOAT_EQ(z.leftN, 0.1f / 0.6f);
  EXPECT_FLOAT_EQ(z.srcCx, 639.5f);
  EXPECT_FLOAT_EQ(z.invSrcH, 1.0f / 719.0f);
  EXPECT_FLOAT_EQ(z.cosA, std::cos(0.5f));
  EXPECT_NE(z.pointFunction, nullptr);
  EXPECT_EQ(z.model, 2u);
}

}  // namespace
