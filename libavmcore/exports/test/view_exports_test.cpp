#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testsupport/view_test_fixture.h"
#include "testsupport/yuv_frame_reference.h"
#include "toolkit/bmp_file.h"
#include "camera/view_object.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "globalimage_api.h"

namespace {

using namespace view_fixture;

class ViewExports : public ::testing::Test {
 protected:
  GlobalVariables saved = gv();
  std::string path = TempFile("exports_lut_config.krv");
  UndistOB* h = nullptr;
  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    gv().CalibLayoutCode = 3;  // no lock
    gv().CutIfFill = 0;
    gv().f6 = 0;
    ASSERT_TRUE(WriteRig(path));
    h = KRV_GlobalImage_InitUndistOB(path.c_str());
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(KRV_GlobalImage_UnInitUndistOB(h), 0);
    unlink(path.c_str());
    gv() = saved;
  }
};

TEST(ViewExportsNoHandle, MissingOrForeignFileGivesNull) {
  // LeakSanitizer checks that nothing of the refused objects stays behind.
  EXPECT_EQ(KRV_GlobalImage_InitUndistOB("/nonexistent/lut_config.krv"), nullptr);
  EXPECT_EQ(KRV_GlobalImage_InitUndistOB(nullptr), nullptr);
  const std::string junk = TempFile("junk.krv");
  std::ofstream(junk) << "not a camera file";
  EXPECT_EQ(KRV_GlobalImage_InitUndistOB(junk.c_str()), nullptr);
  unlink(junk.c_str());

  // Null handles: failures reported where the call reports them, counts 0.
  uint32_t word = 0, count = 9;
  EXPECT_EQ(KRV_GlobalImage_UnInitUndistOB(nullptr), 0);
  EXPECT_EQ(KRV_GlobalImage_GenerateUndistLUT(nullptr, 1, &word), 1);
  EXPECT_EQ(KRV_GlobalImage_GenerateUndistTrian(nullptr, 1, &count, nullptr, nullptr), 1);
  EXPECT_EQ(count, 9u);
  float x = 0, y = 0;
  EXPECT_EQ(KRV_GlobalImage_CameraImage2Physical(nullptr, 1, &x, &y, 10, 10), 1);
  EXPECT_EQ(KRV_GlobalImage_CalcUndistDynamicTracePoint(nullptr, 2, 0, &count, &x, &y, nullptr, 0.0), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KRV_GlobalImage_DirectCalcUndistTraceLP(nullptr, 2, 0, 1, &x, &y, nullptr, 0.0, 0, 1, 2), 2);
  EXPECT_EQ(KRV_GlobalImage_DirectCalcPhyTraceLP(nullptr, 2, 1, &x, &y, 0.0, 0, 1, 2), 0);
}

TEST_F(ViewExports, SetUpFormsFillTheBlocks) {
  UndistOB* v = h;
  // Short form: view type 1, hwr 1.0, caller's a5 ignored.
  KRV_GlobalImage_SetUndistParam(v, 2, 640, 480, 1, 7, 0, 0, 70.0f, 1.3f, 3.0f, 4.0f);
  const UndistViewBlock& b = v->undist[1];
  EXPECT_EQ(b.width, 640);
  EXPECT_EQ(b.height, 480);
  EXPECT_EQ(b.viewType, 1);
  EXPECT_EQ(b.flip, 1u);
  EXPECT_FLOAT_EQ(b.fovDeg, 70.0f);
  EXPECT_FLOAT_EQ(b.invAngleDivisor, 1.0f / 1.3f);
  EXPECT_FLOAT_EQ(b.xShift, 3.0f);
  EXPECT_FLOAT_EQ(b.yShift, 4.0f);
  EXPECT_FLOAT_EQ(b.heightWidthRatio, 1.0f);
  EXPECT_FLOAT_EQ(b.rollRad, 0.0f);
  // _EX: the caller's height/width ratio.
  KRV_GlobalImage_SetUndistParam_EX(v, 2, 640, 480, 0, 0, 0, 0, 70.0f, 1.3f, 0, 0, 0.8f);
  EXPECT_FLOAT_EQ(v->undist[1].heightWidthRatio, 0.8f);
  // _EXD: view type and roll from the caller.
  KRV_GlobalImage_SetUndistParam_EXD(v, 1, 600, 400, 4, 0, 0, 0, 80.0f, 1.0f, 0, 0, 1.0f, 10.0f);
  EXPECT_EQ(v->undist[0].viewType, 4);
  EXPECT_NEAR(v->undist[0].rollRad, 10.0f * 0.017453292f, 1e-6);
  // _EXDD: every value, cy lift as the eighth integer (type 1 only).
  KRV_GlobalImage_SetUndistParam_EXDD(v, 1, 600, 400, 1, 0, 0, 0, 5, 80.0f, 1.0f, 0, 0, 1.0f, 0, 0.5f, 0.25f);
  EXPECT_FLOAT_EQ(v->undist[0].sideWarp, 0.5f);
  EXPECT_FLOAT_EQ(v->undist[0].upperWarp, 0.25f);
  EXPECT_FLOAT_EQ(v->undist[0].cyLift, 5.0f);
  // Full form: view type and every value from the caller.
  KRV_GlobalImage_SetUndistParam_EXDDD(v, 1, 600, 400, 3, 0, 0, 0, 0, 0, 0, 80.0f, 2.0f, 1, 2, 1.25f, 0, 0, 0);
  EXPECT_EQ(v->undist[0].viewType, 3);
  EXPECT_FLOAT_EQ(v->undist[0].heightWidthRatio, 1.25f);
  EXPECT_FLOAT_EQ(v->undist[0].invAngleDivisor, 0.5f);
  EXPECT_FLOAT_EQ(v->undist[0].xShift, 1.0f);

  KRV_GlobalImage_SetCutParam(v, 3, 500, 300, 1, 10.0f, 20.0f, 30.0f);
  const CutViewBlock& c = v->cut[2];
  EXPECT_EQ(c.width, 500);
  EXPECT_EQ(c.cutType, 1);
  EXPECT_FLOAT_EQ(c.focalRef, 1.0f);
  EXPECT_FLOAT_EQ(c.aspect, 1.0f);
  EXPECT_FLOAT_EQ(c.zOffset, 200.0f);
  KRV_GlobalImage_SetCutParam_EXDD(v, 4, 500, 300, 2, 0, 0, 0, 5, 6, 1, 2, 3, 0.8f, 1.1f, 0.1f, 0.2f, 150.0f);
  const CutViewBlock& c4 = v->cut[3];
  EXPECT_FLOAT_EQ(c4.xShift, 5.0f);
  EXPECT_FLOAT_EQ(c4.yShift, 6.0f);
  EXPECT_FLOAT_EQ(c4.focalRef, 0.8f);
  EXPECT_FLOAT_EQ(c4.aspect, 1.1f);
  EXPECT_FLOAT_EQ(c4.extra1, 0.1f);
  EXPECT_FLOAT_EQ(c4.extra2, 0.2f);
  EXPECT_FLOAT_EQ(c4.zOffset, 150.0f);

  KRV_GlobalImage_SetZoominParam(v, 2, 320, 240, 0, 0.1f, 0.1f, 0.2f, 0.1f, 0.2f);
  EXPECT_EQ(v->zoom[1].width, 320);
  EXPECT_FLOAT_EQ(v->zoom[1].top, 0.2f);
}

