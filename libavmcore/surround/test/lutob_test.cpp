#include "surround/lutob.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "camera/grid_lut_file.h"
#include "camera/lut_config_file.h"
#include "frame/global_variables.h"
#include "surround/mab_file.h"
#include "surround/mab_lutob.h"
#include "surround/merger_lut.h"
#include "testsupport/config_state.h"
#include "testsupport/four_camera_rig.h"
#include "toolkit/matrix_alloc.h"

namespace {

constexpr int kHand = kLutobHandPoints;

class LutobTest : public ::testing::Test {
 protected:
  ScopedConfigState state_;
  std::vector<float> first_, second_;

  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    GlobalVariables& g = gv();
    g.f3 = 60;
    g.f5 = 100;
    g.f6 = 0;
    g.cornerCount1 = 35;
    g.cornerCount2 = 30;
    g.cornerCount34 = 20;
    // Entered point k of camera c: first = 1000 c + k, second = -(1000 c + k).
    first_.resize(4 * kHand);
    second_.resize(4 * kHand);
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < kHand; ++k) {
        first_[kHand * c + k] = static_cast<float>(1000 * c + k);
        second_[kHand * c + k] = -static_cast<float>(1000 * c + k);
      }
  }
  // A full object from hand-entered points, with poses and tail fields set.
  LUTOB* HandBuilt() {
    LUTOB* lut = LUTOB_Create();
    EXPECT_EQ(LUTOB_BuildFromHand(lut, 1800, 4600, 0, 500, 2800, 2, 640, 480, first_.data(), second_.data()), 0);
    for (int c = 0; c < 4; ++c) {
      for (int i = 0; i < 9; ++i) lut->params.K[c][i] = static_cast<float>(c * 10 + i);
      for (int i = 0; i < 3; ++i) lut->params.T[c][i] = static_cast<float>(100 * c - i);
      lut->seamAngles[c] = 40.0f + static_cast<float>(c);
      lut->bandSizes[c] = 10 + c;
      for (int k = 0; k < gv().maxPoints; ++k)
        for (int j = 0; j < 3; ++j) lut->worldPoints[c][3 * k + j] = static_cast<float>(c * 7 + k * 3 + j);
    }
    lut->blendWidths[0] = 12;
    lut->blendWidths[1] = 14;
    lut->cfg.extraParam = 0;
    return lut;
  }
  std::string Bytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(LutobTest, ConfigFileSaveLoadSaveIsIdentical) {
  LUTOB* lut = HandBuilt();
  ASSERT_EQ(lut->camW, 320);
  ASSERT_NE(lut->previewImage.data, nullptr);
  const std::string path = state_.Path("lut_config.krv");
  ASSERT_EQ(SaveLUTConfig(lut, path.c_str()), 1);
  const std::string saved = Bytes(path);
  EXPECT_EQ(saved.size(), static_cast<size_t>(496 + 80 * gv().maxPoints));

  LUTOB* back = LUTOB_Create();
  ASSERT_EQ(LUTOB_LoadConfig(back, path.c_str(), nullptr), 1);
  EXPECT_EQ(back->camW, 320);  // from the stored quad size
  EXPECT_EQ(back->camH, 240);
  EXPECT_EQ(back->cfg.carWidth, 1800);
  EXPECT_EQ(back->cfg.carLength, 4600);
  EXPECT_EQ(back->cfg.wheelBase, 2800);
  EXPECT_EQ(back->cfg.frontOverhang, lut->cfg.frontOverhang);
  EXPECT_EQ(0, memcmp(&back->params, &lut->params, sizeof lut->params));
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(back->cornerCounts[c], lut->cornerCounts[c]);
    EXPECT_EQ(0, memcmp(back->imagePoints[c], lut->imagePoints[c], 8u * gv().maxPoints)) << c;
    EXPECT_EQ(0, memcmp(back->worldPoints[c], lut->worldPoints[c], 12u * gv().maxPoints)) << c;
    EXPECT_EQ(back->seamAngles[c], lut->seamAngles[c]);
    EXPECT_EQ(back->bandSizes[c], lut->bandSizes[c]);
  }
  EXPECT_EQ(back->blendWidths[0], 12);
  EXPECT_EQ(back->blendWidths[1], 14);
  EXPECT_EQ(back->previewImage.cols, 60);
  EXPECT_EQ(back->poses.K[1].data, back->params.K[1]);

  const std::string again = state_.Path("again.krv");
  ASSERT_EQ(SaveLUTConfig(back, again.c_str()), 1);
  EXPECT_EQ(Bytes(again), saved);
  LUTOB_Destroy(back);

  // Without own blend widths the configuration's are stored.
  lut->blendWidths[1] = 0;
  ASSERT_EQ(SaveLUTConfig(lut, path.c_str()), 1);
  LutConfigLayout lay;
  ASSERT_TRUE(LutConfigLayout_Make(gv().pointsPerCamera, gv().maxPoints, &lay));
  const std::string s = Bytes(path);
  int32_t bw[2];
  memcpy(bw, s.data() + lay.frontBlendWidth, 8);
  EXPECT_EQ(bw[0], 30);
  EXPECT_EQ(bw[1], 45);
  EXPECT_EQ(SaveLUTConfig(lut, state_.Path("no/dir/x.krv").c_str()), 0);

  LUTOB_ReleaseBuffers(lut);
  EXPECT_EQ(lut->camW, 0);
  EXPECT_EQ(lut->imagePoints[0], nullptr);
  LUTOB_ReleaseBuffers(lut);  // twice is harmless
  LUTOB_Destroy(lut);
}

