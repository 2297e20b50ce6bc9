/*
 * Tests the six-camera CPU stitch: ramp tables built from the gains with and without the twelve
 * extra gains, camera counting by a file's magic, and the slot table that maps each of the two
 * camera groups to cameras. A fixture writes a six-camera run file and one configuration per group
 * from a synthetic rig before each test, and releases the stitch object afterwards. The stitch
 * tests load those files and feed output-sized per-camera pictures, located through
 * LUTHI6CPU_CameraOrigin. They rebuild every single-camera and seam pixel from the loaded object's
 * own run lists and blend map, either directly or through the shared gain sweep. A final test
 * checks that missing or wrong files leave the object unloaded and that Exec refuses an unloaded
 * object.
 */
#include "surround/cpu_merger_six.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "surround/byte_lut_file.h"
#include "surround/lutob.h"
#include "surround/mab_lutob.h"
#include "surround/test/stitch_gain_sweep.h"
#include "testsupport/config_state.h"
#include "testsupport/six_camera_rig.h"

namespace {

constexpr int32_t kSixCamW = 160, kSixCamH = 120;

TEST(SixCameraRamps, ExamplesWithAndWithoutExtraGains) {
  float gains[24], extra[12];
  for (int k = 0; k < 24; ++k) gains[k] = 0.5f + 0.05f * (k / 3);  // G1..G8 = 128, 140, ...
  for (int k = 0; k < 12; ++k) extra[k] = 1.5f + 0.1f * (k / 3);   // X1..X4
  int32_t r[6][256];
  // Without extra gains, ramps 2 and 4 come out identical, as do ramps 3 and 5.
  LUTHI6CPU_BuildRamps(gains, nullptr, r);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(r[2][i], r[4][i]);
    EXPECT_EQ(r[3][i], r[5][i]);
  }
  // Integer gains as the expected values use them, truncated: G5 = 179 (256 * 0.7), X1 = 384, X2 =
  // 409 (409.6).
  const int32_t G5 = static_cast<int32_t>(256 * (0.5f + 0.05f * 4)), X1 = static_cast<int32_t>(256 * 1.5f);
  const int32_t X2 = static_cast<int32_t>(256 * 1.6f);
  LUTHI6CPU_BuildRamps(gains, extra, r);
  // With extra gains, ramp 2 stays at 255 * X1 from position 128 up (checked at 128 and 200). Ramp
  // 4 shifts parts from X2 to G5: at 129 all 255 parts are X2, at 131 one part is G5 and at 255
  // sixty-three are. That is one more G5 part for every two positions past 129.
  EXPECT_EQ(r[2][128], 255 * X1);
  EXPECT_EQ(r[2][200], 255 * X1);
  EXPECT_EQ(r[4][129], 255 * X2);
  EXPECT_EQ(r[4][131], 254 * X2 + 1 * G5);
  EXPECT_EQ(r[4][255], 192 * X2 + 63 * G5);
}

TEST(SixCameraFiles, CameraCountAndSlots) {
  ScopedConfigState state;
  const std::string dir = DataDirectory();
  // Each file holds only the four magic bytes: the count comes from them, 4 for the four-camera
  // magic, 6 for the six-camera one, and 0 for any other value or a missing file.
  auto write = [&](const char* name, uint32_t magic) {
    const std::string p = dir + "/" + name;
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(&magic, 4, 1, f);
    fclose(f);
    return p;
  };
  EXPECT_EQ(LUTFile_GetCameraCount(write("a.mab", kMABMagic).c_str()), 4);
  EXPECT_EQ(LUTFile_GetCameraCount(write("b.mab", kMAB6Magic).c_str()), 6);
  EXPECT_EQ(LUTFile_GetCameraCount(write("c.krv", 0x00666601u).c_str()), 0);
  EXPECT_EQ(LUTFile_GetCameraCount((dir + "/none").c_str()), 0);
  // Both groups keep cameras 0 and 1 in slots 0 and 1; group 1 puts cameras 4 and 5 where group 0
  // has 2 and 3.
  const int32_t want[2][4] = {{0, 1, 2, 3}, {0, 1, 4, 5}};
  for (int g = 0; g < 2; ++g)
    for (int s = 0; s < 4; ++s) EXPECT_EQ(CameraSlotTable(g, s), want[g][s]);
}

