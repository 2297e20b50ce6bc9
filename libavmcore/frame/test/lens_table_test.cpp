/*
 * Tests the lens table loader, writer and per-slot selector. WriteRaw builds binary table files
 * byte by byte. LensTable_LoadFile and LensTable_LoadAltLayout read those files into a
 * LensTableSlot or a LensTableCompact, and LensTable_Select picks files by the first line of
 * table.txt in a ScopedConfigState folder. Each load appends 3000 height entries that continue the
 * table's last step, so the height count grows by that much on every load. Corrupt files must fail
 * and leave the slot byte for byte as it was. Selection state lives in a shared registry, which
 * GlobalVariables_Init and GlobalVariables_Release reset between uses.
 */
#include "frame/lens_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/global_variables.h"
#include "testsupport/config_state.h"

namespace {

// In-memory image of a table file. WriteRaw emits seven 4-byte header fields (magic, kind, the
// three floats, then the two counts) before the angle and height floats, so the header is 28
// bytes.
struct RawTable {
  uint32_t magic = kLensTableMagic;
  uint32_t kind = 2;
  float sensorA = 4.0f;
  float sensorB = 3.0f;
  float unitSize = 1.25f;
  std::vector<float> angle;
  std::vector<float> height;
  // Overrides of the stored counts (to corrupt them).
  int64_t nAngle = -1;
  // A negative value (the default) makes WriteRaw store the vector's own size. Any value of zero
  // or more is written as given, cast to uint32_t, so the header can disagree with the bytes that
  // follow it.
  int64_t nHeight = -1;
};

// Angles rise by 0.001 from seed. Heights rise by 0.5 plus a quadratic term, so with 100 heights
// the step from index 98 to 99 is 0.5 + 0.001*197 = 0.697, while the first step is 0.501.
RawTable MakeTable(int nAngle, int nHeight, float seed) {
  RawTable t;
  for (int i = 0; i < nAngle; ++i) t.angle.push_back(seed + 0.001f * static_cast<float>(i));
  // Slightly curved so that the last step differs from the others.
  for (int i = 0; i < nHeight; ++i) t.height.push_back(seed + 0.5f * static_cast<float>(i) + 0.001f * i * i);
  return t;
}

// The values' bytes are copied in host byte order. A truncateTo below the full size cuts the file
// there (SIZE_MAX keeps it whole), which is how the corrupt cases drop part of the header or the
// tables.
void WriteRaw(const std::string& path, const RawTable& t, size_t truncateTo = SIZE_MAX) {
  std::vector<unsigned char> bytes;
  auto put = [&](const void* p, size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    bytes.insert(bytes.end(), c, c + n);
  };
  uint32_t na = t.nAngle >= 0 ? static_cast<uint32_t>(t.nAngle) : static_cast<uint32_t>(t.angle.size());
  uint32_t nh = t.nHeight >= 0 ? static_cast<uint32_t>(t.nHeight) : static_cast<uint32_t>(t.height.size());
  put(&t.magic, 4);
  put(&t.kind, 4);
  put(&t.sensorA, 4);
  put(&t.sensorB, 4);
  put(&t.unitSize, 4);
  put(&na, 4);
  put(&nh, 4);
  put(t.angle.data(), 4 * t.angle.size());
  put(t.height.data(), 4 * t.height.size());
  if (truncateTo < bytes.size()) bytes.resize(truncateTo);
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Fixture whose ScopedConfigState resolves file names into its folder through Path and writes
// selector files through WriteFile.
class LensTableTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return state_.Path(name); }
  ScopedConfigState state_;
};