TEST_F(LutobTest, LoadConfigEdgeCases) {
  LUTOB* lut = HandBuilt();
  lut->cornerCounts[2] = 7;
  const std::string path = state_.Path("lut_config.krv");
  ASSERT_EQ(SaveLUTConfig(lut, path.c_str()), 1);
  std::string bytes = Bytes(path);
  LUTOB_Destroy(lut);

  // A model word of 0 loads as model 2.
  std::string zeroModel = bytes;
  memset(&zeroModel[16], 0, 4);
  state_.WriteFile("m0.krv", zeroModel);
  LUTOB* a = LUTOB_Create();
  ASSERT_EQ(LUTOB_LoadConfig(a, state_.Path("m0.krv").c_str(), nullptr), 1);
  EXPECT_EQ(a->cfg.model[0], 2u);
  EXPECT_EQ(a->cfg.model[3], 2u);

  // Another magic, or no file: refused, the loaded object stays as it was.
  std::string wrong = bytes;
  wrong[0] = 0x02;
  state_.WriteFile("wrong.krv", wrong);
  EXPECT_EQ(LUTOB_LoadConfig(a, state_.Path("wrong.krv").c_str(), nullptr), 0);
  EXPECT_EQ(LUTOB_LoadConfig(a, state_.Path("missing.krv").c_str(), nullptr), 0);
  EXPECT_EQ(a->camW, 320);
  EXPECT_EQ(a->cornerCounts[2], 7);

  // Words the blind area and the sizes compute with, out of range (a car
  // width near 2^31, a quad width beyond any frame or 0, a band near 2^31):
  // refused before the object changes.
  LutConfigLayout lay;
  ASSERT_TRUE(LutConfigLayout_Make(gv().pointsPerCamera, gv().maxPoints, &lay));
  for (const auto& word : {std::pair<long, int32_t>{4, 0x7FFFFFF0}, {lay.quadWidth, 1 << 20},
                           {lay.bandSizes + 4, 0x7FFFFFFF}, {lay.frontOverhang, INT32_MIN},
                           {lay.quadWidth, 0}, {lay.quadHeight, 0}}) {
    std::string hostile = bytes;
    memcpy(&hostile[static_cast<size_t>(word.first)], &word.second, 4);
    state_.WriteFile("hostile.krv", hostile);
    EXPECT_EQ(LUTOB_LoadConfig(a, state_.Path("hostile.krv").c_str(), nullptr), 0) << word.first;
    EXPECT_EQ(a->camW, 320);
    EXPECT_EQ(a->cornerCounts[2], 7);
  }

  // A count beyond the point arrays is limited to them.
  std::string big = bytes;
  const int32_t huge = 100000;
  memcpy(&big[52], &huge, 4);
  state_.WriteFile("big.krv", big);
  ASSERT_EQ(LUTOB_LoadConfig(a, state_.Path("big.krv").c_str(), nullptr), 1);
  EXPECT_EQ(a->cornerCounts[0], gv().maxPoints);

  // A file that ends inside the header words: defaults, zero counts.
  state_.WriteFile("short.krv", bytes.substr(0, 40));
  ASSERT_EQ(LUTOB_LoadConfig(a, state_.Path("short.krv").c_str(), nullptr), 1);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(a->cornerCounts[c], 0);
  EXPECT_EQ(a->cfg.wheelBase, 3000);
  EXPECT_EQ(a->camW, 0);

  // With a quad frame the camera images are its quadrants.
  std::vector<float> frame(8 * 6);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<float>(i);
  Matrix quad{8, 6, frame.data()};
  ASSERT_EQ(LUTOB_LoadConfig(a, path.c_str(), &quad), 1);
  EXPECT_EQ(a->camW, 4);
  EXPECT_EQ(a->camH, 3);
  EXPECT_EQ(a->cameraImages[3]->data[0], frame[3 * 8 + 4]);
  EXPECT_EQ(a->cameraImages[1]->data[5], frame[1 * 8 + 4 + 1]);
  LUTOB_Destroy(a);
}

