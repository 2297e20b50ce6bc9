// The colour-correction operations beside the per-frame road: the forms
// that read one frame per camera, the record's resets and corner views, and
// the small filters.
#include "surround/color_correct_spare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testsupport/colour_overlap_scene.h"
#include "toolkit/pixel_formats.h"

namespace {

constexpr int32_t kSpareCamW = 160, kSpareCamH = 120;

// A quad frame of the colour-overlap ground, camera 3 darker and tinted,
// and the upper 50 rows of both side cameras at half brightness (there the
// score's front areas lie, so the score has a ratio well below 1 to find).
struct SpareScene {
  std::vector<uint8_t> rgb;
  Rgb24Image quad{};
  Rgb24Image cams[4]{};
  explicit SpareScene(const float gains[4][3]) {
    rgb = ColourScene_RenderRGB(kSpareCamW, kSpareCamH, gains);
    const int32_t W = 2 * kSpareCamW;
    for (int32_t y = kSpareCamH; y < kSpareCamH + 50; ++y)
      for (int32_t i = 0; i < 3 * W; ++i) rgb[static_cast<size_t>(y) * 3 * W + i] /= 2;
    quad = Rgb24Image{W, 2 * kSpareCamH, 1, rgb.data(), 3 * W};
    for (int k = 0; k < 4; ++k)
      cams[k] = Rgb24Image{kSpareCamW, kSpareCamH, 1,
                           rgb.data() + (static_cast<size_t>((k / 2) * kSpareCamH) * W + (k % 2) * kSpareCamW) * 3,
                           3 * W};
  }
};

const float kSpareGains[4][3] = {{1, 1, 1}, {1, 1, 1}, {0.62f, 0.74f, 0.9f}, {1, 1, 1}};

// A score grid as its build leaves it: quad coordinates, areas 1 and 3 in
// camera 3, 2 and 4 in camera 4, front areas in the upper rows of the side
// cameras, a point camera 3 does not see stored as x = -1.
struct SpareGrid {
  std::vector<int32_t> data[8];
  ScoreGridInfo grid{};
  SpareGrid() {
    grid.valid = 1;
    grid.flag = 1;
    grid.camW = kSpareCamW;
    grid.camH = kSpareCamH;
    for (int a = 0; a < 4; ++a) {
      const int32_t ox = (a % 2) * kSpareCamW, y0 = a < 2 ? 5 : 60;
      for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 5; ++c) {
          data[2 * a].push_back(a == 0 && r == 1 && c == 2 ? -1 : ox + 10 + 33 * c);
          data[2 * a + 1].push_back(kSpareCamH + y0 + 15 * r);
        }
      grid.tables[2 * a] = ImageI32{5, 3, data[2 * a].data()};
      grid.tables[2 * a + 1] = ImageI32{5, 3, data[2 * a + 1].data()};
    }
  }
  SpareGrid(const SpareGrid&) = delete;
  SpareGrid& operator=(const SpareGrid&) = delete;
};

// Entries converted by hand: x loses the camera width from the camera width
// on, y the camera height from the camera height on; below that (the left
// and upper cameras, and the -1 of a point not seen) nothing changes.
TEST(ColorCorrectSpare, ScoreRegionsToCameraCoordsSubtractsTheCameraSize) {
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
  g.camW = kSpareCamW;
  g.camH = kSpareCamH;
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
  SpareGrid invalid;
  invalid.grid.valid = 0;
  ScoreRegions_ToCameraCoords(&invalid.grid);
  EXPECT_EQ(invalid.grid.flag, 1u);
  EXPECT_EQ(invalid.data[2][0], kSpareCamW + 10);
  ScoreRegions_ToCameraCoords(nullptr);
}

// The four camera pictures cut from the quad frame give the quad form's
// state bit for bit, the brightness score included (converged to a ratio
// well below 1), and leave mix area and grid in camera coordinates.
TEST(ColorCorrectSpare, PerCameraFormsEqualTheQuadForm) {
  SpareScene s(kSpareGains);
  MixAreaInfo quadMix = ColourScene_MixArea(kSpareCamW, kSpareCamH, 60);
  MixAreaInfo camMix = ColourScene_MixArea(kSpareCamW, kSpareCamH, 60);
  SpareGrid quadGrid, camGrid;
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
  SpareGrid quadGrid2, camGrid2;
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
TEST(ColorCorrectSpare, FramesThatDoNotFitChangeNothing) {
  SpareScene s(kSpareGains);
  MixAreaInfo mix = ColourScene_MixArea(kSpareCamW, kSpareCamH, 60);
  ColorCorrectState st, before;
  ColorCorrect_InitState(&st, 1);
  memcpy(&before, &st, sizeof st);
  Rgb24Image small[4];
  for (int k = 0; k < 4; ++k) {
    small[k] = s.cams[k];
    small[k].width -= 2;
  }
  const void* smallFrames[4] = {&small[0], &small[1], &small[2], &small[3]};
  const void* mixed[4] = {&s.cams[0], &s.cams[1], &small[2], &s.cams[3]};
  SpareGrid grid;
  ColorCorrect_FrameStatsTwoFrames(&st, kPixelFormatRGB24, mixed, &mix, &grid.grid);
  EXPECT_EQ(memcmp(&before, &st, sizeof st), 0);
  ColorCorrect_FrameStatsTwoFrames(&st, kPixelFormatRGB24, smallFrames, &mix, &grid.grid);
  EXPECT_EQ(memcmp(&before, &st, sizeof st), 0);

  SpareGrid invalid;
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
               {"one side of another size", &small[0], &s.cams[2], &small[3], &grid.grid}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ColorCorrect_LumaScoreChecked(&st, kPixelFormatRGB24, k.quadFrame, k.grid), 1.0f);
    EXPECT_EQ(ColorCorrect_LumaScoreTwoFramesChecked(&st, kPixelFormatRGB24, k.left, k.right, k.grid), 1.0f);
    ColorCorrect_LumaScoreTwoFrames(&st, kPixelFormatRGB24, k.left, k.right, k.grid);
    EXPECT_EQ(memcmp(&before, &st, sizeof st), 0);
  }
  MixAreaInfo_Release(&mix);
}