TEST_F(LensTableTest, LoadExtendsHeightTableAndSaveRoundTrips) {
  RawTable t = MakeTable(50, 100, 0.0f);
  WriteRaw(Path("table1.krv"), t);
  LensTableSlot s;
  ASSERT_EQ(1, LensTable_LoadFile(&s, Path("table1.krv").c_str()));
  EXPECT_EQ(2u, s.kind);
  EXPECT_EQ(4.0f, s.sensorA);
  EXPECT_EQ(3.0f, s.sensorB);
  EXPECT_EQ(1.25f, s.unitSize);
  ASSERT_EQ(50, s.angleCount);
  // The 100 stored heights plus the 3000-entry extension give 3100.
  ASSERT_EQ(3100, s.heightCount);
  EXPECT_EQ(0, memcmp(t.angle.data(), s.angleTable, 50 * 4));
  EXPECT_EQ(0, memcmp(t.height.data(), s.heightTable, 100 * 4));
  // Exact float equality holds only if the loader accumulates h += d from the last stored step in
  // the same order as this loop.
  const float d = t.height[99] - t.height[98];
  float h = t.height[99];
  for (int k = 0; k < 3000; ++k) {
    h += d;
    ASSERT_EQ(h, s.heightTable[100 + k]) << k;
  }

  // The writer stores the extended table; reading it back extends again.
  ASSERT_EQ(1, LensTable_SaveFile(&s, Path("copy.krv").c_str()));
  LensTableSlot r;
  ASSERT_EQ(1, LensTable_LoadFile(&r, Path("copy.krv").c_str()));
  EXPECT_EQ(s.kind, r.kind);
  EXPECT_EQ(s.unitSize, r.unitSize);
  EXPECT_EQ(50, r.angleCount);
  // The saved file stores all 3100 heights as data, so the reload extends again: 3100 + 3000 =
  // 6100.
  EXPECT_EQ(6100, r.heightCount);
  EXPECT_EQ(0, memcmp(s.angleTable, r.angleTable, 50 * 4));
  EXPECT_EQ(0, memcmp(s.heightTable, r.heightTable, 3100 * 4));

  // Zero-initialised so the free below is a no-op when the loader allocated nothing. The caller
  // releases the compact angleTable with free.
  LensTableCompact c = {};
  ASSERT_EQ(1, LensTable_LoadAltLayout(&c, Path("copy.krv").c_str()));
  EXPECT_EQ(1.25f, c.unitSize);
  EXPECT_EQ(50, c.nAngle);
  EXPECT_EQ(0, memcmp(s.angleTable, c.angleTable, 50 * 4));
  free(c.angleTable);
  LensTable_FreeSlot(&s);
  LensTable_FreeSlot(&r);
}

struct CorruptCase {
  const char* name;
  int64_t nAngle, nHeight;
  size_t truncateTo;
  uint32_t magic;
};

class CorruptLensTableTest : public LensTableTest, public ::testing::WithParamInterface<CorruptCase> {};

// A good file is loaded into s first, then a bad one is fed to the same slot. The memcmp over the
// whole struct checks that every field and table pointer is unchanged.
TEST_P(CorruptLensTableTest, RefusedAndSlotUntouched) {
  const CorruptCase& c = GetParam();
  WriteRaw(Path("good.krv"), MakeTable(10, 20, 1.0f));
  LensTableSlot s;
  ASSERT_EQ(1, LensTable_LoadFile(&s, Path("good.krv").c_str()));
  LensTableSlot before = s;

  // The bad file holds nHeight floats when that override is between 0 and 19, else 20. So
  // 'one_height' and 'no_height' files match their counts, while 'counts_beyond_file' (21 stated,
  // 20 present) is 4 bytes short.
  RawTable bad = MakeTable(10, c.nHeight >= 0 && c.nHeight < 20 ? static_cast<int>(c.nHeight) : 20, 5.0f);
  bad.magic = c.magic;
  bad.nAngle = c.nAngle;
  bad.nHeight = c.nHeight;
  WriteRaw(Path("bad.krv"), bad, c.truncateTo);
  EXPECT_EQ(0, LensTable_LoadFile(&s, Path("bad.krv").c_str()));
  EXPECT_EQ(0, memcmp(&before, &s, sizeof s));
  // The kept table must still hold the good file's first angle (seed 1.0), not the bad file's seed
  // 5.0.
  EXPECT_EQ(1.0f, s.angleTable[0]);
  LensTableCompact compact = {};
  // The alt loader is only required to fail where the header or angle part is bad: an angle count
  // other than 10, a file cut before byte 28 + 40 = 68, or a wrong magic.
  if (c.nAngle != 10 || c.truncateTo < 28 + 40 || c.magic != kLensTableMagic) {
    EXPECT_EQ(0, LensTable_LoadAltLayout(&compact, Path("bad.krv").c_str()));
  }
  free(compact.angleTable);
  LensTable_FreeSlot(&s);
}