// SetUp writes six.mab from both group LUTs plus each group's configuration, then frees the LUTs,
// so the tests load only the files; TearDown releases obj_ whether or not a test loaded it.
class SixCameraStitchTest : public ::testing::Test {
 protected:
  ScopedConfigState state_;
  std::string dir_ = DataDirectory();
  MergerCPUOB6 obj_;
  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    SixCameraRig rig(kSixCamW, kSixCamH, 120, 220);
    LUTOB* a = rig.MakeGroupLut(1);
    LUTOB* b = rig.MakeGroupLut(2);
    // GenerateMAB6File reports success with 0, SaveLUTConfig with 1.
    ASSERT_EQ(GenerateMAB6File(a, b, Path("six.mab").c_str()), 0);
    ASSERT_EQ(SaveLUTConfig(a, Path("cfg_a.krv").c_str()), 1);
    ASSERT_EQ(SaveLUTConfig(b, Path("cfg_b.krv").c_str()), 1);
    LUTOB_Destroy(a);
    LUTOB_Destroy(b);
  }
  void TearDown() override { LUTHI6CPU_Release(&obj_); }
  std::string Path(const char* n) const { return dir_ + "/" + n; }
};

TEST_F(SixCameraStitchTest, EqualsAPlainPerPixelReference) {
  int32_t W = 0, H = 0;
  // User value 5; on success the output size is written to W and H.
  ASSERT_EQ(LUTHI6CPU_InitFromFile(&obj_, Path("six.mab").c_str(), Path("cfg_a.krv").c_str(),
                                   Path("cfg_b.krv").c_str(), 5, &W, &H),
            1);
  ASSERT_EQ(W, 120);
  size_t runs = 0;
  // Seam runs must exist, or the blend half of the reference below would check nothing.
  for (auto& l : obj_.blendRuns) runs += l.size();
  ASSERT_GT(runs, 0u);
  // Pictures that cover the whole output from their origin (pitch W), with
  // a different pattern per camera.
  std::vector<uint8_t> luma[6], chroma[6];
  const uint8_t* cams[6][2];
  int32_t camPitch[6][2];
  for (int k = 0; k < 6; ++k) {
    // Each picture is output-sized: luma W x H and interleaved chroma pairs W bytes wide at half
    // height, both with pitch W.
    luma[k].resize(static_cast<size_t>(W) * H);
    chroma[k].resize(static_cast<size_t>(W) * H / 2);
    // A per-camera stride 7 + 2k and offset 31k, modulo 251, give each camera its own bytes, so a
    // read from the wrong camera or position shows.
    for (size_t i = 0; i < luma[k].size(); ++i) luma[k][i] = static_cast<uint8_t>((i * (7 + 2 * k) + 31 * k) % 251);
    for (size_t i = 0; i < chroma[k].size(); ++i) chroma[k][i] = static_cast<uint8_t>((i * 3 + 50 * k) % 256);
    cams[k][0] = luma[k].data();
    cams[k][1] = chroma[k].data();
    camPitch[k][0] = W;
    camPitch[k][1] = W;
  }
  float gains[24], extra[12];
  for (int k = 0; k < 24; ++k) gains[k] = 0.8f + 0.03f * k;
  for (int k = 0; k < 12; ++k) extra[k] = 1.2f - 0.04f * k;
  std::vector<uint8_t> outY(static_cast<size_t>(W) * H, 0), outC(static_cast<size_t>(W) * H / 2, 0);
  const CPUMergerOutput out{outY.data(), outC.data()};
  const int32_t pitches[2] = {W, W};
  // Form 0 passes no extra gains, form 1 the twelve in extra; the reference builds its ramps from
  // the same pair.
  for (int form = 0; form < 2; ++form) {
    const float* x = form == 0 ? nullptr : extra;
    ASSERT_EQ(LUTHI6CPU_Exec(&obj_, cams, camPitch, &out, pitches, gains, x), 1);
    // The reference: every run pixel by the rules, one at a time.
    int32_t R[6][256];
    LUTHI6CPU_BuildRamps(gains, x, R);
    // -1 marks bytes that no run writes; only the other bytes are compared.
    std::vector<int> refY(outY.size(), -1), refC(outC.size(), -1);
    auto px = [&](int k, int32_t r, int32_t c) {
      int32_t orow, ocol;
      LUTHI6CPU_CameraOrigin(&obj_, k, &orow, &ocol);
      // Luma of camera k at output pixel (r, c): the output position less the camera's origin, in
      // a picture of pitch W.
      return static_cast<uint32_t>(luma[k][static_cast<size_t>(r - orow) * W + (c - ocol)]);
    };
    auto pair = [&](int k, int32_t r, int32_t c, int32_t byte) {
      int32_t orow, ocol;
      LUTHI6CPU_CameraOrigin(&obj_, k, &orow, &ocol);
      // The chroma pair covering (r, c): half the picture row, the even column pair, byte 0 or 1.
      return chroma[k][static_cast<size_t>((r - orow) >> 1) * W + 2 * ((c - ocol) >> 1) + byte];
    };
    // The blend map cell's low byte is the ramp position; its high byte is the first camera's
    // weight.
    auto lo = [&](int32_t r, int32_t c) { return obj_.blendMap[static_cast<size_t>(r) * W + c] & 255; };
    for (int k = 0; k < 6; ++k)
      for (const CPUStitchRun& run : obj_.singleRuns[k])
        for (int32_t c = run.col; c < run.col + run.length; ++c) {
          const int32_t r = run.row, a = run.col, b = run.col + run.length;
          // g0 is the first multiple of 4 at or after the run start, last the multiple of 4 at or
          // before its final column. Columns before g0 or from last on use their own ramp value,
          // the first group uses the value at g0 + 4, and later groups step from g toward g + 4 by
          // a quarter of the difference, truncated. Columns 1..13 give g0 = 4, last = 12: 1..3 and
          // 12..13 exact, 4..7 at column 8, 8..11 stepped from 8 to 12.
          const int32_t g0 = (a + 3) & ~3, last = (b - 1) & ~3, g = c & ~3;
          int32_t gain;
          if (c < g0 || c >= last) gain = R[k][lo(r, c)];
          else if (g == g0) gain = R[k][lo(r, g0 + 4)];
          else gain = R[k][lo(r, g)] + (c - g) * ((R[k][lo(r, g + 4)] - R[k][lo(r, g)]) / 4);
          // The ramp is a 16-bit fraction: at gain 1.0 it is 255 * 256, so a byte of 200 becomes
          // (200 * 65280) >> 16 = 199, and large gains clamp at 255.
          refY[static_cast<size_t>(r) * W + c] = static_cast<int>(std::min<uint32_t>(255, (px(k, r, c) * gain) >> 16));
          // Chroma is written once per 2 x 2 block, at its even row and column, as two bytes.
          if ((r & 1) == 0 && (c & 1) == 0)
            for (int by = 0; by < 2; ++by) refC[static_cast<size_t>(r / 2) * W + c + by] = pair(k, r, c, by);
        }
    // The six seam pairs as first and second camera: (0,2), (0,3), (1,4), (1,5), (2,4), (3,5).
    const int first[6] = {0, 0, 1, 1, 2, 3}, second[6] = {2, 3, 4, 5, 4, 5};
    for (int p = 0; p < 6; ++p)
      for (const CPUStitchRun& run : obj_.blendRuns[p])
        for (int32_t c = run.col; c < run.col + run.length; ++c) {
          const int32_t r = run.row;
          const uint32_t a = obj_.blendMap[static_cast<size_t>(r) * W + c] >> 8;
          // Weights a and 32 - a add to 32, five bits beyond the ramp's 16, hence >> 21; the
          // chroma comes from the first camera alone.
          const uint32_t v = (px(first[p], r, c) * R[first[p]][lo(r, c)] * a +
                              px(second[p], r, c) * R[second[p]][lo(r, c)] * (32 - a)) >> 21;
          refY[static_cast<size_t>(r) * W + c] = static_cast<int>(std::min<uint32_t>(255, v));
          if ((r & 1) == 0 && (c & 1) == 0)
            for (int by = 0; by < 2; ++by) refC[static_cast<size_t>(r / 2) * W + c + by] = pair(first[p], r, c, by);
        }
    size_t covered = 0;
    for (size_t i = 0; i < refY.size(); ++i) {
      if (refY[i] < 0) continue;
      ++covered;
      ASSERT_EQ(outY[i], refY[i]) << "form " << form << " pixel " << i;
    }
    for (size_t i = 0; i < refC.size(); ++i)
      if (refC[i] >= 0) {
        ASSERT_EQ(outC[i], refC[i]) << "chroma " << i;
      }
    // Runs must cover more than half the output, so the comparison is not confined to a small
    // part.
    EXPECT_GT(covered, refY.size() / 2);
  }
}

