// Colour correction per camera: the forms that read one frame per camera,
// the checked scores and the corner views of the record.
#include "surround/color_correct_per_camera.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testsupport/colour_overlap_scene.h"
#include "toolkit/pixel_formats.h"

namespace {

constexpr int32_t kPerCamW = 160, kPerCamH = 120;

// A quad frame of the colour-overlap ground, each camera through a gain of
// its own (so that a form reading one camera's frame for another's gives
// other statistics), and the upper 50 rows of both side cameras at half brightness (there the
// score's front areas lie, so the score has a ratio well below 1 to find).
struct PerCamScene {
  std::vector<uint8_t> rgb;
  Rgb24Image quad{};
  Rgb24Image cams[4]{};
  explicit PerCamScene(const float gains[4][3]) {
    rgb = ColourScene_RenderRGB(kPerCamW, kPerCamH, gains);
    const int32_t W = 2 * kPerCamW;
    for (int32_t y = kPerCamH; y < kPerCamH + 50; ++y)
      for (int32_t i = 0; i < 3 * W; ++i) rgb[static_cast<size_t>(y) * 3 * W + i] /= 2;
    quad = Rgb24Image{W, 2 * kPerCamH, 1, rgb.data(), 3 * W};
    for (int k = 0; k < 4; ++k)
      cams[k] = Rgb24Image{kPerCamW, kPerCamH, 1,
                           rgb.data() + (static_cast<size_t>((k / 2) * kPerCamH) * W + (k % 2) * kPerCamW) * 3,
                           3 * W};
  }
};

// Front, back, left, right: camera 3 darker and tinted; no two alike.
const float kPerCamGains[4][3] = {
    {1, 1, 1}, {1.15f, 1.0f, 0.85f}, {0.62f, 0.74f, 0.9f}, {0.9f, 0.95f, 1.05f}};

// A frame larger than the scene's (mid grey, 3 bytes a pixel): the
// checked forms must refuse it as they refuse a smaller one.
struct PerCamLargeFrame {
  std::vector<uint8_t> rgb;
  Rgb24Image img{};
  PerCamLargeFrame(int32_t w, int32_t h) : rgb(static_cast<size_t>(w) * h * 3, 128) {
    img = Rgb24Image{w, h, 1, rgb.data(), 3 * w};
  }
};

// A score grid as its build leaves it: quad coordinates, areas 1 and 3 in
// camera 3, 2 and 4 in camera 4, front areas in the upper rows of the side
// cameras, a point camera 3 does not see stored as x = -1.
struct PerCamGrid {
  std::vector<int32_t> data[8];
  ScoreGridInfo grid{};
  PerCamGrid() {
    grid.valid = 1;
    grid.flag = 1;
    grid.camW = kPerCamW;
    grid.camH = kPerCamH;
    for (int a = 0; a < 4; ++a) {
      const int32_t ox = (a % 2) * kPerCamW, y0 = a < 2 ? 5 : 60;
      for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 5; ++c) {
          data[2 * a].push_back(a == 0 && r == 1 && c == 2 ? -1 : ox + 10 + 33 * c);
          data[2 * a + 1].push_back(kPerCamH + y0 + 15 * r);
        }
      grid.tables[2 * a] = ImageI32{5, 3, data[2 * a].data()};
      grid.tables[2 * a + 1] = ImageI32{5, 3, data[2 * a + 1].data()};
    }
  }
  PerCamGrid(const PerCamGrid&) = delete;
  PerCamGrid& operator=(const PerCamGrid&) = delete;
};