// 'truncated_tables' stops at 84 bytes, keeping the 28-byte header, all 10 angles and 4 of the 20
// heights. 'truncated_header' stops at 17 bytes, inside the fifth header field. 'huge_angle' and
// 'huge_height' give counts near the uint32_t limit.
INSTANTIATE_TEST_SUITE_P(
    Files, CorruptLensTableTest,
    ::testing::Values(CorruptCase{"one_height", 10, 1, SIZE_MAX, kLensTableMagic},
                      CorruptCase{"no_height", 10, 0, SIZE_MAX, kLensTableMagic},
                      CorruptCase{"no_angle", 0, 20, SIZE_MAX, kLensTableMagic},
                      CorruptCase{"huge_angle", 0xFFFFFFFF, 20, SIZE_MAX, kLensTableMagic},
                      CorruptCase{"huge_height", 10, 0xFFFFFFF0, SIZE_MAX, kLensTableMagic},
                      CorruptCase{"counts_beyond_file", 10, 21, SIZE_MAX, kLensTableMagic},
                      CorruptCase{"truncated_tables", 10, 20, 28 + 40 + 16, kLensTableMagic},
                      CorruptCase{"truncated_header", 10, 20, 17, kLensTableMagic},
                      CorruptCase{"wrong_magic", 10, 20, SIZE_MAX, 0x06060102}),
    [](const ::testing::TestParamInfo<CorruptCase>& i) { return std::string(i.param.name); });

// A second good file replaces the slot's tables (the first ones are freed:
// the leak checker of the sanitizer build sees a miss).
TEST_F(LensTableTest, ReloadReplacesTheTables) {
  WriteRaw(Path("a.krv"), MakeTable(10, 20, 1.0f));
  WriteRaw(Path("b.krv"), MakeTable(30, 40, 7.0f));
  LensTableSlot s;
  ASSERT_EQ(1, LensTable_LoadFile(&s, Path("a.krv").c_str()));
  ASSERT_EQ(1, LensTable_LoadFile(&s, Path("b.krv").c_str()));
  EXPECT_EQ(30, s.angleCount);
  // kLensTableHeightExtension is the appended count, which the other tests write as 3000.
  EXPECT_EQ(40 + kLensTableHeightExtension, s.heightCount);
  EXPECT_EQ(7.0f, s.angleTable[0]);
  LensTable_FreeSlot(&s);
  // After FreeSlot the slot has a null angle table and a zero height count.
  EXPECT_EQ(nullptr, s.angleTable);
  EXPECT_EQ(0, s.heightCount);
}

TEST_F(LensTableTest, MissingFileFails) {
  LensTableSlot s;
  EXPECT_EQ(0, LensTable_LoadFile(&s, Path("absent.krv").c_str()));
  LensTableCompact c = {};
  EXPECT_EQ(0, LensTable_LoadAltLayout(&c, Path("absent.krv").c_str()));
  EXPECT_EQ(0, LensTable_SaveFile(&s, Path("no/such/dir.krv").c_str()));
}

// Before each test, writes table1.krv (10 angles, 20 heights, seed 1) and table3.krv (12 angles,
// 30 heights, seed 3) into the config folder, so selector lines naming them can load.
class LensTableSelectTest : public LensTableTest {
 protected:
  void SetUp() override {
    WriteRaw(Path("table1.krv"), MakeTable(10, 20, 1.0f));
    WriteRaw(Path("table3.krv"), MakeTable(12, 30, 3.0f));
  }
  LensTableRegistry& reg() { return LensTable_Registry(); }
};

