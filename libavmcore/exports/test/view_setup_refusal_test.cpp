// Refused view set-ups (undistorted, cut, zoom): the export's failure value
// and a log line, then a view of the size the caller asked for that maps
// nothing, so that LUT and mesh buffers sized from the request are never
// overrun (the buffers here are exact heap blocks: AddressSanitizer reports
// one word too many).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "camera/view_object.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "globalimage_api.h"
#include "testsupport/view_test_fixture.h"

namespace {

using namespace view_fixture;

std::vector<std::string> g_refusalLog;
void CollectRefusalLog(const char* line) { g_refusalLog.emplace_back(line); }

int RefusalLines(const std::string& exportName) {
  int n = 0;
  for (const std::string& l : g_refusalLog)
    if (l.find(exportName) != std::string::npos && l.find("refused") != std::string::npos) ++n;
  return n;
}
bool RefusalLogged(const std::string& exportName) { return RefusalLines(exportName) > 0; }

class ViewSetUpRefusal : public ::testing::Test {
 protected:
  GlobalVariables saved = gv();
  std::string path = TempFile("refusal_lut_config.krv");
  AvmLogSink oldSink = nullptr;
  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    gv().CalibLayoutCode = 3;  // no lock
    gv().CutIfFill = 0;
    gv().f6 = 0;
    ASSERT_TRUE(WriteRig(path));
    oldSink = AvmLog_SetSink(CollectRefusalLog);
  }
  void TearDown() override {
    AvmLog_SetSink(oldSink);
    unlink(path.c_str());
    gv() = saved;
  }
  UndistOB* Open() { return KRV_GlobalImage_InitUndistOB(path.c_str()); }
};

struct RefusalHandleCloser {
  void operator()(UndistOB* v) const { KRV_GlobalImage_UnInitUndistOB(v); }
};
using RefusalHandle = std::unique_ptr<UndistOB, RefusalHandleCloser>;

const float kRefusalNan = std::numeric_limits<float>::quiet_NaN();
const float kRefusalInf = std::numeric_limits<float>::infinity();

enum class RefusalKind { kUndist, kCut, kZoom };

// One set-up form with the values of a view: (handle, camera, width, height,
// bad) sets the view up with a value that is refused when bad is true and
// with good values otherwise.
struct RefusalRow {
  const char* name;  // the export, as its log line names it
  RefusalKind kind;
  int32_t camera;
  std::function<int(UndistOB*, int32_t, int32_t, int32_t, bool)> setUp;
};

const RefusalRow kRefusalRows[] = {
    {"KRV_GlobalImage_SetUndistParam", RefusalKind::kUndist, 1,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetUndistParam(v, c, w, h, 0, 0, 0, 0, 70.0f, 1.0f, bad ? kRefusalNan : 0.0f, 0);
     }},
    {"KRV_GlobalImage_SetUndistParam_EX", RefusalKind::kUndist, 2,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetUndistParam_EX(v, c, w, h, 0, 0, 0, 0, 70.0f, 1.0f, 0, 0, bad ? kRefusalInf : 1.0f);
     }},
    // The panorama (type 2) keeps maps of its own: freed with the refusal.
    {"KRV_GlobalImage_SetUndistParam_EXD", RefusalKind::kUndist, 1,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetUndistParam_EXD(v, c, w, h, 2, 0, 0, 0, bad ? -kRefusalInf : 100.0f, 1.0f, 0, 0,
                                                 1.0f, 0);
     }},
    {"KRV_GlobalImage_SetUndistParam_EXDD", RefusalKind::kUndist, 2,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetUndistParam_EXDD(v, c, w, h, 4, 0, 0, 0, 0, 80.0f, 1.0f, 0, 0, 1.0f, 0, 0,
                                                  bad ? kRefusalNan : 0.1f);
     }},
    {"KRV_GlobalImage_SetUndistParam_EXDDD", RefusalKind::kUndist, 1,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetUndistParam_EXDDD(v, c, w, h, 3, 0, 0, 0, 0, 0, 0, 80.0f, 1.0f, 0, 0, 1.0f,
                                                   bad ? kRefusalInf : 5.0f, 0, 0);
     }},
    {"KRV_GlobalImage_SetCutParam", RefusalKind::kCut, 3,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetCutParam(v, c, w, h, 1, bad ? kRefusalNan : 5.0f, 0, 0);
     }},
    {"KRV_GlobalImage_SetCutParam_EX", RefusalKind::kCut, 4,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetCutParam_EX(v, c, w, h, 5, 0, 0, 0, bad ? kRefusalInf : 1.0f, 1.0f);
     }},
    {"KRV_GlobalImage_SetCutParam_EXD", RefusalKind::kCut, 3,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetCutParam_EXD(v, c, w, h, 4, 0, 0, 0, 1.0f, 1.0f, bad ? 1e30f : 0.1f, 0);
     }},
    // Values each in range that carry the lens-table radius of the view's
    // edges out of range.
    {"KRV_GlobalImage_SetCutParam_EXDD", RefusalKind::kCut, 4,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetCutParam_EXDD(v, c, w, h, 2, 0, 0, 0, bad ? INT32_MAX : 0, 0, 0, 0, 0, 1.0f, 1.0f,
                                               0, 0, 200.0f);
     }},
    {"KRV_GlobalImage_SetCutParam_EXDD", RefusalKind::kCut, 3,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetCutParam_EXDD(v, c, w, h, 16, 0, 0, 0, 0, 0, 0, 0, bad ? kRefusalNan : 0.0f, 1.0f,
                                               1.0f, 0, 0, 0);
     }},
    {"KRV_GlobalImage_SetZoominParam", RefusalKind::kZoom, 1,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetZoominParam(v, c, w, h, 0, bad ? kRefusalInf : 0.1f, 0.1f, 0.1f, 0.1f, 0.1f);
     }},
    {"KRV_GlobalImage_SetZoominParam", RefusalKind::kZoom, 2,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
       return KRV_GlobalImage_SetZoominParam(v, c, w, h, 1, 0.0f, 0, 0, bad ? kRefusalNan : 0.2f, 0);
     }},
};

