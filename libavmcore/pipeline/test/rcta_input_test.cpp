/*
 * Tests RCTAInput: its set-up from an ADAS config with two remap tables, remapping camera frames
 * and planes into the trackers' slot rings, and how long left and right alert states outlast the
 * last report. A fake millisecond clock (gRctaNow, reached through tickMs) makes hold durations
 * exact. RctaConfig builds the config with tables of packed (y << 16) | x source coordinates. Init
 * must come before any remap or hold call, and TearDown releases the input after every test.
 */
#include "pipeline/rcta_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int32_t kRctaFrameW = 200, kRctaFrameH = 100;
constexpr int32_t kRctaTableCols = 16, kRctaTableRows = 30;
// These give nearDistance 5 * 100 - 300 = 200.
constexpr int32_t kRctaCell = 100, kRctaOffset = 300;  // rctaParam1 and rctaParam4

// The test clock; SetUp starts it at 20000 and the hold tests advance it by hand.
uint32_t gRctaNow = 0;
uint32_t RctaTick() { return gRctaNow; }

// An RCTA section: the left table shows the window at (10, 20), the right
// one the window at (150, 40).
struct RctaConfig {
  ADASConfig cfg{};
  std::vector<int32_t> left, right;
  RctaConfig() {
    cfg.C[kAdasLoaded] = 1;
    cfg.C[kAdasFrameWidth] = kRctaFrameW;
    cfg.C[kAdasFrameHeight] = kRctaFrameH;
    cfg.C[kAdasRctaPresent] = 1;
    // kAdasRctaPresent + 1 and + 4 are addressed as raw offsets for the cell size and the offset.
    cfg.C[kAdasRctaPresent + 1] = kRctaCell;
    cfg.C[kAdasRctaCols] = kRctaTableCols;
    cfg.C[kAdasRctaRows] = kRctaTableRows;
    cfg.C[kAdasRctaPresent + 4] = kRctaOffset;
    left = Window(10, 20);
    right = Window(150, 40);
    cfg.rcta[0] = ImageI32{kRctaTableCols, kRctaTableRows, left.data()};
    cfg.rcta[1] = ImageI32{kRctaTableCols, kRctaTableRows, right.data()};
  }
  static std::vector<int32_t> Window(int32_t x0, int32_t y0) {
    std::vector<int32_t> t(kRctaTableCols * kRctaTableRows);
    for (int32_t r = 0; r < kRctaTableRows; ++r)
      for (int32_t c = 0; c < kRctaTableCols; ++c) t[r * kRctaTableCols + c] = ((y0 + r) << 16) | (x0 + c);
    return t;
  }
};

class RctaInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gRctaNow = 20000;
    // The input reads time only through tickMs, so the hold tests control it fully.
    input_.tickMs = RctaTick;
  }
  // Runs after every test, including those where Init failed.
  void TearDown() override { RCTAInput_Release(&input_); }
  RctaConfig config_;
  RCTAInput input_;
};

TEST_F(RctaInputTest, InitSetsUpBothTrackersFromTheSection) {
  ADASConfig none{};
  RCTAInput_Init(&input_, &none);
  EXPECT_EQ(input_.inited, 0u);
  RctaConfig wrong;
  // One table whose width differs from the column count makes Init refuse the whole section.
  wrong.cfg.rcta[1].width = kRctaTableCols + 1;
  RCTAInput_Init(&input_, &wrong.cfg);
  EXPECT_EQ(input_.inited, 0u);

  RCTAInput_Init(&input_, &config_.cfg);
  ASSERT_EQ(input_.inited, 1u);
  EXPECT_STREQ(input_.trackerRight.name, "TR");
  EXPECT_STREQ(input_.trackerLeft.name, "TL");
  for (const BSDSTracker* t : {&input_.trackerRight, &input_.trackerLeft}) {
    EXPECT_EQ(t->kind, 1);
    EXPECT_EQ(t->width, kRctaTableCols);
    EXPECT_EQ(t->rows, kRctaTableRows);
    EXPECT_EQ(t->nearDistance, 5 * kRctaCell - kRctaOffset);
    EXPECT_EQ(std::memcmp(&t->settings, &kRctaTrackerSettings, sizeof(BSDSSettings)), 0);
    // Each tracker gets a third slot, as the remap test relies on.
    ASSERT_NE(t->slots[2], nullptr);
  }
  EXPECT_EQ(kRctaTrackerSettings.S1, 12);
  EXPECT_EQ(kRctaTrackerSettings.S4, 3);
  EXPECT_EQ(kRctaTrackerSettings.leaveRate, 10.0f);
  EXPECT_EQ(input_.holdTimeMs, 1000u);
}