TEST_F(LutobTest, HandPointsOrdersAndCounts) {
  GlobalVariables& g = gv();
  LUTOB* lut = LUTOB_Create();
  ASSERT_EQ(LUTOB_BuildFromHand(lut, 1800, 4600, 0, 500, 2800, 2, 640, 480, first_.data(), second_.data()), 0);
  EXPECT_EQ(lut->cfg.handEntered, 1);
  // Point k: (second, first) of the entered arrays; counts from the fallbacks.
  EXPECT_EQ(lut->imagePoints[2][2 * 5], -2005.0f);
  EXPECT_EQ(lut->imagePoints[2][2 * 5 + 1], 2005.0f);
  EXPECT_EQ(lut->cornerCounts[0], 35);
  EXPECT_EQ(lut->cornerCounts[1], 30);
  EXPECT_EQ(lut->cornerCounts[3], 20);

  struct Case {
    int32_t code;
    int32_t counts;
    int camera;
    std::vector<int> order;
  } cases[] = {
      {13, 4, 3, {1, 0, 3, 2}},
      {13, 4, 0, {0, 1, 2, 3}},
      {4, 8, 0, {2, 3, 1, 0, 7, 5, 4, 6}},
      {4, 8, 1, {5, 4, 6, 7, 0, 2, 3, 1}},
      {4, 8, 3, {0, 2, 3, 1, 6, 7, 5, 4}},
      {9, 14, 2, {0, 1, 2}},
      {12, 8, 1, {0, 1}},
      {22, 5, 3, {0, 1}},
  };
  for (const Case& c : cases) {
    g.CalibLayoutCode = c.code;
    LUTOB_SetHandPoints(lut, first_.data(), second_.data());
    for (int cam = 0; cam < 4; ++cam) EXPECT_EQ(lut->cornerCounts[cam], c.counts) << c.code;
    for (size_t i = 0; i < c.order.size(); ++i)
      EXPECT_EQ(lut->imagePoints[c.camera][2 * i + 1], static_cast<float>(1000 * c.camera + c.order[i]))
          << "layout " << c.code << " camera " << c.camera + 1 << " place " << i;
  }
  // A camera outside the mask gets no points.
  g.CalibLayoutCode = 1;
  g.cameraMask = 0b1011;
  LUTOB_SetHandPoints(lut, first_.data(), second_.data());
  EXPECT_EQ(lut->cornerCounts[2], 0);
  EXPECT_EQ(lut->cornerCounts[3], 20);

  // Corner query: back to the entered arrays; untouched for count 0.
  std::vector<float> f(4 * kHand, 7.0f), s(4 * kHand, 7.0f);
  int32_t counts[4];
  LUTOB_GetCorners(lut, counts, f.data(), s.data());
  EXPECT_EQ(counts[2], 0);
  EXPECT_EQ(f[kHand * 2], 7.0f);
  EXPECT_EQ(f[kHand * 3 + 4], first_[kHand * 3 + 4]);
  EXPECT_EQ(s[kHand * 3 + 4], second_[kHand * 3 + 4]);
  EXPECT_EQ(f[kHand * 3 + 20], 7.0f);  // beyond the count
  EXPECT_EQ(LUTOB_WorldPointsChanged(lut), 0);
  EXPECT_EQ(LUTOB_GetCameraWord(lut, 0), 0);
  lut->singleFitFlags[3] = 1;
  EXPECT_EQ(LUTOB_GetCameraWord(lut, 4), 1);
  EXPECT_EQ(LUTOB_GetCameraWord(lut, 5), 0);
  LUTOB_Destroy(lut);
}