// Entries converted by hand: x loses the camera width from the camera width
// on, y the camera height from the camera height on; below that (the left
// and upper cameras, and the -1 of a point not seen) nothing changes.
TEST(ColorCorrectPerCamera, ScoreRegionsToCameraCoordsSubtractsTheCameraSize) {
  const struct {
    int32_t in, xOut, yOut;
  } cases[] = {{-1, -1, -1},  {0, 0, 0},      {80, 80, 80},   {100, 100, 100},
               {119, 119, 119}, {120, 120, 0}, {159, 159, 39}, {160, 0, 40},
               {239, 79, 119}, {319, 159, 199}};
  std::vector<int32_t> xs, ys;
  for (const auto& k : cases) {
    xs.push_back(k.in);
    ys.push_back(k.in);
  }
  ScoreGridInfo g{};
  g.valid = 1;
  g.flag = 1;
  g.camW = kPerCamW;
  g.camH = kPerCamH;
  std::vector<int32_t> copies[8];
  for (int t = 0; t < 8; ++t) {
    copies[t] = t % 2 == 0 ? xs : ys;
    g.tables[t] = ImageI32{static_cast<int32_t>(xs.size()), 1, copies[t].data()};
  }
  ScoreRegions_ToCameraCoords(&g);
  EXPECT_EQ(g.flag, 0u);
  for (int t = 0; t < 8; ++t)
    for (size_t i = 0; i < xs.size(); ++i)
      EXPECT_EQ(copies[t][i], t % 2 == 0 ? cases[i].xOut : cases[i].yOut) << "table " << t << " entry " << cases[i].in;
  // Converted once only; an invalid grid is left alone.
  const std::vector<int32_t> once = copies[0];
  ScoreRegions_ToCameraCoords(&g);
  EXPECT_EQ(copies[0], once);
  PerCamGrid invalid;
  invalid.grid.valid = 0;
  ScoreRegions_ToCameraCoords(&invalid.grid);
  EXPECT_EQ(invalid.grid.flag, 1u);
  EXPECT_EQ(invalid.data[2][0], kPerCamW + 10);
  ScoreRegions_ToCameraCoords(nullptr);
}

// The four camera pictures cut from the quad frame (each camera's its own)
// give the quad form's state bit for bit, the brightness score included (converged to a ratio
// well below 1), and leave mix area and grid in camera coordinates.
TEST(ColorCorrectPerCamera, PerCameraFormsEqualTheQuadForm) {
  PerCamScene s(kPerCamGains);
  MixAreaInfo quadMix = ColourScene_MixArea(kPerCamW, kPerCamH, 60);
  MixAreaInfo camMix = ColourScene_MixArea(kPerCamW, kPerCamH, 60);
  PerCamGrid quadGrid, camGrid;
  ColorCorrectState quad, cams;
  ColorCorrect_InitState(&quad, 0);
  ColorCorrect_InitState(&cams, 0);
  const void* frames[4] = {&s.cams[0], &s.cams[1], &s.cams[2], &s.cams[3]};
  for (int f = 0; f < 40; ++f) {
    ColorCorrect_UpdateFrame(&quad, kPixelFormatRGB24, &s.quad, &quadMix, &quadGrid.grid);
    ColorCorrect_FrameStatsTwoFrames(&cams, kPixelFormatRGB24, frames, &camMix, &camGrid.grid);
  }
  EXPECT_EQ(camMix.quadCoords, 0u);
  EXPECT_EQ(camGrid.grid.flag, 0u);
  printf("score %.5f\n", quad.lumaScore);
  EXPECT_GT(quad.lumaScore, 0.25f);
  EXPECT_LT(quad.lumaScore, 0.6f);
  EXPECT_EQ(memcmp(&quad, &cams, sizeof quad), 0);
  // Region 1 found camera 3's tint through the camera frames.
  float values[132];
  ColorCorrect_ApplyValues(&cams, values);
  EXPECT_LT(values[3], 0.95f);  // region 1's first-end red gain pulls camera 1 down

  // The score alone, both checked forms: the same steps as the quad form.
  ColorCorrectState a, b;
  ColorCorrect_InitState(&a, 0);
  ColorCorrect_InitState(&b, 0);
  PerCamGrid quadGrid2, camGrid2;
  for (int f = 0; f < 3; ++f) {
    const float qa = ColorCorrect_LumaScoreChecked(&a, kPixelFormatRGB24, &s.quad, &quadGrid2.grid);
    const float cb = ColorCorrect_LumaScoreTwoFramesChecked(&b, kPixelFormatRGB24, &s.cams[2], &s.cams[3], &camGrid2.grid);
    EXPECT_FLOAT_EQ(qa, 0.02f * static_cast<float>(f + 1));
    EXPECT_EQ(qa, a.lumaScore);
    EXPECT_EQ(cb, qa);
  }
  ColorCorrect_LumaScoreTwoFrames(&b, kPixelFormatRGB24, &s.cams[2], &s.cams[3], &camGrid2.grid);
  EXPECT_FLOAT_EQ(b.lumaScore, 0.08f);
  MixAreaInfo_Release(&quadMix);
  MixAreaInfo_Release(&camMix);
}

