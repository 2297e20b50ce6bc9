// The six-camera LUT builders on a rendered six-camera rig. Pose solving is
// replaced here by the rig's true poses, so that the test sees the builders'
// own work: the two groups, the split line, the seams and the files.
#include "surround/six_camera_lut.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/grid_lut_file.h"
#include "camera/lut_config_file.h"
#include "frame/global_variables.h"
#include "surround/calibration_services.h"
#include "surround/cpu_merger_six.h"
#include "surround/lutob.h"
#include "surround/lutob_camera_ops.h"
#include "surround/mab_file.h"
#include "surround/mab_lutob.h"
#include "surround/mix_area_info.h"
#include "surround/mix_area_six_ex.h"
#include "testsupport/config_state.h"
#include "testsupport/six_camera_rig.h"

namespace {

const SixCameraRig* g_rig = nullptr;  // the poses the solver hands out
int32_t g_failGroup = 0;              // this group's solve fails

}  // namespace

// Solver of this test executable: the rig's pose of the camera the group
// puts in this slot; without a rig, failure as when no solver is linked.
int32_t CalibrateCamera(LutConfig*, int32_t, int32_t, Matrix*, int32_t camera, int32_t, float*, float*, Matrix* K,
                        Matrix* D, Matrix* R, Matrix* T, int32_t, int32_t) {
  if (g_rig == nullptr || camera < 1 || camera > 4 || g_failGroup == gv().groupNumber) return -2;
  const SceneCamera& c = g_rig->GroupCamera(gv().groupNumber, camera - 1);
  std::copy(c.K, c.K + 9, K->data);
  std::copy(c.D, c.D + 8, D->data);
  std::copy(c.r, c.r + 3, R->data);
  std::copy(c.T, c.T + 3, T->data);
  return 0;
}

namespace {

constexpr int32_t kCamW = 320, kCamH = 240, kOutW = 160, kOutH = 300;

std::string ReadAll(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

class SixCameraLutTest : public ::testing::Test {
 protected:
  ScopedConfigState state_;
  std::string dir_ = DataDirectory();
  SixCameraRig* rig_ = nullptr;
  std::vector<float> points_ = std::vector<float>(4 * 59, 0.0f);
  LUTOB* a_ = nullptr;
  LUTOB* b_ = nullptr;

  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    rig_ = new SixCameraRig(kCamW, kCamH, kOutW, kOutH);
    g_rig = rig_;
    // Hand-entered targets of 8 points a camera.
    gv().cornerCount1 = gv().cornerCount2 = gv().cornerCount34 = 8;
    g_failGroup = 0;
    a_ = LUTOB_Create();
    b_ = LUTOB_Create();
  }
  void TearDown() override {
    g_rig = nullptr;
    LUTOB_Destroy(a_);
    LUTOB_Destroy(b_);
    delete rig_;
  }
  std::string Path(const char* n) const { return dir_ + "/" + n; }
  // Names in the data folder that start with a dot: temporaries left.
  size_t HiddenEntries() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.path().filename().string()[0] == '.' ? 1 : 0;
    return n;
  }
  // The four outputs are named "<folder>/lut_a.krv<suffix>" and so on, the
  // folder the data folder unless given.
  int32_t Build(bool files, float* split, const std::string& suffix = "", std::string folder = "") {
    if (folder.empty()) folder = dir_;
    const std::string ba = folder + "/lut_a.krv" + suffix, bb = folder + "/lut_b.krv" + suffix,
                      ca = folder + "/cfg_a.krv" + suffix, cb = folder + "/cfg_b.krv" + suffix;
    return LUTSix_InitMergerLUTOBByHand(a_, b_, rig_->carWidth, rig_->carLength, 0, 900, 2800, 2, kCamW, kCamH,
                                        points_.data(), points_.data(), points_.data(), points_.data(),
                                        files ? ba.c_str() : nullptr, files ? bb.c_str() : nullptr,
                                        files ? ca.c_str() : nullptr, files ? cb.c_str() : nullptr, split);
  }
};