// The stitch over the gain sweep (stitch_gain_sweep.h), with and without
// the middle-band gains (those taken from the first four gain triples),
// each run pixel against its rule.
TEST_F(SixCameraStitchTest, StitchedLumaIsExactAndNeverDarkerForLargerGains) {
  int32_t W = 0, H = 0;
  ASSERT_EQ(LUTHI6CPU_InitFromFile(&obj_, Path("six.mab").c_str(), Path("cfg_a.krv").c_str(),
                                   Path("cfg_b.krv").c_str(), 0, &W, &H),
            1);
  std::vector<uint8_t> textured[6], white[6], chroma(static_cast<size_t>(W) * H / 2, 128);
  for (int k = 0; k < 6; ++k) {
    textured[k].resize(static_cast<size_t>(W) * H);
    for (size_t i = 0; i < textured[k].size(); ++i)
      textured[k][i] =
          StitchTexturedLuma(k, i % static_cast<size_t>(W), i / static_cast<size_t>(W));
    white[k].assign(static_cast<size_t>(W) * H, 255);
  }
  // Every run pixel: picture bytes of its one or two cameras, ramp position
  // and first camera's weight; a single-camera pixel's run for its grouped
  // ramp value.
  struct Rule {
    size_t out;
    int32_t n, cam[2];
    size_t at[2];
    uint32_t lo, a;
    // Points into obj_'s run lists, which must stay unchanged until the sweep ends.
    const CPUStitchRun* run;
    int32_t col;
  };
  std::vector<Rule> rules;
  auto at = [&](int k, int32_t r, int32_t c) {
    int32_t orow, ocol;
    LUTHI6CPU_CameraOrigin(&obj_, k, &orow, &ocol);
    return static_cast<size_t>(r - orow) * W + static_cast<size_t>(c - ocol);
  };
  const int first[6] = {0, 0, 1, 1, 2, 3}, second[6] = {2, 3, 4, 5, 4, 5};
  size_t seams = 0;
  // blendRuns holds six lists here, one per seam pair, so k is a camera in pass 0 and a pair in
  // pass 1.
  for (int k = 0; k < 6; ++k)
    for (int pass = 0; pass < 2; ++pass)
      for (const CPUStitchRun& run : (pass == 0 ? obj_.singleRuns : obj_.blendRuns)[k])
        for (int32_t c = run.col; c < run.col + run.length; ++c) {
          const size_t i = static_cast<size_t>(run.row) * W + c;
          const uint32_t cell = obj_.blendMap[i];
          if (pass == 0) {
            rules.push_back({i, 1, {k, 0}, {at(k, run.row, c), 0}, cell & 255u, 0, &run, c});
          } else {
            rules.push_back({i, 2, {first[k], second[k]},
                             {at(first[k], run.row, c), at(second[k], run.row, c)}, cell & 255u,
                             cell >> 8, &run, c});
            ++seams;
          }
        }
  // More than 100 seam pixels, so the two-source rule is exercised.
  ASSERT_GT(seams, 100u);
  std::vector<uint8_t> outY(static_cast<size_t>(W) * H), outC(chroma.size());
  const CPUMergerOutput out{outY.data(), outC.data()};
  const int32_t pitches[2] = {W, W};
  for (const bool withExtra : {false, true})
    CheckStitchGainSweep(
        withExtra ? "six cameras, middle-band gains" : "six cameras",
        [&](const std::vector<float>& g, bool isWhite, std::vector<StitchedPixel>* pixels) {
          // The middle-band gains are the first twelve entries of the sweep's own gains, and the
          // expected ramps are built from the same pair.
          const float* extra = withExtra ? g.data() : nullptr;
          int32_t R[6][256];
          LUTHI6CPU_BuildRamps(g.data(), extra, R);
          const std::vector<uint8_t>* pics = isWhite ? white : textured;
          const uint8_t* cams[6][2];
          int32_t camPitch[6][2];
          for (int k = 0; k < 6; ++k) {
            cams[k][0] = pics[k].data();
            cams[k][1] = chroma.data();
            camPitch[k][0] = W;
            camPitch[k][1] = W;
          }
          // Cleared before each call so that no byte left from the previous gains can pass as this
          // call's.
          std::fill(outY.begin(), outY.end(), uint8_t{0});
          ASSERT_EQ(LUTHI6CPU_Exec(&obj_, cams, camPitch, &out, pitches, g.data(), extra), 1);
          for (const Rule& p : rules) {
            // The defaults fit a single-camera pixel, weight 1 and shift 16; seam pixels replace
            // them with a, 32 - a and 21.
            StitchedPixel s{outY[p.out], p.n, {0, 0}, {0, 0}, {1, 0}, 16, p.out};
            s.y[0] = pics[p.cam[0]][p.at[0]];
            if (p.n == 1) {
              const size_t row = static_cast<size_t>(p.run->row) * W;
              // A single-camera pixel gets its run's grouped value, looked up through this row's
              // blend map low bytes.
              s.ramp[0] = static_cast<uint32_t>(StitchGroupedRamp(
                  p.run->col, p.run->col + p.run->length, p.col,
                  [&](int32_t col) { return R[p.cam[0]][obj_.blendMap[row + col] & 255]; }));
            } else {
              s.y[1] = pics[p.cam[1]][p.at[1]];
              s.ramp[0] = static_cast<uint32_t>(R[p.cam[0]][p.lo]);
              s.ramp[1] = static_cast<uint32_t>(R[p.cam[1]][p.lo]);
              s.w[0] = p.a;
              s.w[1] = 32 - p.a;
              s.shift = 21;
            }
            pixels->push_back(s);
          }
        });
}

