// The guide lines' start offsets (ExtraConfig fields 0 and 1) at the ends of
// int32, through the exports: the setter takes any value, the view object is
// made, and every trace-line export stays defined and inside its view.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/view_test_fixture.h"
#include "camera/view_object.h"
#include "frame/global_variables.h"
#include "globalimage_api.h"

namespace {

using namespace view_fixture;

constexpr int kStartViewW = 600, kStartViewH = 400;

// What the trace-line exports hand out for one end of the car.
struct StartOffsetEndLines {
  std::vector<uint8_t> all;         // every output, as bytes
  std::vector<uint8_t> farZones;    // static segments of zones 2 and 3
  uint32_t undistStraight = 0;      // undistorted dynamic points, straight ahead
  std::vector<std::string> faults;  // points that are no numbers or off their view
};

template <class T>
void StartOffsetAppend(std::vector<uint8_t>* out, const T* p, size_t n) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  out->insert(out->end(), b, b + n * sizeof(T));
}

void StartOffsetCheckPoint(StartOffsetEndLines* r, const char* what, float x, float y, float w, float h) {
  if (std::isfinite(x) && std::isfinite(y) && x >= 0.0f && x <= w && y >= 0.0f && y <= h) return;
  r->faults.push_back(std::string(what) + " (" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

StartOffsetEndLines StartOffsetLinesOf(UndistOB* h, int32_t camera) {
  StartOffsetEndLines r;
  const float vw = kStartViewW - 1, vh = kStartViewH - 1;
  std::vector<float> a(256), b(256), c(256), d(256);
  std::vector<uint8_t> k(256);
  uint32_t n = 0;
  KRV_GlobalImage_CalcUndistStaticTraceLine(h, camera, 0, &n, a.data(), b.data(), c.data(), d.data(), k.data());
  if (n > 256) {
    r.faults.push_back("static count " + std::to_string(n));
    return r;
  }
  StartOffsetAppend(&r.all, &n, 1);
  for (uint32_t i = 0; i < n; ++i) {
    StartOffsetCheckPoint(&r, "static start", a[i], b[i], vw, vh);
    StartOffsetCheckPoint(&r, "static end", c[i], d[i], vw, vh);
    const float seg[4] = {a[i], b[i], c[i], d[i]};
    StartOffsetAppend(&r.all, seg, 4);
    StartOffsetAppend(&r.all, &k[i], 1);
    if (k[i] == 2 || k[i] == 3) {
      StartOffsetAppend(&r.farZones, seg, 4);
      StartOffsetAppend(&r.farZones, &k[i], 1);
    }
  }

  constexpr uint32_t kCap = 20000;
  std::vector<float> xs(kCap), ys(kCap);
  std::vector<uint8_t> ks(kCap);
  for (double angle : {0.0, 10.0, -10.0}) {
    n = kCap;
    KRV_GlobalImage_CalcUndistDynamicTracePoint(h, camera, 0, &n, xs.data(), ys.data(), ks.data(), angle);
    if (angle == 0.0) r.undistStraight = n;
    // A walk thousands of km out, where a float row no longer moves by a
    // step, ends there: it does not fill the list with one point.
    uint32_t repeated = 0;
    for (uint32_t i = 1; i < n && i < kCap; ++i) repeated += xs[i] == xs[i - 1] && ys[i] == ys[i - 1];
    if (repeated > 10) r.faults.push_back("dynamic point repeated " + std::to_string(repeated) + " times");
    StartOffsetAppend(&r.all, &n, 1);
    for (uint32_t i = 0; i < n && i < kCap; ++i) StartOffsetCheckPoint(&r, "dynamic", xs[i], ys[i], vw, vh);
    StartOffsetAppend(&r.all, xs.data(), std::min(n, kCap));
    StartOffsetAppend(&r.all, ys.data(), std::min(n, kCap));
    StartOffsetAppend(&r.all, ks.data(), std::min(n, kCap));

    {
      n = kCap;
      KRV_GlobalImage_CalcDynamicMergerTracePoint(h, camera, &n, xs.data(), ys.data(), ks.data(), angle);
      StartOffsetAppend(&r.all, &n, 1);
      const GlobalVariables& g = gv();
      for (uint32_t i = 0; i < n && i < kCap; ++i)
        StartOffsetCheckPoint(&r, "bird's-eye", xs[i], ys[i], static_cast<float>(g.f3), static_cast<float>(g.f5));
      StartOffsetAppend(&r.all, xs.data(), std::min(n, kCap));
      StartOffsetAppend(&r.all, ys.data(), std::min(n, kCap));
      StartOffsetAppend(&r.all, ks.data(), std::min(n, kCap));
    }

    // The direct line forms turn about the rear axle with the radius from
    // the line start (layout mode 0).
    const int32_t end = camera == 2 ? 2 : 1;
    const float s = camera == 2 ? 1.0f : -1.0f;
    // Eight samples each: view, ground, bird's-eye.
    float lx[24], ly[24], lt[24];
    int rc[3];
    memset(lx, 0, sizeof lx);
    memset(ly, 0, sizeof ly);
    memset(lt, 0, sizeof lt);
    rc[0] = KRV_GlobalImage_DirectCalcUndistTraceLP(h, end, 0, 8, lx, ly, lt, angle, 800.0f, s * 2500.0f,
                                                    s * 5000.0f);
    rc[1] = KRV_GlobalImage_DirectCalcPhyTraceLP_EX(h, end, 8, lx + 8, ly + 8, lt + 8, angle, 800.0f,
                                                    s * 2500.0f, s * 5000.0f);
    rc[2] = KRV_GlobalImage_DirectCalcMergerTraceLP(h, end, 0, 8, lx + 16, ly + 16, lt + 16, angle, -800.0f,
                                                    s * 2500.0f, s * 5000.0f);
    StartOffsetAppend(&r.all, rc, 3);
    for (int i = 0; i < 24; ++i)
      if (!std::isfinite(lx[i]) || !std::isfinite(ly[i]) || !std::isfinite(lt[i]))
        r.faults.push_back("direct line point " + std::to_string(i));
    StartOffsetAppend(&r.all, lx, 24);
    StartOffsetAppend(&r.all, ly, 24);
    StartOffsetAppend(&r.all, lt, 24);
  }
  return r;
}

class TraceStartOffsets : public ::testing::Test {
 protected:
  GlobalVariables saved = gv();
  std::string path = TempFile("start_offsets_lut_config.krv");
  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    gv().CalibLayoutCode = 3;  // no lock
    gv().CutIfFill = 0;
    ASSERT_TRUE(WriteRig(path));
    Config c;
    KRV_GlobalImage_GetConfig(&c);
    c.staticStyle = 0;
    c.dynamicStyle = 0x62;  // marks with offsets, angle walker, bird's-eye marks
    KRV_GlobalImage_SetConfig(&c);
  }
  void TearDown() override {
    unlink(path.c_str());
    gv() = saved;
  }
  // Sets the two offsets (layout mode 0: the turning radii follow the line
  // start) and makes a view object with both camera views; null on failure.
  UndistOB* Make(int32_t front, int32_t rear, ExtraConfig* given, bool keepSizes = false) {
    if (!keepSizes) gv().f6 = 0;
    KRV_GlobalImage_GetExtraConfig(given);
    given->frontLineStart = front;
    given->rearLineStart = rear;
    given->layoutMode = 0;
    KRV_GlobalImage_SetExtraConfig(given);
    UndistOB* h = KRV_GlobalImage_InitUndistOB(path.c_str());
    if (h == nullptr) return nullptr;
    for (int32_t camera : {1, 2})
      KRV_GlobalImage_SetUndistParam_EXD(h, camera, kStartViewW, kStartViewH, 3, 0, 0, 0, 65.0f, 1.0f, 0, 0, 1.0f,
                                         0);
    return h;
  }
};

// Car box 4600 mm long: the lines start at 2300 - rear and -2300 + front. A
// start beyond int32 is held at its end; one that fits, even at the end, is
// exact.
struct StartOffsetCase {
  int32_t front, rear;
  int32_t frontStartY, rearStartY;
};
const StartOffsetCase kStartOffsetCases[] = {
    {INT_MIN, 200, INT_MIN, 2100},
    {INT_MIN + 1, 200, INT_MIN, 2100},
    {-2147481349, 200, INT_MIN, 2100},
    {-2147481348, 200, INT_MIN, 2100},
    {-2000000000, 200, -2000002300, 2100},
    {2000000000, 200, 1999997700, 2100},
    {INT_MAX, 200, 2147481347, 2100},
    {100, INT_MIN, -2200, INT_MAX},
    {100, INT_MIN + 1, -2200, INT_MAX},
    {100, -2147481348, -2200, INT_MAX},
    {100, -2147481347, -2200, INT_MAX},
    {100, -2000000000, -2200, 2000002300},
    {100, 2000000000, -2200, -1999997700},
    {100, INT_MAX, -2200, -2147481347},
    {INT_MIN, INT_MIN, INT_MIN, INT_MAX},
    {INT_MAX, INT_MAX, 2147481347, -2147481347},
};

TEST_F(TraceStartOffsets, Int32EndsKeepTheRecordAndGiveSaneLines) {
  ExtraConfig given;
  UndistOB* h = Make(100, 200, &given);
  ASSERT_NE(h, nullptr);
  const StartOffsetEndLines frontBase = StartOffsetLinesOf(h, 1), rearBase = StartOffsetLinesOf(h, 2);
  KRV_GlobalImage_UnInitUndistOB(h);
  ASSERT_TRUE(frontBase.faults.empty());
  ASSERT_TRUE(rearBase.faults.empty());
  // The rig's views see the lines of both ends.
  ASSERT_FALSE(frontBase.farZones.empty());
  ASSERT_FALSE(rearBase.farZones.empty());
  ASSERT_GT(frontBase.undistStraight, 0u);
  ASSERT_GT(rearBase.undistStraight, 0u);

  for (const StartOffsetCase& c : kStartOffsetCases) {
    SCOPED_TRACE("front " + std::to_string(c.front) + ", rear " + std::to_string(c.rear));
    h = Make(c.front, c.rear, &given);
    ASSERT_NE(h, nullptr);
    // Any offset is taken as it is, in the caller's record and the stored one.
    EXPECT_EQ(given.frontLineStart, c.front);
    EXPECT_EQ(given.rearLineStart, c.rear);
    ExtraConfig stored;
    KRV_GlobalImage_GetExtraConfig(&stored);
    EXPECT_EQ(memcmp(&stored, &given, sizeof stored), 0);
    EXPECT_EQ(h->traceModel.front.startY, c.frontStartY);
    EXPECT_EQ(h->traceModel.rear.startY, c.rearStartY);

    const StartOffsetEndLines front = StartOffsetLinesOf(h, 1), rear = StartOffsetLinesOf(h, 2);
    KRV_GlobalImage_UnInitUndistOB(h);
    for (const StartOffsetEndLines* r : {&front, &rear})
      for (const std::string& f : r->faults) ADD_FAILURE() << f;
    // An end keeps its lines when only the other end's offset changes. At
    // an end whose start lies thousands of km out, the static zone 2 and 3
    // lines stay as they are, and the straight dynamic lines, drawn only
    // beyond the start, are empty.
    if (c.front == 100) {
      EXPECT_TRUE(front.all == frontBase.all);
    } else {
      EXPECT_TRUE(front.farZones == frontBase.farZones);
      EXPECT_EQ(front.undistStraight, 0u);
    }
    if (c.rear == 200) {
      EXPECT_TRUE(rear.all == rearBase.all);
    } else {
      EXPECT_TRUE(rear.farZones == rearBase.farZones);
      EXPECT_EQ(rear.undistStraight, 0u);
    }
  }
}

// The bird's-eye lines walk display rows: at a scale finer than 1 mm a
// pixel a start near the ends of int32 lies beyond int32 in rows, and a car
// image of no millimetres (a camera file's car width of 0) puts every row at
// infinity. Neither may leave a defined result, nor walk rows off the
// display; nothing drawn lies outside it.
TEST_F(TraceStartOffsets, BirdsEyeRowsBeyondInt32StayOnTheDisplay) {
  struct Scale {
    const char* name;
    int32_t f3, f4, f5, f6;  // display width, car image width, display height, car image offset
    bool zeroScale;
  } scales[] = {
      {"fine", 4096, 2048, 8192, 1000, false},
      {"no millimetres", 350, 150, 600, 100, true},
  };
  for (const Scale& sc : scales) {
    for (const int32_t offset : {INT_MIN, -2000000000, 2000000000, INT_MAX, 100}) {
      SCOPED_TRACE(std::string(sc.name) + " scale, offsets " + std::to_string(offset));
      gv().f3 = sc.f3;
      gv().f4 = sc.f4;
      gv().f5 = sc.f5;
      gv().f6 = sc.f6;
      ExtraConfig given;
      UndistOB* h = Make(offset, offset, &given, true);
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(gv().f4, sc.f4);  // the cached sizes stand
      if (sc.zeroScale) h->traceModel.mmPerPixel = 0.0f;
      std::vector<float> xs(20000), ys(20000);
      std::vector<uint8_t> ks(20000);
      for (int32_t camera : {1, 2})
        for (double angle : {0.0, 10.0, -10.0}) {
          uint32_t n = 20000;
          KRV_GlobalImage_CalcDynamicMergerTracePoint(h, camera, &n, xs.data(), ys.data(), ks.data(), angle);
          ASSERT_LE(n, 20000u);
          for (uint32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(xs[i]) && std::isfinite(ys[i])) << camera << " " << angle << " " << i;
            ASSERT_TRUE(xs[i] >= 0.0f && xs[i] < static_cast<float>(sc.f3) && ys[i] >= 0.0f &&
                        ys[i] < static_cast<float>(sc.f5))
                << camera << " " << angle << " (" << xs[i] << ", " << ys[i] << ")";
          }
          // A sane start on a sane scale still draws.
          if (offset == 100 && !sc.zeroScale) {
            EXPECT_GT(n, 0u) << camera << " " << angle;
          }
        }
      KRV_GlobalImage_UnInitUndistOB(h);
    }
  }
}

}  // namespace