TEST_F(ViewExports, LutAndMeshResults) {
  KRV_GlobalImage_SetUndistParam_EXD(h, 2, 600, 400, 3, 0, 0, 0, 70.0f, 1.0f, 0, 0, 1.0f, 0);
  std::vector<uint32_t> lut(800 * 400, 0xFFFFFFFF);
  EXPECT_EQ(KRV_GlobalImage_GenerateUndistLUT(h, 2, lut.data()), 0);
  int nonZero = 0;
  for (int i = 0; i < 600 * 400; ++i) nonZero += lut[i] != 0;
  EXPECT_GT(nonZero, 600 * 400 / 2);

  uint32_t count = 0;
  ASSERT_EQ(KRV_GlobalImage_GenerateUndistTrian(h, 2, &count, nullptr, nullptr), 0);
  ASSERT_GT(count, 0u);
  std::vector<float> pos(count * 9), tex(count * 6);
  uint32_t full = 0;
  EXPECT_EQ(KRV_GlobalImage_GenerateUndistTrian(h, 2, &full, pos.data(), tex.data()), 0);
  EXPECT_EQ(full, count);

  // A view type without a builder: the LUT and mesh calls both report it,
  // and the count keeps the caller's value.
  KRV_GlobalImage_SetUndistParam_EXD(h, 2, 600, 400, 7, 0, 0, 0, 70.0f, 1.0f, 0, 0, 1.0f, 0);
  EXPECT_EQ(KRV_GlobalImage_GenerateUndistLUT(h, 2, lut.data()), 1);
  uint32_t stale = 1234;
  EXPECT_EQ(KRV_GlobalImage_GenerateUndistTrian(h, 2, &stale, pos.data(), tex.data()), 1);
  EXPECT_EQ(stale, 1234u);
  EXPECT_EQ(KRV_GlobalImage_GenerateWideTrian(h, 1, 800, 400, 5, &stale, nullptr, nullptr, 1.0f), 1);
  EXPECT_EQ(KRV_GlobalImage_GenerateWideLUT_New(h, 1, 800, 400, 3, lut.data(), 1, 0, 0, 1), 1);
  EXPECT_EQ(stale, 1234u);

  // Wide and cut meshes of working set-ups.
  EXPECT_EQ(KRV_GlobalImage_GenerateWideTrian(h, 1, 800, 400, 1, &count, nullptr, nullptr, 1.0f), 0);
  EXPECT_GT(count, 0u);
  EXPECT_EQ(KRV_GlobalImage_GenerateWideLUT_EX(h, 1, 800, 400, lut.data(), 1.0f, 0, 0), 0);
  KRV_GlobalImage_SetCutParam_EX(h, 3, 600, 400, 1, 0, 0, 0, 1.0f, 1.0f);
  EXPECT_EQ(KRV_GlobalImage_GenerateCutLUT(h, 3, lut.data()), 0);
  EXPECT_EQ(KRV_GlobalImage_GenerateCutTrian(h, 3, &count, nullptr, nullptr), 0);
}