TEST_F(LutobTest, SingleCameraImageBecomesCameraTwoOfAQuadFrame) {
  std::vector<uint8_t> pix(1280 * 720);
  for (size_t i = 0; i < pix.size(); ++i) pix[i] = static_cast<uint8_t>(i * 7);
  ImageU8 single{1280, 720, pix.data()};
  ImageU8Ptr quad(QuadFrame_FromSingleU8(&single));
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->width, 2560);
  EXPECT_EQ(quad->height, 1440);
  EXPECT_EQ(quad->data[5 * 2560 + 1280 + 3], pix[5 * 1280 + 3]);
  EXPECT_EQ(quad->data[5 * 2560 + 3], 0);
  EXPECT_EQ(quad->data[800 * 2560 + 1300], 0);
  quad.reset();
  ImageU8 square{1920, 1920, pix.data()};
  EXPECT_EQ(QuadFrame_FromSingleU8(&square), nullptr);
  ImageU8 other{1000, 500, pix.data()};
  EXPECT_EQ(QuadFrame_FromSingleU8(&other), nullptr);

  LUTOB* lut = LUTOB_Create();
  ASSERT_EQ(LUTOB_BuildFromImage(lut, 1800, 4600, 0, 500, 2800, 2, &single, 0, 0), 0);
  EXPECT_EQ(gv().cameraMask, 2);
  EXPECT_EQ(lut->camW, 1280);
  EXPECT_EQ(lut->camH, 720);
  ASSERT_NE(lut->cameraImages[1], nullptr);
  EXPECT_FLOAT_EQ(lut->cameraImages[1]->data[5 * 1280 + 3], pix[5 * 1280 + 3] / 255.0f);
  EXPECT_EQ(lut->cameraImages[0]->data[5 * 1280 + 3], 0.0f);
  // Searched but nothing found: with the check, camera 2's code.
  EXPECT_EQ(LUTOB_BuildFromImage(lut, 1800, 4600, 0, 500, 2800, 2, &single, 0, 1), 18);
  EXPECT_EQ(lut->camW, 0);
  LUTOB_Destroy(lut);
}

TEST_F(LutobTest, CornerFailureCodesInCameraOrder) {
  std::vector<uint8_t> pix(64 * 48, 128);
  ImageU8 quad{64, 48, pix.data()};
  const struct {
    int32_t mask, code;
  } cases[] = {{1, 17}, {2, 18}, {4, 19}, {8, 20}, {0b0101, 17}, {0b1100, 19}, {15, 17}};
  for (const auto& c : cases) {
    gv().cameraMask = c.mask;
    LUTOB* lut = LUTOB_Create();
    EXPECT_EQ(LUTOB_BuildFromImage(lut, 1800, 4600, 0, 500, 2800, 2, &quad, 0, 1), c.code) << c.mask;
    EXPECT_EQ(lut->camW, 0);  // released for the caller to delete
    EXPECT_EQ(lut->imagePoints[0], nullptr);
    LUTOB_Destroy(lut);
  }
  // Float frame: images are filled before the search; the preview exists.
  std::vector<float> f(64 * 48, 0.5f);
  Matrix fq{64, 48, f.data()};
  gv().cameraMask = 15;
  LUTOB* lut = LUTOB_Create();
  EXPECT_EQ(LUTOB_BuildFromImageF32(lut, 1800, 4600, 0, 500, 2800, 2, &fq, 0, 0), 0);
  EXPECT_EQ(lut->camW, 32);
  EXPECT_NE(lut->previewImage.data, nullptr);
  EXPECT_EQ(lut->cameraImages[3]->data[0], 0.5f);
  EXPECT_EQ(LUTOB_BuildFromImageF32(lut, 1800, 4600, 0, 500, 2800, 2, &fq, 0, 1), 17);
  LUTOB_Destroy(lut);

  // The four-block layout passes its calibration's code through: no block
  // on a plain frame, and hand corners that are no blocks.
  gv().CalibLayoutCode = 29;
  lut = LUTOB_Create();
  EXPECT_EQ(LUTOB_BuildFromImage(lut, 1800, 4600, 0, 500, 2800, 2, &quad, 0, 1), 17);
  EXPECT_NE(LUTOB_BuildFromHand(lut, 1800, 4600, 0, 500, 2800, 2, 640, 480, first_.data(), second_.data()), 0);
  LUTOB_Destroy(lut);
}

