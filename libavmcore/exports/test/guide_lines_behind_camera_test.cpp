// Guide lines that start behind a camera (a rear start offset past the rear
// camera, a front one past the front camera): the camera's views draw only
// the part of each line they show. Judged through the exports alone: every
// point drawn must sit on a pixel whose LUT source leads back to the ground
// (KRV_GlobalImage_CameraImage2Physical), never on the sky above the
// horizon, where a part of the line mirrored through the camera would land.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/view_test_fixture.h"
#include "frame/global_variables.h"
#include "globalimage_api.h"

namespace {

using namespace view_fixture;

constexpr int kBehindW = 600, kBehindH = 400;

class GuideLinesBehindCamera : public ::testing::Test {
 protected:
  GlobalVariables saved = gv();
  std::string path = TempFile("behind_camera_lut_config.krv");
  UndistOB* h = nullptr;
  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    gv().CalibLayoutCode = 3;  // no lock
    gv().CutIfFill = 0;
    gv().f6 = 0;
    ASSERT_TRUE(WriteRig(path));
  }
  void TearDown() override {
    if (h != nullptr) KRV_GlobalImage_UnInitUndistOB(h);
    unlink(path.c_str());
    gv() = saved;
  }
  void Make(int32_t front, int32_t rear, uint32_t style) {
    Config c;
    KRV_GlobalImage_GetConfig(&c);
    c.staticStyle = 0;
    c.dynamicStyle = style;
    KRV_GlobalImage_SetConfig(&c);
    ExtraConfig e;
    KRV_GlobalImage_GetExtraConfig(&e);
    e.frontLineStart = front;
    e.rearLineStart = rear;
    e.layoutMode = 0;
    KRV_GlobalImage_SetExtraConfig(&e);
    h = KRV_GlobalImage_InitUndistOB(path.c_str());
    ASSERT_NE(h, nullptr);
  }
  // The view's LUT: the camera pixel each display pixel shows.
  std::vector<uint32_t> Lut(int camera, int type) {
    KRV_GlobalImage_SetUndistParam_EXD(h, camera, kBehindW, kBehindH, type, 0, 0, 0, 65.0f, 1.0f, 0, 0, 1.0f, 0);
    std::vector<uint32_t> lut(static_cast<size_t>(kBehindW) * kBehindH, 0);
    EXPECT_EQ(KRV_GlobalImage_GenerateUndistLUT(h, camera, lut.data()), 0);
    return lut;
  }
  // Whether the pixels around (x, y) show ground. Where a line meets the
  // edge of what the view shows, a pixel's footprint reaches past it: one of
  // the four pixels around the point will do.
  bool ShowsGround(const std::vector<uint32_t>& lut, int camera, float x, float y) {
    for (int k = 0; k < 4; ++k) {
      const int ix = std::clamp(static_cast<int>(std::floor(x)) + (k & 1), 0, kBehindW - 1);
      const int iy = std::clamp(static_cast<int>(std::floor(y)) + k / 2, 0, kBehindH - 1);
      const uint32_t w = lut[static_cast<size_t>(iy) * kBehindW + ix];
      if (w == 0) continue;
      const float xq = static_cast<float>(w & 0xFF) + static_cast<float>(w >> 24) / 127.0f;
      const float yq = static_cast<float>((w >> 8) & 0xFF) + static_cast<float>((w >> 16) & 0xFF) / 127.0f;
      const float sx = xq * (2 * kCamW) / 255.0f - (camera == 2 ? kCamW : 0);
      const float sy = yq * (2 * kCamH) / 255.0f;
      float gx, gy;
      if (KRV_GlobalImage_CameraImage2Physical(h, camera, &gx, &gy, sx, sy) == 0) return true;
    }
    return false;
  }
};

struct BehindCase {
  const char* name;
  int32_t front, rear;
};
// Rear camera 2300 mm behind the car's centre, front camera 2300 mm ahead:
// a rear offset of 3000 starts the rear lines 700 mm ahead of the centre, a
// front offset of 5000 starts the front lines 2700 mm behind it.
const BehindCase kBehindCases[] = {{"rear_3000", 100, 3000}, {"front_5000", 5000, 100}, {"both_6000", 6000, 6000}};

TEST_F(GuideLinesBehindCamera, DrawOnlyWhatTheViewShows) {
  constexpr uint32_t kCap = 25600;
  std::vector<float> xs(kCap), ys(kCap);
  std::vector<uint8_t> ks(kCap);
  for (const BehindCase& bc : kBehindCases)
    for (uint32_t style : {0x62u, 0x43u, 0x2u}) {
      SCOPED_TRACE(std::string(bc.name) + " style " + std::to_string(style));
      Make(bc.front, bc.rear, style);
      for (int camera : {1, 2})
        for (int type : {1, 2, 3, 4}) {
          SCOPED_TRACE("camera " + std::to_string(camera) + " type " + std::to_string(type));
          const std::vector<uint32_t> lut = Lut(camera, type);
          uint32_t drawn = 0;
          for (double angle : {0.0, 10.0, -10.0, 20.0, -20.0, 30.0, -30.0}) {
            uint32_t n = kCap;
            KRV_GlobalImage_CalcUndistDynamicTracePoint(h, camera, 0, &n, xs.data(), ys.data(), ks.data(), angle);
            drawn += n;
            int sky = 0;
            for (uint32_t i = 0; i < n; ++i) sky += !ShowsGround(lut, camera, xs[i], ys[i]);
            EXPECT_EQ(sky, 0) << "of " << n << " points at " << angle << " degrees";

            // The direct line form, from behind the camera to 6 m past it.
            const int32_t end = camera == 2 ? 2 : 1;
            const float s = camera == 2 ? 1.0f : -1.0f;
            float lx[64], ly[64], lt[64];
            ASSERT_EQ(KRV_GlobalImage_DirectCalcUndistTraceLP(h, end, 0, 64, lx, ly, lt, angle, 800.0f, -s * 1000.0f,
                                                              s * 8000.0f),
                      0);
            for (int i = 0; i < 64; ++i) {
              if (!(lx[i] >= 0.0f && ly[i] >= 0.0f && lx[i] <= kBehindW - 1 && ly[i] <= kBehindH - 1)) continue;
              EXPECT_TRUE(ShowsGround(lut, camera, lx[i], ly[i]))
                  << "direct line point (" << lx[i] << ", " << ly[i] << ") at " << angle << " degrees";
            }
          }
          uint32_t n = 256;
          std::vector<float> a(256), b(256), c(256), d(256);
          std::vector<uint8_t> k(256);
          KRV_GlobalImage_CalcUndistStaticTraceLine(h, camera, 0, &n, a.data(), b.data(), c.data(), d.data(),
                                                    k.data());
          for (uint32_t i = 0; i < n && i < 256; ++i)
            EXPECT_TRUE(ShowsGround(lut, camera, a[i], b[i]) && ShowsGround(lut, camera, c[i], d[i]))
                << "static segment " << i;
          // The part of the lines in front of the camera is still drawn.
          EXPECT_GT(drawn, 100u);
        }
      KRV_GlobalImage_UnInitUndistOB(h);
      h = nullptr;
    }
}

}  // namespace
