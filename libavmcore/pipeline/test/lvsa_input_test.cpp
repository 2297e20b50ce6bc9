/*
 * Tests the LVSA input stage against a configuration whose remap table shows a 40 x 60 window of a
 * 160 x 120 frame, fed with frames from the scene renderer that draw an edge at a chosen row. The
 * fixture swaps the clock for a global counter, so hold and alert times can be stepped exactly,
 * and runs each frame through remap, speed, processing and read advance. The tests cover refusal
 * at init, the pixel form each remap reads, the two-frame ring, alerts raised by a rising edge and
 * their hold, reset when the edge is lost, re-arming after a stop, and the free-standing helpers.
 */
#include "pipeline/lvsa_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "pipeline/adas_config.h"
#include "testsupport/adas_sequences.h"

namespace {

// The window must fit inside the frame: 50 + 40 = 90 <= 160 columns and 30 + 60 = 90 <= 120 rows.
constexpr int32_t kLvsaFrameW = 160, kLvsaFrameH = 120;
constexpr int32_t kLvsaTableCols = 40, kLvsaTableRows = 60;
constexpr int32_t kLeft = 50, kTop = 30;  // the table's window in the frame

// The clock that input_.tickMs reads. Tests move it by hand, so every hold and alert time below is
// an exact count of milliseconds.
uint32_t gLvsaNow = 0;
uint32_t LvsaTick() { return gLvsaNow; }

// An LVSA section whose table shows the kLvsaTableCols x kLvsaTableRows window at (kLeft, kTop).
struct LvsaConfig {
  ADASConfig cfg{};
  std::vector<int32_t> table;
  // Each entry packs the frame row into the high 16 bits and the column into the low 16; entry (r,
  // c) = ((30 + r) << 16) | (50 + c), so entry 0 reads row 30, column 50. The words 7 and 9 come
  // back as lvsaParam1 and lvsaParam4 at init.
  LvsaConfig(int32_t cols = kLvsaTableCols, int32_t rows = kLvsaTableRows) {
    cfg.C[kAdasLoaded] = 1;
    cfg.C[kAdasFrameWidth] = kLvsaFrameW;
    cfg.C[kAdasFrameHeight] = kLvsaFrameH;
    cfg.C[kAdasLvsaPresent] = 1;
    cfg.C[kAdasLvsaPresent + 1] = 7;
    cfg.C[kAdasLvsaCols] = cols;
    cfg.C[kAdasLvsaRows] = rows;
    cfg.C[kAdasLvsaFrontY] = 9;
    table.resize(static_cast<size_t>(cols) * rows);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) table[r * cols + c] = ((kTop + r) << 16) | (kLeft + c);
    // cfg.lvsa points into this object's vector, so the table must not be resized while the config
    // is in use.
    cfg.lvsa = ImageI32{cols, rows, table.data()};
  }
};

class LvsaInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLvsaNow = 10000;
    // The clock starts at 10000, and tickMs is set before each test calls Init.
    input_.tickMs = LvsaTick;
  }
  void TearDown() override { LVSAInput_Release(&input_); }

  // One frame with the edge at frame row edgeRow, 100 ms later; returns the
  // state after the step.
  uint32_t Frame(int32_t edgeRow) {
    // Order per frame: render, remap into the write slot, advance the clock 100 ms, set the speed,
    // process, then free the read slot. Results therefore carry the advanced time.
    const std::vector<uint8_t> f = LvsaScene_Render(kLvsaFrameW, kLvsaFrameH, edgeRow, static_cast<uint32_t>(gLvsaNow));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return and so only work in void
    // functions.
    EXPECT_TRUE(LVSAInput_CanWrite(&input_));
    LVSAInput_RemapCamA(&input_, kLvsaFrameW, kLvsaFrameH, f.data(), &config_.cfg);
    gLvsaNow += 100;
    EXPECT_TRUE(LVSAInput_HasFrame(&input_));
    LVSAInput_SetSpeed(&input_, speed_);
    LVSAInput_Process(&input_);
    // Freeing the read slot keeps CanWrite true on the next call; without it the ring fills after
    // two frames.
    LVSAInput_NextRead(&input_);
    return input_.state;
  }

  LvsaConfig config_;
  LVSAInput input_;
  float speed_ = 0.0f;
};