// The triples each region owns, from the record's table: entries 0..3 hold
// the end gains (regions 2 | 1, 3 | 4, 3 | 1, 2 | 4), entries 4..12 the
// boundary gains of regions 2 | 1, entries 13..21 those of regions 3 | 4.
TEST(ColorCorrectSpare, ResetsSetExactlyTheTriplesOfTheirRegions) {
  std::vector<int> front = {0, 3, 15, 18}, rear = {6, 9, 12, 21};
  for (int e = 4; e <= 12; ++e) front.insert(front.end(), {6 * e, 6 * e + 3});
  for (int e = 13; e <= 21; ++e) rear.insert(rear.end(), {6 * e, 6 * e + 3});
  auto owned = [](const std::vector<int>& triples, int i) {
    for (int t : triples)
      if (i >= t && i < t + 3) return true;
    return false;
  };
  std::vector<float> record(kColorCorrectValueCount);
  for (int i = 0; i < kColorCorrectValueCount; ++i) record[i] = 2.0f + 0.01f * static_cast<float>(i);
  std::vector<float> values = record;
  ColorCorrect_ResetValues(values.data());
  for (int i = 0; i < kColorCorrectValueCount; ++i) EXPECT_EQ(values[i], owned(rear, i) ? 1.0f : record[i]) << i;
  // The front block alone: a buffer of exactly 78 floats (a write past it
  // would stop the sanitizer build).
  std::vector<float> block(record.begin(), record.begin() + kColorCorrectFrontFloats);
  ColorCorrect_ResetParams(block.data());
  for (int i = 0; i < kColorCorrectFrontFloats; ++i) EXPECT_EQ(block[i], owned(front, i) ? 1.0f : record[i]) << i;
  for (int t : front) EXPECT_LT(t + 2, kColorCorrectFrontFloats);
}

TEST(ColorCorrectSpare, CornerMeansAndLumaOfTheEndEntries) {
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

TEST(ColorCorrectSpare, HysteresisSwitchesAtItsTwoThresholds) {
  const struct {
    float value;
    int32_t on, off;
  } steps[] = {{1.0f, 0, 1}, {4.99f, 0, 1}, {5.0f, 1, 0}, {3.0f, 1, 0}, {2.01f, 1, 0},
               {2.0f, 0, 1}, {4.0f, 0, 1}, {7.0f, 1, 0}, {-1.0f, 0, 1}};
  int32_t on = 0;
  for (const auto& k : steps) {
    EXPECT_EQ(Hysteresis_Update(&on, k.value, 5.0f, 2.0f), k.off) << k.value;
    EXPECT_EQ(on, k.on) << k.value;
  }
}

TEST(ColorCorrectSpare, RemoveSpikesFlattensSingleSamplePeaksThenTroughs) {
  const struct {
    const char* name;
    std::vector<float> in, out;
  } cases[] = {
      {"a peak", {1, 5, 1, 1}, {1, 1, 1, 1}},
      {"a trough", {2, 2, -4, 2, 3}, {2, 2, 2, 2, 3}},
      {"a peak on a slope", {0, 1, 6, 3, 4}, {0, 1, 2, 3, 4}},
      {"a plateau is no spike", {0, 3, 3, 0}, {0, 3, 3, 0}},
      {"the ends are kept", {9, 3, 2, 1, -5}, {9, 3, 2, 1, -5}},
      // The peak pass judges 5 against the 10 it found, not the 2.5 it wrote.
      {"peaks judged on the pass's input", {0, 10, 5, 0}, {0, 2.5f, 5, 0}},
      // The trough pass runs on the peak pass's result.
      {"peak, then the trough beside it", {0, 4, -4, 0}, {0, -2, -1, 0}},
      {"two values", {0, 7}, {0, 7}},
  };
  for (const auto& k : cases) {
    std::vector<float> v = k.in;
    RemoveSpikes(v.data(), static_cast<int32_t>(v.size()));
    EXPECT_EQ(v, k.out) << k.name;
  }
  RemoveSpikes(nullptr, 5);
}

TEST(ColorCorrectSpare, MinOfPairMax) {
  const struct {
    float a, b, c, d, want;
  } cases[] = {{1, 2, 3, 4, 2}, {4, 3, 2, 1, 2}, {5, -1, 0, 0, 0}, {-3, -2, -5, -4, -4}, {1, 1, 1, 1, 1}};
  for (const auto& k : cases) EXPECT_EQ(MinOfPairMax(k.a, k.b, k.c, k.d), k.want);
}

}  // namespace