// Every row, and each cut row again for cameras 1 and 2: a cut set-up with
// any camera but 3 makes camera 4's view, so their refusals must reach
// camera 4's view and leave the block of their own number alone.
const std::vector<RefusalRow>& RefusalRows() {
  static const std::vector<RefusalRow> rows = [] {
    std::vector<RefusalRow> all(std::begin(kRefusalRows), std::end(kRefusalRows));
    for (const RefusalRow& r : kRefusalRows) {
      if (r.kind != RefusalKind::kCut) continue;
      for (int32_t camera : {1, 2}) {
        RefusalRow other = r;
        other.camera = camera;
        all.push_back(other);
      }
    }
    return all;
  }();
  return rows;
}

// The camera a caller asks for the view a row sets up: its LUT, mesh and
// mapping calls.
int32_t RefusalViewCamera(const RefusalRow& r) {
  return r.kind == RefusalKind::kCut && r.camera != 3 ? 4 : r.camera;
}

std::string RefusalRowTrace(const RefusalRow& r) {
  return std::string(r.name) + " camera " + std::to_string(r.camera) + " (view of camera " +
         std::to_string(RefusalViewCamera(r)) + ")";
}

// A view's size as its block holds it.
void RefusalViewSize(UndistOB* v, const RefusalRow& r, int32_t* w, int32_t* h) {
  const int32_t slot = View_CameraSlot(r.camera);
  switch (r.kind) {
    case RefusalKind::kUndist:
      *w = v->undist[slot].width;
      *h = v->undist[slot].height;
      break;
    case RefusalKind::kCut:
      *w = CutBlockOf(v, r.camera)->width;
      *h = CutBlockOf(v, r.camera)->height;
      break;
    case RefusalKind::kZoom:
      *w = v->zoom[slot].width;
      *h = v->zoom[slot].height;
      break;
  }
}

// What a view hands out, into exact blocks of w x h words and of the most
// triangles a w x h view has (two a cell of the 8-pixel grid).
struct RefusalOutput {
  int lutRc = -1, meshRc = -1, pointRc = -1, lineRc = -1;
  uint32_t count = 0;
  std::vector<uint32_t> words;
  std::vector<float> pos, tex;
  float px = 0, py = 0;
};

