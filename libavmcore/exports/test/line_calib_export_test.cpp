// The still-image line calibration export on the rendered stripe site.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frame/global_variables.h"
#include "globalimage_api.h"
#include "surround/lutob.h"
#include "testsupport/best3_site.h"
#include "testsupport/config_state.h"
#include "toolkit/bmp_file.h"

namespace {

// The stripe site's configuration and its cameras' true poses written as
// "lut_config.krv" into the scope's data directory.
bool LineCalibWriteSite(const ScopedConfigState& state, const Best3Site& site, SceneCamera cams[4]) {
  state.WriteFile("globalimage_base.txt", site.BaseText());
  ScopedConfigState::ResetConfiguration();
  GlobalVariables_InitRuntimeDefaults();
  GlobalVariables_Init(1);
  for (int c = 0; c < 4; ++c) cams[c] = Best3Site_Camera(site, c + 1);
  LUTOB* file = Best3Site_MakeLut(site, cams);
  const bool saved = SaveLUTConfig(file, state.Path("lut_config.krv").c_str()) == 1;
  LUTOB_Destroy(file);
  return saved;
}

TEST(LineCalibExport, StripeSiteSolvesBareFloorReportsCameraOne) {
  ScopedConfigState state;
  Best3Site site;
  SceneCamera cams[4];
  ASSERT_TRUE(LineCalibWriteSite(state, site, cams));

  std::vector<uint8_t> quad = Best3Site_RenderQuad(site);
  uint32_t err = 99;
  LUTOB* lut = KRV_GlobalImage_InitLUTOBLine_New(state.Path("lut_config.krv").c_str(), 1, quad.data(), 2 * site.camW,
                                                 2 * site.camH, 0, 0, 0, &err);
  ASSERT_NE(lut, nullptr) << err;
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(lut->params.T[c][2], cams[c].T[2], 25.0f) << c;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(lut->params.R[c][k], cams[c].r[k], 0.005f) << c << " " << k;
  }
  KRV_GlobalImage_UnInitLUTOB(lut);

  Best3Site bare = site;
  bare.stripes = false;
  std::vector<uint8_t> floor = Best3Site_RenderQuad(bare);
  EXPECT_EQ(KRV_GlobalImage_InitLUTOBLine_New(state.Path("lut_config.krv").c_str(), 1, floor.data(), 2 * site.camW,
                                              2 * site.camH, 0, 0, 0, &err),
            nullptr);
  EXPECT_EQ(err, 17u);
}

// A picture too small for the line search (a 2 x 1 one among them)
// is refused with the road's code for "no line points on camera 1", from a
// BMP and from a frame alike, and nothing is read beyond it.
TEST(LineCalibExport, PictureTooSmallForTheSearchIsRefused) {
  ScopedConfigState state;
  Best3Site site;
  SceneCamera cams[4];
  ASSERT_TRUE(LineCalibWriteSite(state, site, cams));
  const std::string config = state.Path("lut_config.krv");
  struct Size {
    int32_t w, h;
  };
  for (const Size& sz : {Size{2, 1}, Size{1, 2}, Size{2, 2}, Size{3, 3}, Size{640, 3}}) {
    SCOPED_TRACE(testing::Message() << sz.w << " x " << sz.h);
    std::vector<uint8_t> px(static_cast<size_t>(sz.w) * sz.h, 200);
    const std::string bmp = state.Path("small.bmp");
    ASSERT_EQ(Bmp_SaveGrayU8(sz.w, sz.h, sz.w, px.data(), bmp.c_str()), 1);
    uint32_t err = 0;
    EXPECT_EQ(KRV_GlobalImage_InitLUTOBLine(config.c_str(), bmp.c_str(), 0, 0, 0, &err), nullptr);
    EXPECT_EQ(err, 17u);
    err = 0;
    EXPECT_EQ(KRV_GlobalImage_InitLUTOBLine_New(config.c_str(), 1, px.data(), sz.w, sz.h, 0, 0, 0, &err), nullptr);
    EXPECT_EQ(err, 17u);
  }
}

}  // namespace