TEST_F(SixCameraLutTest, FloorInPlaceAcrossTheSplitAndEverySeam) {
  gv().cameraMask = 15;
  ASSERT_EQ(Build(false, nullptr), 0);
  EXPECT_EQ(gv().groupNumber, 0);
  EXPECT_EQ(gv().cameraMask, 15);
  const LutConfig& ca = a_->cfg;
  const LutConfig& cb = b_->cfg;
  ASSERT_EQ(ca.X1.cols, kOutW);
  ASSERT_EQ(cb.X1.rows, ca.X1.rows);
  EXPECT_EQ(ca.groupNumber, 1);
  EXPECT_EQ(cb.groupNumber, 2);
  EXPECT_EQ(ca.splitLength, rig_->carLength / 2);
  const float split = LUTSix_SplitRow(&ca);
  EXPECT_NEAR(split, (ca.carTop + ca.carBottom) / 2.0f, 1.0f);

  const int32_t W = ca.X1.cols, H = ca.X1.rows;
  double worst = 0.0;
  int64_t checked = 0, unseen = 0;
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      // Away from the car: two pixels clear of its rectangle.
      if (r >= ca.carTop - 2 && r <= ca.carBottom + 2 && c >= ca.carLeft - 2 && c <= ca.carRight + 2) continue;
      const bool groupA = r < split;
      const LutConfig& cfg = groupA ? ca : cb;
      const size_t i = static_cast<size_t>(r) * W + c;
      const float gx = cfg.groundTable.data[3 * i], gy = cfg.groundTable.data[3 * i + 1];
      const float w1 = cfg.W1.data[i];
      for (int s = 0; s < 2; ++s) {
        if (s == 1 && !(w1 < 0.999f)) break;
        const float x = s == 0 ? cfg.X1.data[i] : cfg.X2.data[i], y = s == 0 ? cfg.Y1.data[i] : cfg.Y2.data[i];
        const int32_t slot = MAB_CameraOf(x, y, kCamW, kCamH) - 1;
        const float ox = (slot & 1) ? kCamW : 0.0f, oy = (slot & 2) ? kCamH : 0.0f;
        if (x == ox && y == oy) {
          ++unseen;
          continue;
        }
        const int32_t cam = groupA ? slot : (slot < 2 ? slot : slot + 2);
        float u, v, ux, vx, uy, vy;
        ASSERT_TRUE(rig_->Project(cam, gx, gy, &u, &v));
        const float mm = cfg.mmPerPixel;
        ASSERT_TRUE(rig_->Project(cam, gx + mm, gy, &ux, &vx));
        ASSERT_TRUE(rig_->Project(cam, gx, gy + mm, &uy, &vy));
        // Camera pixels per output pixel at this place, the smaller way.
        const double step = std::min(std::hypot(ux - u, vx - v), std::hypot(uy - u, vy - v));
        const double err = std::hypot(x - ox - u, y - oy - v) / std::max(step, 1e-6);
        worst = std::max(worst, err);
        ++checked;
      }
    }
  EXPECT_EQ(unseen, 0);
  EXPECT_GT(checked, static_cast<int64_t>(W) * H / 2);
  EXPECT_LE(worst, 1.0);
}

TEST_F(SixCameraLutTest, FilesLandOnlyAfterBothGroups) {
  gv().cameraMask = 7;
  gv().groupNumber = 0;
  // Side cameras' lens-table slots: the second pair for group A, the third
  // for group B.
  gv().cameraEnabled[2] = 0;
  gv().cameraEnabled[3] = 1;
  gv().cameraBit4 = 1;
  gv().cameraBit5 = 0;
  float split[2] = {0, 0};
  ASSERT_EQ(Build(true, split), 0);
  // Each group's configuration read back: its number, the split, the side
  // cameras' slot pair, and group A without the back camera's points.
  struct Expect {
    const char* file;
    uint32_t group, slot3, slot4, backCorners;
  } expects[] = {{"cfg_a.krv", 1, 0, 1, 0}, {"cfg_b.krv", 2, 1, 0, 8}};
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.file);
    LutConfigInfo info{};
    CameraParamSet params;
    ASSERT_EQ(LoadLUTConfig(&info, &params, Path(e.file).c_str(), nullptr), 1);
    EXPECT_EQ(info.groupNumber, e.group);
    EXPECT_EQ(info.splitLength, static_cast<uint32_t>(rig_->carLength / 2));
    EXPECT_EQ(info.lensSlot[2], e.slot3);
    EXPECT_EQ(info.lensSlot[3], e.slot4);
    EXPECT_EQ(info.cornerCount[1], e.backCorners);
  }
  EXPECT_EQ(gv().cameraMask, 7);
  EXPECT_EQ(gv().groupNumber, 0);
  EXPECT_EQ(split[0], kOutW / 2);
  EXPECT_GT(split[1], 0.0f);
  for (const char* f : {"lut_a.krv", "lut_b.krv", "cfg_a.krv", "cfg_b.krv", "lut_dyncalpha.krv",
                        "lut_mixareainfo.krv", "lut_mixareainfo_sixex.krv"})
    EXPECT_TRUE(std::filesystem::exists(Path(f))) << f;
  EXPECT_FALSE(std::filesystem::exists(Path("lut_a.krv_")));
  EXPECT_FALSE(std::filesystem::exists(Path("cfg_a.krv_")));
  MixAreaSixEx s = MixAreaSixEx_Empty();
  MixAreaSixEx_Load(&s, Path("lut_mixareainfo_sixex.krv").c_str());
  ASSERT_EQ(s.valid, 1u);
  EXPECT_EQ(s.quadWidth, 2 * kCamW);
  EXPECT_GT(s.tables[0].width, 0);
  MixAreaSixEx_Free(&s);

  // Group B fails: group A's files keep their old content, no temporaries
  // remain, and the configuration words are back.
  FILE* f = fopen(Path("lut_a.krv").c_str(), "wb");
  fputs("old", f);
  fclose(f);
  g_failGroup = 2;
  EXPECT_EQ(Build(true, split), 34);  // camera 2, the first of group B's mask 7 & 14
  EXPECT_EQ(std::filesystem::file_size(Path("lut_a.krv")), 3u);
  EXPECT_FALSE(std::filesystem::exists(Path("lut_a.krv_")));
  EXPECT_FALSE(std::filesystem::exists(Path("cfg_a.krv_")));
  EXPECT_EQ(HiddenEntries(), 0u);
  EXPECT_EQ(gv().cameraMask, 7);
  EXPECT_EQ(gv().groupNumber, 0);
}