TEST_F(RctaInputTest, RemapsFillBothSidesAndTheRingHoldsTwo) {
  // Column 200 equals the frame width, so entry 0 of the left table is out of range.
  config_.left[0] = (3 << 16) | kRctaFrameW;  // past the frame: reads 0
  RCTAInput_Init(&input_, &config_.cfg);
  // Two bytes per pixel, filled with a pattern so each source byte can be told apart.
  std::vector<uint8_t> frame(static_cast<size_t>(kRctaFrameW) * kRctaFrameH * 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31 + 7);
  EXPECT_EQ(RCTAInput_HasFrame(&input_), 0);
  RCTAInput_RemapCamA(&input_, kRctaFrameW, kRctaFrameH, frame.data(), &config_.cfg);
  RCTAInput_RemapCamB(&input_, kRctaFrameW, kRctaFrameH, frame.data(), &config_.cfg);
  // Two writes without a read leave no free slot; one NextRead frees it again.
  EXPECT_EQ(RCTAInput_CanWrite(&input_), 0);
  EXPECT_EQ(input_.trackerLeft.writeSlot, 2);
  EXPECT_EQ(input_.trackerRight.writeSlot, 2);
  // Byte offsets of entry 1, source pixels (20, 11) and (40, 151). CamA reads byte y * W + x, CamB
  // the odd byte of a two-byte pixel, CamC the even one.
  const size_t pl = 20 * kRctaFrameW + 10 + 1, pr = 40 * kRctaFrameW + 150 + 1;  // entry 1 of each table
  EXPECT_EQ(input_.trackerLeft.slots[0][0], 0);
  EXPECT_EQ(input_.trackerLeft.slots[0][1], frame[pl]);
  EXPECT_EQ(input_.trackerRight.slots[0][1], frame[pr]);
  EXPECT_EQ(input_.trackerLeft.slots[1][1], frame[2 * pl + 1]);
  EXPECT_EQ(input_.trackerRight.slots[1][1], frame[2 * pr + 1]);
  RCTAInput_NextRead(&input_);
  EXPECT_EQ(input_.trackerLeft.readSlot, 1);
  EXPECT_EQ(RCTAInput_CanWrite(&input_), 1);
  RCTAInput_RemapCamC(&input_, kRctaFrameW, kRctaFrameH, frame.data(), &config_.cfg);
  EXPECT_EQ(input_.trackerRight.slots[2][1], frame[2 * pr]);
  // Planes: the left table reads plane 2, the right plane 3.
  RCTAInput_NextRead(&input_);
  std::vector<uint8_t> p2(kRctaFrameW * kRctaFrameH, 22), p3(kRctaFrameW * kRctaFrameH, 33);
  const uint8_t* planes[4] = {nullptr, nullptr, p2.data(), p3.data()};
  RCTAInput_RemapPlanes(&input_, kRctaFrameW, kRctaFrameH, planes, &config_.cfg);
  EXPECT_EQ(input_.trackerLeft.slots[0][5], 22);
  EXPECT_EQ(input_.trackerRight.slots[0][5], 33);
  // A smaller frame than the tables address: those entries read 0.
  RCTAInput_NextRead(&input_);
  // At width 100 every right-table column (150 and up) is out of range and reads 0, while the left
  // columns 10 to 25 still fit.
  RCTAInput_RemapCamA(&input_, 100, kRctaFrameH, frame.data(), &config_.cfg);
  EXPECT_NE(input_.trackerLeft.slots[1][5], 0);
  EXPECT_EQ(input_.trackerRight.slots[1][5], 0);

  auto fetch = [](void*, int32_t stride, int32_t y, int32_t x) { return (y * stride + x) & 0xFF; };
  BSDSTracker& t = input_.trackerLeft;
  EXPECT_EQ(RCTAInput_RemapFetch(&t, &config_.cfg.rcta[0], 7, 0, nullptr, fetch), kRctaTableCols);
  // Entry kRctaTableCols + 2 is row 1, column 2 of the left table, source (21, 12), so the fetch
  // gives (21 * 7 + 12) & 0xFF = 159.
  EXPECT_EQ(t.slots[t.writeSlot][kRctaTableCols + 2], (21 * 7 + 12) & 0xFF);
}