// The first token of table.txt goes to slot 0 and the second to slot 1. Each slot's id is the
// number after "table" in its token, and its name is the token itself.
TEST_F(LensTableSelectTest, SelectorLineGivesEachSlotItsTable) {
  state_.WriteFile("table.txt", "table1,table3\n");
  LensTable_Select(0);
  EXPECT_EQ(LensTable_Slot(0), LensTable_Current());
  EXPECT_EQ(0, reg().selectedSlot);
  EXPECT_EQ(1, LensTable_Slot(0)->id);
  EXPECT_STREQ("table1", LensTable_Slot(0)->name);
  EXPECT_EQ(20 + 3000, LensTable_Slot(0)->heightCount);
  // The reload flag is clear after a successful load.
  EXPECT_EQ(0u, LensTable_Slot(0)->reloadFlag);

  LensTable_Select(1);
  EXPECT_EQ(LensTable_Slot(1), LensTable_Current());
  EXPECT_EQ(1, reg().selectedSlot);
  EXPECT_EQ(3, LensTable_Slot(1)->id);
  EXPECT_STREQ("table3", LensTable_Slot(1)->name);
  EXPECT_EQ(12, LensTable_Slot(1)->angleCount);
  EXPECT_EQ(0u, reg().slot1Unavailable);

  // Selecting the selected slot does nothing, even after the selector changed.
  state_.WriteFile("table.txt", "table3,table1");
  // Slot 1 is already selected, so the new line is not read and slot 1 keeps id 3.
  LensTable_Select(1);
  EXPECT_EQ(3, LensTable_Slot(1)->id);

  // A negative slot forgets the selection but keeps the current slot.
  LensTable_Select(-1);
  EXPECT_EQ(-1, reg().selectedSlot);
  EXPECT_EQ(LensTable_Slot(1), LensTable_Current());
  // A slot number of 2 leaves selectedSlot at -1, just as a negative one does.
  LensTable_Select(2);
  EXPECT_EQ(-1, reg().selectedSlot);
}

TEST_F(LensTableSelectTest, WithoutSecondTokenSlotOneFallsBackForGood) {
  state_.WriteFile("table.txt", "  table1\r\n");
  LensTable_Select(1);
  EXPECT_EQ(LensTable_Slot(0), LensTable_Current());
  EXPECT_EQ(0, reg().selectedSlot);
  // The second half shows this flag sticks: a later two-token line and a fresh selection still
  // give slot 0.
  EXPECT_EQ(1u, reg().slot1Unavailable);
  EXPECT_EQ(-1, LensTable_Slot(1)->id);
  EXPECT_EQ(1, LensTable_Slot(0)->id);

  state_.WriteFile("table.txt", "table1,table3");
  LensTable_Select(-1);
  LensTable_Select(1);
  EXPECT_EQ(LensTable_Slot(0), LensTable_Current());
  EXPECT_EQ(-1, LensTable_Slot(1)->id);
}

TEST_F(LensTableSelectTest, ReloadFlagMakesTheSelectorBeReadAgain) {
  state_.WriteFile("table.txt", "table1");
  LensTable_Select(0);
  EXPECT_EQ(1, LensTable_Slot(0)->id);
  // A differently cased file name on disk, so the test can tell whether the selector was read
  // again.
  WriteRaw(Path("TABLE3.krv"), MakeTable(12, 30, 3.0f));
  state_.WriteFile("table.txt", "TABLE3");  // the tag is found ignoring case
  LensTable_Select(-1);
  LensTable_Select(0);
  EXPECT_EQ(1, LensTable_Slot(0)->id);  // tables present, flag clear: not re-read
  LensTable_Select(-1);
  // Setting reloadFlag by hand is the only change, and it alone makes Select(0) read table.txt
  // again and load TABLE3.krv with id 3.
  LensTable_Slot(0)->reloadFlag = 1;
  LensTable_Select(0);
  EXPECT_EQ(3, LensTable_Slot(0)->id);
  EXPECT_EQ(30 + 3000, LensTable_Slot(0)->heightCount);
}

TEST_F(LensTableSelectTest, AbsoluteTokenTakesOnlyTheExtension) {
  std::string abs = Path("lens_table7");
  WriteRaw(abs + ".krv", MakeTable(5, 6, 7.0f));
  state_.WriteFile("sel.txt", abs + "\n");
  // The token is an absolute path, so only ".krv" is appended to it. The id 7 comes from the
  // token's "table7" tail.
  LensTable_LoadFromTableTxt(Path("sel.txt").c_str());
  EXPECT_EQ(7, LensTable_Current()->id);
  EXPECT_EQ(5, LensTable_Current()->angleCount);
}