TEST_F(LvsaInputTest, InitTakesTheSectionAndRefusesATableOfTheWrongSize) {
  // A config without the loaded flag is refused.
  ADASConfig none{};
  LVSAInput_Init(&input_, &none);
  EXPECT_EQ(input_.inited, 0u);
  LvsaConfig wrong;
  // A table one row short of the configured 60 rows is refused too.
  wrong.cfg.lvsa.height = kLvsaTableRows - 1;
  LVSAInput_Init(&input_, &wrong.cfg);
  EXPECT_EQ(input_.inited, 0u);
  // Not initialised: remaps and steps do nothing.
  const std::vector<uint8_t> f(kLvsaFrameW * kLvsaFrameH, 9);
  // With no init, a remap does not advance the write index.
  LVSAInput_RemapCamA(&input_, kLvsaFrameW, kLvsaFrameH, f.data(), &wrong.cfg);
  LVSAInput_Process(&input_);
  EXPECT_EQ(input_.writeIndex.load(), 0);

  LVSAInput_Init(&input_, &config_.cfg);
  ASSERT_EQ(input_.inited, 1u);
  EXPECT_EQ(input_.step.columns, kLvsaTableCols);
  EXPECT_EQ(input_.step.rows, kLvsaTableRows);
  EXPECT_EQ(input_.step.lvsaParam1, 7);
  EXPECT_EQ(input_.step.lvsaParam4, 9);
  // Without a call to SetHoldTime the hold is 1500 ms, the value the alert test measures.
  EXPECT_EQ(input_.holdTimeMs, 1500u);
}

TEST_F(LvsaInputTest, RemapsReadTheirPixelFormAndABadEntryReadsZero) {
  // Three edge entries: column 160 lies one past the frame, row field 0xFFFF reads as -1 through
  // the signed shift, and entry 2 is the last pixel of the frame, which must still be read.
  config_.table[0] = (5 << 16) | kLvsaFrameW;          // one column past the frame
  config_.table[1] = static_cast<int32_t>(0xFFFF0003u);  // row -1
  config_.table[2] = (kLvsaFrameH - 1) << 16 | (kLvsaFrameW - 1);
  LVSAInput_Init(&input_, &config_.cfg);
  ASSERT_EQ(input_.inited, 1u);
  std::vector<uint8_t> bgr(static_cast<size_t>(kLvsaFrameW) * kLvsaFrameH * 3);
  // Neighbouring bytes differ (step 7), so reading the wrong byte offset shows up as a wrong
  // value.
  for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 7 + 3);
  // Each remap reads its own pixel layout; the BGR form weights blue 0.114, green 0.5868 and red
  // 0.2992 and truncates.
  struct Case {
    void (*remap)(LVSAInput*, int32_t, int32_t, const uint8_t*, const ADASConfig*);
    int32_t bytes;   // per pixel
    int32_t offset;  // of the grey byte, -1 for the BGR weighting
  } cases[] = {{LVSAInput_RemapCamA, 1, 0},
               {LVSAInput_RemapCamB, 2, 1},
               {LVSAInput_RemapCamC, 2, 0},
               {LVSAInput_RemapBGR, 3, -1}};
  for (const Case& c : cases) {
    // The slot is taken before the remap, which moves the write index on.
    const int32_t slot = input_.writeIndex.load();
    c.remap(&input_, kLvsaFrameW, kLvsaFrameH, bgr.data(), &config_.cfg);
    const uint8_t* img = input_.step.slots[slot];
    EXPECT_EQ(img[0], 0);
    EXPECT_EQ(img[1], 0);
    // Index 2 is the frame's bottom-right pixel, 43 is window row 1 column 3, and 2399 is the last
    // cell.
    for (int32_t i : {2, kLvsaTableCols + 3, kLvsaTableCols * kLvsaTableRows - 1}) {
      const int32_t e = config_.table[i];
      const size_t p = static_cast<size_t>(e >> 16) * kLvsaFrameW + (e & 0xFFFF);
      const uint8_t* q = bgr.data() + p * c.bytes;
      const uint8_t want = c.offset >= 0 ? q[c.offset] : static_cast<uint8_t>(0.114f * q[0] + 0.5868f * q[1] + 0.2992f * q[2]);
      EXPECT_EQ(img[i], want) << i;
    }
    // Freeing the slot after each case keeps four remaps from filling the two-frame ring.
    LVSAInput_NextRead(&input_);
  }
  // A frame smaller than the configured one: the entries beyond it read 0.
  const int32_t slot = input_.writeIndex.load();
  // A 60 x 40 frame: window columns 50..59 and rows 30..39 lie inside it, so cell (9, 9) is read
  // and cells one column or one row further read 0.
  LVSAInput_RemapCamA(&input_, kLeft + 10, kTop + 10, bgr.data(), &config_.cfg);
  EXPECT_NE(input_.step.slots[slot][9 * kLvsaTableCols + 9], 0);
  EXPECT_EQ(input_.step.slots[slot][9 * kLvsaTableCols + 10], 0);
  EXPECT_EQ(input_.step.slots[slot][10 * kLvsaTableCols + 9], 0);
}