// The grid-LUT strips, MAB and lut_config file of a stitched LUT in one
// call: the same bytes as the three writers one by one, and read back.
class LutobSaveTest : public ::testing::Test {
 protected:
  ScopedConfigState state_;
  void SetUp() override { GlobalVariables_InitRuntimeDefaults(); }
  std::string P(const std::string& set, const char* name) const { return state_.Path(set + "_" + name); }
  int32_t Save(LUTOB* lut, const std::string& set, bool mab, bool config) const {
    return LUTOB_SaveGridAndConfig(lut, config ? P(set, "cfg.krv").c_str() : "", -1,
                                   mab ? P(set, "a.mab").c_str() : nullptr, P(set, "top").c_str(),
                                   P(set, "bottom").c_str(), P(set, "left").c_str(), P(set, "right").c_str());
  }
  static void StaleBands(LUTOB* lut) {
    for (int k = 0; k < 4; ++k) lut->bandSizes[k] = 1 + k;
  }
};

TEST_F(LutobSaveTest, WritesWhatTheThreeWritersWriteOneByOne) {
  FourCameraRig rig(320, 240, 160, 240);
  ASSERT_EQ(LUT_GenerateMergerLUT(rig.lut, 0, 0), 0);
  LUTOB* lut = rig.lut;
  const LutConfig& c = lut->cfg;
  const char* strips[4] = {"top", "bottom", "left", "right"};

  StaleBands(lut);
  uint32_t sizes[4];
  ASSERT_EQ(GridLUT_BuildAndWrite(lut->camW, lut->camH, &c.X1, &c.Y1, &c.X2, &c.Y2, -1, P("one", "top").c_str(),
                                  P("one", "bottom").c_str(), P("one", "left").c_str(), P("one", "right").c_str(),
                                  sizes, 0),
            1);
  for (int k = 0; k < 4; ++k) lut->bandSizes[k] = static_cast<int32_t>(sizes[k]);
  ASSERT_EQ(GenerateMABFile(lut, P("one", "a.mab").c_str()), 0);
  ASSERT_EQ(SaveLUTConfig(lut, P("one", "cfg.krv").c_str()), 1);

  StaleBands(lut);
  ASSERT_EQ(Save(lut, "all", true, true), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lut->bandSizes[k], static_cast<int32_t>(sizes[k])) << k;
  EXPECT_GT(sizes[0], 0u);
  EXPECT_GT(sizes[2], 0u);
  for (const char* name : {"top", "bottom", "left", "right", "a.mab", "cfg.krv"}) {
    const std::string one = state_.ReadFile(std::string("one_") + name);
    EXPECT_FALSE(one.empty()) << name;
    EXPECT_EQ(state_.ReadFile(std::string("all_") + name), one) << name;
  }

  // Read back: each strip at its size, the run table of the view, and the
  // configuration with the strips' sizes.
  const int32_t W = c.X1.cols, H = c.X1.rows;
  const int32_t stripW[4] = {W, W, static_cast<int32_t>(sizes[2]), static_cast<int32_t>(sizes[3])};
  const int32_t stripH[4] = {static_cast<int32_t>(sizes[0]), static_cast<int32_t>(sizes[1]), H, H};
  for (int k = 0; k < 4; ++k) {
    Matrix mx{0, 0, nullptr}, my{0, 0, nullptr};
    ASSERT_EQ(GridLUT_ReadFile(P("all", strips[k]).c_str(), &mx, &my), 1) << strips[k];
    const std::unique_ptr<float[]> ox(mx.data), oy(my.data);
    EXPECT_EQ(mx.cols, stripW[k]) << strips[k];
    EXPECT_EQ(mx.rows, stripH[k]) << strips[k];
  }
  MABFileData mab;
  ASSERT_EQ(MABFile_Read(P("all", "a.mab").c_str(), &mab), 1);
  EXPECT_EQ(mab.width, W);
  EXPECT_EQ(mab.height, H);
  LutobPtr back(LUTOB_Create());
  ASSERT_EQ(LUTOB_LoadConfig(back.get(), P("all", "cfg.krv").c_str(), nullptr), 1);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(back->bandSizes[k], static_cast<int32_t>(sizes[k])) << k;
  EXPECT_EQ(back->camW, lut->camW);
  EXPECT_EQ(back->cfg.carLength, lut->cfg.carLength);

  // Without a MAB path and with an empty configuration path only the strips
  // are written.
  ASSERT_EQ(Save(lut, "strips", false, false), 0);
  EXPECT_EQ(state_.ReadFile("strips_top"), state_.ReadFile("one_top"));
  EXPECT_FALSE(state_.Exists("strips_a.mab"));
  EXPECT_FALSE(state_.Exists("strips_cfg.krv"));
}