// The shared files of the six-camera build: the mix-area extension's
// samples beside the car's middle are each group's side cameras (front
// side cameras from group A, rear side cameras from group B in the second
// frame's rows), at the pixels the rig projects the ground to; the merged
// record takes the front corners from group A and the rear from group B;
// the dynamic alpha is group B's, its upper half judged by group A's map.
TEST_F(SixCameraLutTest, SharedFilesHoldEachGroupsCameras) {
  gv().cameraMask = 15;
  ASSERT_EQ(Build(true, nullptr), 0);
  MixAreaSixEx six = MixAreaSixEx_Empty();
  MixAreaSixEx_Load(&six, Path("lut_mixareainfo_sixex.krv").c_str());
  MixAreaInfo merged = MixAreaInfo_Empty();
  MixAreaInfo_Load(&merged, Path("lut_mixareainfo.krv").c_str());
  ASSERT_EQ(six.valid, 1u);
  ASSERT_EQ(merged.valid, 1u);
  // The same build again, keeping its maps.
  ASSERT_EQ(Build(false, nullptr), 0);
  const LutConfig* cfgs[2] = {&a_->cfg, &b_->cfg};
  const int32_t n = six.tables[0].width;
  ASSERT_GT(n, 0);
  ASSERT_EQ(six.tables[0].height, 24);
  struct Table {
    int x, group, camera;  // x table (y is x + 1), 0 group A, rig camera
    bool left;
    float ox, oy;  // the camera's place in its frame's coordinates
  } tables[] = {{0, 0, 2, true, 0, kCamH},     {4, 0, 3, false, kCamW, kCamH},
                {2, 1, 4, true, 0, 0},         {6, 1, 5, false, kCamW, 0}};
  for (const Table& t : tables) {
    SCOPED_TRACE(t.x);
    const LutConfig& cfg = *cfgs[t.group];
    const int32_t W = cfg.X1.cols, mid = (cfg.carTop + cfg.carBottom) / 2;
    double worst = 0.0;
    for (int32_t i = 0; i < 24; ++i)
      for (int32_t j = 0; j < n; ++j) {
        const int32_t r = mid - 12 + i, c = t.left ? cfg.carLeft - n - 5 + j : cfg.carRight + 5 + j;
        const size_t g = 3 * (static_cast<size_t>(r) * W + c);
        const float gx = cfg.groundTable.data[g], gy = cfg.groundTable.data[g + 1], mm = cfg.mmPerPixel;
        float u, v, ux, vx;
        ASSERT_TRUE(rig_->Project(t.camera, gx, gy, &u, &v));
        ASSERT_TRUE(rig_->Project(t.camera, gx + mm, gy, &ux, &vx));
        const size_t k = static_cast<size_t>(i) * n + j;
        const float x = static_cast<float>(six.tables[t.x].data[k]) - t.ox,
                    y = static_cast<float>(six.tables[t.x + 1].data[k]) - t.oy;
        // Truncated to whole pixels, and one output pixel of the LUT.
        worst = std::max(worst, std::hypot(x - u, y - v) / (1.5 + std::hypot(ux - u, vx - v)));
      }
    EXPECT_LE(worst, 1.0);
  }
  MixAreaInfo a = MixAreaInfo_Empty(), b = MixAreaInfo_Empty(), ref = MixAreaInfo_Empty();
  MixAreaInfo_Build(&a, &a_->cfg, 2 * kCamW, 2 * kCamH, 8, a_->cornerCounts[1]);
  MixAreaInfo_Build(&b, &b_->cfg, 2 * kCamW, 2 * kCamH, 8, b_->cornerCounts[1]);
  MixAreaInfo_Merge(&ref, &a, &b);
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE(k);
    const ImageI32 &got = merged.tables[k], &want = ref.tables[k];
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_TRUE(std::equal(got.data, got.data + static_cast<size_t>(got.width) * got.height, want.data));
  }
  EXPECT_EQ(merged.coverageMode, ref.coverageMode);
  for (MixAreaInfo* m : {&a, &b, &ref, &merged}) MixAreaInfo_Release(m);
  MixAreaSixEx_Free(&six);
  ASSERT_EQ(SaveDynAlphaFile(b_, Path("ref_dyncalpha.krv").c_str(), &a_->cfg.Y1), 0);
  const std::string dyn = ReadAll(Path("lut_dyncalpha.krv"));
  EXPECT_FALSE(dyn.empty());
  EXPECT_TRUE(dyn == ReadAll(Path("ref_dyncalpha.krv")));
}

