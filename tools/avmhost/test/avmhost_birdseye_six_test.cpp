// Runs `avmhost birdseye --six` on the six-camera sample and checks that the
// stitched picture shows the chessboard floor where the ground geometry of
// the bird's-eye view puts it, above and below the split line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/data_directory.h"
#include "frame/global_variables.h"
#include "surround/lutob.h"
#include "surround/merger_lut.h"
#include "testsupport/config_state.h"
#include "testsupport/six_camera_rig.h"
#include "toolkit/bmp_file.h"
#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/six_sample.h"

namespace {

bool ReadWhole(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

TEST(AvmhostBirdseyeSixTest, FloorInPlaceOnBothSidesOfTheSplit) {
  ScopedConfigState state;
  const std::string sample = std::string(DataDirectory()) + "/six";
  const std::string picture = std::string(DataDirectory()) + "/six.bmp";
  const std::string scratchRoot = std::string(DataDirectory()) + "/tmp";
  ASSERT_TRUE(WriteSixSample(sample));
  // Each group's save writes the shared files (the mix-area record, the
  // driver-assistance files) for its own four cameras alone, which a
  // six-camera run would misread: they go to a scratch folder under TMPDIR,
  // which is gone afterwards, and the data folder keeps its own.
  std::filesystem::create_directories(scratchRoot);
  const char* oldTmp = getenv("TMPDIR");
  const std::string keptTmp = oldTmp != nullptr ? oldTmp : "";
  setenv("TMPDIR", scratchRoot.c_str(), 1);
  const std::string record = "the data folder's own mix-area record";
  ASSERT_TRUE(WriteWhole(sample + "/lut_mixareainfo.krv", record));
  std::string out;
  const int rc = RunHost("birdseye --six --data " + sample + " --out " + picture, &out);
  if (oldTmp != nullptr)
    setenv("TMPDIR", keptTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("split line at row"), std::string::npos) << out;
  std::string kept;
  ASSERT_TRUE(ReadWhole(sample + "/lut_mixareainfo.krv", &kept));
  EXPECT_TRUE(kept == record) << "the data folder's lut_mixareainfo.krv was replaced (" << kept.size() << " bytes)";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(sample)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame1.bmp", "frame2.bmp", "globalimage_base.txt", "lut_birdseye_a.krv",
                                             "lut_birdseye_b.krv", "lut_config_a.krv", "lut_config_b.krv",
                                             "lut_mixareainfo.krv", "quad_a.bmp", "quad_b.bmp"}));
  EXPECT_TRUE(std::filesystem::is_empty(scratchRoot));

  // Ground geometry of the view, from the library itself.
  ASSERT_TRUE(SetDataDirectory(sample.c_str()));
  GlobalVariables_InitRuntimeDefaults();
  ASSERT_EQ(GlobalVariables_Init(1), 1);
  LUTOB* lut = LUTOB_Create();
  ASSERT_EQ(LUTOB_LoadConfig(lut, (sample + "/lut_config_a.krv").c_str(), nullptr), 1);
  ASSERT_EQ(LUT_GenerateMergerLUT(lut, 0, 0), 0);
  const int W = lut->cfg.W1.cols, H = lut->cfg.W1.rows;
  const float mm = lut->cfg.mmPerPixel;
  const std::vector<float> ground(lut->cfg.groundTable.data, lut->cfg.groundTable.data + 3 * size_t(W) * H);
  const int carLeft = lut->cfg.carLeft, carRight = lut->cfg.carRight, carTop = lut->cfg.carTop,
            carBottom = lut->cfg.carBottom;
  LUTOB_Destroy(lut);

  ImageU8* img = Bmp_LoadGrayU8(picture.c_str());
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->width, W);
  ASSERT_EQ(img->height, H);
  const TargetSpec floor = SixCameraRig::Floor();
  int checked[2] = {0, 0}, wrong[2] = {0, 0};
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      const float x = ground[3 * (size_t(r) * W + c)], y = ground[3 * (size_t(r) * W + c) + 1];
      if (std::fabs(x) < 900 + 200 && std::fabs(y) < 2300 + 200) continue;  // the car and its rim
      // Farther out the cameras look at the ground so flatly that one
      // camera pixel spans several picture pixels: a square edge there is
      // wider than the margin below.
      if (std::fabs(x) > 900 + 1200 || std::fabs(y) > 2300 + 1200) continue;
      const float s = (x - floor.origin[0]) / floor.squareSize, t = (y - floor.origin[1]) / floor.squareSize;
      // Two picture pixels clear of every square edge.
      const float margin = 2.0f * mm / floor.squareSize;
      if (std::fabs(s - std::round(s)) < margin || std::fabs(t - std::round(t)) < margin) continue;
      const bool dark = ((static_cast<int>(std::floor(s)) + static_cast<int>(std::floor(t))) & 1) == 0;
      const int v = img->data[size_t(r) * W + c];
      const int half = r < H / 2 ? 0 : 1;
      ++checked[half];
      if (dark ? v > 110 : v < 140) ++wrong[half];
    }
  for (int half = 0; half < 2; ++half) {
    EXPECT_GT(checked[half], W * H / 16) << half;
    EXPECT_LT(wrong[half], checked[half] / 100 + 1) << "half " << half << ": " << wrong[half] << " of "
                                                     << checked[half];
  }

  // Which frame each half comes from: the same view again with the rear
  // side cameras (frame 2) at half their brightness. Group A, above the
  // split at the car's middle, reads frame 1 alone and stays byte for byte;
  // beside the car from the split on, group B's side cameras get darker.
  const int split = (H / 2) & ~1;
  ASSERT_NEAR(ground[3 * (size_t(split) * W + W / 2) + 1], 0.0f, 2.0f * mm);
  std::string frame2;
  ASSERT_TRUE(ReadWhole(sample + "/frame2.bmp", &frame2));
  for (size_t i = 54; i < frame2.size(); ++i) frame2[i] = static_cast<char>(static_cast<uint8_t>(frame2[i]) / 2);
  ASSERT_TRUE(WriteWhole(sample + "/frame2.bmp", frame2));
  const std::string darker = std::string(DataDirectory()) + "/six_darker.bmp";
  ASSERT_EQ(RunHost("birdseye --six --data " + sample + " --out " + darker, &out), 0) << out;
  ImageU8* img2 = Bmp_LoadGrayU8(darker.c_str());
  ASSERT_NE(img2, nullptr);
  ASSERT_EQ(img2->width, W);
  ASSERT_EQ(img2->height, H);
  for (int r = carTop; r < carBottom; ++r) {
    int sides = 0, darkened = 0, changed = 0;
    for (int c = 0; c < W; ++c) {
      const size_t i = size_t(r) * W + c;
      changed += img2->data[i] != img->data[i] ? 1 : 0;
      if (c >= carLeft - 4 && c <= carRight + 4) continue;
      ++sides;
      darkened += img2->data[i] + 8 < img->data[i] ? 1 : 0;
    }
    if (r < split)
      EXPECT_EQ(changed, 0) << "row " << r << " above the split line at row " << split;
    else
      EXPECT_GT(darkened, sides * 3 / 4) << "row " << r << " below the split line at row " << split;
  }
  for (ImageU8* p : {img, img2}) {
    free(p->data);
    free(p);
  }
}

