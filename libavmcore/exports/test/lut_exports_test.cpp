/*
 * Tests the exports that build LUT objects, save their output files and generate files directly,
 * judged only by return codes, error codes, global settings and the files they leave. Before each
 * test the fixture writes a calibrated four-camera rig as "lut_config.krv" and a uniform grey quad
 * frame as "quad.bmp" into the data directory; most tests load those two files and then save or
 * fail on purpose. Files are checked by their first four bytes, by existence, or by byte-for-byte
 * snapshots of the whole folder. Several exports set gv() fields such as cameraMask as a side
 * effect, even when they fail, and the tests check those fields. The last test runs some saves in
 * a forked child so that a file size limit and an ignored signal stay out of the test process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/solve/block_calib.h"
#include "globalimage_api.h"
#include "exports/lut_exports.h"
#include "pipeline/adas_config.h"
#include "surround/lutob.h"
#include "surround/merger_lut.h"
#include "testsupport/block_site.h"
#include "testsupport/four_camera_rig.h"
#include "testsupport/config_state.h"
#include "toolkit/bmp_file.h"

namespace {

constexpr int kLutCamW = 320, kLutCamH = 240;

// Returns a file's first four bytes as a host-order word, used to check each output's leading
// magic value; a missing file or one shorter than four bytes gives 0, so 0 can't tell those two
// cases apart.
uint32_t FirstWord(const std::string& path) {
  uint32_t v = 0;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  if (fread(&v, 4, 1, f) != 1) v = 0;
  fclose(f);
  return v;
}

class LutExportsTest : public ::testing::Test {
 protected:
  ScopedConfigState state_;
  // Copied once when the fixture is built; a later SetDataDirectory call does not change it, so
  // Path keeps naming this folder even while the data directory points elsewhere.
  std::string dir_ = DataDirectory();
  std::string Path(const char* n) { return dir_ + "/" + n; }

  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    // A calibrated four-camera set-up stored as a parameter file, and a
    // grey quad frame to go with it.
    FourCameraRig rig(kLutCamW, kLutCamH, 160, 240);
    ASSERT_EQ(LUT_GenerateMergerLUT(rig.lut, 0, 0), 0);
    ASSERT_EQ(SaveLUTConfig(rig.lut, Path("lut_config.krv").c_str()), 1);
    // 4 * 320 * 240 bytes of one grey level form a 640 x 480 quad frame with no corners or lines,
    // which is why the builds below that search the image end with code 17.
    std::vector<uint8_t> grey(static_cast<size_t>(4) * kLutCamW * kLutCamH, 90);
    ImageU8 img{2 * kLutCamW, 2 * kLutCamH, grey.data()};
    ASSERT_EQ(Bmp_SaveImageU8(&img, Path("quad.bmp").c_str(), 0), 1);
  }
  // Makes a one-byte regular file; a path under it can't be created, because its parent is not a
  // directory, which forces a write failure.
  void WritePlainFile(const std::string& p) {
    FILE* f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
  }
};

TEST_F(LutExportsTest, LoadAndSaveChainWritesEveryFile) {
  LUTOB* lut = KRV_GlobalImage_LoadLUTOB(Path("quad.bmp").c_str(), Path("lut_config.krv").c_str(),
                                         Path("preview.bmp").c_str());
  ASSERT_NE(lut, nullptr);
  EXPECT_TRUE(std::filesystem::exists(Path("preview.bmp")));
  // Mask 0xBF asks for every output, so the data directory gains the dynamic-alpha, mix-area and
  // six driver-assistance files next to the two named ones.
  EXPECT_EQ(KRV_GlobalImage_GetLUTOBResult_EX(lut, Path("lut.krv").c_str(), Path("lut_config2.krv").c_str(), 0xBF),
            0);
  EXPECT_EQ(FirstWord(Path("lut.krv")), 0x00666601u);
  EXPECT_EQ(FirstWord(Path("lut_config2.krv")), 0x05080101u);
  EXPECT_EQ(FirstWord(Path("lut_dyncalpha.krv")), 0x00666701u);
  EXPECT_EQ(FirstWord(Path("lut_mixareainfo.krv")), 0x08060808u);
  EXPECT_EQ(FirstWord(Path("adas_base.krv")), kAdasBaseMagic);
  for (const char* f : {"adas_ldws.krv", "adas_bsds.krv", "adas_mods.krv", "adas_rcta.krv", "adas_lvsa.krv"})
    EXPECT_TRUE(std::filesystem::exists(Path(f))) << f;
  // The base file stores the mask it was written with.
  EXPECT_EQ(ADASConfig_ReadBaseValue(dir_.c_str()), 0xBF);
  // GetLUTOBResult uses mask 15: no dynamic alpha, no RCTA / LVSA files.
  std::filesystem::remove(Path("lut_dyncalpha.krv"));
  std::filesystem::remove(Path("adas_rcta.krv"));
  // The files were removed first, so their absence afterwards shows this call did not write them.
  EXPECT_EQ(KRV_GlobalImage_GetLUTOBResult(lut, Path("lut.krv").c_str(), Path("lut_config2.krv").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("lut_dyncalpha.krv")));
  EXPECT_FALSE(std::filesystem::exists(Path("adas_rcta.krv")));
  EXPECT_EQ(KRV_GlobalImage_UnInitLUTOB(lut), 0);
}

TEST_F(LutExportsTest, DynAlphaOnlyWithAnEmptyConfigurationPath) {
  LUTOB* lut = KRV_GlobalImage_LoadLUTOB(Path("quad.bmp").c_str(), Path("lut_config.krv").c_str(), nullptr);
  ASSERT_NE(lut, nullptr);
  // With mask 0x80 and an empty configuration path, only the byte LUT and the dynamic-alpha file
  // are written.
  EXPECT_EQ(KRV_GlobalImage_GetLUTOBResult_EX(lut, Path("only.krv").c_str(), "", 0x80), 0);
  EXPECT_TRUE(std::filesystem::exists(Path("only.krv")));
  EXPECT_TRUE(std::filesystem::exists(Path("lut_dyncalpha.krv")));
  EXPECT_FALSE(std::filesystem::exists(Path("lut_mixareainfo.krv")));
  EXPECT_FALSE(std::filesystem::exists(Path("adas_base.krv")));
  KRV_GlobalImage_UnInitLUTOB(lut);
}

TEST_F(LutExportsTest, SaveChainReportsTheFirstFailure) {
  LUTOB* lut = KRV_GlobalImage_LoadLUTOB(Path("quad.bmp").c_str(), Path("lut_config.krv").c_str(), nullptr);
  ASSERT_NE(lut, nullptr);
  WritePlainFile(Path("plain"));
  const std::string under = Path("plain") + "/x.krv";  // parent is a regular file: cannot be created
  EXPECT_EQ(KRV_GlobalImage_GetLUTOBResult(lut, under.c_str(), Path("c.krv").c_str()), kLutSaveByteLutFailed);
  // The data directory itself unusable: the byte LUT lands elsewhere, the
  // dynamic-alpha file (first file of the data directory) fails.
  const std::string saved = DataDirectory();
  // The data directory now lies under the regular file, so nothing can be created in it, while
  // Path() still names the old folder for the byte LUT.
  ASSERT_TRUE(SetDataDirectory((Path("plain") + "/data").c_str()));
  // Mask 0x8F includes the dynamic-alpha bit 0x80, so the chain fails at that file; the plain call
  // below leaves it out and fails later, at the mix-area file.
  EXPECT_EQ(KRV_GlobalImage_GetLUTOBResult_EX(lut, Path("ok.krv").c_str(), Path("c.krv").c_str(), 0x8F),
            kLutSaveDynAlphaFailed);
  EXPECT_EQ(KRV_GlobalImage_GetLUTOBResult(lut, Path("ok.krv").c_str(), Path("c.krv").c_str()),
            kLutSaveMixAreaFailed);
  // Restored before the null-object check, so later steps use the fixture's folder again.
  SetDataDirectory(saved.c_str());
  EXPECT_EQ(KRV_GlobalImage_GetLUTOBResult(nullptr, "a", "b"), kLutSaveNoObject);
  KRV_GlobalImage_UnInitLUTOB(lut);
}

TEST_F(LutExportsTest, CreatingExportsFailCleanly) {
  uint32_t err = 99;
  // Image-based build: null path, missing BMP, then no corners in a blank frame.
  EXPECT_EQ(KRV_GlobalImage_InitLUTOB(nullptr, 1800, 4600, 0, 500, 2800, 2, 0, &err), nullptr);
  EXPECT_EQ(err, 1u);
  EXPECT_EQ(KRV_GlobalImage_InitLUTOB(Path("none.bmp").c_str(), 1800, 4600, 0, 500, 2800, 2, 0, &err), nullptr);
  EXPECT_EQ(err, 2u);
  // Option 0x25 leaves cameraMask at 2 even though the build fails; option 0x05 below sets 15, and
  // its result is ignored because only that side effect is checked.
  EXPECT_EQ(KRV_GlobalImage_InitLUTOB(Path("quad.bmp").c_str(), 1800, 4600, 0, 500, 2800, 0x25, 0, &err), nullptr);
  EXPECT_EQ(gv().cameraMask, 2);  // option 0x25: camera 2 only
  EXPECT_GE(err, 17u);
  EXPECT_LE(err, 20u);
  KRV_GlobalImage_InitLUTOB(Path("quad.bmp").c_str(), 1800, 4600, 0, 500, 2800, 0x05, 0, &err);
  EXPECT_EQ(gv().cameraMask, 15);

  // Large enough for format 0 (rows of 2 x width bytes).
  std::vector<uint8_t> frame(static_cast<size_t>(2) * 2 * kLutCamW * 2 * kLutCamH, 80);
  // Format 2 is refused with code 1, while formats 0, 1 and 4 reach the corner search and fail
  // there with 17.
  EXPECT_EQ(KRV_GlobalImage_InitLUTOB_New(2, frame.data(), 2 * kLutCamW, 2 * kLutCamH, 1800, 4600, 0, 500, 2800, 2, 0,
                                          &err),
            nullptr);
  EXPECT_EQ(err, 1u);
  for (int format : {0, 1, 4}) {
    EXPECT_EQ(KRV_GlobalImage_InitLUTOB_New(format, frame.data(), 2 * kLutCamW, 2 * kLutCamH, 1800, 4600, 0, 500, 2800, 2,
                                            0, &err),
              nullptr);
    EXPECT_EQ(err, 17u) << format;  // corner search finds nothing
  }

  // 59 points per camera for four cameras, all at (10, 10): with no first array the call fails
  // with code 1, and with these points it fails with some nonzero code.
  std::vector<float> hand(4 * 59, 10.0f);
  EXPECT_EQ(KRV_GlobalImage_InitLUTOB_Hand(1800, 4600, 0, 500, 2800, 2 * kLutCamW, 2 * kLutCamH, nullptr, hand.data(), 2,
                                           &err),
            nullptr);
  EXPECT_EQ(err, 1u);
  EXPECT_EQ(KRV_GlobalImage_InitLUTOB_Hand(1800, 4600, 0, 500, 2800, 2 * kLutCamW, 2 * kLutCamH, hand.data(), hand.data(),
                                           2, &err),
            nullptr);
  EXPECT_NE(err, 0u);

  // Each output starts at 7, so it is plain whether a call wrote it.
  uint32_t o[4] = {7, 7, 7, 7};
  EXPECT_EQ(KRV_GlobalImage_InitLUTOB_ParamFile(3, Path("lut_config.krv").c_str(), 0, 0, &err, o, o + 1, o + 2, o + 3),
            nullptr);
  EXPECT_EQ(err, 1u);
  // Set-up B without its camera records fails and keeps the outputs.
  EXPECT_EQ(KRV_GlobalImage_InitLUTOB_ParamFile(2, nullptr, 0, 0, &err, o, o + 1, o + 2, o + 3), nullptr);
  EXPECT_EQ(err, 2u);
  EXPECT_EQ(o[0], 7u);
  LUTOB* fixed = KRV_GlobalImage_InitLUTOB_ParamFile(1, nullptr, 0, 0, &err, o, o + 1, o + 2, o + 3);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(o[0], 1864u);
  EXPECT_EQ(o[1], 4950u);
  EXPECT_EQ(o[2], 1053u);
  EXPECT_EQ(o[3], 2850u);
  EXPECT_NE(fixed->cfg.X1.data, nullptr);
  KRV_GlobalImage_UnInitLUTOB(fixed);

  EXPECT_EQ(KRV_GlobalImage_InitLUTOBLine(nullptr, Path("quad.bmp").c_str(), 0, 0, 0, &err), nullptr);
  EXPECT_EQ(err, 1u);
  EXPECT_EQ(KRV_GlobalImage_InitLUTOBLine(Path("lut_config.krv").c_str(), Path("none.bmp").c_str(), 0, 0, 0, &err),
            nullptr);
  EXPECT_EQ(err, 2u);
  EXPECT_EQ(KRV_GlobalImage_InitLUTOBLine(Path("none.krv").c_str(), Path("quad.bmp").c_str(), 0, 0, 0, &err),
            nullptr);
  EXPECT_EQ(err, 2u);
  // The rig's configuration is valid, but the grey frame has no lines, so line calibration stops
  // with 17; format 3 of the _New form is refused earlier with 1.
  EXPECT_EQ(KRV_GlobalImage_InitLUTOBLine(Path("lut_config.krv").c_str(), Path("quad.bmp").c_str(), 0, 0, 0, &err),
            nullptr);
  EXPECT_EQ(err, 17u);  // line calibration finds no line points
  EXPECT_EQ(KRV_GlobalImage_InitLUTOBLine_New(Path("lut_config.krv").c_str(), 3, frame.data(), 2 * kLutCamW, 2 * kLutCamH,
                                              0, 0, 0, &err),
            nullptr);
  EXPECT_EQ(err, 1u);
  EXPECT_EQ(KRV_GlobalImage_InitLUTOBLine_New(Path("lut_config.krv").c_str(), 1, frame.data(), 2 * kLutCamW, 2 * kLutCamH,
                                              0, 0, 0, &err),
            nullptr);
  EXPECT_EQ(err, 17u);

  EXPECT_EQ(KRV_GlobalImage_LoadLUTOB(nullptr, Path("lut_config.krv").c_str(), nullptr), nullptr);
  EXPECT_EQ(KRV_GlobalImage_LoadLUTOB(Path("none.bmp").c_str(), Path("lut_config.krv").c_str(), nullptr), nullptr);
  EXPECT_EQ(KRV_GlobalImage_LoadLUTOB(Path("quad.bmp").c_str(), Path("none.krv").c_str(), nullptr), nullptr);
  // Releasing a null object is accepted and returns 0.
  EXPECT_EQ(KRV_GlobalImage_UnInitLUTOB(nullptr), 0);
}

TEST_F(LutExportsTest, FileOnlyExports) {
  EXPECT_EQ(KRV_GlobalImage_GenerateMergerLUTFile(nullptr, Path("m.krv").c_str()), 1);
  EXPECT_EQ(KRV_GlobalImage_GenerateMergerLUTFile(Path("none.krv").c_str(), Path("m.krv").c_str()), 1);
  // The shown code allows both results: 0 with both files written, or a re-calibration code from
  // 33 to 36 with neither file checked.
  const int r = KRV_GlobalImage_GenerateMergerLUTFile(Path("lut_config.krv").c_str(), Path("m.krv").c_str());
  if (r == 0) {
    EXPECT_EQ(FirstWord(Path("m.krv")), 0x00666601u);
    EXPECT_EQ(FirstWord(Path("lut_mixareainfo.krv")), 0x08060808u);
  } else {
    // A re-calibration was needed and failed: its code comes back, no file.
    EXPECT_GE(r, 33);
    EXPECT_LE(r, 36);
  }

  // Loading failures are failures (not success).
  EXPECT_EQ(KRV_GlobalImage_GenerateNewMergerLUTFile(Path("none.krv").c_str(), Path("n.krv").c_str(), 200, 300, 100,
                                                     0, 0),
            1);
  EXPECT_EQ(KRV_GlobalImage_GenerateNewMergerLUTFile(Path("lut_config.krv").c_str(), Path("n.krv").c_str(), 200,
                                                     300, 100, 0, 0),
            0);
  EXPECT_EQ(FirstWord(Path("n.krv")), 0x00666601u);
  WritePlainFile(Path("plain"));
  // The output's parent is a regular file, so the write must fail and the call must report it.
  EXPECT_NE(KRV_GlobalImage_GenerateNewMergerLUTFile(Path("lut_config.krv").c_str(),
                                                     (Path("plain") + "/n.krv").c_str(), 200, 300, 100, 0, 0),
            0);

  // A null output path returns 1 even with a good configuration.
  EXPECT_EQ(KRV_GlobalImage_GenerateROIFile(Path("lut_config.krv").c_str(), nullptr, 15, 0, 100, -2000, -3000, 2000,
                                            3000),
            1);
  EXPECT_EQ(KRV_GlobalImage_GenerateROIFile(Path("none.krv").c_str(), Path("roi.txt").c_str(), 15, 0, 100, -2000,
                                            -3000, 2000, 3000),
            1);

  int32_t pos[8] = {0};
  // The first slots of pos match gv().f7, f8 and f3, and slot 7 matches f5, so the call also
  // stores these values globally.
  EXPECT_EQ(KRV_GlobalImage_CalcCarImagePos(1800, 4600, pos), 0);
  EXPECT_EQ(pos[0], gv().f7);
  EXPECT_EQ(pos[1], gv().f8);
  EXPECT_EQ(pos[2], gv().f3);
  EXPECT_EQ(pos[7], gv().f5);
  EXPECT_GT(pos[5], 0);  // car-box width

  EXPECT_EQ(KRV_GlobalImage_ModLUTConfigFile(Path("none.krv").c_str(), 600, 2900, -1), 1);
  // Rewrites the fixture's configuration in place; it is not read again later in this test.
  EXPECT_EQ(KRV_GlobalImage_ModLUTConfigFile(Path("lut_config.krv").c_str(), 600, 2900, -1), 0);

  // Six-camera builders: missing images, missing hand points.
  EXPECT_NE(KRV_GlobalImage_BuildSixLUTByImage(1800, 4600, 0, 0, 0, 0x12, Path("a.bmp").c_str(),
                                               Path("b.bmp").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(gv().cameraMask, 1);
  EXPECT_NE(KRV_GlobalImage_BuildSixLUTByHand(1800, 4600, 0, 0, 0, 2, kLutCamW, kLutCamH, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(gv().cameraMask, 15);
}

TEST_F(LutExportsTest, DirectGetCornerWithoutCornersOrBlockObject) {
  // Counts start at 5, so the zeros checked below show the call wrote them.
  uint32_t counts[4] = {5, 5, 5, 5};
  std::vector<float> xs(4 * 59), ys(4 * 59);
  int32_t size[2] = {-1, -1};
  EXPECT_EQ(KRV_GlobalImage_DirectGetCorner_EX(nullptr, 1800, 4600, 0, 500, 2800, 2, counts, xs.data(), ys.data(),
                                               size),
            1);
  EXPECT_EQ(KRV_GlobalImage_DirectGetCorner(Path("none.bmp").c_str(), 1800, 4600, 0, 500, 2800, 2, counts,
                                            xs.data(), ys.data()),
            1);
  // Without the corner check the build succeeds; a blank frame has no corners.
  EXPECT_EQ(KRV_GlobalImage_DirectGetCorner_EX(Path("quad.bmp").c_str(), 1800, 4600, 0, 500, 2800, 0x12, counts,
                                               xs.data(), ys.data(), size),
            0);
  EXPECT_EQ(gv().cornerQuickMode, 1);
  EXPECT_EQ(gv().cameraMask, 1);
  for (uint32_t c : counts) EXPECT_EQ(c, 0u);
  EXPECT_EQ(size[0], kLutCamW);
  EXPECT_EQ(size[1], kLutCamH);
  // Null outputs are skipped, also under the four-block layout before any
  // block calibration object exists.
  gv().CalibLayoutCode = 29;
  EXPECT_EQ(KRV_GlobalImage_DirectGetCorner_EX(Path("quad.bmp").c_str(), 1800, 4600, 0, 500, 2800, 2, nullptr,
                                               nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(KRV_GlobalImage_DirectGetCorner(Path("quad.bmp").c_str(), 1800, 4600, 0, 500, 2800, 2, counts, nullptr,
                                            nullptr),
            0);
}

// Layout 29: the corner export runs the four-block calibration and hands
// out the blocks' corners it found, from the calibration object.
TEST_F(LutExportsTest, DirectGetCornerOfTheFourBlockLayout) {
  const BlockSite site = BlockSite_Four();
  std::vector<uint8_t> pixels = BlockSite_RenderQuad(site);
  ImageU8 img{2 * site.camW, 2 * site.camH, pixels.data()};
  ASSERT_EQ(Bmp_SaveImageU8(&img, Path("blocks.bmp").c_str(), 0), 1);
  gv().CalibLayoutCode = 29;
  // The block's side length, taken from the rendered site, tells the four-block search how large
  // each block is.
  gv().targetDimA = static_cast<int32_t>(site.square);
  uint32_t counts[4] = {};
  std::vector<float> xs(4 * 59, -1.0f), ys(4 * 59, -1.0f);
  int32_t size[2] = {};
  ASSERT_EQ(KRV_GlobalImage_DirectGetCorner_EX(Path("blocks.bmp").c_str(), 1800, 4600, 0, 500, 2800, 2, counts,
                                               xs.data(), ys.data(), size),
            0);
  EXPECT_EQ(size[0], site.camW);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(counts[c], 8u) << "camera " << c;
    int32_t blocks[2];
    BlockSite_CameraBlocks(site, c, blocks);
    // Corner i of camera c is corner i % 4 of block blocks[i / 4], stored at index 59 * c + i,
    // with x as the column and y as the row, to within 3 pixels.
    for (int i = 0; i < 8; ++i) {
      float w[3], row, col;
      site.Corner(blocks[i / 4], i % 4, w);
      site.Project(c, w, &row, &col);
      EXPECT_NEAR(xs[59 * c + i], col, 3.0f) << "camera " << c << " corner " << i;
      EXPECT_NEAR(ys[59 * c + i], row, 3.0f) << "camera " << c << " corner " << i;
    }
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Every entry of a folder: a link by what it holds, a file by its bytes.
std::map<std::string, std::string> FolderState(const std::string& dir) {
  // Maps each entry name to its content: a link to its target, so a link to /dev/full is compared
  // without being opened; a regular file to its bytes; anything else to "other".
  std::map<std::string, std::string> state;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) {
      state[name] = "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      state[name] = s.str();
    } else {
      state[name] = "other";
    }
  }
  return state;
}

// The files one save of a calibration writes (mask 0xBF: every one).
const char* const kSaveOutputs[] = {"out_lut.krv",       "out_config.krv",  "lut_dyncalpha.krv", "lut_mixareainfo.krv",
                                    "adas_base.krv",     "adas_ldws.krv",   "adas_bsds.krv",     "adas_mods.krv",
                                    "adas_rcta.krv",     "adas_lvsa.krv"};

// A save that fails anywhere (a file behind a link to a full device, a file
// size limit with its signal ignored, before the first file or only at the
// largest) leaves every file of the earlier calibration byte for byte and
// nothing beside them, with errno the first failure's; a good save then
// makes every file new.
TEST_F(LutExportsTest, AFailedSaveLeavesTheEarlierCalibrationWhole) {
  LUTOB* lut = KRV_GlobalImage_LoadLUTOB(Path("quad.bmp").c_str(), Path("lut_config.krv").c_str(), nullptr);
  ASSERT_NE(lut, nullptr);
  const auto save = [&](const char* config) {
    // Every save writes all outputs with mask 0xBF, and only the configuration's name varies
    // between cases.
    return KRV_GlobalImage_GetLUTOBResult_EX(lut, Path("out_lut.krv").c_str(), Path(config).c_str(), 0xBF);
  };
  ASSERT_EQ(save("out_config.krv"), 0);
  // The earlier calibration: bytes no save writes.
  uintmax_t largest = 0;
  for (const char* n : kSaveOutputs) {
    ASSERT_TRUE(fs::exists(Path(n))) << n;
    largest = std::max(largest, fs::file_size(Path(n)));
    // Each output is overwritten with marker bytes, about 120 of them, that no real save produces,
    // after its real size is kept as the running maximum in largest.
    std::ofstream(Path(n), std::ios::binary | std::ios::trunc) << "earlier " << n << std::string(100, 'e');
  }
  const struct Case {
    const char* name;
    const char* full;    // the output made a link to /dev/full, or null
    uintmax_t limit;     // a file size limit, or 0
    const char* config;  // the configuration's output
    int err;
  } cases[] = {
      {"the byte LUT on a full device", "out_lut.krv", 0, "out_config.krv", ENOSPC},
      {"the byte LUT on a full device, the configuration a new name", "out_lut.krv", 0, "new_config.krv", ENOSPC},
      {"the mix-area file on a full device", "lut_mixareainfo.krv", 0, "out_config.krv", ENOSPC},
      {"the last driver-assistance file on a full device", "adas_lvsa.krv", 0, "out_config.krv", ENOSPC},
      {"a file size limit no file fits", nullptr, 1000, "out_config.krv", EFBIG},
      {"a file size limit only the largest file exceeds", nullptr, largest - 1, "out_config.krv", EFBIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.full != nullptr) {
      // The real file is moved to "kept" and a link to /dev/full takes its name, so writing there
      // fails with ENOSPC; "kept" is in the snapshot taken next and is moved back afterwards.
      fs::rename(Path(c.full), Path("kept"));
      fs::create_symlink("/dev/full", Path(c.full));
    }
    const std::map<std::string, std::string> before = FolderState(dir_);
    if (c.limit == 0) {
      // Cleared first, so an errno left over from earlier calls can't satisfy the check.
      errno = 0;
      EXPECT_NE(save(c.config), 0);
      EXPECT_EQ(errno, c.err) << strerror(errno);
    } else {
      // Empties stdout's buffer so the child does not start with pending output.
      fflush(stdout);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{c.limit, c.limit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
        errno = 0;
        const int r = save(c.config);
        // Exit 0 means the save succeeded, 1 that it failed with the expected errno, 2 that it
        // failed with another errno, and 3, above, that the limit could not be set; only 1 passes.
        _exit(r == 0 ? 0 : errno == c.err ? 1 : 2);
      }
      int st = 0;
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFEXITED(st));
      EXPECT_EQ(WEXITSTATUS(st), 1) << "1: failed with the limit's errno";
    }
    // The parent compares the folder after the child exits, so the child's failed save must have
    // left no change and no extra file.
    EXPECT_EQ(FolderState(dir_), before);
    if (c.full != nullptr) {
      fs::remove(Path(c.full));
      fs::rename(Path("kept"), Path(c.full));
    }
  }
  const std::map<std::string, std::string> earlier = FolderState(dir_);
  // A good save after all the failures: the same set of names, and every output's bytes differ
  // from the markers.
  ASSERT_EQ(save("out_config.krv"), 0);
  const std::map<std::string, std::string> after = FolderState(dir_);
  ASSERT_EQ(after.size(), earlier.size());
  for (const char* n : kSaveOutputs) EXPECT_NE(after.at(n), earlier.at(n)) << n << " is not new";
  KRV_GlobalImage_UnInitLUTOB(lut);
}

}  // namespace