RefusalOutput RefusalRun(UndistOB* v, const RefusalRow& r, int32_t w, int32_t h) {
  RefusalOutput o;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  const size_t triangles = 2 * static_cast<size_t>((w + 7) / 8) * static_cast<size_t>((h + 7) / 8);
  const int32_t c = RefusalViewCamera(r);
  if (r.kind != RefusalKind::kZoom) {
    std::unique_ptr<uint32_t[]> lut(new uint32_t[n]);
    std::fill(lut.get(), lut.get() + n, 0xA5A5A5A5u);
    o.lutRc = r.kind == RefusalKind::kUndist ? KRV_GlobalImage_GenerateUndistLUT(v, c, lut.get())
                                             : KRV_GlobalImage_GenerateCutLUT(v, c, lut.get());
    o.words.assign(lut.get(), lut.get() + n);
    std::unique_ptr<float[]> pos(new float[9 * triangles]), tex(new float[6 * triangles]);
    const auto mesh = r.kind == RefusalKind::kUndist ? KRV_GlobalImage_GenerateUndistTrian
                                                     : KRV_GlobalImage_GenerateCutTrian;
    uint32_t asked = 0;
    if (mesh(v, c, &asked, nullptr, nullptr) == 0 && asked <= triangles) {
      o.meshRc = mesh(v, c, &o.count, pos.get(), tex.get());
      o.pos.assign(pos.get(), pos.get() + 9 * o.count);
      o.tex.assign(tex.get(), tex.get() + 6 * o.count);
    } else {
      o.count = asked;
    }
  }
  // A ground point the camera sees (front, rear, left, right) and a line
  // across it.
  const float gx[4] = {0.0f, 0.0f, -2500.0f, 2500.0f}, gy[4] = {-4000.0f, 4000.0f, 0.0f, 0.0f};
  const int32_t k = View_CameraSlot(c), zoom = r.kind == RefusalKind::kZoom ? 1 : 0;
  o.pointRc = KRV_GlobalImage_Physical2DispPoint(v, c, zoom, gx[k], gy[k], 0.0f, &o.px, &o.py);
  o.lineRc = KRV_GlobalImage_Physical2DispLine(v, c, zoom, gx[k] - 300.0f, gy[k] - 300.0f, gx[k] + 300.0f,
                                               gy[k] + 300.0f, 4096, nullptr, nullptr);
  return o;
}

// The same good set-up of w x h on a view and on a fresh object: both hand
// out the same. Returns the fresh object's output.
RefusalOutput RefusalExpectLikeFresh(UndistOB* v, UndistOB* fresh, const RefusalRow& r, int32_t w, int32_t h) {
  EXPECT_EQ(r.setUp(v, r.camera, w, h, false), 0);
  EXPECT_EQ(r.setUp(fresh, r.camera, w, h, false), 0);
  const RefusalOutput got = RefusalRun(v, r, w, h), want = RefusalRun(fresh, r, w, h);
  EXPECT_EQ(got.lutRc, want.lutRc);
  EXPECT_EQ(got.words, want.words);
  EXPECT_EQ(got.count, want.count);
  EXPECT_EQ(got.pos, want.pos);
  EXPECT_EQ(got.tex, want.tex);
  EXPECT_EQ(got.pointRc, want.pointRc);
  EXPECT_EQ(got.px, want.px);
  EXPECT_EQ(got.lineRc, want.lineRc);
  return want;
}

// A good set-up of a larger view, the refused set-up of a smaller one
// (1 and one log line), then the LUT, mesh and mapping calls at the smaller
// size find a view of that size that maps nothing. The same good set-up
// taken next gives the view a fresh object gives.
void RefusalExpectEmptyView(const std::function<UndistOB*()>& open, const RefusalRow& r) {
  constexpr int32_t kBigW = 640, kBigH = 480, kW = 160, kH = 96;
  SCOPED_TRACE(RefusalRowTrace(r));
  RefusalHandle v(open());
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(r.setUp(v.get(), r.camera, kBigW, kBigH, false), 0);
  g_refusalLog.clear();
  EXPECT_EQ(r.setUp(v.get(), r.camera, kW, kH, true), 1);
  EXPECT_EQ(RefusalLines(r.name), 1);
  int32_t w = 0, h = 0;
  RefusalViewSize(v.get(), r, &w, &h);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);

  const RefusalOutput empty = RefusalRun(v.get(), r, kW, kH);
  if (r.kind != RefusalKind::kZoom) {
    EXPECT_EQ(empty.lutRc, 0);
    EXPECT_EQ(empty.words, std::vector<uint32_t>(static_cast<size_t>(kW) * kH, 0u)) << "holes";
    // The mesh of holes: every cell of the asked size, every texture
    // coordinate 0 (the word 0 of the LUT).
    EXPECT_EQ(empty.meshRc, 0);
    EXPECT_EQ(empty.count, 2u * ((kW + 7) / 8) * ((kH + 7) / 8));
    EXPECT_EQ(empty.tex, std::vector<float>(6 * empty.count, 0.0f));
  }
  EXPECT_EQ(empty.pointRc, 0);
  EXPECT_EQ(empty.lineRc, 0);
  if (r.kind == RefusalKind::kZoom) {
    // Nor does a trace line through the zoom view find a pixel.
    std::vector<float> a(256), b(256), c(256), d(256);
    std::vector<uint8_t> kinds(256);
    uint32_t count = 99;
    KRV_GlobalImage_CalcUndistStaticTraceLine(v.get(), r.camera, 1, &count, a.data(), b.data(), c.data(),
                                              d.data(), kinds.data());
    EXPECT_EQ(count, 0u);
  }

  RefusalHandle fresh(open());
  const RefusalOutput want = RefusalExpectLikeFresh(v.get(), fresh.get(), r, kW, kH);
  // The good view shows something.
  EXPECT_TRUE(want.pointRc == 1 || want.lineRc > 0 || want.count > 0);
}

