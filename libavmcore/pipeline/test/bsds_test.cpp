#include "pipeline/bsds.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frame/log.h"
#include "pipeline/adas_config.h"
#include "testsupport/adas_road_scene.h"
#include "testsupport/config_state.h"

namespace {

constexpr BSDSSettings kSide{12, 5, 7, 4, 20.0f, 20.0f};
constexpr int kBsdsW = 20, kBsdsRows = 80, kBsdsCell = 100, kBsdsOffset = -3000;

// A zone image: smooth road, and a textured vehicle over rows
// [rear, front) (clipped to the zone).
void PaintZone(uint8_t* img, int rear, int front, std::mt19937* rng) {
  for (int r = 0; r < kBsdsRows; ++r)
    for (int x = 0; x < kBsdsW; ++x) {
      const bool car = r >= rear && r < front;
      img[r * kBsdsW + x] = static_cast<uint8_t>(car ? (*rng)() % 256 : 90 + (*rng)() % 3);
    }
}

}  // namespace

TEST(BsdsZoneTest, GeometryAndEmptyZone) {
  BSDSTracker z;
  BSDS_InitTracker(&z, 1, kBsdsW, kBsdsRows, kBsdsOffset, kBsdsCell, "ABCDEFGHIJ", &kSide);
  EXPECT_STREQ(z.name, "ABCDEFG");
  EXPECT_EQ(z.nearDistance, -2500);
  EXPECT_EQ(z.farDistance, -2500 + 69 * 100);
  std::mt19937 rng(1);
  for (int i = 0; i < 30; ++i) {
    PaintZone(z.slots[0], 0, 0, &rng);
    BSDS_TrackTargets(0, &z);
    EXPECT_EQ(z.result, 0);
    EXPECT_EQ(z.candidateCount, 0);
  }
  EXPECT_TRUE(z.targets.empty());
  // Too few rows: no windows, nothing found.
  BSDSTracker tiny;
  BSDS_InitTracker(&tiny, 1, kBsdsW, 10, 0, kBsdsCell, "T", &kSide);
  BSDS_TrackTargets(0, &tiny);
  EXPECT_EQ(tiny.result, 0);
  BSDS_ReleaseTracker(&z);
  BSDS_ReleaseTracker(&z);
}

TEST(BsdsZoneTest, ApproachingVehicleIsConfirmedWithTheCountsAndTravel) {
  BSDSTracker z;
  BSDS_InitTracker(&z, 1, kBsdsW, kBsdsRows, kBsdsOffset, kBsdsCell, "BR", &kSide);
  std::mt19937 rng(5);
  int confirmedAt = -1;
  for (int f = 0; f < 40 && confirmedAt < 0; ++f) {
    // The vehicle's front moves one row (100 mm) a frame toward the front.
    PaintZone(z.slots[0], 0, 15 + f, &rng);
    BSDS_TrackTargets(0, &z);
    ASSERT_LE(z.targets.size(), 1u);
    if (z.result != 0) {
      confirmedAt = f;
      const BSDSTarget& t = z.targets.front();
      EXPECT_EQ(t.nearEnd.confirmed, 1);
      EXPECT_GE(t.nearEnd.lastPosition - t.nearEnd.startPosition, 1300);
      // The rear end stays at the zone's start: the near end needs 7
      // approaches on its own.
      EXPECT_EQ(t.farEnd.confirmed, 0);
      EXPECT_EQ(z.position, t.nearEnd.lastPosition);
    }
  }
  ASSERT_GE(confirmedAt, 0);
  // 13 rows of travel at 100 mm a frame at the least.
  EXPECT_GE(confirmedAt, 13);
  EXPECT_LE(confirmedAt, 25);
  // Gone from the zone: no candidate, the target is removed.
  PaintZone(z.slots[0], 0, 0, &rng);
  BSDS_TrackTargets(0, &z);
  EXPECT_EQ(z.result, 0);
  EXPECT_TRUE(z.targets.empty());
}

class BsdsStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ADASConfig cfg{};
    ADAS_GenerateTablesFromRig(&cfg, rig_.rig, kAdasBSDS);
    ASSERT_EQ(BSDS_Init(&s_, &cfg), 1);
    ADASConfig_Free(&cfg);
    s_.rearCameraAbsent = 0;
    for (int z = 0; z < kBsdsZoneCount; ++z) BSDS_InitTracker(&s_.zones[z], z == kBsdsXR || z == kBsdsXL ? 2 : 1,
                                                              kBsdsW, kBsdsRows, kBsdsOffset, kBsdsCell, "Z", &kSide);
  }
  void TearDown() override { BSDS_Release(&s_); }
  // Steps at 40 ms frames with the vehicle in zone z; returns the first step
  // time at which the side result was set.
  BSDSState s_;
  AdasSampleRig rig_;
};