// Frames that do not fit: the state stays as it was, the checked forms
// report 1.0.
TEST(ColorCorrectPerCamera, FramesThatDoNotFitChangeNothing) {
  PerCamScene s(kPerCamGains);
  MixAreaInfo mix = ColourScene_MixArea(kPerCamW, kPerCamH, 60);
  ColorCorrectState st, before;
  ColorCorrect_InitState(&st, 1);
  memcpy(&before, &st, sizeof st);
  Rgb24Image small[4];
  for (int k = 0; k < 4; ++k) {
    small[k] = s.cams[k];
    small[k].width -= 2;
  }
  PerCamLargeFrame largeQuad(2 * kPerCamW + 2, 2 * kPerCamH + 2), largeCam(kPerCamW + 2, kPerCamH + 2);
  const void* smallFrames[4] = {&small[0], &small[1], &small[2], &small[3]};
  const void* largeFrames[4] = {&largeCam.img, &largeCam.img, &largeCam.img, &largeCam.img};
  const void* mixed[4] = {&s.cams[0], &s.cams[1], &small[2], &s.cams[3]};
  PerCamGrid grid;
  for (const void* const* frames : {mixed, smallFrames, largeFrames}) {
    ColorCorrect_FrameStatsTwoFrames(&st, kPixelFormatRGB24, frames, &mix, &grid.grid);
    EXPECT_EQ(memcmp(&before, &st, sizeof st), 0);
  }

  PerCamGrid invalid;
  invalid.grid.valid = 0;
  const struct {
    const char* name;
    const void* quadFrame;
    const void* left;
    const void* right;
    ScoreGridInfo* grid;
  } cases[] = {{"no grid", &s.quad, &s.cams[2], &s.cams[3], nullptr},
               {"grid not valid", &s.quad, &s.cams[2], &s.cams[3], &invalid.grid},
               {"frames of another size", &small[0], &small[2], &small[3], &grid.grid},
               {"one side of another size", &small[0], &s.cams[2], &small[3], &grid.grid},
               {"frames larger than the grid's", &largeQuad.img, &largeCam.img, &largeCam.img, &grid.grid},
               {"one side larger", &largeQuad.img, &largeCam.img, &s.cams[3], &grid.grid}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ColorCorrect_LumaScoreChecked(&st, kPixelFormatRGB24, k.quadFrame, k.grid), 1.0f);
    EXPECT_EQ(ColorCorrect_LumaScoreTwoFramesChecked(&st, kPixelFormatRGB24, k.left, k.right, k.grid), 1.0f);
    ColorCorrect_LumaScoreTwoFrames(&st, kPixelFormatRGB24, k.left, k.right, k.grid);
    EXPECT_EQ(memcmp(&before, &st, sizeof st), 0);
  }
  MixAreaInfo_Release(&mix);
}

TEST(ColorCorrectPerCamera, CornerMeansAndLumaOfTheEndEntries) {
  float values[kColorCorrectValueCount];
  for (float& v : values) v = 9.0f;  // beyond entry 3: not read
  const float entries[4][6] = {{1.2f, 0.8f, 1.0f, 0.6f, 1.0f, 1.4f},
                               {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
                               {0.5f, 1.5f, 2.0f, 1.5f, 0.5f, 0.0f},
                               {1.1f, 0.9f, 0.7f, 0.9f, 0.7f, 0.5f}};
  // Means and lumas worked out by hand (0.2992 R + 0.5868 G + 0.114 B).
  const float means[4][3] = {{0.9f, 0.9f, 1.2f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 0.8f, 0.6f}};
  const float lumas[4] = {0.9342f, 1.0f, 1.0f, 0.83704f};
  for (int e = 0; e < 4; ++e) memcpy(values + 6 * e, entries[e], sizeof entries[e]);
  float m[12], l[4];
  ColorCorrect_CornerMeans(values, m);
  ColorCorrect_CornerLuma(values, l);
  for (int e = 0; e < 4; ++e) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[3 * e + c], means[e][c], 1e-6f) << e << " " << c;
    EXPECT_NEAR(l[e], lumas[e], 1e-6f) << e;
  }
}

}  // namespace