TEST_F(ViewExports, MappingsAndTraceLines) {
  KRV_GlobalImage_SetUndistParam_EXD(h, 2, 600, 400, 3, 0, 0, 0, 65.0f, 1.0f, 0, 0, 1.0f, 0);
  // Ground to view and camera pixel back to the ground.
  float px = 0, py = 0;
  EXPECT_EQ(KRV_GlobalImage_Physical2DispPoint(h, 2, 0, 0.0f, 4000.0f, 0.0f, &px, &py), 1);
  float gu, gv2;
  const float ground[3] = {300.0f, 3500.0f, 0.0f};
  ASSERT_TRUE(Project(h->params, 2, ground, &gu, &gv2));
  float gx = 0, gy = 0;
  EXPECT_EQ(KRV_GlobalImage_CameraImage2Physical(h, 2, &gx, &gy, gu, gv2), 0);
  EXPECT_NEAR(gx, 300.0f, 2.0f);
  EXPECT_NEAR(gy, 3500.0f, 2.0f);
  EXPECT_GT(KRV_GlobalImage_Physical2DispLine(h, 2, 0, -500.0f, 3000.0f, 500.0f, 3000.0f, 1000, nullptr, nullptr), 0);
  // A ground point that is not a number, through a cut view that looks its
  // angle up in the lens table: no index is made of it, and the point is
  // outside the view.
  KRV_GlobalImage_SetCutParam(h, 3, 320, 200, 1, 0, 0, 0);
  px = py = 7.0f;
  EXPECT_EQ(KRV_GlobalImage_Physical2DispPoint(h, 3, 0, -2500.0f, NAN, 0.0f, &px, &py), 0);
  EXPECT_EQ(px, -2.0f);
  EXPECT_EQ(py, -2.0f);

  // Static lines: count and arrays of up to 256.
  std::vector<float> a(256), b(256), c(256), d(256);
  std::vector<uint8_t> k(256, 0);
  uint32_t count = 999;
  EXPECT_EQ(KRV_GlobalImage_CalcUndistStaticTraceLine(h, 2, 0, &count, a.data(), b.data(), c.data(), d.data(),
                                                      k.data()),
            0);
  ASSERT_GT(count, 0u);
  ASSERT_LE(count, 256u);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_GE(k[i], 1);
    EXPECT_LE(k[i], 3);
  }

  // Dynamic lines: min(caller's count, list count).
  std::vector<float> xs(20000), ys(20000);
  std::vector<uint8_t> ks(20000);
  uint32_t n = 20000;
  EXPECT_EQ(KRV_GlobalImage_CalcUndistDynamicTracePoint(h, 2, 0, &n, xs.data(), ys.data(), ks.data(), 10.0), 0);
  ASSERT_GT(n, 12u);
  const uint32_t all = n;
  n = 5;
  EXPECT_EQ(KRV_GlobalImage_CalcUndistDynamicTracePoint(h, 2, 0, &n, xs.data(), ys.data(), ks.data(), 10.0), 0);
  EXPECT_EQ(n, 5u);
  n = all + 100;
  KRV_GlobalImage_CalcUndistDynamicTracePoint(h, 2, 0, &n, xs.data(), ys.data(), ks.data(), 10.0);
  EXPECT_EQ(n, all);
  n = 20000;
  EXPECT_EQ(KRV_GlobalImage_CalcDynamicMergerTracePoint(h, 2, &n, xs.data(), ys.data(), ks.data(), 0.0), 0);
  EXPECT_GT(n, 0u);

  // Direct projections and their result codes.
  const float xin[2] = {-800.0f, 800.0f}, yin[2] = {3000.0f, 3500.0f};
  float xo[2], yo[2], xy[4];
  EXPECT_EQ(KRV_GlobalImage_DirectCalcUndistPoints(h, 2, 0, 2, xin, yin, xo, yo, 0.0), 0);
  float want_x, want_y;
  KRV_GlobalImage_Physical2DispPoint(h, 2, 0, xin[0], yin[0], 0.0f, &want_x, &want_y);
  EXPECT_FLOAT_EQ(xo[0], want_x);
  EXPECT_EQ(KRV_GlobalImage_DirectCalcMergerPoints(h, 2, 0, 2, xin, yin, xo, yo, 0.0), 0);
  float mx, my;
  EXPECT_EQ(KRV_GlobalImage_Physical2DispMerger(h, &mx, &my, xin[1], yin[1]), 0);
  EXPECT_FLOAT_EQ(xo[1], mx);
  EXPECT_FLOAT_EQ(yo[1], my);
  EXPECT_EQ(KRV_GlobalImage_DirectCalcPhyTracePoints(h, 2, 2, 0, xin, yin, xy, 0.0), 0);
  EXPECT_FLOAT_EQ(xy[0], xin[0]);
  EXPECT_FLOAT_EQ(xy[3], yin[1]);
  float lx[8], ly[8], lt[8];
  EXPECT_EQ(KRV_GlobalImage_DirectCalcUndistTraceLP(h, 2, 0, 8, lx, ly, lt, 5.0, 800.0f, 2500.0f, 4500.0f), 0);
  EXPECT_EQ(KRV_GlobalImage_DirectCalcUndistTraceLP(h, 2, 0, 8, lx, ly, lt, 5.0, 800.0f, 2500.0f, 2500.0f), 2);
  EXPECT_EQ(KRV_GlobalImage_DirectCalcMergerTraceLP(h, 2, 0, 8, lx, ly, lt, 5.0, 800.0f, 2500.0f, 4500.0f), 0);
  EXPECT_EQ(KRV_GlobalImage_DirectCalcPhyTraceLP(h, 2, 8, lx, ly, 0.0, 800.0f, 2500.0f, 4500.0f), 8);
  EXPECT_EQ(KRV_GlobalImage_DirectCalcPhyTraceLP_EX(h, 2, 8, lx, ly, lt, 0.0, 800.0f, 2500.0f, 4500.0f), 8);
  EXPECT_EQ(KRV_GlobalImage_DirectCalcPhyTraceLP_EX(h, 2, 8, lx, ly, lt, 0.0, 800.0f, 4500.0f, 4500.0f), 0);
}