TEST_F(BsdsStateTest, SideResultHeldSixHundredPlusExtraHoldThenCleared) {
  std::mt19937 rng(9);
  uint32_t now = 10000, firstOn = 0, lastDetect = 0;
  for (int f = 0; f < 30; ++f, now += 40) {
    PaintZone(s_.zones[kBsdsBL].slots[0], 0, 15 + f, &rng);
    BSDS_StepAt(&s_, now);
    if (s_.leftResult.load() != 0 && firstOn == 0) firstOn = now;
    if (s_.zones[kBsdsBL].result != 0) lastDetect = now;
  }
  ASSERT_NE(firstOn, 0u);
  EXPECT_EQ(s_.leftResult.load(), 1);
  EXPECT_EQ(s_.rightResult.load(), 0);
  // The vehicle leaves: held until 600 ms past the deadline of the last
  // detection (deadline = detection + 600).
  uint32_t cleared = 0;
  for (; now < lastDetect + 3000; now += 40) {
    PaintZone(s_.zones[kBsdsBL].slots[0], 0, 0, &rng);
    BSDS_StepAt(&s_, now);
    if (s_.leftResult.load() == 0) {
      cleared = now;
      break;
    }
  }
  EXPECT_GT(cleared, lastDetect + 1200);
  EXPECT_LE(cleared, lastDetect + 1200 + 40);
}

TEST_F(BsdsStateTest, CentreZoneAloneRaisesNoSideAndEmptyRoadNothing) {
  std::mt19937 rng(4);
  uint32_t now = 5000;
  for (int f = 0; f < 30; ++f, now += 40) {
    PaintZone(s_.zones[kBsdsBC].slots[0], 0, 15 + f, &rng);
    EXPECT_EQ(BSDS_StepAt(&s_, now), 0);
  }
  EXPECT_NE(s_.zones[kBsdsBC].result, 0);
  EXPECT_EQ(s_.leftResult.load(), 0);
  EXPECT_EQ(s_.rightResult.load(), 0);
}

TEST_F(BsdsStateTest, SteeringBeyondLimitFreezesNewDetections) {
  std::mt19937 rng(2);
  BSDS_SetSteering(&s_, 5.0f);
  uint32_t now = 5000;
  for (int f = 0; f < 30; ++f, now += 40) {
    PaintZone(s_.zones[kBsdsBR].slots[0], 0, 15 + f, &rng);
    BSDS_StepAt(&s_, now);
  }
  EXPECT_NE(s_.zones[kBsdsBR].result, 0);
  EXPECT_EQ(s_.rightResult.load(), 0);
}

TEST_F(BsdsStateTest, TableEntriesOutsideTheFrameReadNothing) {
  // Built from the generated tables: every kept offset lies inside the frame.
  for (int z = 0; z < kBsdsZoneCount; ++z)
    for (int32_t o : s_.offsets_[z]) ASSERT_LT(o, s_.frameWidth_ * s_.frameHeight_);
  ADASConfig cfg{};
  ADAS_GenerateTablesFromRig(&cfg, rig_.rig, kAdasBSDS);
  cfg.bsds[0].data[0] = static_cast<int32_t>(0x7FFF7FFF);  // far outside
  BSDSState s;
  ASSERT_EQ(BSDS_Init(&s, &cfg), 1);
  EXPECT_EQ(s.offsets_[kBsdsBL][0], -1);
  std::vector<uint8_t> frame(static_cast<size_t>(cfg.C[kAdasFrameWidth]) * cfg.C[kAdasFrameHeight], 77);
  BSDS_InputLuma(&s, frame.data());
  EXPECT_EQ(s.zones[kBsdsBL].slots[0][0], 0);
  EXPECT_EQ(BSDS_HasFrame(&s), 1);
  BSDS_Release(&s);
  ADASConfig_Free(&cfg);
}

// Cell size and offsets come from the configuration file: values whose zone
// distances would overflow the tracker's arithmetic switch BSDS off instead.
TEST_F(BsdsStateTest, ZoneDistancesOutOfRangeLeaveBsdsOff) {
  struct Case {
    int field;
    int32_t value;
  };
  const Case cases[] = {{25, 1526726656}, {25, -1000000}, {28, INT32_MIN}, {kAdasBsdsRearExtent, 2000000},
                        {kAdasBsdsRows, 100000000}};
  for (const Case& k : cases) {
    ADASConfig cfg{};
    ADAS_GenerateTablesFromRig(&cfg, rig_.rig, kAdasBSDS);
    cfg.C[k.field] = k.value;
    BSDSState s;
    EXPECT_EQ(BSDS_Init(&s, &cfg), 0) << "field " << k.field << " = " << k.value;
    EXPECT_EQ(s.inited, 0);
    BSDS_Release(&s);
    ADASConfig_Free(&cfg);
  }
}

