// The lens-dirt, LVSA and RCTA rings hand images from the feed thread to the
// worker: every image the worker reads is whole (all of one frame's value)
// and comes in feed order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pipeline/dirty_detect.h"
#include "pipeline/lvsa_input.h"
#include "pipeline/rcta_input.h"
#include "testsupport/bowl_rig.h"
#include "testsupport/config_state.h"
#include "testsupport/turn_wait.h"

namespace {

// Four hundred frames with values from f % 250 + 1 run 2, 3, … 250, 1, 2, …, so the sequence wraps
// once and never yields 0.
constexpr int kFrames = 400;

// Atomic because the feed thread advances the clock while the other thread may read it.
std::atomic<uint32_t> gNow{0};
uint32_t FakeTick() { return gNow.load(); }

// Frames of one grey value each (1, 2, ...); the worker checks that a slot
// is uniform and that the values rise.
template <typename Produce, typename Consume>
void RunRing(Produce produce, Consume consume) {
  // The producer retries the same value until the ring accepts it, so a full ring delays a value
  // but never skips it.
  std::thread producer([&] {
    TurnWait turn;
    for (int f = 1; f <= kFrames; ++f) {
      while (!produce(static_cast<uint8_t>(f % 250 + 1))) turn.Miss();
      turn.Hit();
    }
  });
  // last stays 0 until the first frame, so the first value is not checked against a predecessor.
  int seen = 0, last = 0;
  TurnWait turn;
  while (seen < kFrames) {
    int value = 0;
    if (!consume(&value)) {
      turn.Miss();
      continue;
    }
    turn.Hit();
    // A torn slot makes Uniform return -1, and the producer never sends 0, so any value of 0 or
    // below is a failure.
    ASSERT_GT(value, 0);
    if (last != 0) {
      // Each value must follow the previous one the way the producer wraps, e.g. after 250 comes 1
      // and after 7 comes 8.
      EXPECT_EQ(value, last % 250 + 1);
    }
    last = value;
    ++seen;
  }
  producer.join();
}

// Returns the byte every element shares, or -1 if any differs; n must be at least 1 because p[0]
// is always read.
int Uniform(const uint8_t* p, size_t n) {
  for (size_t i = 1; i < n; ++i)
    if (p[i] != p[0]) return -1;
  return p[0];
}

TEST(AdasInputRings, LvsaSlotsArriveWhole) {
  ADASConfig cfg{};
  cfg.C[kAdasLoaded] = cfg.C[kAdasLvsaPresent] = 1;
  cfg.C[kAdasLvsaCols] = 32;
  cfg.C[kAdasLvsaRows] = 24;
  std::vector<int32_t> table(32 * 24);
  // Each entry packs its row in the high 16 bits and its column in the low 16; row 1, column 5
  // gives (1 << 16) | 5.
  for (int i = 0; i < 32 * 24; ++i) table[i] = ((i / 32) << 16) | (i % 32);
  cfg.lvsa = ImageI32{32, 24, table.data()};
  LVSAInput in;
  LVSAInput_Init(&in, &cfg);
  ASSERT_EQ(in.inited, 1u);
  std::vector<uint8_t> frame(64 * 48);
  RunRing(
      [&](uint8_t v) {
        if (!LVSAInput_CanWrite(&in)) return false;
        std::fill(frame.begin(), frame.end(), v);
        LVSAInput_RemapCamA(&in, 64, 48, frame.data(), &cfg);
        return true;
      },
      [&](int* value) {
        if (!LVSAInput_HasFrame(&in)) return false;
        *value = Uniform(in.step.slots[in.readIndex.load()], 32 * 24);
        LVSAInput_NextRead(&in);
        return true;
      });
  LVSAInput_Release(&in);
}

TEST(AdasInputRings, RctaSlotsArriveWhole) {
  ADASConfig cfg{};
  cfg.C[kAdasLoaded] = cfg.C[kAdasRctaPresent] = 1;
  cfg.C[kAdasRctaPresent + 1] = 100;
  cfg.C[kAdasRctaCols] = 16;
  cfg.C[kAdasRctaRows] = 20;
  std::vector<int32_t> table(16 * 20);
  for (int i = 0; i < 16 * 20; ++i) table[i] = ((i / 16) << 16) | (i % 16);
  cfg.rcta[0] = cfg.rcta[1] = ImageI32{16, 20, table.data()};
  RCTAInput in;
  RCTAInput_Init(&in, &cfg);
  ASSERT_EQ(in.inited, 1u);
  std::vector<uint8_t> frame(32 * 32);
  RunRing(
      [&](uint8_t v) {
        if (!RCTAInput_CanWrite(&in)) return false;
        std::fill(frame.begin(), frame.end(), v);
        RCTAInput_RemapCamA(&in, 32, 32, frame.data(), &cfg);
        return true;
      },
      [&](int* value) {
        if (!RCTAInput_HasFrame(&in)) return false;
        const int read = in.readIndex.load();
        const int left = Uniform(in.trackerLeft.slots[read], 16 * 20);
        *value = left == Uniform(in.trackerRight.slots[read], 16 * 20) ? left : -1;
        RCTAInput_NextRead(&in);
        return true;
      });
  RCTAInput_Release(&in);
}

TEST(AdasInputRings, LensDirtImagesArriveWhole) {
  ScopedConfigState config;
  ASSERT_TRUE(BowlRig_WriteConfig(config.Path("lut_config.krv")));
  DirtyDetectState dd;
  dd.tickMs = FakeTick;
  ASSERT_EQ(DirtyDetect_Init(&dd, config.Path("lut_config.krv").c_str(), 0, 0), 1u);
  // The fed frame is twice the sample camera size in each dimension.
  const int32_t qw = 2 * kSampleCamW, qh = 2 * kSampleCamH;
  std::vector<uint8_t> frame(static_cast<size_t>(qw) * qh);
  const size_t n = static_cast<size_t>(dd.width) * dd.height;
  RunRing(
      [&](uint8_t v) {
        if (!DirtyDetect_CanWrite(&dd)) return false;
        std::fill(frame.begin(), frame.end(), v);
        gNow += 300;  // only the feed thread moves the clock
        // The value counts as delivered only when FeedA returns 1; any other result makes the
        // producer offer the same value again.
        return DirtyDetect_FeedA(&dd, frame.data(), qw, qh) == 1;
      },
      [&](int* value) {
        if (!DirtyDetect_HasFrame(&dd)) return false;
        std::vector<uint8_t> bytes(n);
        const uint16_t* img = dd.cameras[dd.readIndex.load()].current.data;
        // The current image holds 16-bit samples, which are narrowed to bytes so Uniform can
        // compare them.
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(img[i]);
        *value = Uniform(bytes.data(), n);
        DirtyDetect_NextRead(&dd);
        return true;
      });
  DirtyDetect_Release(&dd);
}

}  // namespace