// One selector line and the slot-0 result it should give. Id -1 with an empty name means nothing
// was loaded.
struct SelectorCase {
  const char* name;
  const char* line;  // null: no table.txt
  int32_t id;        // id of slot 0 afterwards
  const char* slotName;
};

class SelectorLineTest : public LensTableSelectTest, public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(SelectorLineTest, Slot0) {
  const SelectorCase& c = GetParam();
  if (c.line != nullptr) state_.WriteFile("table.txt", c.line);
  LensTable_Select(0);
  EXPECT_EQ(c.id, LensTable_Slot(0)->id);
  EXPECT_STREQ(c.slotName, LensTable_Slot(0)->name);
  // selectedSlot is 0 after a successful load and stays -1 when the line yields no loadable table.
  EXPECT_EQ(c.id == -1 ? -1 : 0, LensTable_Registry().selectedSlot);
}

// 'no_tag' lacks the "table" prefix, 'missing_file' names an absent file, and 'leading_separators'
// shows that spaces, commas and CR before the first token are skipped.
INSTANTIATE_TEST_SUITE_P(
    Lines, SelectorLineTest,
    ::testing::Values(SelectorCase{"no_selector", nullptr, -1, ""}, SelectorCase{"empty", "", -1, ""},
                      SelectorCase{"no_tag", "lens1,lens3", -1, ""},
                      SelectorCase{"missing_file", "table9", -1, ""},
                      SelectorCase{"leading_separators", " ,\r table3\n", 3, "table3"},
                      // Only the first line is read.
                      SelectorCase{"second_line", "\ntable3", -1, ""},
                      // An id whose name fills the 16 bytes is still a terminated string.
                      SelectorCase{"long_id_missing_file", "table-2147483648", -1, ""}),
    [](const ::testing::TestParamInfo<SelectorCase>& i) { return std::string(i.param.name); });

// The file is opened by the full 16-character token, while the slot's name field keeps only 15
// characters. The id parses to INT32_MIN from "-2147483648".
TEST_F(LensTableSelectTest, LongNameIsBoundedToTheSlot) {
  WriteRaw(Path("table-2147483648.krv"), MakeTable(4, 4, 0.0f));
  state_.WriteFile("table.txt", "table-2147483648");
  LensTable_Select(0);
  EXPECT_EQ(INT32_MIN, LensTable_Slot(0)->id);
  EXPECT_STREQ("table-214748364", LensTable_Slot(0)->name);  // 15 characters and the NUL
}

// The values in globalimage_base.txt only need to let GlobalVariables_Init(0) succeed; slot 0 then
// loads table1.
TEST_F(LensTableSelectTest, ConfigurationInitAndReleaseReload) {
  state_.WriteFile("globalimage_base.txt", "2000,200,100,350,0,600,0,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,0");
  state_.WriteFile("table.txt", "table1,table3");
  GlobalVariables_InitRuntimeDefaults();
  ASSERT_EQ(1, GlobalVariables_Init(0));
  LensTable_Select(0);
  ASSERT_EQ(1, LensTable_Slot(0)->id);

  // Release frees the tables; the next Init and selection load them again.
  GlobalVariables_Release();
  // Release also resets the slot's id to -1.
  EXPECT_EQ(nullptr, LensTable_Slot(0)->heightTable);
  EXPECT_EQ(-1, LensTable_Slot(0)->id);
  ASSERT_EQ(1, GlobalVariables_Init(0));
  // A plain Init after Release clears the selection and raises slot 0's reloadFlag, so the next
  // Select(0) loads from the selector again.
  EXPECT_EQ(-1, LensTable_Registry().selectedSlot);
  EXPECT_EQ(1u, LensTable_Slot(0)->reloadFlag);
  LensTable_Select(0);
  EXPECT_EQ(1, LensTable_Slot(0)->id);
  ASSERT_NE(nullptr, LensTable_Slot(0)->heightTable);

  // A forced Init re-reads the selector for the next selection.
  state_.WriteFile("table.txt", "table3,table1");
  // After Init(1), Select(0) reloads slot 0, which already held table1, from the swapped line's
  // first token, table3.
  ASSERT_EQ(1, GlobalVariables_Init(1));
  LensTable_Select(0);
  EXPECT_EQ(3, LensTable_Slot(0)->id);
}

}  // namespace