// A shared file of the data directory that cannot be written after group
// B's own files were made: the failure is reported and no file of the save
// takes its name, so the groups' files and the shared ones never come from
// different builds; nothing is left beside them.
TEST_F(SixCameraLutTest, AFailedSharedFileLeavesEveryEarlierFile) {
  namespace fs = std::filesystem;
  float split[2] = {0, 0};
  ASSERT_EQ(Build(true, split), 0);
  const char* names[] = {"lut_a.krv", "lut_b.krv", "cfg_a.krv", "cfg_b.krv"};
  for (const char* shared : {"lut_dyncalpha.krv", "lut_mixareainfo.krv", "lut_mixareainfo_sixex.krv"}) {
    SCOPED_TRACE(shared);
    for (const char* n : names) {
      FILE* f = fopen(Path(n).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs("old", f);
      fclose(f);
    }
    // A folder in the file's place: it cannot be replaced.
    fs::remove(Path(shared));
    fs::create_directory(Path(shared));
    fs::create_directory(Path((std::string(shared) + "/keep").c_str()));
    std::vector<std::string> before;
    for (const auto& e : fs::directory_iterator(Path(""))) before.push_back(e.path().filename().string());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(Build(true, split), -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadAll(Path(names[i])), "old") << names[i];
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(Path(""))) after.push_back(e.path().filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << "no temporary, no new file";
    fs::remove_all(Path(shared));
  }
}

// Output paths given as links into another folder: the links stay and name
// the new files, which hold what plain paths get.
TEST_F(SixCameraLutTest, OutputsGivenAsLinksStayLinks) {
  namespace fs = std::filesystem;
  const char* names[] = {"lut_a.krv", "lut_b.krv", "cfg_a.krv", "cfg_b.krv"};
  float split[2] = {0, 0};
  ASSERT_EQ(Build(true, split), 0);
  std::string plain[4];
  for (int i = 0; i < 4; ++i) plain[i] = ReadAll(Path(names[i]));
  fs::create_directory(Path("real"));
  for (const char* n : names) {
    fs::remove(Path(n));
    fs::create_symlink(std::string("real/") + n, Path(n));
  }
  ASSERT_EQ(Build(true, split), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(fs::is_symlink(Path(names[i]))) << names[i];
    EXPECT_FALSE(plain[i].empty()) << names[i];
    EXPECT_TRUE(ReadAll(Path((std::string("real/") + names[i]).c_str())) == plain[i]) << names[i];
  }
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(Path("real"))) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 4u);  // no temporary left beside them
}

// Names as long as the file system takes (255 bytes) are written, as
// shorter ones are, and nothing is left beside them.
TEST_F(SixCameraLutTest, TheLongestNamesAreWritten) {
  namespace fs = std::filesystem;
  const std::string suffix(255 - std::string("lut_a.krv").size(), 'x');
  float split[2] = {0, 0};
  ASSERT_EQ(Build(true, split, suffix), 0);
  size_t entries = 0;
  for (const char* n : {"lut_a.krv", "lut_b.krv", "cfg_a.krv", "cfg_b.krv"}) {
    const std::string name = std::string(n) + suffix;
    ASSERT_EQ(name.size(), 255u);
    EXPECT_GT(ReadAll(Path(name.c_str())).size(), 0u) << n;
  }
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path().filename().string().size() >= 255 ? 1 : 0;
  EXPECT_EQ(entries, 4u);
  EXPECT_EQ(HiddenEntries(), 0u);
}

