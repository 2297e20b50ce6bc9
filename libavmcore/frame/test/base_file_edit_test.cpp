/*
 * Tests the edits of the base settings file. Each test loads a text through the fixture, calls
 * KRV_GlobalImage_ModGlobalVariablesFile, ModFileKeyParam or KRV_GlobalImage_ModChessParam, then
 * checks the exact file text and the reloaded gv(). Texts the writer would not produce, such as
 * one with a leading space, show when a file was left untouched. The chess tests also check the
 * blind-area width and length returned for each layout code.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration/solve/block_calib.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "globalimage_api.h"
#include "camera/lut_config_file.h"
#include "testsupport/config_state.h"

namespace {

// Joins with commas, except for a semicolon before the twenty-first value, giving the file's 20;4
// split. Board(3) gives "2000,200,...,6000,70;7,8,9,10".
std::string BaseText(const std::vector<int>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) s += (i == 20 ? ";" : ",");
    s += std::to_string(v[i]);
  }
  return s;
}

// f13..f19 = 100, 200, 300, 400, 5000, 6000, 70; f20..f23 = 7, 8, 9, 10.
std::vector<int> Board(int code) {
  // Index 9 (f9) is the layout code, which the blind-area cases vary.
  return {2000, 200, 100, 350, 0, 600, 0, 900, 600, code, 8, 6, 35, 100, 200, 300, 400, 5000, 6000, 70,
          7,    8,   9,   10};
}

class BaseFileEditTest : public ::testing::Test {
 protected:
  // A failed ASSERT_EQ here ends only Load, not the test that called it.
  void Load(const std::string& text) {
    state_.WriteFile(kBaseFileName, text);
    KRV_GlobalImage_Init();
    ASSERT_EQ(1, gv().loaded);
  }
  std::string File() const { return state_.ReadFile(kBaseFileName); }
  ScopedConfigState state_;
};

TEST_F(BaseFileEditTest, ModGlobalVariablesFileAllZeroWritesNothingButReloads) {
  // A text the writer would never produce shows whether the file was rewritten.
  const std::string odd = " 2000, 200,100,350,0,600,0,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,0";
  Load(odd);
  // The file is changed behind the loaded state, so f0 = 3000 after the call can only come from
  // re-reading it.
  state_.WriteFile(kBaseFileName, " 3000, 200,100,350,0,600,0,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,0");
  KRV_GlobalImage_ModGlobalVariablesFile(0, 0, 0, 0, 0);
  EXPECT_EQ(" 3000, 200,100,350,0,600,0,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,0", File());
  EXPECT_EQ(3000, gv().f0);  // forced reload
}

// a..e are the five edit arguments in order, text is the whole expected file, and name becomes the
// generated test name.
struct KeyParamCase {
  const char* name;
  int a, b, c, d, e;
  const char* text;
};

class ModKeyParamTest : public BaseFileEditTest, public ::testing::WithParamInterface<KeyParamCase> {};

TEST_P(ModKeyParamTest, RewritesExactText) {
  const KeyParamCase& k = GetParam();
  // f4=12, f6=34 and f23=-5 are unusual values that show untouched fields survive a rewrite.
  Load("2000,200,100,350,12,600,34,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,-5");
  KRV_GlobalImage_ModGlobalVariablesFile(k.a, k.b, k.c, k.d, k.e);
  EXPECT_EQ(std::string(k.text), File());
  EXPECT_EQ(1, gv().loaded);
}

// From range_and_view: a goes to f0, b and c to f7 and f8, d and e to f3 and f5, and a of 0 keeps
// f0. An odd d (351) leaves the whole file as it was, and a 0 among b..e keeps all four.
INSTANTIATE_TEST_SUITE_P(
    Edits, ModKeyParamTest,
    ::testing::Values(
        KeyParamCase{"view_size_odd_width", 0, 900, 600, 351, 600,
                     "2000,200,100,350,12,600,34,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,-5"},
        KeyParamCase{"range_and_view", 3500, 1280, 480, 420, 480,
                     "3500,200,100,420,12,480,34,1280,480,1,8,6,35,0,0,0,0,0,0,0;0,0,0,-5"},
        KeyParamCase{"range_only", 3000, 0, 0, 0, 0,
                     "3000,200,100,350,12,600,34,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,-5"},
        // One of the four view values missing: the view size stays.
        KeyParamCase{"partial_view", 0, 1280, 0, 420, 480,
                     "2000,200,100,350,12,600,34,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,-5"}),
    [](const ::testing::TestParamInfo<KeyParamCase>& i) { return std::string(i.param.name); });

TEST_F(BaseFileEditTest, ModFileKeyParamCountsMissingFieldsAsZero) {
  // A three-field file still loads; the rewrite fills every missing field with 0 in the full 20;4
  // layout.
  Load("2000,200,100");
  ModFileKeyParam(2500, 0, 0, 0, 0);
  EXPECT_EQ("2500,200,100,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0;0,0,0,0", File());
}

// A view size or range the next read would refuse is not written: the file
// stays as it was and still loads.
TEST_F(BaseFileEditTest, ModFileKeyParamRefusesValuesTheReaderWouldRefuse) {
  const std::string text = "2000,200,100,350,12,600,34,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,-5";
  Load(text);
  // Range -5, d of 4096, e of INT32_MAX and a negative b are each refused alone, and none of them
  // changes the text.
  ModFileKeyParam(-5, 0, 0, 0, 0);
  ModFileKeyParam(0, 1280, 720, 4096, 600);
  ModFileKeyParam(0, 1280, 720, 320, INT32_MAX);
  ModFileKeyParam(0, -1280, 720, 320, 480);
  EXPECT_EQ(text, File());
  // A d and e of 2048 are written where 4096 was refused, and GlobalVariables_Init(1) returning 1
  // shows the result still loads.
  ModFileKeyParam(0, 1280, 720, 2048, 2048);
  EXPECT_EQ("2000,200,100,2048,12,2048,34,1280,720,1,8,6,35,0,0,0,0,0,0,0;0,0,0,-5", File());
  EXPECT_EQ(1, GlobalVariables_Init(1));
}

// The export reports an edit it did not make (1) instead of success, with a
// log line, and reloads as always; an edit that lands gives 0.
TEST_F(BaseFileEditTest, ModGlobalVariablesFileReportsAnEditNotMade) {
  const std::string text = "2000,200,100,350,12,600,34,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,-5";
  Load(text);
  std::vector<std::string> lines;
  // The sink takes a plain function pointer, so the lambda captures nothing and reaches the vector
  // through this static.
  static std::vector<std::string>* modLines;
  modLines = &lines;
  AvmLogSink old = AvmLog_SetSink([](const char* line) { modLines->emplace_back(line); });
  struct Case {
    const char* what;
    int a, b, c, d, e;
  } const refused[] = {
      {"range below 0", -5, 0, 0, 0, 0},
      {"range above 50000", 50001, 0, 0, 0, 0},
      {"width beyond the largest", 0, 1280, 720, 4096, 600},
      {"height near 2^31", 0, 1280, 720, 320, INT32_MAX},
      {"negative camera width", 0, -1280, 720, 320, 480},
  };
  // Each refusal returns 1, logs at least one line, leaves the text unchanged and keeps the state
  // loaded.
  for (const Case& c : refused) {
    lines.clear();
    EXPECT_EQ(KRV_GlobalImage_ModGlobalVariablesFile(c.a, c.b, c.c, c.d, c.e), 1) << c.what;
    EXPECT_EQ(text, File()) << c.what;
    EXPECT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(1, gv().loaded) << c.what;
  }
  // Valid values return 0 and are written: f0 3000, f3 and f5 2048, f7 and f8 1280 and 720.
  EXPECT_EQ(KRV_GlobalImage_ModGlobalVariablesFile(3000, 1280, 720, 2048, 2048), 0);
  EXPECT_EQ("3000,200,100,2048,12,2048,34,1280,720,1,8,6,35,0,0,0,0,0,0,0;0,0,0,-5", File());
  EXPECT_EQ(3000, gv().f0);
  // No file to edit.
  std::remove(state_.Path(kBaseFileName).c_str());
  lines.clear();
  EXPECT_EQ(KRV_GlobalImage_ModGlobalVariablesFile(2500, 0, 0, 0, 0), 1);
  EXPECT_FALSE(lines.empty());
  EXPECT_FALSE(state_.Exists(kBaseFileName));
  // Restored so that later tests do not log into this test's vector.
  AvmLog_SetSink(old);
}

TEST_F(BaseFileEditTest, ModFileKeyParamWithoutFileWritesNothing) {
  // There is no Load; the file never existed, and the edit does not create one.
  ModFileKeyParam(2500, 900, 600, 350, 600);
  EXPECT_FALSE(state_.Exists(kBaseFileName));
}

TEST_F(BaseFileEditTest, ChessOffsetsSkipKeepMarkers) {
  Load(BaseText(Board(3)));
  // -1000 and -10000 are keep markers: f20 and f22 stay 7 and 9, and those slots are filled back
  // with them. 5 and 0 are written to f21 and f23, so 0 counts as a value, not a marker.
  int32_t offsets[4] = {-1000, 5, -10000, 0};
  int32_t w = -1, l = -1;
  // After the offsets are written, W = 5000-300-400+9+0 = 4309 and L = 6000-100-200+7+5 = 5712.
  KRV_GlobalImage_ModChessParam(nullptr, offsets, &w, &l);
  std::vector<int> expected = Board(3);
  expected[21] = 5;
  expected[23] = 0;
  EXPECT_EQ(BaseText(expected), File());
  EXPECT_EQ(7, offsets[0]);
  EXPECT_EQ(5, offsets[1]);
  EXPECT_EQ(9, offsets[2]);
  EXPECT_EQ(0, offsets[3]);
  EXPECT_EQ(5, gv().f20_23[1]);
  EXPECT_EQ(0, gv().f20_23[3]);
  // W = f17 - f15 - f16 + f22 + f23, L = f18 - f13 - f14 + f20 + f21.
  EXPECT_EQ(5000 - 300 - 400 + 9 + 0, w);
  EXPECT_EQ(6000 - 100 - 200 + 7 + 5, l);
}

TEST_F(BaseFileEditTest, ChessParamsWithoutChangeDoNotWrite) {
  const std::string odd = " 2000,200,100,350,0,600,0,900,600,3,8,6,35,100,200,300,400,5000,6000,70;7,8,9,10";
  Load(odd);
  // params go, in order, to f9, f17, f18, f19, f13, f14, f15, f16. Here code 0, spans of 0 or -3,
  // and margins of -1 all keep the file's values.
  int32_t params[8] = {0, 0, -3, 0, -1, -1, -1, -1};
  KRV_GlobalImage_ModChessParam(params, nullptr, nullptr, nullptr);
  EXPECT_EQ(odd, File());
  // Re-applying the current code is no change either.
  params[0] = 3;
  KRV_GlobalImage_ModChessParam(params, nullptr, nullptr, nullptr);
  EXPECT_EQ(odd, File());
  // A margin of 0 is a change.
  params[0] = 0;
  params[4] = 0;
  KRV_GlobalImage_ModChessParam(params, nullptr, nullptr, nullptr);
  std::vector<int> expected = Board(3);
  // The rewrite drops the leading space and changes only f13, to 0.
  expected[13] = 0;
  EXPECT_EQ(BaseText(expected), File());
  EXPECT_EQ(0, gv().f13);
}

TEST_F(BaseFileEditTest, ChessParamsWriteFileAndRecordAndPresets) {
  Load(BaseText(Board(3)));
  // 14 goes to f9, 4000 to f17, 55 to f19, 10 to f13, 30 to f15 and 40 to f16. The 0 keeps f18 at
  // 6000 and the -1 keeps f14 at 200.
  int32_t params[8] = {14, 4000, 0, 55, 10, -1, 30, 40};
  int32_t w = 0, l = 0;
  KRV_GlobalImage_ModChessParam(params, nullptr, &w, &l);
  std::vector<int> expected = Board(14);
  expected[17] = 4000;
  expected[19] = 55;
  expected[13] = 10;
  expected[15] = 30;
  expected[16] = 40;
  EXPECT_EQ(BaseText(expected), File());  // f4 and f6 of the file stay
  const GlobalVariables& g = gv();
  EXPECT_EQ(14, g.f9);
  // The layout code lands in both f9 and CalibLayoutCode.
  EXPECT_EQ(14, g.CalibLayoutCode);
  EXPECT_EQ(7, g.boardCols34);  // preset 14
  EXPECT_EQ(4000, g.place0);
  EXPECT_EQ(55, g.place2);
  EXPECT_EQ(10, g.place3);
  // W = 4000-30-40+9+10 = 3949 and L = 6000-10-200+7+8 = 5797.
  EXPECT_EQ(4000 - 30 - 40 + 9 + 10, w);
  EXPECT_EQ(6000 - 10 - 200 + 7 + 8, l);
  // The record's derived sizes follow the new blind area.
  EXPECT_NE(0, g.f4);
  EXPECT_EQ(0, g.f4 % 4);
  EXPECT_EQ(0, g.f6 % 2);
}

TEST_F(BaseFileEditTest, ChessParamsRecomputeEvenCachedSizes) {
  std::vector<int> v = Board(3);
  v[4] = 96;  // cached f4
  v[6] = 40;  // cached f6
  Load(BaseText(v));
  // Set after loading, so only the recomputation during the edit can see it. The in-memory f4 and
  // f6 then differ from the cached 96 and 40, while the file keeps them.
  gv().extraConfig.derivedSizePercent = 50;
  int32_t offsets[4] = {0, 0, 0, 0};
  KRV_GlobalImage_ModChessParam(nullptr, offsets, nullptr, nullptr);
  const GlobalVariables& g = gv();
  EXPECT_NE(40, g.f6);
  EXPECT_NE(96, g.f4);
  EXPECT_NE(std::string::npos, File().find(",96,600,40,"));  // the file keeps its own
}

// block4 and block6 say whether a BlockCalib4 or BlockCalib6 is put in gv() before the call; w and
// l are the expected outputs.
struct BlindCase {
  int code;
  bool block4, block6;
  int w, l;
};

class BlindAreaTest : public BaseFileEditTest, public ::testing::WithParamInterface<BlindCase> {};

TEST_P(BlindAreaTest, WidthAndLengthByLayoutCode) {
  const BlindCase& b = GetParam();
  Load(BaseText(Board(b.code)));
  if (b.block4) {
    gv().blockCalib4 = new BlockCalib4;
    gv().blockCalib4->lengthTerm = 4000.7f;
    gv().blockCalib4->widthTerm = 1800.2f;
  }
  if (b.block6) {
    gv().blockCalib6 = new BlockCalib6;
    gv().blockCalib6->lengthTerm = 5000.9f;
    gv().blockCalib6->widthTerm = 2100.5f;
  }
  int32_t w = -1, l = -1;
  KRV_GlobalImage_ModChessParam(nullptr, nullptr, &w, &l);
  EXPECT_EQ(b.w, w);
  EXPECT_EQ(b.l, l);
  // Only one of the two outputs: neither is written.
  int32_t only = -1;
  KRV_GlobalImage_ModChessParam(nullptr, nullptr, &only, nullptr);
  EXPECT_EQ(-1, only);
}

// Offsets f20..f23 = 7, 8, 9, 10; margins f13..f16 = 100..400; spans 5000, 6000.
INSTANTIATE_TEST_SUITE_P(Codes, BlindAreaTest,
                         ::testing::Values(BlindCase{1, false, false, 0, 0}, BlindCase{24, false, false, 0, 0},
                                           BlindCase{3, false, false, 4319, 5715},
                                           BlindCase{29, true, false, 1800 + 19, 4000 + 15},
                                           BlindCase{29, false, true, 0, 0},
                                           BlindCase{52, true, true, 2100 + 19, 5000 + 15},
                                           // Without lut_config_base.krv the formula values stay.
                                           BlindCase{51, false, false, 4319, 5715}));

TEST_F(BaseFileEditTest, Code51TakesTheBaseLutConfigSize) {
  LutConfigFileData d = {};
  d.carWidth = 1900;
  d.carLength = 4800;
  d.quadWidth = 1440;
  d.quadHeight = 1152;
  ASSERT_TRUE(LutConfigFile_Write(state_.Path("lut_config_base.krv").c_str(), d, 43, 59));
  // Side gaps set (place5/6 = f15/f16 = 300/400): only the length is taken.
  Load(BaseText(Board(51)));
  int32_t w = -1, l = -1;
  KRV_GlobalImage_ModChessParam(nullptr, nullptr, &w, &l);
  EXPECT_EQ(4319, w);
  // The file's length 4800 replaces the formula's 5715 outright, with no offsets added, while W
  // stays at 4319.
  EXPECT_EQ(4800, l);
  // Without side gaps the width is taken too.
  std::vector<int> v = Board(51);
  v[15] = v[16] = 0;
  state_.WriteFile(kBaseFileName, BaseText(v));
  // Reloads the text with f15 and f16 set to 0 before the next call.
  GlobalVariables_Init(1);
  KRV_GlobalImage_ModChessParam(nullptr, nullptr, &w, &l);
  // With no side gaps, the file's width 1900 is also taken as it stands.
  EXPECT_EQ(1900, w);
  EXPECT_EQ(4800, l);
}

TEST_F(BaseFileEditTest, ChessParamWithoutFileDoesNothing) {
  KRV_GlobalImage_Init();
  int32_t params[8] = {5, 1, 1, 1, 1, 1, 1, 1};
  int32_t w = -1, l = -1;
  // Init ran with no file and left f9 at 1. The chess edit then writes nothing, creates no file
  // and leaves w and l at -1.
  KRV_GlobalImage_ModChessParam(params, nullptr, &w, &l);
  EXPECT_EQ(-1, w);
  EXPECT_EQ(1, gv().f9);
  EXPECT_FALSE(state_.Exists(kBaseFileName));
}

}  // namespace
