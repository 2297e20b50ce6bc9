/*
 * Tests that a fast-boot image built from a four-camera rig survives a save and load unchanged,
 * renders like the rig's float maps, and is refused when its file is short or corrupt. Each test
 * gets a fresh rig whose merger LUT is generated in SetUp. Build then writes two position-coloured
 * BMPs sized to fit the layout and passes them with the LUT to FastBoot_Build. The render test
 * compares screen luma with bilinear samples of a gradient frame, and the bad-file test flips
 * single header bytes of a good file.
 */
#include "pipeline/fast_boot_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "surround/merger_lut.h"
#include "testsupport/config_state.h"
#include "testsupport/file_bytes.h"
#include "testsupport/four_camera_rig.h"
#include "toolkit/bmp_file.h"
#include "toolkit/pixel_formats.h"
#include "toolkit/sampling.h"

namespace {

using testsupport::ReadFileBytes;

// The screen is 100 columns wider than the bird's-eye output; that side area holds the camera view
// and the second picture.
constexpr int32_t kBootCamW = 160, kBootCamH = 120, kOutW = 160, kOutH = 240, kScreenW = 260;

class FastBootTest : public ::testing::Test {
 protected:
  ScopedConfigState state_;
  std::string dir_ = DataDirectory();
  FourCameraRig* rig_ = nullptr;
  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    rig_ = new FourCameraRig(kBootCamW, kBootCamH, kOutW, kOutH);
    gv().f7 = kScreenW;
    gv().f8 = kOutH;
    ASSERT_EQ(LUT_GenerateMergerLUT(rig_->lut, 0, 0), 0);
  }
  void TearDown() override { delete rig_; }
  std::string Path(const char* n) const { return dir_ + "/" + n; }
  // A colour BMP of w x h whose colour follows the position.
  void WritePicture(const std::string& path, int32_t w, int32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = static_cast<uint8_t>(40 + x % 100);
        p[1] = static_cast<uint8_t>(200 - y % 100);
        p[2] = 90;
      }
    const Rgb24Image img{w, h, 0, px.data(), 3 * w};
    ASSERT_EQ(Bmp_SaveRGB24(&img, path.c_str()), 1);
  }
  bool Build(FastBootImage* m) {
    const LutConfig& c = rig_->lut->cfg;
    // The car picture's width is rounded down to a multiple of 4, so a car 37 wide gives a 36-wide
    // picture; its height is used as is.
    const int32_t cw = (c.carRight - c.carLeft) & ~3, ch = c.carBottom - c.carTop;
    // With these sizes: 0.2 * (260 - 160) = 20, and 240 - 20 = 220 already divides by 4, so Hb is
    // 220 and the second picture is 100 x 20.
    const int32_t hb = (kOutH - static_cast<int32_t>(0.2f * (kScreenW - kOutW))) & ~3;
    WritePicture(Path("car.bmp"), cw, ch);
    WritePicture(Path("under.bmp"), kScreenW - kOutW, kOutH - hb);
    return FastBoot_Build(m, rig_->lut, Path("car.bmp").c_str(), Path("under.bmp").c_str()) == 1;
  }
};

TEST_F(FastBootTest, WriteAndReadBackByteIdentical) {
  FastBootImage m;
  ASSERT_TRUE(Build(&m));
  EXPECT_EQ(m.W, kScreenW);
  EXPECT_EQ(m.Hb, 220);
  EXPECT_EQ(m.QW, 2 * kBootCamW);
  ASSERT_EQ(FastBoot_Save(&m, Path("fastboot.krv").c_str()), 1);
  FastBootImage back;
  ASSERT_EQ(FastBoot_Load(&back, Path("fastboot.krv").c_str()), 1);
  EXPECT_EQ(back.lut, m.lut);
  EXPECT_EQ(back.picture1, m.picture1);
  EXPECT_EQ(back.picture2, m.picture2);
  ASSERT_EQ(FastBoot_Save(&back, Path("again.krv").c_str()), 1);
  const std::vector<uint8_t> a = ReadFileBytes(Path("fastboot.krv")), b = ReadFileBytes(Path("again.krv"));
  // A 44-byte header, then one 4-byte LUT word for each of the Wb x H bird's-eye pixels, then the
  // raw bytes of both pictures.
  EXPECT_EQ(a.size(), 44 + 4 * static_cast<size_t>(m.Wb) * m.H + m.picture1.size() + m.picture2.size());
  EXPECT_EQ(a, b);
  // After Free, the LUT vector must be empty.
  FastBoot_Free(&back);
  EXPECT_TRUE(back.lut.empty());
}