// The second path's pass kinds reach the caller. With the angle walker
// (bit 6) and style 3, whose paths are drawn in kind 7, the points where the
// rear view's second path passes the first path's marks stand alone in the
// list: near mark, d0, d1 and far end in turn, kinds 4, 5, 6, 6. The near
// mark lies 400 mm out (apart from d0), and the angles are small enough for
// the second path's pass of it to lie in the view.
TEST_F(ViewExports, SecondPathPassKindsReachTheCaller) {
  gv().config.dynamicStyle = 0x40 | 3;
  gv().extraConfig.nearMark = 400;
  UndistOB* v = KRV_GlobalImage_InitUndistOB(path.c_str());
  ASSERT_NE(v, nullptr);
  KRV_GlobalImage_SetUndistParam_EXD(v, 2, 600, 400, 3, 0, 0, 0, 65.0f, 1.0f, 0, 0, 1.0f, 0);
  std::vector<float> xs(20000), ys(20000);
  std::vector<uint8_t> ks(20000);
  for (double angle : {6.0, -6.0, 10.0, -10.0}) {
    uint32_t n = 20000;
    EXPECT_EQ(KRV_GlobalImage_CalcUndistDynamicTracePoint(v, 2, 0, &n, xs.data(), ys.data(), ks.data(), angle), 0);
    ASSERT_GT(n, 100u);
    std::vector<int> passes;
    for (uint32_t i = 1; i + 1 < n; ++i)
      if (ks[i] != 7 && ks[i - 1] == 7 && ks[i + 1] == 7) passes.push_back(ks[i]);
    EXPECT_EQ(passes, (std::vector<int>{4, 5, 6, 6})) << "angle " << angle;
  }
  EXPECT_EQ(KRV_GlobalImage_UnInitUndistOB(v), 0);
}

std::vector<std::string> g_cutSetUpLog;
void CollectCutSetUpLog(const char* line) { g_cutSetUpLog.emplace_back(line); }

// The four cut set-up exports over the _EXDD form's values: camera, width,
// height, cut type, x and y shift (_EXDD only), then f0..f7 = x, y, z angle
// (deg), focal reference, aspect, edge terms 1 and 2, z offset; a form takes
// the first `floats` of them and fixes the rest.
struct CutSetUpForm {
  const char* name;
  int floats;
  int (*call)(UndistOB*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const float*);
};
const CutSetUpForm kCutSetUpForms[] = {
    {"KRV_GlobalImage_SetCutParam", 3,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, int32_t t, int32_t, int32_t, const float* f) {
       return KRV_GlobalImage_SetCutParam(v, c, w, h, t, f[0], f[1], f[2]);
     }},
    {"KRV_GlobalImage_SetCutParam_EX", 5,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, int32_t t, int32_t, int32_t, const float* f) {
       return KRV_GlobalImage_SetCutParam_EX(v, c, w, h, t, f[0], f[1], f[2], f[3], f[4]);
     }},
    {"KRV_GlobalImage_SetCutParam_EXD", 7,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, int32_t t, int32_t, int32_t, const float* f) {
       return KRV_GlobalImage_SetCutParam_EXD(v, c, w, h, t, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
     }},
    {"KRV_GlobalImage_SetCutParam_EXDD", 8,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, int32_t t, int32_t xs, int32_t ys, const float* f) {
       return KRV_GlobalImage_SetCutParam_EXDD(v, c, w, h, t, 0, 0, 0, xs, ys, f[0], f[1], f[2], f[3], f[4], f[5],
                                               f[6], f[7]);
     }},
};