// A textured vehicle footprint on the ground, drawn through the sample rig's
// rear camera, overtaking in the lane to the right: read through the BSDS
// tables it is confirmed in the right rear zone and, once past, cleared.
TEST(BsdsRoadTest, OvertakingVehicleRaisesAndClearsTheRightSide) {
  AdasSampleRig rig;
  ADASConfig cfg{};
  ADAS_GenerateTablesFromRig(&cfg, rig.rig, kAdasBSDS);
  BSDSState s;
  ASSERT_EQ(BSDS_Init(&s, &cfg), 1);
  s.rearCameraAbsent = 0;
  AdasRoadRenderer renderer(rig, 4000.0f, 16500.0f, 40.0f);
  std::mt19937 rng(11);
  std::vector<uint8_t> texture(64 * 64);
  for (auto& v : texture) v = static_cast<uint8_t>(rng());
  const float step = 150.0f;  // mm a frame toward the car
  uint32_t now = 20000, lastDetect = 0;
  int confirmedAt = -1, clearedAt = -1;
  const BSDSTracker& br = s.zones[kBsdsBR];
  std::vector<uint8_t> frame;  // drawn into frame after frame
  for (int f = 0; f < 140; ++f, now += 40) {
    const float front = 12000.0f - step * f;  // y of the vehicle's front (behind the car: y > 0)
    renderer.RenderInto(
        [&](float x, float y) -> uint8_t {
          if (x > 1600 && x < 3200 && y > front && y < front + 4500)
            return texture[(static_cast<int>((x - 1600) / 100) & 63) * 64 + (static_cast<int>((y - front) / 100) & 63)];
          return 80;
        },
        &frame);
    BSDS_InputLuma(&s, frame.data());
    BSDS_StepAt(&s, now);
    BSDS_AdvanceRead(&s);
    if (br.result != 0) {
      lastDetect = now;
      if (confirmedAt < 0) {
        confirmedAt = f;
        const BSDSTarget& t = br.targets.front();
        const BSDSEnd& e = t.nearEnd.confirmed != 0 ? t.nearEnd : t.farEnd;
        const BSDSEnd& o = &e == &t.nearEnd ? t.farEnd : t.nearEnd;
        EXPECT_GE(e.lastPosition - e.startPosition, 1300);
        EXPECT_TRUE(e.approachCount >= 7 || (e.approachCount >= 5 && o.approachCount >= 5) ||
                    (o.confirmed != 0 && e.approachCount >= 4));
        EXPECT_EQ(s.rightResult.load(), 1);
      }
    }
    EXPECT_EQ(s.leftResult.load(), 0) << f;
    if (confirmedAt >= 0 && s.rightResult.load() == 0 && clearedAt < 0) clearedAt = f;
  }
  ASSERT_GE(confirmedAt, 0);
  ASSERT_GE(clearedAt, 0);
  const uint32_t clearedTime = 20000 + 40u * static_cast<uint32_t>(clearedAt);
  EXPECT_GT(clearedTime, lastDetect + 1200);
  EXPECT_LE(clearedTime, lastDetect + 1240);
  BSDS_Release(&s);
  ADASConfig_Free(&cfg);
}

namespace {

struct BsdsFetchFrame {
  const uint8_t* luma;
  int32_t height;
  int32_t calls;
};

// The luma byte at (row, col) of a frame `width` wide; nothing outside it.
uint8_t BsdsFetchFetchLuma(void* user, int32_t width, int32_t row, int32_t col) {
  auto* f = static_cast<BsdsFetchFrame*>(user);
  ++f->calls;
  if (col >= width || row >= f->height) return 0;
  return f->luma[static_cast<size_t>(row) * width + col];
}

}  // namespace