// Paths as long as the system takes (PATH_MAX less its NUL) are written too,
// though the temporaries' names are longer than the outputs' own; nothing
// is left beside them.
TEST_F(SixCameraLutTest, PathsNearTheLimitAreWritten) {
  namespace fs = std::filesystem;
  const size_t most = PATH_MAX - 1, last = std::string("lut_a.krv").size();
  fs::path deep = dir_ + "/deep";
  while (deep.string().size() + 1 + 200 + 1 + last <= most) deep /= std::string(200, 'd');
  deep /= std::string(most - deep.string().size() - 1 - last - 1, 'e');
  fs::create_directories(deep);
  ASSERT_EQ((deep / "lut_a.krv").string().size(), most);
  float split[2] = {0, 0};
  ASSERT_EQ(Build(true, split, "", deep.string()), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(deep)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cfg_a.krv", "cfg_b.krv", "lut_a.krv", "lut_b.krv"}));
  for (const std::string& n : names) EXPECT_GT(fs::file_size(deep / n), 0u) << n;
  fs::remove_all(dir_ + "/deep");
}

TEST_F(SixCameraLutTest, SplitRulesAndMissingInputs) {
  LUTOB* lut = LUTOB_Create();
  lut->cfg.carLength = 4600;
  const int32_t pairA = (300 << 16) | 800, pairB = (900 << 16) | 2700;
  LUTSix_SetSplit(lut, 1, 2000, pairA, pairB);
  EXPECT_EQ(lut->cfg.frontOverhang, 4600 - 2700 - 300);
  EXPECT_EQ(lut->cfg.wheelBase, 2700);
  LUTSix_SetSplit(lut, 2, 2000, pairA, pairB);
  EXPECT_EQ(lut->cfg.frontOverhang, 800);
  EXPECT_EQ(lut->cfg.wheelBase, 4600 - 2000 - 800 - 900);
  lut->cfg.wheelBase = 1;
  LUTSix_SetSplit(lut, 2, 2000, 800, pairB);  // high half 0: no change
  EXPECT_EQ(lut->cfg.wheelBase, 1);
  LUTOB_Destroy(lut);

  const int32_t mask = gv().cameraMask;
  EXPECT_EQ(LUTSix_InitMergerLUTOBByFile(a_, b_, 1800, 4600, 0, 900, 2800, 2, Path("none1.bmp").c_str(),
                                         Path("none2.bmp").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(gv().cameraMask, mask);
  EXPECT_EQ(LUTSix_InitMergerLUTOBByHand(a_, b_, 1800, 4600, 0, 900, 2800, 2, kCamW, kCamH, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);

  // A split 1500 mm behind the front edge (the overhangs kept: pairA's high
  // half is 0): the split point handed back lies on that ground line, in
  // the picture's middle column, and both files keep the length.
  gv().cameraMask = 15;
  float split[2] = {0, 0};
  const std::string ba = Path("lut_a.krv"), bb = Path("lut_b.krv"), ca = Path("cfg_a.krv"), cb = Path("cfg_b.krv");
  ASSERT_EQ(LUTSix_InitMergerLUTOBByHand(a_, b_, rig_->carWidth, rig_->carLength, 1500, 900, 2800, 2, kCamW, kCamH,
                                         points_.data(), points_.data(), points_.data(), points_.data(), ba.c_str(),
                                         bb.c_str(), ca.c_str(), cb.c_str(), split),
            0);
  for (const std::string& f : {ca, cb}) {
    LutConfigInfo info{};
    CameraParamSet params;
    ASSERT_EQ(LoadLUTConfig(&info, &params, f.c_str(), nullptr), 1);
    EXPECT_EQ(info.splitLength, 1500u) << f;
  }
  ASSERT_EQ(Build(false, nullptr), 0);  // the same geometry, its maps kept
  const LutConfig& cfg = a_->cfg;
  EXPECT_EQ(split[0], static_cast<float>(cfg.X1.cols / 2));
  const int32_t row = static_cast<int32_t>(split[1] + 0.5f);
  ASSERT_GT(row, 0);
  ASSERT_LT(row, cfg.X1.rows);
  const float groundY = cfg.groundTable.data[3 * (static_cast<size_t>(row) * cfg.X1.cols + cfg.X1.cols / 2) + 1];
  EXPECT_NEAR(groundY, -rig_->carLength / 2.0f + 1500.0f, cfg.mmPerPixel);
}

}  // namespace

namespace {

TEST_F(SixCameraLutTest, PerCameraImageAndSolve) {
  LUTOB* lut = rig_->MakeGroupLut(1);
  std::vector<float> pic(static_cast<size_t>(kCamW) * kCamH, 0.5f), small(16, 0.5f);
  const Matrix m{kCamW, kCamH, pic.data()}, wrong{4, 4, small.data()};
  EXPECT_EQ(LUTOB_SetImageAndFindCorners(lut, 2, &wrong), 0);
  EXPECT_EQ(LUTOB_SetImageAndFindCorners(lut, 5, &m), 0);
  // No detector linked in this executable: the picture lands, no corners.
  EXPECT_EQ(LUTOB_SetImageAndFindCorners(lut, 2, &m), 0);
  ASSERT_NE(lut->cameraImages[1], nullptr);
  EXPECT_EQ(lut->cameraImages[1]->data[7], 0.5f);

  EXPECT_EQ(LUTOB_SolveCamera(lut, 3, 0), 1);  // not enabled
  lut->cornerCounts[2] = 0;
  EXPECT_EQ(LUTOB_SolveCamera(lut, 3, 1), 0);  // no corners
  lut->cornerCounts[2] = 20;
  gv().groupNumber = 1;
  EXPECT_EQ(LUTOB_SolveCamera(lut, 3, 1), 1);  // this executable's solver: the rig's pose
  EXPECT_EQ(lut->params.T[2][0], rig_->cams[2].T[0]);
  // A failing solve retries once with the fallback count when enabled.
  g_failGroup = 1;
  gv().fallbackEnable34 = 1;
  gv().cornerCount34 = 8;
  EXPECT_EQ(LUTOB_SolveCamera(lut, 3, 1), 0);
  EXPECT_EQ(lut->cornerCounts[2], 8);
  gv().groupNumber = 0;
  LUTOB_Destroy(lut);
}

// The run tables of two built groups: each group's grid-LUT strips are the
// grid writer's strips of that group's maps with that group's shift, their
// sizes reach the group's configuration, and a group whose grid paths are
// not given gets no strips and keeps its band sizes.
TEST_F(SixCameraLutTest, RunTablesWriteEachGroupsGridStrips) {
  float split[2] = {0, 0};
  ASSERT_EQ(Build(false, split), 0);
  ASSERT_NE(a_->cfg.X1.data, nullptr);
  ASSERT_NE(b_->cfg.X1.data, nullptr);
  const char* strips[4] = {"top", "bottom", "left", "right"};
  auto name = [&](const char* set, const char* group, int k) {
    return std::string(set) + "_" + group + "_" + strips[k];
  };
  auto stale = [](LUTOB* lut) {
    for (int k = 0; k < 4; ++k) lut->bandSizes[k] = 100 + k;
  };
  // What the grid writer alone makes of each group: shift -1 for A, 0 for B.
  LUTOB* groups[2] = {a_, b_};
  const char* groupName[2] = {"a", "b"};
  const int32_t shift[2] = {-1, 0};
  uint32_t sizes[2][4];
  for (int g = 0; g < 2; ++g) {
    const LutConfig& c = groups[g]->cfg;
    ASSERT_EQ(GridLUT_BuildAndWrite(groups[g]->camW, groups[g]->camH, &c.X1, &c.Y1, &c.X2, &c.Y2, shift[g],
                                    Path(name("ref", groupName[g], 0).c_str()).c_str(),
                                    Path(name("ref", groupName[g], 1).c_str()).c_str(),
                                    Path(name("ref", groupName[g], 2).c_str()).c_str(),
                                    Path(name("ref", groupName[g], 3).c_str()).c_str(), sizes[g], 0),
              1);
    EXPECT_GT(sizes[g][0] + sizes[g][1], 0u) << g;
  }
  auto save = [&](const char* set, bool gridA, bool gridB, const std::string& badB) {
    std::string p[2][4];
    for (int g = 0; g < 2; ++g)
      for (int k = 0; k < 4; ++k) p[g][k] = Path(name(set, groupName[g], k).c_str());
    if (!badB.empty()) p[1][1] = badB;
    auto at = [&](int g, int k, bool given) { return given ? p[g][k].c_str() : (k == 1 ? "" : nullptr); };
    const std::string s = set;
    return LUTSix_SaveRunTables(a_, b_, Path((s + "_six.mab").c_str()).c_str(),
                                Path((s + "_a.mab").c_str()).c_str(), Path((s + "_b.mab").c_str()).c_str(), shift[0],
                                at(0, 0, gridA), at(0, 1, gridA), at(0, 2, gridA), at(0, 3, gridA), shift[1],
                                at(1, 0, gridB), at(1, 1, gridB), at(1, 2, gridB), at(1, 3, gridB),
                                Path((s + "_a.cfg").c_str()).c_str(), Path((s + "_b.cfg").c_str()).c_str());
  };

  stale(a_);
  stale(b_);
  ASSERT_EQ(save("all", true, true, ""), 0);
  for (int g = 0; g < 2; ++g) {
    SCOPED_TRACE(groupName[g]);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(state_.Exists(name("all", groupName[g], k)), state_.Exists(name("ref", groupName[g], k))) << k;
      EXPECT_EQ(state_.ReadFile(name("all", groupName[g], k)), state_.ReadFile(name("ref", groupName[g], k))) << k;
      EXPECT_EQ(groups[g]->bandSizes[k], static_cast<int32_t>(sizes[g][k])) << k;
    }
    LUTOB* back = LUTOB_Create();
    ASSERT_EQ(LUTOB_LoadConfig(back, Path((std::string("all_") + groupName[g] + ".cfg").c_str()).c_str(), nullptr),
              1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(back->bandSizes[k], static_cast<int32_t>(sizes[g][k])) << k;
    LUTOB_Destroy(back);
  }
  for (const char* f : {"all_six.mab", "all_a.mab", "all_b.mab", "lut_mixareainfo.krv"})
    EXPECT_TRUE(state_.Exists(f)) << f;

  // Group A's grid paths not given (null, and an empty one): no strips of
  // A, A's band sizes stay; group B's are written.
  stale(a_);
  stale(b_);
  ASSERT_EQ(save("bonly", false, true, ""), 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_FALSE(state_.Exists(name("bonly", "a", k))) << k;
    EXPECT_EQ(a_->bandSizes[k], 100 + k) << k;
    EXPECT_EQ(state_.ReadFile(name("bonly", "b", k)), state_.ReadFile(name("ref", "b", k))) << k;
    EXPECT_EQ(b_->bandSizes[k], static_cast<int32_t>(sizes[1][k])) << k;
  }

  // One path of group A given (its right strip, the others null or empty),
  // and group B's bottom path empty: A's strips are built and the one asked
  // for written; an empty path is skipped like a null one. Both groups take
  // every band size.
  ASSERT_TRUE(state_.Exists(name("ref", "a", 3)));
  stale(a_);
  stale(b_);
  {
    const std::string rightA = Path(name("one", "a", 3).c_str()), topB = Path(name("one", "b", 0).c_str()),
                      leftB = Path(name("one", "b", 2).c_str()), rightB = Path(name("one", "b", 3).c_str());
    ASSERT_EQ(LUTSix_SaveRunTables(a_, b_, Path("one_six.mab").c_str(), nullptr, nullptr, shift[0], nullptr, "",
                                   nullptr, rightA.c_str(), shift[1], topB.c_str(), "", leftB.c_str(),
                                   rightB.c_str(), nullptr, nullptr),
              0);
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(state_.Exists(name("one", "a", k)), k == 3 && state_.Exists(name("ref", "a", k))) << k;
    EXPECT_EQ(state_.Exists(name("one", "b", k)), k != 1 && state_.Exists(name("ref", "b", k))) << k;
    if (k == 3) {
      EXPECT_EQ(state_.ReadFile(name("one", "a", k)), state_.ReadFile(name("ref", "a", k)));
    }
    if (k != 1) {
      EXPECT_EQ(state_.ReadFile(name("one", "b", k)), state_.ReadFile(name("ref", "b", k))) << k;
    }
    EXPECT_EQ(a_->bandSizes[k], static_cast<int32_t>(sizes[0][k])) << k;
    EXPECT_EQ(b_->bandSizes[k], static_cast<int32_t>(sizes[1][k])) << k;
  }

  // A strip that cannot land (group B's bottom strip, camera 2's) is
  // reported; every other file is still written.
  ASSERT_GT(sizes[1][1], 0u);
  ASSERT_EQ(save("bad", true, true, Path("no/such/dir/bottom")), -1);
  for (const char* f : {"bad_six.mab", "bad_a.mab", "bad_b.mab", "bad_a.cfg", "bad_b.cfg"})
    EXPECT_TRUE(state_.Exists(f)) << f;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(state_.ReadFile(name("bad", "a", k)), state_.ReadFile(name("ref", "a", k))) << k;
    if (k != 1) {
      EXPECT_EQ(state_.ReadFile(name("bad", "b", k)), state_.ReadFile(name("ref", "b", k))) << k;
    }
  }

  EXPECT_EQ(LUTSix_SaveRunTables(nullptr, b_, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            -1);
}

// A fresh build has found no band sizes yet. Run tables asked for without
// strip paths take the sizes the strips would have, so that the six-camera
// stitcher loads the file and covers the floor around the car; the run-table
// writers themselves refuse objects without any band size.
TEST_F(SixCameraLutTest, RunTablesOfAFreshBuildCoverTheFloor) {
  ASSERT_EQ(Build(false, nullptr), 0);
  for (LUTOB* l : {a_, b_})
    for (int k = 0; k < 4; ++k) ASSERT_EQ(l->bandSizes[k], 0) << k;
  EXPECT_EQ(GenerateMAB6File(a_, b_, Path("bare_six.mab").c_str()), 1);
  EXPECT_EQ(GenerateMABFile(a_, Path("bare_a.mab").c_str()), 1);
  EXPECT_FALSE(state_.Exists("bare_six.mab"));
  EXPECT_FALSE(state_.Exists("bare_a.mab"));

  // The sizes the strip writer finds, without writing a strip.
  uint32_t sizes[2][4];
  LUTOB* groups[2] = {a_, b_};
  for (int g = 0; g < 2; ++g) {
    const LutConfig& c = groups[g]->cfg;
    ASSERT_EQ(GridLUT_BuildAndWrite(groups[g]->camW, groups[g]->camH, &c.X1, &c.Y1, &c.X2, &c.Y2, 0, nullptr,
                                    nullptr, nullptr, nullptr, sizes[g], 0),
              1);
  }
  ASSERT_EQ(LUTSix_SaveRunTables(a_, b_, Path("six.mab").c_str(), Path("a.mab").c_str(), Path("b.mab").c_str(), 0,
                                 nullptr, nullptr, nullptr, nullptr, 0, nullptr, "", nullptr, nullptr,
                                 Path("a.cfg").c_str(), Path("b.cfg").c_str()),
            0);
  for (int g = 0; g < 2; ++g)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(groups[g]->bandSizes[k], static_cast<int32_t>(sizes[g][k])) << g << k;

  MergerCPUOB6 six;
  int32_t W = 0, H = 0;
  ASSERT_EQ(LUTHI6CPU_InitFromFile(&six, Path("six.mab").c_str(), Path("a.cfg").c_str(), Path("b.cfg").c_str(), 0,
                                   &W, &H),
            1);
  ASSERT_EQ(W, kOutW);
  ASSERT_EQ(H, kOutH);
  // Six flat pictures of the whole output size, camera k of value 20 (k + 1);
  // an output pixel nothing writes keeps 0.
  std::vector<uint8_t> luma[6], chroma[6];
  const uint8_t* cams[6][2];
  int32_t camPitch[6][2];
  for (int k = 0; k < 6; ++k) {
    luma[k].assign(static_cast<size_t>(W) * H, static_cast<uint8_t>(20 * (k + 1)));
    chroma[k].assign(static_cast<size_t>(W) * H / 2, 128);
    cams[k][0] = luma[k].data();
    cams[k][1] = chroma[k].data();
    camPitch[k][0] = camPitch[k][1] = W;
  }
  std::vector<uint8_t> outY(static_cast<size_t>(W) * H, 0), outUV(static_cast<size_t>(W) * H / 2, 0);
  CPUMergerOutput out{outY.data(), outUV.data()};
  const int32_t pitches[2] = {W, W};
  const std::vector<float> gains(24, 1.0f);
  ASSERT_EQ(LUTHI6CPU_Exec(&six, cams, camPitch, &out, pitches, gains.data(), nullptr), 1);
  LUTHI6CPU_Release(&six);
  const LutConfig& ca = a_->cfg;
  int64_t floor = 0, covered = 0;
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      if (r >= ca.carTop && r <= ca.carBottom && c >= ca.carLeft && c <= ca.carRight) continue;
      ++floor;
      if (outY[static_cast<size_t>(r) * W + c] != 0) ++covered;
    }
  EXPECT_GT(covered, floor * 9 / 10) << covered << " of " << floor;
  // The front camera alone at the top middle, the back camera alone at the
  // bottom middle, at unit gain (a ramp value of 255 x 256).
  EXPECT_EQ(outY[W / 2], (20 * 255 * 256) >> 16);
  EXPECT_EQ(outY[static_cast<size_t>(H - 1) * W + W / 2], (40 * 255 * 256) >> 16);
  // The 20 middle rows cross-fade the side cameras of the two groups: the
  // front one's weight falls from 31 in steps of 31 / 20.
  for (int32_t k = 0; k < 20; ++k) {
    const int32_t r = H / 2 - 10 + k;
    const int64_t a = MAB_WeightCode(1.0f - static_cast<float>(k) / 20.0f), unit = 255 * 256;
    auto fade = [&](int64_t first, int64_t second) {
      return static_cast<int>(std::min<int64_t>(255, (first * unit * a + second * unit * (32 - a)) >> 21));
    };
    EXPECT_EQ(outY[static_cast<size_t>(r) * W], fade(60, 100)) << k;
    EXPECT_EQ(outY[static_cast<size_t>(r) * W + W - 1], fade(80, 120)) << k;
  }
}

}  // namespace