// The side strips are cut by coverage over all rows. Hand-made maps of a
// 40 x 24 view over 20 x 12 cameras: the left camera covers columns 0..5 on
// every row and 6..9 on the top half only, the right camera the last 6
// columns on every row and 4 more on the bottom half only. Over the whole
// height both strips are 6 columns wide; a band of the top half would widen
// the left strip to 10, one of the bottom half the right strip to 10. Two
// rows of the front and of the rear camera at the top and bottom.
TEST_F(LutobSaveTest, SideStripsSpanEveryRow) {
  constexpr int32_t Wc = 20, Hc = 12, w = 40, h = 24;
  LutobPtr lut(LUTOB_Create());
  lut->camW = Wc;
  lut->camH = Hc;
  LutConfig& c = lut->cfg;
  for (Matrix* m : {&c.X1, &c.Y1, &c.X2, &c.Y2}) ASSERT_TRUE(Matrix_NewData(m, w, h));
  for (int32_t r = 0; r < h; ++r)
    for (int32_t col = 0; col < w; ++col) {
      const size_t i = static_cast<size_t>(r) * w + col;
      const bool top = r < h / 2;
      const bool left = col < 6 || (col < 10 && top);
      const int32_t fromRight = w - 1 - col;
      const bool right = fromRight < 6 || (fromRight < 10 && !top);
      // Candidate 1: a side camera (inside its quadrant) or nothing.
      c.X1.data[i] = left ? 5.0f : right ? Wc + 5.0f : -1.0f;
      c.Y1.data[i] = left || right ? Hc + 5.0f : -1.0f;
      // Candidate 2: the front camera on rows 0, 1, the rear one on the last two.
      const bool front = r < 2, rear = r >= h - 2;
      c.X2.data[i] = front ? 5.0f : rear ? Wc + 5.0f : -1.0f;
      c.Y2.data[i] = front || rear ? 5.0f : -1.0f;
    }
  ASSERT_EQ(LUTOB_SaveGridAndConfig(lut.get(), "", -1, nullptr, P("side", "top").c_str(), P("side", "bottom").c_str(),
                                    P("side", "left").c_str(), P("side", "right").c_str()),
            0);
  const int32_t expected[4] = {2, 2, 6, 6};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lut->bandSizes[k], expected[k]) << k;
  // Read back: the left strip is the left camera's picture over every row.
  Matrix mx{0, 0, nullptr}, my{0, 0, nullptr};
  ASSERT_EQ(GridLUT_ReadFile(P("side", "left").c_str(), &mx, &my), 1);
  const std::unique_ptr<float[]> ox(mx.data), oy(my.data);
  EXPECT_EQ(mx.cols, 6);
  EXPECT_EQ(mx.rows, h);
  // The one-by-one writer with the half-height bands gives the other widths.
  const int32_t halves[2][2] = {{10, 6}, {6, 10}};
  for (int32_t mode = 1; mode <= 2; ++mode) {
    uint32_t sizes[4];
    ASSERT_EQ(GridLUT_BuildAndWrite(Wc, Hc, &c.X1, &c.Y1, &c.X2, &c.Y2, -1, nullptr, nullptr, nullptr, nullptr, sizes,
                                    mode),
              1);
    EXPECT_EQ(sizes[2], static_cast<uint32_t>(halves[mode - 1][0])) << mode;
    EXPECT_EQ(sizes[3], static_cast<uint32_t>(halves[mode - 1][1])) << mode;
  }
}