// The fetch input fills a zone's write slot as the luma input does for the
// same frame and tables.
TEST(BsdsInputTest, FetchMatchesTheLumaInput) {
  AdasSampleRig rig;
  ADASConfig cfg{};
  ADAS_GenerateTablesFromRig(&cfg, rig.rig, kAdasBSDS);
  // One entry beyond the frame: the luma input reads it as 0.
  cfg.bsds[1].data[3] = static_cast<int32_t>(0x7FFF7FFF);
  BSDSState s;
  ASSERT_EQ(BSDS_Init(&s, &cfg), 1);
  s.rearCameraAbsent = 0;
  const int32_t fw = cfg.C[kAdasFrameWidth], fh = cfg.C[kAdasFrameHeight];
  std::vector<uint8_t> frame(static_cast<size_t>(fw) * fh);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  BSDS_InputLuma(&s, frame.data());  // into slot 0; the write slot is now 1
  const int kZones[] = {kBsdsBR, kBsdsBL, kBsdsXR, kBsdsXL, kBsdsBC};
  const int kTables[] = {1, 0, 4, 3, 2};  // the tables the zones read
  for (int k = 0; k < 5; ++k) {
    BSDSTracker& z = s.zones[kZones[k]];
    ASSERT_EQ(z.writeSlot, 1);
    BsdsFetchFrame src{frame.data(), fh, 0};
    ASSERT_EQ(BSDS_InputFetch(&z, &cfg.bsds[kTables[k]], fw, &src, BsdsFetchFetchLuma), 1) << k;
    const size_t n = static_cast<size_t>(z.width) * z.rows;
    ASSERT_GT(n, 0u);
    EXPECT_EQ(src.calls, static_cast<int32_t>(n));
    EXPECT_EQ(std::vector<uint8_t>(z.slots[1], z.slots[1] + n), std::vector<uint8_t>(z.slots[0], z.slots[0] + n))
        << "zone " << z.name;
    EXPECT_EQ(z.writeSlot, 1);
  }
  EXPECT_EQ(s.zones[kBsdsBR].slots[1][3], 0);
  // The further luma form reads as the luma input does.
  for (BSDSTracker& z : s.zones) memset(z.slots[1], 0xEE, static_cast<size_t>(z.width) * z.rows);
  BSDS_InputLumaB(&s, frame.data());
  for (BSDSTracker& z : s.zones) {
    const size_t n = static_cast<size_t>(z.width) * z.rows;
    EXPECT_EQ(std::vector<uint8_t>(z.slots[1], z.slots[1] + n), std::vector<uint8_t>(z.slots[0], z.slots[0] + n))
        << "zone " << z.name;
  }
  // A table of another size, or nothing to fetch with: refused, slot untouched.
  BSDSTracker& z = s.zones[kBsdsBR];
  z.writeSlot = 2;
  z.slots[2][0] = 99;
  BsdsFetchFrame src{frame.data(), fh, 0};
  const ImageI32 small{cfg.bsds[1].width - 1, cfg.bsds[1].height, cfg.bsds[1].data};
  AvmLogSink previous = AvmLog_SetSink([](const char*) {});
  EXPECT_EQ(BSDS_InputFetch(&z, &small, fw, &src, BsdsFetchFetchLuma), 0);
  EXPECT_EQ(BSDS_InputFetch(&z, &cfg.bsds[1], fw, &src, nullptr), 0);
  EXPECT_EQ(BSDS_InputFetch(&z, nullptr, fw, &src, BsdsFetchFetchLuma), 0);
  AvmLog_SetSink(previous);
  EXPECT_EQ(src.calls, 0);
  EXPECT_EQ(z.slots[2][0], 99);
  BSDS_Release(&s);
  ADASConfig_Free(&cfg);
}

// The hold rules on given side values: bit 0 holds 600 ms plus the extra
// hold time (600) after the last detection, bit 1 notes its time only.
TEST(BsdsHoldTest, KeepsAndClearsBySideAndBit) {
  struct Step {
    uint32_t now;
    int32_t left, right, changed, wantLeft, wantRight;
  };
  const Step steps[] = {
      {1000, 1, 0, 1, 1, 0},
      {1500, 1, 0, 0, 1, 0},  // same value: no change, deadline now 2100
      {2700, 0, 0, 0, 1, 0},  // 600 past the deadline: held
      {2701, 0, 0, 1, 0, 0},  // cleared
      {5000, 0, 2, 2, 0, 2},  // bit 1: the never-set deadline moves to now
      {5600, 0, 0, 0, 0, 2},
      {5601, 0, 0, 2, 0, 0},
      {6000, 2, 1, 3, 2, 1},  // left deadline (2100) moved to now; right 6600
      {6601, 0, 0, 1, 0, 1},
      {7201, 0, 0, 2, 0, 0},
  };
  BSDSState s;
  for (const Step& k : steps) {
    EXPECT_EQ(BSDS_Hold(&s, k.left, k.right, k.now), k.changed) << k.now;
    EXPECT_EQ(s.leftResult.load(), k.wantLeft) << k.now;
    EXPECT_EQ(s.rightResult.load(), k.wantRight) << k.now;
  }
  EXPECT_EQ(s.leftBit0Time, 1500u);
  EXPECT_EQ(s.leftBit1Time, 6000u);
  EXPECT_EQ(s.rightBit0Time, 6000u);
  EXPECT_EQ(s.rightBit1Time, 5000u);
  // Without extra hold time a result goes at the first step past its deadline.
  BSDS_SetHold(&s, 0);
  EXPECT_EQ(BSDS_Hold(&s, 1, 0, 10000), 1);
  EXPECT_EQ(BSDS_Hold(&s, 0, 0, 10600), 0);
  EXPECT_EQ(BSDS_Hold(&s, 0, 0, 10601), 1);
}