// Camera files of another group or of the four-camera view are refused
// before anything is built or drawn.
TEST(AvmhostBirdseyeSixTest, CameraFilesOfAnotherGroupAreRefused) {
  ScopedConfigState state;
  const std::string sample = std::string(DataDirectory()) + "/six";
  ASSERT_TRUE(WriteSixSample(sample));
  const std::string a = sample + "/lut_config_a.krv", b = sample + "/lut_config_b.krv";
  std::string bytesA, bytesB;
  ASSERT_TRUE(ReadWhole(a, &bytesA));
  ASSERT_TRUE(ReadWhole(b, &bytesB));
  auto groupOf = [](std::string bytes, int32_t group) {
    memcpy(&bytes[44], &group, 4);
    return bytes;
  };
  ASSERT_EQ(groupOf(bytesA, 1), bytesA);
  ASSERT_EQ(groupOf(bytesB, 2), bytesB);
  struct Case {
    const char* what;
    std::string a, b, message;
  } cases[] = {
      {"group A's file twice", bytesA, bytesA, "holds camera group 1; group 2's is needed"},
      {"the groups swapped", bytesB, bytesA, "holds camera group 2; group 1's is needed"},
      {"a four-camera file as group B", bytesA, groupOf(bytesB, 0), "is a four-camera file"},
      {"a four-camera file as group A", groupOf(bytesA, 0), bytesB, "is a four-camera file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteWhole(a, c.a));
    ASSERT_TRUE(WriteWhole(b, c.b));
    const std::string picture = std::string(DataDirectory()) + "/refused.bmp";
    std::string out;
    EXPECT_EQ(RunHost("birdseye --six --data " + sample + " --out " + picture, &out), 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(picture));
    EXPECT_FALSE(std::filesystem::exists(sample + "/lut_birdseye_a.krv"));
  }
}

}  // namespace