TEST_F(FastBootTest, RenderMatchesTheBirdsEyePicture) {
  FastBootImage m;
  ASSERT_TRUE(Build(&m));
  // A raw UYVY quad frame with a gentle luma gradient.
  const int32_t QW = 2 * kBootCamW, QH = 2 * kBootCamH;
  std::vector<uint8_t> frame(static_cast<size_t>(QW) * QH * 2);
  std::vector<float> luma(static_cast<size_t>(QW) * QH);
  for (int32_t y = 0; y < QH; ++y)
    for (int32_t x = 0; x < QW; ++x) {
      // The gradient restarts in each camera quadrant and peaks at 40 + (159 + 119) / 2 = 179, so
      // it fits a byte; U and V alternate between 110 and 140.
      const uint8_t v = static_cast<uint8_t>(40 + (x % kBootCamW + y % kBootCamH) / 2);
      luma[static_cast<size_t>(y) * QW + x] = v;
      frame[(static_cast<size_t>(y) * QW + x) * 2] = (x & 1) ? 140 : 110;
      frame[(static_cast<size_t>(y) * QW + x) * 2 + 1] = v;
    }
  std::vector<uint8_t> out(static_cast<size_t>(kScreenW) * kOutH * 2);
  ASSERT_EQ(FastBoot_Render(&m, frame.data(), out.data()), 1);
  // The bird's-eye picture from the float maps, where one camera serves a
  // pixel (a blend mixes two far-apart places of the gradient).
  const LutConfig& c = rig_->lut->cfg;
  const Matrix img{QW, QH, luma.data()};
  // The car picture is centred over the bird's-eye part, with its start column forced even so it
  // begins on a whole UYVY pair.
  const int32_t carX0 = ((kOutW - m.CW) / 2) & ~1;
  int worst = 0, checked = 0;
  for (int32_t r = 0; r < kOutH; ++r)
    for (int32_t col = 0; col < kOutW; ++col) {
      if (col >= carX0 && col < carX0 + m.CW && r >= m.P && r < m.P + m.CH) continue;  // car picture
      const size_t i = static_cast<size_t>(r) * kOutW + col;
      const float w = c.W1.data[i];
      // Only pixels served by a single camera are compared; the camera whose weight is at least
      // 0.5 gives the source coordinates.
      if (w > 0.01f && w < 0.99f) continue;
      const float x = w >= 0.5f ? c.X1.data[i] : c.X2.data[i], y = w >= 0.5f ? c.Y1.data[i] : c.Y2.data[i];
      // Sources within one pixel of the frame edge are skipped, since the bilinear sample needs
      // the neighbours on both sides.
      if (x < 1 || y < 1 || x > QW - 2 || y > QH - 2) continue;
      const float want = Image_SampleBilinear(&img, y, x);
      // Screen luma is the second byte of each 2-byte pixel; the difference is rounded to the
      // nearest whole value.
      worst = std::max(worst, static_cast<int>(std::fabs(out[(static_cast<size_t>(r) * kScreenW + col) * 2 + 1] - want) + 0.5f));
      ++checked;
    }
  EXPECT_GT(checked, kOutW * kOutH / 2);
  EXPECT_LE(worst, 2);
  // The pictures over it.
  EXPECT_EQ(out[(static_cast<size_t>(m.P) * kScreenW + carX0) * 2 + 1], m.picture1[1]);
  // The second picture's top-left pixel sits at column kOutW and row Hb.
  EXPECT_EQ(out[(static_cast<size_t>(m.Hb) * kScreenW + kOutW) * 2 + 1], m.picture2[1]);
}

TEST_F(FastBootTest, BadFilesAndInputs) {
  FastBootImage m;
  EXPECT_EQ(FastBoot_Build(&m, rig_->lut, Path("none.bmp").c_str(), Path("none.bmp").c_str()), 0);
  ASSERT_TRUE(Build(&m));
  ASSERT_EQ(FastBoot_Save(&m, Path("fb.krv").c_str()), 1);
  std::vector<uint8_t> bytes = ReadFileBytes(Path("fb.krv"));
  auto loads = [&](const std::vector<uint8_t>& content) {
    FILE* f = fopen(Path("bad.krv").c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    FastBootImage t;
    const int r = FastBoot_Load(&t, Path("bad.krv").c_str());
    // When a load fails, the image it was given must hold no LUT.
    if (r == 0) {
      EXPECT_TRUE(t.lut.empty());
    }
    return r;
  };
  EXPECT_EQ(loads(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)), 0);  // short
  std::vector<uint8_t> bad = bytes;
  bad[0] = 0;
  EXPECT_EQ(loads(bad), 0);  // magic
  bad = bytes;
  bad[7] = 0x40;  // H far beyond any screen
  EXPECT_EQ(loads(bad), 0);
  bad = bytes;
  bad[12] = 0xFF;  // Wb wider than the screen
  bad[13] = 0x0F;
  EXPECT_EQ(loads(bad), 0);
  // The car picture's row P (word 7): far beyond any screen either way it
  // made the row arithmetic of the render overflow.
  for (int32_t p : {INT32_MAX, INT32_MIN, kFastBootMaxSide + 1, -kFastBootMaxSide - 1}) {
    bad = bytes;
    memcpy(&bad[28], &p, 4);
    EXPECT_EQ(loads(bad), 0) << p;
  }
  EXPECT_EQ(loads(bytes), 1);
  EXPECT_EQ(FastBoot_Load(&m, Path("none.krv").c_str()), 0);
  // A LUT word outside the frame paints nothing there.
  m.lut[0] = (5000u << 16) | 3u;
  std::vector<uint8_t> frame(static_cast<size_t>(m.QW) * m.QH * 2, 200), out(static_cast<size_t>(m.W) * m.H * 2);
  ASSERT_EQ(FastBoot_Render(&m, frame.data(), out.data()), 1);
  // The grey fill of 128 stays in the luma of screen pixel 0.
  EXPECT_EQ(out[1], 128);
  // A null frame is refused.
  EXPECT_EQ(FastBoot_Render(&m, nullptr, out.data()), 0);
}

}  // namespace