TEST_F(SixCameraStitchTest, BadFilesAndUnloadedObject) {
  const uint8_t* cams[6][2] = {};
  int32_t camPitch[6][2] = {};
  std::vector<uint8_t> y(16), c(16);
  const CPUMergerOutput out{y.data(), c.data()};
  const int32_t pitches[2] = {4, 4};
  const float gains[24] = {};
  // SetUp only writes files and nothing is loaded yet, so Exec returns 0.
  EXPECT_EQ(LUTHI6CPU_Exec(&obj_, cams, camPitch, &out, pitches, gains, nullptr), 0);
  // A missing run file, or a missing first configuration, fails the load.
  EXPECT_EQ(LUTHI6CPU_InitFromFile(&obj_, Path("none.mab").c_str(), Path("cfg_a.krv").c_str(),
                                   Path("cfg_b.krv").c_str(), 0, nullptr, nullptr),
            0);
  EXPECT_EQ(LUTHI6CPU_InitFromFile(&obj_, Path("six.mab").c_str(), Path("none.krv").c_str(),
                                   Path("cfg_b.krv").c_str(), 0, nullptr, nullptr),
            0);
  // A four-camera run file is not a six-camera one.
  EXPECT_EQ(LUTHI6CPU_InitFromFile(&obj_, Path("cfg_a.krv").c_str(), Path("cfg_a.krv").c_str(),
                                   Path("cfg_b.krv").c_str(), 0, nullptr, nullptr),
            0);
  // None of the failed loads marks the object loaded.
  EXPECT_EQ(obj_.loaded, 0);
  LUTHI6CPU_Release(&obj_);  // unloaded: nothing
}

}  // namespace