TEST_F(ViewSetUpRefusal, RefusedSetUpsLeaveAnEmptyViewOfTheSizeAskedFor) {
  for (const RefusalRow& r : RefusalRows()) RefusalExpectEmptyView([this] { return Open(); }, r);
}

// The undistorted set-up forms that can set view type `type` up: (handle,
// camera, width, height, view angle, divisor). The short forms make type 1.
struct AngleForm {
  const char* name;
  bool anyType;
  std::function<int(UndistOB*, int32_t, int32_t, int32_t, int32_t, float, float)> call;
};
const AngleForm kAngleForms[] = {
    {"KRV_GlobalImage_SetUndistParam", false,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, int32_t, float fov, float div) {
       return KRV_GlobalImage_SetUndistParam(v, c, w, h, 0, 0, 0, 0, fov, div, 0, 0);
     }},
    {"KRV_GlobalImage_SetUndistParam_EX", false,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, int32_t, float fov, float div) {
       return KRV_GlobalImage_SetUndistParam_EX(v, c, w, h, 0, 0, 0, 0, fov, div, 0, 0, 1.0f);
     }},
    {"KRV_GlobalImage_SetUndistParam_EXD", true,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, int32_t t, float fov, float div) {
       return KRV_GlobalImage_SetUndistParam_EXD(v, c, w, h, t, 0, 0, 0, fov, div, 0, 0, 1.0f, 0);
     }},
    {"KRV_GlobalImage_SetUndistParam_EXDD", true,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, int32_t t, float fov, float div) {
       return KRV_GlobalImage_SetUndistParam_EXDD(v, c, w, h, t, 0, 0, 0, 0, fov, div, 0, 0, 1.0f, 0, 0, 0);
     }},
    {"KRV_GlobalImage_SetUndistParam_EXDDD", true,
     [](UndistOB* v, int32_t c, int32_t w, int32_t h, int32_t t, float fov, float div) {
       return KRV_GlobalImage_SetUndistParam_EXDDD(v, c, w, h, t, 0, 0, 0, 0, 0, 0, fov, div, 0, 0, 1.0f, 0, 0, 0);
     }},
};