class CutSetUpExports : public ViewExports {
 protected:
  AvmLogSink oldSink = nullptr;
  void SetUp() override {
    ViewExports::SetUp();
    oldSink = AvmLog_SetSink(CollectCutSetUpLog);
  }
  void TearDown() override {
    AvmLog_SetSink(oldSink);
    ViewExports::TearDown();
  }
  // The block a camera's set-up writes, as bytes.
  std::vector<uint8_t> Block(int32_t camera) const {
    const CutViewBlock& b = h->cut[camera == 3 ? 2 : 3];
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&b);
    return std::vector<uint8_t>(p, p + sizeof b);
  }
  // True when the call was refused: result 1, a log line naming the export,
  // and the block as it was but for the size asked for and cut type 0 (a
  // view that maps nothing).
  bool Refused(const CutSetUpForm& form, int32_t camera, int32_t w, int32_t hgt, int32_t type, int32_t xs, int32_t ys,
               const float* f) {
    CutViewBlock expect = h->cut[camera == 3 ? 2 : 3];
    expect.width = w;
    expect.height = hgt;
    expect.cutType = 0;
    const uint8_t* e = reinterpret_cast<const uint8_t*>(&expect);
    g_cutSetUpLog.clear();
    const int rc = form.call(h, camera, w, hgt, type, xs, ys, f);
    bool logged = false;
    for (const std::string& l : g_cutSetUpLog)
      logged = logged || (l.find(form.name) != std::string::npos && l.find("refused") != std::string::npos);
    return rc == 1 && logged && Block(camera) == std::vector<uint8_t>(e, e + sizeof expect);
  }
};

const float kCutGood[8] = {5.0f, -3.0f, 2.0f, 1.0f, 1.0f, 0.1f, 0.2f, 200.0f};
const int32_t kCutTypes[] = {1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18};

// Every float position of every form, for every cut type and side camera:
// values that are no numbers or beyond the range are refused, with the
// export's failure value and a log line, and the view keeps its set-up; the
// ends of the ranges are taken.
TEST_F(CutSetUpExports, FloatsOutsideTheirRangesAreRefusedEndsTaken) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Position {
    std::vector<float> refused, taken;
  };
  const Position angle{{nan, inf, -inf, 1e30f, -1e30f, std::nextafter(360.0f, inf), std::nextafter(-360.0f, -inf)},
                       {360.0f, -360.0f, 0.0f}};
  const Position positions[8] = {
      angle,
      angle,
      angle,
      // Focal reference: a magnitude of 0.001 to 1000, either sign.
      {{nan, inf, 1e30f, -1e30f, 0.0f, std::nextafter(0.001f, 0.0f), std::nextafter(1000.0f, inf),
        std::nextafter(-0.001f, 0.0f)},
       {0.001f, 1000.0f, -0.001f, -1000.0f}},
      // Aspect: the same, and 0 (the plain 1).
      {{nan, -inf, 1e30f, -1e30f, std::nextafter(0.001f, 0.0f), std::nextafter(-1000.0f, -inf)},
       {0.001f, 1000.0f, -1000.0f, 0.0f}},
      {{nan, inf, 1e30f, -1e30f, std::nextafter(100.0f, inf)}, {100.0f, -100.0f}},
      {{nan, -inf, 1e30f, -1e30f, std::nextafter(-100.0f, -inf)}, {100.0f, -100.0f}},
      {{nan, inf, 1e30f, -1e30f, std::nextafter(1e6f, inf)}, {1e6f, -1e6f}},
  };
  for (const CutSetUpForm& form : kCutSetUpForms)
    for (int32_t camera : {3, 4})
      for (int32_t type : kCutTypes) {
        ASSERT_EQ(form.call(h, camera, 64, 48, type, 0, 0, kCutGood), 0) << form.name << " type " << type;
        for (int k = 0; k < form.floats; ++k) {
          float f[8];
          memcpy(f, kCutGood, sizeof f);
          for (float v : positions[k].refused) {
            f[k] = v;
            EXPECT_TRUE(Refused(form, camera, 64, 48, type, 0, 0, f))
                << form.name << " camera " << camera << " type " << type << " f" << k << " = " << v;
          }
          for (float v : positions[k].taken) {
            f[k] = v;
            g_cutSetUpLog.clear();
            EXPECT_EQ(form.call(h, camera, 64, 48, type, 0, 0, f), 0)
                << form.name << " camera " << camera << " type " << type << " f" << k << " = " << v;
            EXPECT_TRUE(g_cutSetUpLog.empty()) << g_cutSetUpLog.front();
          }
        }
      }
}