// A writer that fails is reported, and the others still write their files;
// an object without stitched maps writes nothing.
TEST_F(LutobSaveTest, AFailingWriterIsReported) {
  FourCameraRig rig(320, 240, 160, 240);
  ASSERT_EQ(LUT_GenerateMergerLUT(rig.lut, 0, 0), 0);
  LUTOB* lut = rig.lut;
  const std::string missing = state_.Path("no/such/dir/x");
  const std::string top = P("s", "top"), mab = P("s", "a.mab"), cfg = P("s", "cfg.krv");
  struct Case {
    const char* what;
    std::string top, mab, cfg;
    const char* written[2];
  } cases[] = {
      {"grid strip", missing, mab, cfg, {"s_a.mab", "s_cfg.krv"}},
      {"MAB", top, missing, cfg, {"s_top", "s_cfg.krv"}},
      {"configuration", top, mab, missing, {"s_top", "s_a.mab"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (const char* n : {"s_top", "s_a.mab", "s_cfg.krv"}) std::remove(state_.Path(n).c_str());
    EXPECT_EQ(LUTOB_SaveGridAndConfig(lut, k.cfg.c_str(), -1, k.mab.c_str(), k.top.c_str(), nullptr, nullptr,
                                      nullptr),
              -1);
    for (const char* n : k.written) EXPECT_TRUE(state_.Exists(n)) << n;
  }

  LutobPtr empty(LUTOB_Create());
  EXPECT_EQ(LUTOB_SaveGridAndConfig(empty.get(), P("e", "cfg.krv").c_str(), -1, P("e", "a.mab").c_str(),
                                    P("e", "top").c_str(), nullptr, nullptr, nullptr),
            -1);
  EXPECT_FALSE(state_.Exists("e_cfg.krv"));
  EXPECT_FALSE(state_.Exists("e_a.mab"));
  EXPECT_FALSE(state_.Exists("e_top"));
  EXPECT_EQ(LUTOB_SaveGridAndConfig(nullptr, "", -1, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

}  // namespace

// Point arrays: zeroed, sized for m points (one when m < 1), and a second
// allocation replaces the first arrays (a leak or an overrun is reported
// by the sanitizer build).
TEST(LutobPoints, AllocZeroesReplacesAndFrees) {
  LutobPtr lut(LUTOB_Create());
  for (int32_t m : {0, 1, 7, 4096}) {
    LUTOB_AllocPoints(lut.get(), m);
    const size_t n = static_cast<size_t>(m < 1 ? 1 : m);
    for (int c = 0; c < 4; ++c) {
      ASSERT_NE(lut->imagePoints[c], nullptr);
      ASSERT_NE(lut->worldPoints[c], nullptr);
      for (size_t i = 0; i < 2 * n; ++i) ASSERT_EQ(lut->imagePoints[c][i], 0.0f) << m;
      for (size_t i = 0; i < 3 * n; ++i) ASSERT_EQ(lut->worldPoints[c][i], 0.0f) << m;
      lut->imagePoints[c][2 * n - 1] = 1.0f;
      lut->worldPoints[c][3 * n - 1] = 1.0f;
    }
  }
  LUTOB_FreePoints(lut.get());
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(lut->imagePoints[c], nullptr);
    EXPECT_EQ(lut->worldPoints[c], nullptr);
  }
  LUTOB_AllocPoints(lut.get(), 3);  // freed by the object's destruction
}