// Two remaps without a read fill the ring: writeSlot reaches 2 and CanWrite turns 0. One read
// moves readSlot to 1 and frees one place.
TEST_F(LvsaInputTest, RingHoldsTwoPendingFrames) {
  LVSAInput_Init(&input_, &config_.cfg);
  const std::vector<uint8_t> f(kLvsaFrameW * kLvsaFrameH, 9);
  EXPECT_EQ(LVSAInput_HasFrame(&input_), 0);
  LVSAInput_RemapCamA(&input_, kLvsaFrameW, kLvsaFrameH, f.data(), &config_.cfg);
  EXPECT_EQ(LVSAInput_CanWrite(&input_), 1);
  LVSAInput_RemapCamA(&input_, kLvsaFrameW, kLvsaFrameH, f.data(), &config_.cfg);
  EXPECT_EQ(LVSAInput_CanWrite(&input_), 0);
  EXPECT_EQ(input_.step.writeSlot, 2);
  LVSAInput_NextRead(&input_);
  EXPECT_EQ(input_.step.readSlot, 1);
  EXPECT_EQ(LVSAInput_CanWrite(&input_), 1);
}

TEST_F(LvsaInputTest, EdgeMovingUpRaisesTheAlertAtItsFourthMovingFrameAndHolds) {
  LVSAInput_Init(&input_, &config_.cfg);
  // The edge rises one row a frame from frame row 85 (image row 55).
  std::vector<uint32_t> states;
  for (int32_t f = 0; f < 20; ++f) states.push_back(Frame(85 - f));
  // Frames 1-6 warm up; detections from frame 7, moving from the fifth
  // detection (frame 11); the fourth moving frame is frame 14.
  for (int32_t f = 0; f < 13; ++f) EXPECT_EQ(states[f], 0u) << "frame " << f + 1;
  for (int32_t f = 13; f < 20; ++f) EXPECT_EQ(states[f], 1u) << "frame " << f + 1;
  // After 20 frames the edge is at frame row 66, image row 36; the test expects edgeRows[0] four
  // rows lower, at 40.
  EXPECT_EQ(input_.step.edgeRows[0], 85 - 19 - kTop + 4);
  // The edge stops: results end, the state holds 1500 ms after the last.
  uint32_t last = input_.holdStartMs;
  bool cleared = false;
  for (int32_t f = 0; f < 25 && !cleared; ++f) {
    cleared = Frame(85 - 19) == 0;
    if (input_.step.result) last = gLvsaNow;
  }
  ASSERT_TRUE(cleared);
  EXPECT_EQ(input_.holdStartMs, last);
  EXPECT_GT(gLvsaNow - last, 1500u);
  EXPECT_LE(gLvsaNow - 100 - last, 1500u);
}

TEST_F(LvsaInputTest, NothingMovingRaisesNothing) {
  LVSAInput_Init(&input_, &config_.cfg);
  for (int32_t f = 0; f < 30; ++f) EXPECT_EQ(Frame(70), 0u);
  EXPECT_EQ(input_.step.movingCount, 0);
  // A band that appears and then stays: detections but no movement.
  for (int32_t f = 0; f < 10; ++f) EXPECT_EQ(Frame(50), 0u);
  EXPECT_EQ(input_.step.movingCount, 0);
}

TEST_F(LvsaInputTest, OneFrameWithoutTheEdgeResetsTheCounts) {
  LVSAInput_Init(&input_, &config_.cfg);
  for (int32_t f = 0; f < 12; ++f) Frame(85 - f);
  EXPECT_GT(input_.step.movingCount, 0);
  // The window goes dark: nothing is brighter than five frames earlier.
  Frame(kLvsaFrameH);
  EXPECT_EQ(input_.step.detectionCount, 0);
  EXPECT_EQ(input_.step.movingCount, 0);
}