// View angles and divisors either side of the bounds. Types 1, 3 and 4 make
// their focal length (W / 2) / tan(angle / divisor) and type 2
// 0.75 H / tan(angle / 1.2): the angle that enters must lie above 0 and
// below 90 degrees with a finite focal length. A divisor's sign enters
// types 1, 3 and 4 twice (a negative one shows the view of its size); type 2
// spreads its rays by the divisor alone, which must be above 0.
struct AngleCase {
  int32_t type;  // 0: each of types 1, 3 and 4
  float fov, divisor;
  bool refused;
  const char* why;
};
const AngleCase kAngleCases[] = {
    {0, 89.9f, 1.0f, false, "just below 90"},
    {0, 116.9f, 1.3f, false, "just below 90 after the divisor"},
    {0, 1.0f, 1.0f, false, "a narrow view"},
    {0, 70.0f, -1.0f, false, "negative divisor: the view of 70 / 1"},
    {0, 70.0f, 1e30f, false, "large divisor: an angle-linear view"},
    {0, 90.0f, 1.0f, true, "at 90: focal length 0"},
    {0, 91.0f, 1.0f, true, "past 90: upside down"},
    {0, 117.1f, 1.3f, true, "past 90 after the divisor"},
    {0, 28.125f, 0.3125f, true, "exactly 90, the focal length rounding to a positive number"},
    {0, std::nextafter(63.0f, 0.0f), 0.7f, true, "below 90, the focal length rounding to a negative number"},
    {0, 250.0f, 1.0f, true, "past 180, where the focal length turns positive again"},
    {0, -100.0f, 1.0f, true, "below -90, where the focal length turns positive again"},
    {0, 0.0f, 1.0f, true, "at 0: focal length infinite"},
    {0, -70.0f, 1.0f, true, "below 0"},
    {0, -70.0f, -1.0f, true, "below 0 with a negative divisor: upside down"},
    {0, 70.0f, 0.0f, true, "divisor 0"},
    {0, 70.0f, -0.0f, true, "divisor -0"},
    {0, 1e-37f, 1.0f, true, "above 0, the focal length overflowing"},
    {0, 1e30f, 1.0f, true, "far past 90"},
    {2, 107.9f, 1.0f, false, "panorama: just below 90 after 1.2"},
    {2, 100.0f, 1.0f, false, "panorama: angle / divisor past 90 does not enter"},
    {2, 60.0f, 0.5f, false, "panorama: angle / divisor past 90 does not enter"},
    {2, 100.0f, 1.2f, false, "panorama: a view the tests use"},
    {2, 108.0f, 1.2f, true, "panorama: 90 after 1.2 (a hair past), the focal length positive"},
    {2, 120.0f, 1.0f, true, "panorama: past 90 after 1.2"},
    {2, 0.0f, 1.0f, true, "panorama: at 0"},
    {2, -30.0f, 1.0f, true, "panorama: below 0"},
    {2, -150.0f, 1.0f, true, "panorama: below -90 after 1.2, where the focal length turns positive again"},
    {2, 1e-37f, 1.0f, true, "panorama: above 0, the focal length overflowing"},
    {2, 65.0f, 0.0f, true, "panorama: divisor 0 collapses every column"},
    {2, 65.0f, -1.0f, true, "panorama: negative divisor turns the view over"},
    {2, 65.0f, 1e-40f, true, "panorama: divisor whose inverse overflows"},
};

// Every case on every set-up form that makes its type, cameras in turn:
// refused ones leave the view of the size asked for mapping nothing (LUT,
// mesh, point and line calls); the others set a view up whose LUT shows a
// picture.
TEST_F(ViewSetUpRefusal, ViewAnglesNoViewCanShowAreRefused) {
  constexpr int32_t kW = 160, kH = 96;
  int32_t camera = 0;
  for (const AngleCase& a : kAngleCases)
    for (int32_t type : {1, 2, 3, 4}) {
      if (a.type == 0 ? type == 2 : type != a.type) continue;
      for (const AngleForm& form : kAngleForms) {
        if (!form.anyType && type != 1) continue;
        camera = camera % 4 + 1;
        char trace[256];
        snprintf(trace, sizeof trace, "%s type %d angle %.9g divisor %.9g: %s", form.name, type,
                 static_cast<double>(a.fov), static_cast<double>(a.divisor), a.why);
        SCOPED_TRACE(trace);
        if (a.refused) {
          const float goodFov = type == 2 ? 65.0f : 70.0f, goodDivisor = type == 2 ? 1.0f : 1.3f;
          const AngleCase c = a;
          const auto call = form.call;
          RefusalExpectEmptyView([this] { return Open(); },
                                 {form.name, RefusalKind::kUndist, camera,
                                  [call, type, c, goodFov, goodDivisor](UndistOB* v, int32_t cam, int32_t w, int32_t h,
                                                                        bool bad) {
                                    return call(v, cam, w, h, type, bad ? c.fov : goodFov,
                                                bad ? c.divisor : goodDivisor);
                                  }});
          continue;
        }
        RefusalHandle v(Open());
        ASSERT_NE(v, nullptr);
        g_refusalLog.clear();
        EXPECT_EQ(form.call(v.get(), camera, kW, kH, type, a.fov, a.divisor), 0);
        EXPECT_EQ(RefusalLines(form.name), 0);
        std::vector<uint32_t> lut(static_cast<size_t>(kW) * kH, 0u);
        EXPECT_EQ(KRV_GlobalImage_GenerateUndistLUT(v.get(), camera, lut.data()), 0);
        EXPECT_GT(std::count_if(lut.begin(), lut.end(), [](uint32_t w) { return w != 0u; }), kW * kH / 4);
      }
    }
}