// Values each in range whose combination would take a builder's integer out
// of range: the lens-table index of cut types 1 and 2 (radius x 1000 at the
// view's edges) and the origin of the virtual views of types 11 to 18. The
// same values are taken by the cut types that make no such integer.
TEST_F(CutSetUpExports, CombinationsBeyondTheBuildersIntegersAreRefused) {
  const CutSetUpForm& full = kCutSetUpForms[3];
  struct Case {
    const char* what;
    int32_t w, hgt, xs, ys;
    float f[8];
    std::vector<int32_t> refusedTypes, takenTypes;
  };
  const Case cases[] = {
      {"a shift of INT32_MAX", 64, 48, INT32_MAX, 0, {0, 0, 0, 1, 1, 0, 0, 200}, {1, 2}, {3, 4, 5, 11, 18}},
      {"a row shift of INT32_MIN", 64, 48, 0, INT32_MIN, {0, 0, 0, 1, 1, 0, 0, 200}, {1, 2}, {3, 6, 7, 13}},
      {"a wide flat view at the far ends", 8192, 1, 0, 0, {0, 0, 0, 1000, 1000, 100, 0, 200}, {1, 2},
       {3, 4, 5, 11, 12}},
      {"a tall view of the shortest focus and the widest aspect", 64, 8192, 0, 0, {0, 0, 0, 0.001f, 1000, 0, 0, 200},
       {11, 12, 15, 16}, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases)
    for (int32_t camera : {3, 4}) {
      for (int32_t type : c.refusedTypes) {
        ASSERT_EQ(full.call(h, camera, 64, 48, type, 0, 0, kCutGood), 0);
        EXPECT_TRUE(Refused(full, camera, c.w, c.hgt, type, c.xs, c.ys, c.f))
            << c.what << " camera " << camera << " type " << type;
      }
      for (int32_t type : c.takenTypes)
        EXPECT_EQ(full.call(h, camera, c.w, c.hgt, type, c.xs, c.ys, c.f), 0)
            << c.what << " camera " << camera << " type " << type;
    }
}

// A virtual view of camera 3 with an aspect of 1e30, or a rotation or focal
// reference that is not a number: refused, and the last good set-up is gone
// (the LUT all holes); the next good set-up gives its view again.
TEST_F(CutSetUpExports, RefusedSetUpDropsTheLastGoodView) {
  ASSERT_EQ(KRV_GlobalImage_SetCutParam_EXDD(h, 3, 64, 48, 16, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0), 0);
  std::vector<uint32_t> good(64 * 48, 0), after(64 * 48, 7), again(64 * 48, 0);
  ASSERT_EQ(KRV_GlobalImage_GenerateCutLUT(h, 3, good.data()), 0);
  EXPECT_GT(std::count_if(good.begin(), good.end(), [](uint32_t w) { return w != 0; }), 64 * 48 / 10);
  EXPECT_EQ(KRV_GlobalImage_SetCutParam_EXDD(h, 3, 64, 48, 11, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1e30f, 1, 1, 1), 1);
  EXPECT_EQ(KRV_GlobalImage_SetCutParam_EXDD(h, 3, 64, 48, 11, 0, 0, 0, 0, 0, 1, 1, NAN, 1, 1, 1, 1, 1), 1);
  EXPECT_EQ(KRV_GlobalImage_SetCutParam_EXDD(h, 3, 64, 48, 11, 0, 0, 0, 0, 0, 1, 1, 1, NAN, 1, 1, 1, 1), 1);
  ASSERT_EQ(KRV_GlobalImage_GenerateCutLUT(h, 3, after.data()), 0);
  EXPECT_EQ(after, std::vector<uint32_t>(64 * 48, 0));
  ASSERT_EQ(KRV_GlobalImage_SetCutParam_EXDD(h, 3, 64, 48, 16, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0), 0);
  ASSERT_EQ(KRV_GlobalImage_GenerateCutLUT(h, 3, again.data()), 0);
  EXPECT_EQ(again, good);
}

// Camera numbers outside 1..4 are camera 1 in the LUT and mesh calls: its
// view blocks and its quarter of the quad frame. The wide views take camera
// 2's calibration for them, in camera 1's quarter: the same source points as
// camera 2's view, half a frame to the left.
TEST_F(ViewExports, CameraNumbersOutsideOneToFourAreCameraOne) {
  constexpr int kW = 160, kH = 96;
  ASSERT_EQ(KRV_GlobalImage_SetUndistParam_EXD(h, 1, kW, kH, 3, 0, 0, 0, 70.0f, 1.0f, 0, 0, 1.0f, 0), 0);
  // Camera 1 and the other numbers build their cut view from cut block 0,
  // which no set-up reaches (camera 1 sets up camera 4's view): it takes
  // camera 3's view here so that it holds a picture.
  ASSERT_EQ(KRV_GlobalImage_SetCutParam_EX(h, 3, kW, kH, 3, 0, 0, 0, 1.0f, 1.0f), 0);
  h->cut[0] = h->cut[2];
  h->cut[0].camera = 1;
  struct Output {
    int rc = -1;
    uint32_t count = 0;
    std::vector<uint32_t> words;
    std::vector<float> pos, tex;
  };
  auto lut = [&](const std::function<int(uint32_t*)>& call) {
    Output o;
    o.words.assign(kW * kH, 0xFFFFFFFFu);
    o.rc = call(o.words.data());
    return o;
  };
  auto mesh = [&](const std::function<int(uint32_t*, float*, float*)>& call) {
    Output o;
    if (call(&o.count, nullptr, nullptr) != 0) return o;
    o.pos.assign(9 * o.count, 0.0f);
    o.tex.assign(6 * o.count, 0.0f);
    o.rc = call(&o.count, o.pos.data(), o.tex.data());
    return o;
  };
  struct Row {
    const char* name;
    bool wide;  // compared with camera 2 half a frame to the left, else equal to camera 1
    std::function<Output(int32_t)> run;
  };
  const Row rows[] = {
      {"GenerateUndistLUT", false,
       [&](int32_t c) { return lut([&](uint32_t* o) { return KRV_GlobalImage_GenerateUndistLUT(h, c, o); }); }},
      {"GenerateCutLUT", false,
       [&](int32_t c) { return lut([&](uint32_t* o) { return KRV_GlobalImage_GenerateCutLUT(h, c, o); }); }},
      {"GenerateUndistTrian", false,
       [&](int32_t c) {
         return mesh(
             [&](uint32_t* n, float* p, float* t) { return KRV_GlobalImage_GenerateUndistTrian(h, c, n, p, t); });
       }},
      {"GenerateCutTrian", false,
       [&](int32_t c) {
         return mesh([&](uint32_t* n, float* p, float* t) { return KRV_GlobalImage_GenerateCutTrian(h, c, n, p, t); });
       }},
      {"GenerateWideLUT_EX", true,
       [&](int32_t c) {
         return lut([&](uint32_t* o) { return KRV_GlobalImage_GenerateWideLUT_EX(h, c, kW, kH, o, 1.0f, 0, 0); });
       }},
      {"GenerateWideLUT_New", true,
       [&](int32_t c) {
         return lut(
             [&](uint32_t* o) { return KRV_GlobalImage_GenerateWideLUT_New(h, c, kW, kH, 2, o, 1.0f, 0, 0, 1); });
       }},
      {"GenerateWideTrian", true,
       [&](int32_t c) {
         return mesh([&](uint32_t* n, float* p, float* t) {
           return KRV_GlobalImage_GenerateWideTrian(h, c, kW, kH, 1, n, p, t, 1.0f);
         });
       }},
      {"GenerateWideTrian_New", true,
       [&](int32_t c) {
         return mesh([&](uint32_t* n, float* p, float* t) {
           return KRV_GlobalImage_GenerateWideTrian_New(h, c, kW, kH, 2, n, p, t, 1.0f, 0, 0, 1);
         });
       }},
  };
  const float qw = static_cast<float>(h->frameWidth);
  // One LUT word holds xq = x * 255 / frame width with a fraction in
  // 127ths: a source column is known to frame width / (255 x 127).
  const float wordStep = qw / (255.0f * 127.0f);
  for (const Row& r : rows) {
    const Output ref = r.run(r.wide ? 2 : 1);
    ASSERT_EQ(ref.rc, 0) << r.name;
    // A picture to compare: sources in the LUT or the mesh.
    ASSERT_TRUE(std::any_of(ref.words.begin(), ref.words.end(), [](uint32_t w) { return w != 0; }) ||
                std::any_of(ref.tex.begin(), ref.tex.end(), [](float t) { return t > 0.0f; }))
        << r.name;
    for (int32_t camera : {0, 5, -1, INT32_MAX, INT32_MIN}) {
      const Output got = r.run(camera);
      ASSERT_EQ(got.rc, 0) << r.name << " camera " << camera;
      ASSERT_EQ(got.count, ref.count) << r.name << " camera " << camera;
      ASSERT_EQ(got.words.size(), ref.words.size());
      if (!r.wide) {
        EXPECT_EQ(got.words, ref.words) << r.name << " camera " << camera;
        EXPECT_EQ(got.pos, ref.pos) << r.name << " camera " << camera;
        EXPECT_EQ(got.tex, ref.tex) << r.name << " camera " << camera;
        continue;
      }
      int bad = 0;
      for (size_t i = 0; i < ref.words.size(); ++i) {
        const uint32_t a = ref.words[i], b = got.words[i];
        const float xa = static_cast<float>(a & 0xFF) + static_cast<float>(a >> 24) / 127.0f;
        const float xb = static_cast<float>(b & 0xFF) + static_cast<float>(b >> 24) / 127.0f;
        const bool ok = (a == 0) == (b == 0) && (a & 0x00FFFF00u) == (b & 0x00FFFF00u) &&
                        std::fabs((xa * qw / 255.0f - qw / 2) - xb * qw / 255.0f) <= 2.0f * wordStep;
        bad += (a != 0 || b != 0) && !ok;
      }
      EXPECT_EQ(bad, 0) << r.name << " camera " << camera;
      EXPECT_EQ(got.pos, ref.pos) << r.name << " camera " << camera;
      bad = 0;
      for (size_t i = 0; i < ref.tex.size(); i += 2) {
        const bool none = ref.tex[i] == 0.0f && ref.tex[i + 1] == 0.0f;
        const bool ok = none ? got.tex[i] == 0.0f && got.tex[i + 1] == 0.0f
                             : std::fabs(got.tex[i] - (ref.tex[i] - 0.5f)) <= 2.0f * wordStep / qw + 1e-6f &&
                                   got.tex[i + 1] == ref.tex[i + 1];
        bad += !ok;
      }
      EXPECT_EQ(bad, 0) << r.name << " camera " << camera;
    }
  }
}

// The cut set-up serves the side cameras only: camera 3's set-up makes
// camera 3's view, a set-up with any other number camera 4's. Camera 1, 2
// and the numbers outside 3 and 4 read a cut block no set-up reaches: 600 x
// 400, no source in its LUT, every texture coordinate of its mesh 0.
TEST_F(ViewExports, CutViewsOfCamerasOtherThanThreeAndFourReachNoSetUp) {
  constexpr int32_t kCutW = 320, kCutH = 200;
  for (int32_t c : {1, 2, 5})
    ASSERT_EQ(KRV_GlobalImage_SetCutParam_EX(h, c, kCutW, kCutH, 3, 0, 0, 0, 1.0f, 1.0f), 0);
  ASSERT_EQ(KRV_GlobalImage_SetCutParam_EX(h, 3, kCutW, kCutH, 3, 0, 0, 0, 1.0f, 1.0f), 0);
  const auto lutOf = [&](int32_t camera, std::vector<uint32_t>* words) {
    words->assign(600 * 400 + 1, 0xA5A5A5A5u);
    return KRV_GlobalImage_GenerateCutLUT(h, camera, words->data());
  };
  std::vector<uint32_t> words;
  for (int32_t camera : {3, 4}) {
    SCOPED_TRACE(testing::Message() << "camera " << camera);
    ASSERT_EQ(lutOf(camera, &words), 0);
    EXPECT_EQ(words[kCutW * kCutH], 0xA5A5A5A5u);  // the set-up's size
    EXPECT_GT(std::count_if(words.begin(), words.begin() + kCutW * kCutH, [](uint32_t w) { return w != 0; }),
              kCutW * kCutH / 2);
  }
  for (int32_t camera : {1, 2, 0, 5, -1}) {
    SCOPED_TRACE(testing::Message() << "camera " << camera);
    ASSERT_EQ(lutOf(camera, &words), 0);
    EXPECT_EQ(std::count(words.begin(), words.begin() + 600 * 400, 0u), 600 * 400);
    EXPECT_EQ(words[600 * 400], 0xA5A5A5A5u);
    uint32_t count = 0;
    ASSERT_EQ(KRV_GlobalImage_GenerateCutTrian(h, camera, &count, nullptr, nullptr), 0);
    ASSERT_GT(count, 0u);
    std::vector<float> pos(9 * count), tex(6 * count, 1.0f);
    ASSERT_EQ(KRV_GlobalImage_GenerateCutTrian(h, camera, &count, pos.data(), tex.data()), 0);
    EXPECT_EQ(std::count(tex.begin(), tex.end(), 0.0f), static_cast<long>(tex.size()));
    // The mesh spans the whole view: positions -1..1 both ways.
    float lo = 0.0f, hi = 0.0f;
    for (size_t i = 0; i < pos.size(); i += 3) {
      lo = std::min(lo, pos[i]);
      hi = std::max(hi, pos[i]);
    }
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 1.0f);
  }
}