TEST_F(LvsaInputTest, SixRowsOrFewerNeverAlert) {
  LvsaConfig tiny(kLvsaTableCols, 6);
  LVSAInput_Init(&input_, &tiny.cfg);
  ASSERT_EQ(input_.inited, 1u);
  for (int32_t f = 0; f < 20; ++f) {
    // The edge cycles through rows 36 down to 30, inside the six-row window, but the test expects
    // the state to stay 0 throughout.
    const std::vector<uint8_t> frame = LvsaScene_Render(kLvsaFrameW, kLvsaFrameH, kTop + 6 - f % 7, f);
    LVSAInput_RemapCamA(&input_, kLvsaFrameW, kLvsaFrameH, frame.data(), &tiny.cfg);
    LVSAInput_Process(&input_);
    LVSAInput_NextRead(&input_);
    EXPECT_EQ(input_.state, 0u);
  }
}

// A speed above zero marks the input as having moved; only then can a stop raise the alert.
TEST_F(LvsaInputTest, AfterMovingOnceAStopAlertsForTenSecondsUntilTheNextStop) {
  LVSAInput_Init(&input_, &config_.cfg);
  speed_ = 5.0f;
  Frame(100);
  EXPECT_EQ(input_.moved, 1u);
  speed_ = 0.0f;
  int32_t row = 85;
  for (int32_t f = 0; f < 14; ++f) Frame(row--);
  ASSERT_EQ(input_.state, 1u);
  ASSERT_NE(input_.lastAlertMs, 0u);
  // Results keep coming within 10 s: refreshed.
  for (int32_t f = 0; f < 5; ++f) Frame(row--);
  // Each further result refreshes lastAlertMs to the clock of that frame.
  EXPECT_EQ(input_.lastAlertMs, gLvsaNow);
  // Eleven seconds later in the same stop a new result is ignored.
  gLvsaNow += 11000;
  for (int32_t f = 0; f < 3; ++f) Frame(row--);
  EXPECT_EQ(input_.state, 0u);
  // Moving off and stopping again re-arms the alert.
  speed_ = 2.0f;
  Frame(row);
  speed_ = 0.0f;
  // ClearState zeroes the step counts, so the warm-up repeats and the same 14 frames are needed
  // again.
  LVSAInput_ClearState(&input_);
  row = 85;
  for (int32_t f = 0; f < 14; ++f) Frame(row--);
  EXPECT_EQ(input_.state, 1u);
}

TEST_F(LvsaInputTest, ClearStateAndTheFreeStandingOperations) {
  LVSAInput_Init(&input_, &config_.cfg);
  for (int32_t f = 0; f < 14; ++f) Frame(85 - f);
  ASSERT_EQ(input_.state, 1u);
  LVSAInput_ClearState(&input_);
  EXPECT_EQ(input_.state, 0u);
  EXPECT_EQ(input_.step.frameCount, 0);
  EXPECT_EQ(input_.step.movingCount, 0);

  // With a 300 ms hold, a result holds the state for exactly 300 ms: at +300 it stays 3 and at
  // +301 it clears.
  LVSAInput_SetHoldTime(&input_, 300);
  LVSAInput_UpdateHold(&input_, 3);
  EXPECT_EQ(input_.state, 3u);
  gLvsaNow += 300;
  LVSAInput_UpdateHold(&input_, 0);
  EXPECT_EQ(input_.state, 3u);
  gLvsaNow += 1;
  LVSAInput_UpdateHold(&input_, 0);
  EXPECT_EQ(input_.state, 0u);

  LVSAStep step;
  // A bare 4 x 3 step, used without an LVSAInput.
  LVSAStep_Init(&step, 4, 3, 1, 2);
  int32_t table[12];
  // The table maps cell i to row i / 4, column i % 4, so each cell reads its own position.
  for (int i = 0; i < 12; ++i) table[i] = ((i / 4) << 16) | (i % 4);
  ImageI32 t{4, 3, table};
  // The fetch returns y * stride + x, so each slot byte shows which pixel was read: with stride
  // 10, cell 5 (row 1, column 1) reads 11.
  auto fetch = [](void*, int32_t stride, int32_t y, int32_t x) { return y * stride + x; };
  EXPECT_EQ(LVSAInput_RemapFetch(&step, &t, 10, 0, nullptr, fetch), 4);
  EXPECT_EQ(step.slots[0][5], 11);
  LVSAStep_Release(&step);
  // Release leaves the slot pointer null.
  EXPECT_EQ(step.slots[0], nullptr);
}

}  // namespace