// Crop boxes either side of the bound: margins that meet (left + right or
// top + bottom at 1) map every point to infinity, margins that cross mirror
// the view. Refused ones leave a view that maps nothing; a box that is kept
// maps a ground point where its crop puts the camera pixel.
TEST_F(ViewSetUpRefusal, ZoomBoxesWhoseMarginsMeetOrCrossAreRefused) {
  struct Box {
    float left, top, right, bottom;
    bool refused;
  };
  const Box boxes[] = {
      {0.5f, 0.1f, 0.49f, 0.1f, false}, {0.1f, 0.45f, 0.1f, 0.54f, false}, {0.25f, 0.25f, 0.25f, 0.25f, false},
      {0.0f, 0.0f, 0.0f, 0.0f, false},  {-0.2f, 0.0f, 1.1f, 0.0f, false},  {0.5f, 0.1f, 0.5f, 0.1f, true},
      {0.6f, 0.1f, 0.6f, 0.1f, true},   {0.1f, 0.5f, 0.1f, 0.5f, true},    {0.1f, 0.3f, 0.1f, 0.8f, true},
      {1.0f, 0.0f, 0.0f, 0.0f, true},   {-0.2f, 0.0f, 1.2f, 0.0f, true},   {0.0f, 1.5f, 0.0f, -0.2f, true},
  };
  constexpr int32_t kW = 160, kH = 96;
  // A ground point each camera sees near the middle of its picture.
  const float ground[4][3] = {{0.0f, -4000.0f, 0.0f}, {0.0f, 4000.0f, 0.0f}, {-3000.0f, 0.0f, 0.0f},
                              {3000.0f, 0.0f, 0.0f}};
  int32_t camera = 0;
  for (const Box& b : boxes) {
    camera = camera % 4 + 1;
    char trace[128];
    snprintf(trace, sizeof trace, "camera %d box %g %g %g %g", camera, static_cast<double>(b.left),
             static_cast<double>(b.top), static_cast<double>(b.right), static_cast<double>(b.bottom));
    SCOPED_TRACE(trace);
    if (b.refused) {
      RefusalExpectEmptyView([this] { return Open(); },
                             {"KRV_GlobalImage_SetZoominParam", RefusalKind::kZoom, camera,
                              [b](UndistOB* v, int32_t c, int32_t w, int32_t h, bool bad) {
                                return bad ? KRV_GlobalImage_SetZoominParam(v, c, w, h, 0, 0.0f, b.left, b.top,
                                                                            b.right, b.bottom)
                                           : KRV_GlobalImage_SetZoominParam(v, c, w, h, 0, 0.0f, 0.1f, 0.1f, 0.1f,
                                                                            0.1f);
                              }});
      continue;
    }
    RefusalHandle v(Open());
    ASSERT_NE(v, nullptr);
    g_refusalLog.clear();
    EXPECT_EQ(KRV_GlobalImage_SetZoominParam(v.get(), camera, kW, kH, 0, 0.0f, b.left, b.top, b.right, b.bottom), 0);
    EXPECT_EQ(RefusalLines("KRV_GlobalImage_SetZoominParam"), 0);
    // The camera pixel of the point, as a fraction of the picture, lands at
    // (fraction - near margin) / span of the view: not mirrored, not lost.
    const float* p = ground[camera - 1];
    float u = 0, w = 0;
    ASSERT_TRUE(Project(v->params, camera, p, &u, &w));
    const double spanX = 1.0 - b.left - b.right, spanY = 1.0 - b.top - b.bottom;
    const double wantX = (kW - 1) * ((u / (kCamW - 1) - b.left) / spanX);
    const double wantY = (kH - 1) * ((w / (kCamH - 1) - b.top) / spanY);
    float X = 0, Y = 0;
    KRV_GlobalImage_Physical2DispPoint(v.get(), camera, 1, p[0], p[1], p[2], &X, &Y);
    EXPECT_NEAR(X, wantX, 1e-3 * (kW - 1) / spanX);
    EXPECT_NEAR(Y, wantY, 1e-3 * (kH - 1) / spanY);
  }
}