TEST(ViewExportsSave, VideoImageFormats) {
  const int w = 8, h = 4;
  std::vector<uint8_t> uyvy(w * h * 2, 128), nv12(w * h * 3 / 2, 128);
  const std::string p0 = TempFile("uyvy.bmp"), p1 = TempFile("nv12.bmp"), p2 = TempFile("none.bmp");
  EXPECT_EQ(KRV_GlobalImage_SaveVideoImage(0, uyvy.data(), w, h, p0.c_str()), 0);
  EXPECT_EQ(KRV_GlobalImage_SaveVideoImage(1, nv12.data(), w, h, p1.c_str()), 0);
  EXPECT_EQ(KRV_GlobalImage_SaveVideoImage(2, nv12.data(), w, h, p2.c_str()), 1);
  EXPECT_TRUE(std::ifstream(p0).good());
  EXPECT_TRUE(std::ifstream(p1).good());
  EXPECT_FALSE(std::ifstream(p2).good());
  EXPECT_EQ(KRV_GlobalImage_SaveVideoImage(0, uyvy.data(), w, h, "/nonexistent/dir/x.bmp"), 1);
  unlink(p0.c_str());
  unlink(p1.c_str());
}

// Frames of odd and even sides in exact heap blocks: the picture reads
// nothing past them (AddressSanitizer reports a byte too many) and takes the
// chroma they do not hold as no colour.
TEST(ViewExportsSave, VideoImagesOfOddSidesReadOnlyTheFrame) {
  struct SaveSize {
    int32_t w, h;
  };
  const SaveSize sizes[] = {{1, 1}, {7, 5}, {6, 1}, {33, 17}, {5, 6}, {6, 5}, {8, 4}};
  const std::string path = TempFile("odd_video.bmp");
  uint32_t seed = 7;
  for (int32_t format : {0, 1})
    for (const SaveSize& z : sizes) {
      SCOPED_TRACE("format " + std::to_string(format) + " size " + std::to_string(z.w) + " x " + std::to_string(z.h));
      const size_t bytes = format == 0 ? static_cast<size_t>(z.w) * z.h * 2 : static_cast<size_t>(z.w) * z.h * 3 / 2;
      std::vector<uint8_t> frame(bytes);
      for (uint8_t& b : frame) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
      ASSERT_EQ(KRV_GlobalImage_SaveVideoImage(format, frame.data(), z.w, z.h, path.c_str()), 0);
      const Rgb24ImagePtr img(Bmp_LoadRGB24(path.c_str()));
      ASSERT_NE(img, nullptr);
      ASSERT_EQ(img->width, z.w);
      ASSERT_EQ(img->height, z.h);
      std::vector<uint8_t> got;
      for (int32_t y = 0; y < img->height; ++y)
        got.insert(got.end(), img->data + static_cast<size_t>(y) * img->stride,
                   img->data + static_cast<size_t>(y) * img->stride + 3 * img->width);
      EXPECT_EQ(got, yuv_reference::ExpectedBgr(format == 0 ? kPixelFormatUYVY : kPixelFormatNV12, z.w, z.h, frame));
    }
  unlink(path.c_str());
}

}  // namespace