TEST_F(RctaInputTest, StateHoldsAfterTheLastReportLongerForACloseTarget) {
  RCTAInput_Init(&input_, &config_.cfg);
  const int32_t near = input_.trackerRight.nearDistance;
  struct Case {
    int32_t nearest;   // the tracker's nearest-target value
    uint32_t heldMs;   // how long the state outlasts the last report
  } cases[] = {{near + 500, 1000}, {near + 499, 6000}, {near - 100, 6000}};
  for (const Case& c : cases) {
    RCTAInput_ClearStates(&input_);
    input_.rightHoldStart = 0;
    // farLimit stands in as the tracker's nearest-target value that sets the hold.
    input_.trackerRight.farLimit = c.nearest;
    RCTAInput_UpdateHold(&input_, 0, 2);
    EXPECT_EQ(RCTAInput_RightState(&input_), 2u);
    EXPECT_EQ(RCTAInput_LeftState(&input_), 0u);
    const uint32_t last = gRctaNow;
    uint32_t cleared = 0;
    // Steps of 50 ms up to 10 s; `cleared` records the elapsed time at the first step with the
    // state gone.
    for (int step = 0; step < 200 && !cleared; ++step) {
      gRctaNow += 50;
      RCTAInput_UpdateHold(&input_, 0, 0);
      if (input_.rightState == 0) cleared = gRctaNow - last;
    }
    // The state is still held at exactly heldMs and only clears on the next step, hence the extra
    // 50.
    EXPECT_EQ(cleared, c.heldMs + 50) << c.nearest;
  }
  // The left side follows the same rule with its own tracker.
  input_.trackerLeft.farLimit = 1000000;
  RCTAInput_UpdateHold(&input_, 1, 0);
  EXPECT_EQ(RCTAInput_LeftState(&input_), 1u);
  RCTAInput_SetHoldTime(&input_, 200);
  gRctaNow += 200;
  RCTAInput_UpdateHold(&input_, 0, 0);
  // At exactly 200 ms the state still holds; one more millisecond clears it.
  EXPECT_EQ(input_.leftState, 1u);
  gRctaNow += 1;
  RCTAInput_UpdateHold(&input_, 0, 0);
  EXPECT_EQ(input_.leftState, 0u);
  // Clearing drops both at once.
  RCTAInput_UpdateHold(&input_, 1, 2);
  RCTAInput_ClearStates(&input_);
  EXPECT_EQ(input_.leftState + input_.rightState, 0u);
}

TEST_F(RctaInputTest, CreateAndDestroyLeaveNothingBehind) {
  RCTAInput* in = RCTAInput_Create();
  // A new input starts with the 1000 ms default hold.
  EXPECT_EQ(in->holdTimeMs, 1000u);
  RCTAInput_Init(in, &config_.cfg);
  EXPECT_EQ(in->inited, 1u);
  RCTAInput_Destroy(in);
  // A null pointer must be accepted without effect.
  RCTAInput_Destroy(nullptr);
}

}  // namespace