// A set-up refused for its picture size, after a good set-up and on a fresh
// object (600 x 400 by default): the view is left empty, so the LUT call
// writes nothing into a buffer sized from the request (0 words for a side of
// 0 or below) and reports failure, so does the mesh call (the caller's count
// kept, as every failed mesh call keeps it), and the mappings map nothing,
// until a set-up is taken.
TEST_F(ViewSetUpRefusal, SizeRefusalsLeaveAnEmptyView) {
  struct RefusedSize {
    int32_t w, h;
  };
  const RefusedSize sizes[] = {{0, 96}, {160, 0}, {-1, 96}, {8193, 2}, {9000, 1}, {2, 8193}};
  constexpr uint32_t kSizeSentinel = 0x5A5A5A5Au;
  for (const RefusalRow& r : RefusalRows())
    for (const RefusedSize& z : sizes)
      for (bool fresh : {false, true}) {
        SCOPED_TRACE(RefusalRowTrace(r) + " size " + std::to_string(z.w) + " x " + std::to_string(z.h) +
                     (fresh ? " on a fresh object" : " after 320 x 240"));
        RefusalHandle v(Open());
        ASSERT_NE(v, nullptr);
        if (!fresh) {
          ASSERT_EQ(r.setUp(v.get(), r.camera, 320, 240, false), 0);
        }
        g_refusalLog.clear();
        EXPECT_EQ(r.setUp(v.get(), r.camera, z.w, z.h, false), 1);
        EXPECT_TRUE(RefusalLogged(r.name));
        int32_t w = -1, h = -1;
        RefusalViewSize(v.get(), r, &w, &h);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);

        const int32_t c = RefusalViewCamera(r);
        if (r.kind != RefusalKind::kZoom) {
          // Exactly the words the request asks for: AddressSanitizer reports
          // one written past them.
          const size_t n = static_cast<size_t>(std::max(z.w, 0)) * static_cast<size_t>(std::max(z.h, 0));
          std::unique_ptr<uint32_t[]> lut(new uint32_t[n]);
          std::fill(lut.get(), lut.get() + n, kSizeSentinel);
          EXPECT_EQ(r.kind == RefusalKind::kUndist ? KRV_GlobalImage_GenerateUndistLUT(v.get(), c, lut.get())
                                                   : KRV_GlobalImage_GenerateCutLUT(v.get(), c, lut.get()),
                    1);
          EXPECT_EQ(std::count(lut.get(), lut.get() + n, kSizeSentinel), static_cast<std::ptrdiff_t>(n));
          const auto mesh = r.kind == RefusalKind::kUndist ? KRV_GlobalImage_GenerateUndistTrian
                                                           : KRV_GlobalImage_GenerateCutTrian;
          uint32_t count = 99;
          EXPECT_EQ(mesh(v.get(), c, &count, nullptr, nullptr), 1);
          EXPECT_EQ(count, 99u);
          // One triangle's room: a mesh of any earlier size would overrun it.
          std::unique_ptr<float[]> pos(new float[9]), tex(new float[6]);
          EXPECT_EQ(mesh(v.get(), c, &count, pos.get(), tex.get()), 1);
          EXPECT_EQ(count, 99u);
          if (c != r.camera) {
            // The cut block of the set-up's own number is one no set-up
            // reaches: still 600 x 400 holes.
            std::vector<uint32_t> own(600 * 400, kSizeSentinel);
            EXPECT_EQ(KRV_GlobalImage_GenerateCutLUT(v.get(), r.camera, own.data()), 0);
            EXPECT_EQ(std::count(own.begin(), own.end(), 0u), static_cast<std::ptrdiff_t>(own.size()));
          }
        }
        const float gx[4] = {0.0f, 0.0f, -2500.0f, 2500.0f}, gy[4] = {-4000.0f, 4000.0f, 0.0f, 0.0f};
        const int32_t k = View_CameraSlot(c), zoom = r.kind == RefusalKind::kZoom ? 1 : 0;
        float px = 0, py = 0;
        EXPECT_EQ(KRV_GlobalImage_Physical2DispPoint(v.get(), c, zoom, gx[k], gy[k], 0.0f, &px, &py), 0);
        EXPECT_EQ(KRV_GlobalImage_Physical2DispLine(v.get(), c, zoom, gx[k] - 300.0f, gy[k] - 300.0f,
                                                    gx[k] + 300.0f, gy[k] + 300.0f, 4096, nullptr, nullptr),
                  0);
        std::vector<float> a(256), b(256), cc(256), d(256);
        std::vector<uint8_t> kinds(256);
        uint32_t lines = 99;
        KRV_GlobalImage_CalcUndistStaticTraceLine(v.get(), c, zoom, &lines, a.data(), b.data(), cc.data(), d.data(),
                                                  kinds.data());
        EXPECT_EQ(lines, 0u);

        // A set-up taken next gives what a fresh object gives.
        RefusalHandle other(Open());
        RefusalExpectLikeFresh(v.get(), other.get(), r, 160, 96);
      }
}

// The wide views keep no size: a LUT of values that are not numbers is the
// one their formula gives, written into exactly the size asked for.
TEST_F(ViewSetUpRefusal, WideLutsOfValuesThatAreNoNumbersStayInTheirBuffer) {
  constexpr int32_t kW = 96, kH = 40;
  RefusalHandle v(Open());
  ASSERT_NE(v, nullptr);
  for (float bad : {kRefusalNan, kRefusalInf, -kRefusalInf}) {
    std::unique_ptr<uint32_t[]> lut(new uint32_t[kW * kH]);
    EXPECT_EQ(KRV_GlobalImage_GenerateWideLUT_EX(v.get(), 1, kW, kH, lut.get(), bad, 0, 0), 0) << bad;
    for (int32_t mode : {1, 2})
      EXPECT_EQ(KRV_GlobalImage_GenerateWideLUT_New(v.get(), 2, kW, kH, mode, lut.get(), 1.0f, bad, bad, bad), 0)
          << bad << " mode " << mode;
  }
}

// Every float position of the undistorted and zoom set-up forms: NaN and
// either infinity are refused (1, a log line naming the export); finite
// values, however odd, are taken (0, no refusal logged), as the set-up's
// formulas define them, where no bound holds them (the view angle and
// divisor and the crop fractions have their own tests above).
TEST_F(ViewSetUpRefusal, SetUpFloatsThatAreNoNumbersAreRefusedEveryPosition) {
  RefusalHandle v(Open());
  ASSERT_NE(v, nullptr);
  constexpr int32_t kW = 64, kH = 48;
  const float refused[] = {kRefusalNan, kRefusalInf, -kRefusalInf};
  const float taken[] = {1e30f, -1e30f, 3e9f, -0.0f, FLT_MIN / 4, FLT_MAX};
  struct Form {
    const char* name;
    int floats;
    std::function<int(const float*)> call;
  };
  UndistOB* h = v.get();
  // The view type of the long forms, per call: 1 and 3 (type 2 builds its
  // maps in the set-up, every call).
  int32_t type = 1;
  const Form forms[] = {
      {"KRV_GlobalImage_SetUndistParam", 4,
       [&](const float* f) { return KRV_GlobalImage_SetUndistParam(h, 1, kW, kH, 0, 0, 0, 0, f[0], f[1], f[2], f[3]); }},
      {"KRV_GlobalImage_SetUndistParam_EX", 5,
       [&](const float* f) {
         return KRV_GlobalImage_SetUndistParam_EX(h, 2, kW, kH, 1, 0, 0, 0, f[0], f[1], f[2], f[3], f[4]);
       }},
      {"KRV_GlobalImage_SetUndistParam_EXD", 6,
       [&](const float* f) {
         return KRV_GlobalImage_SetUndistParam_EXD(h, 1, kW, kH, type, 0, 0, 0, f[0], f[1], f[2], f[3], f[4], f[5]);
       }},
      {"KRV_GlobalImage_SetUndistParam_EXDD", 8,
       [&](const float* f) {
         return KRV_GlobalImage_SetUndistParam_EXDD(h, 2, kW, kH, type, 0, 0, 0, 0, f[0], f[1], f[2], f[3], f[4],
                                                    f[5], f[6], f[7]);
       }},
      {"KRV_GlobalImage_SetUndistParam_EXDDD", 8,
       [&](const float* f) {
         return KRV_GlobalImage_SetUndistParam_EXDDD(h, 1, kW, kH, type, 0, 0, 0, 0, 0, 0, f[0], f[1], f[2], f[3],
                                                     f[4], f[5], f[6], f[7]);
       }},
      {"KRV_GlobalImage_SetZoominParam", 5,
       [&](const float* f) { return KRV_GlobalImage_SetZoominParam(h, 3, kW, kH, 0, f[0], f[1], f[2], f[3], f[4]); }},
  };
  const float good[8] = {70.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  const float goodZoom[5] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  for (int32_t t : {1, 3}) {
    type = t;
    for (const Form& form : forms)
      for (int k = 0; k < form.floats; ++k) {
        const bool zoom = std::string(form.name).find("Zoom") != std::string::npos;
        float f[8];
        std::copy(zoom ? goodZoom : good, (zoom ? goodZoom : good) + form.floats, f);
        for (float bad : refused) {
          f[k] = bad;
          g_refusalLog.clear();
          EXPECT_EQ(form.call(f), 1) << form.name << " f" << k << " = " << bad;
          EXPECT_TRUE(RefusalLogged(form.name)) << form.name << " f" << k << " = " << bad;
        }
        const bool bounded = zoom ? k >= 1 : k <= 1;
        for (float odd : taken) {
          if (bounded) break;
          f[k] = odd;
          g_refusalLog.clear();
          EXPECT_EQ(form.call(f), 0) << form.name << " f" << k << " = " << odd;
          EXPECT_FALSE(RefusalLogged(form.name)) << form.name << " f" << k << " = " << odd;
        }
      }
  }
}

}  // namespace
