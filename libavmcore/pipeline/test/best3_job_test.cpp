#include "pipeline/best3_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "frame/clock.h"

namespace {

// A clock that moves a second a call, so the 191 ms gate always opens.
uint32_t Best3FeedClock() {
  static uint32_t now = 5000;
  return now += 1000;
}

// A job that takes frames without its threads: the source and the work image
// of a W x H camera, run flag 1.
struct Best3FeedJob {
  Best3Ctrl job;
  Best3FeedJob(int32_t w, int32_t h) {
    job.srcW = job.workW = w;
    job.srcH = job.workH = h;
    job.srcBuf.assign(static_cast<size_t>(w) * h, 0);
    job.workBuf.assign(static_cast<size_t>(w) * h, 0);
    job.runFlag.store(1);
    Best3Ctrl_SetClock(Best3FeedClock);
  }
  ~Best3FeedJob() {
    job.runFlag.store(0);
    Best3Ctrl_SetClock(nullptr);
  }
};

// The clock of the slot test, moved by the test between frames only.
std::atomic<uint32_t> g_best3SlotNowMs{0};
uint32_t Best3SlotClock() { return g_best3SlotNowMs.load(); }

// The job's accumulation thread over a job, stopped and joined on the way
// out (also when an assertion ends the test early).
struct Best3SlotThread {
  Best3Ctrl* job;
  std::thread thread;
  explicit Best3SlotThread(Best3Ctrl* j) : job(j), thread([j] { S_Best3Ctrl_Thread_Linux(j); }) {}
  ~Best3SlotThread() {
    job->runFlag.store(2);
    thread.join();
  }
};

// True once the accumulation thread has taken the fed frame; false only if
// it never does (a hung thread, not a slow one).
bool Best3SlotFrameTaken(const Best3Ctrl& job) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (job.frameState.load() != 0) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

// Each layout's feeder takes the luma of quad pixel (2x, 2y) from its own
// byte of the frame, and drops a frame of another size.
TEST(Best3JobFeeders, EachLayoutTakesItsLumaByte) {
  constexpr int32_t W = 5, H = 3, QW = 2 * W, QH = 2 * H;
  struct Case {
    int32_t layout;
    int32_t stride;  // bytes a row
    int32_t (*byteOf)(int32_t x);  // byte of quad row 2y for source column x
  };
  const Case cases[] = {
      {0, 2 * QW, [](int32_t x) { return 4 * x + 1; }},
      {1, QW, [](int32_t x) { return 2 * x; }},
      {3, 2 * QW, [](int32_t x) { return 4 * x; }},
      {4, QW, [](int32_t x) { return 2 * x; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    Best3FeedJob j(W, H);
    std::vector<uint8_t> frame(static_cast<size_t>(c.stride) * QH * 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
    PackedFrame packed{QW, QH, frame.data(), c.stride};
    YuvSemiPlanarFrame planar{QW, QH, frame.data(), frame.data() + static_cast<size_t>(QW) * QH, c.stride};
    auto feed = [&](int32_t width) {
      packed.width = planar.width = width;
      switch (c.layout) {
        case 0: return Best3Ctrl_InputFrameLayout0(&j.job, &packed);
        case 1: return Best3Ctrl_InputFrameLayout1(&j.job, &planar);
        case 3: return Best3Ctrl_InputFrameLayout3(&j.job, &packed);
        default: return Best3Ctrl_InputFrameLayout4(&j.job, &planar);
      }
    };
    EXPECT_EQ(feed(QW - 2), 0);
    EXPECT_EQ(j.job.frameState.load(), 0u);  // not twice the camera width: dropped
    EXPECT_EQ(feed(QW), 0);
    ASSERT_EQ(j.job.frameState.load(), 2u);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t want = frame[static_cast<size_t>(2 * y) * c.stride + c.byteOf(x)];
        ASSERT_EQ(j.job.srcBuf[static_cast<size_t>(y) * W + x], want) << x << "," << y;
        // The work image of the same size: all but its last row and column.
        const bool inner = x < W - 1 && y < H - 1;
        ASSERT_EQ(j.job.workBuf[static_cast<size_t>(y) * W + x], inner ? want : 0) << x << "," << y;
      }
  }
}

// A closed slot holds the mean of its frames, truncated to the integer. The
// frames go through the feeder 191 ms apart on the injected clock, from the
// start of a second: 0, 191, ..., 955 ms and the first frame of the next
// second (1146 ms), which closes the slot, make slot 0's seven frames; 1337
// to 1910 ms and 2101 ms slot 1's five. Every frame and pixel differs, so a
// sum divided by one frame too many, rounded, or with the other slot's count
// gives other values.
TEST(Best3JobSlots, AClosedSlotHoldsTheTruncatedMeanOfItsFrames) {
  constexpr int32_t W = 6, H = 4, QW = 2 * W, QH = 2 * H;
  constexpr size_t kPixels = static_cast<size_t>(W) * H;
  struct Slot {
    int32_t first, frames;  // the slot's frames: first .. first + frames - 1
  };
  const Slot slots[] = {{0, 7}, {7, 5}};
  constexpr int32_t kFrames = 12;
  // Source pixel (x, y) of frame i.
  const auto value = [](int32_t i, int32_t x, int32_t y) {
    return static_cast<uint32_t>((i * 97 + x * 41 + y * 67 + 13) % 256);
  };

  Best3FeedJob j(W, H);
  j.job.slotBuf.assign(kPixels * kBest3Slots, 0);
  j.job.combinedBuf.assign(kPixels, 0.0f);
  j.job.liveThreads.store(1);
  // An hour past the real tick: far from any frame an earlier test fed, so
  // the first frame passes the gap gate too.
  const uint32_t start = (GetTickMs() / 1000u + 3600u) * 1000u;
  j.job.currentSecond = start / 1000u;
  Best3Ctrl_SetClock(Best3SlotClock);
  Best3SlotThread accumulation(&j.job);

  std::vector<uint8_t> frame(static_cast<size_t>(QW) * QH * 3 / 2, 128);
  for (int32_t i = 0; i < kFrames; ++i) {
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        frame[static_cast<size_t>(2 * y) * QW + 2 * x] = static_cast<uint8_t>(value(i, x, y));
    YuvSemiPlanarFrame nv12{QW, QH, frame.data(), frame.data() + static_cast<size_t>(QW) * QH, QW};
    g_best3SlotNowMs.store(start + static_cast<uint32_t>(i) * kBest3FrameGapMs);
    Best3Ctrl_InputFrameLayout1(&j.job, &nv12);
    ASSERT_EQ(j.job.frameState.load(), 2u) << "frame " << i << " not taken by the feeder";
    ASSERT_TRUE(Best3SlotFrameTaken(j.job)) << "frame " << i;
  }
  ASSERT_EQ(j.job.secondIndex.load(), 2u);

  for (size_t k = 0; k < sizeof slots / sizeof slots[0]; ++k) {
    const Slot& s = slots[k];
    SCOPED_TRACE("slot " + std::to_string(k) + " of " + std::to_string(s.frames) + " frames");
    int32_t roundsUp = 0, divisorMatters = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        // The work image keeps its last row and column 0.
        uint32_t sum = 0;
        if (x < W - 1 && y < H - 1)
          for (int32_t i = s.first; i < s.first + s.frames; ++i) sum += value(i, x, y);
        const uint32_t n = static_cast<uint32_t>(s.frames);
        roundsUp += 2 * (sum % n) >= n ? 1 : 0;
        divisorMatters += sum / n != sum / (n + 1) ? 1 : 0;
        EXPECT_EQ(j.job.slotBuf[k * kPixels + static_cast<size_t>(y) * W + x], sum / n)
            << "pixel " << x << "," << y << " sum " << sum;
      }
    // The frames can tell the truncated mean from the rounded one and from
    // the sum over one frame more.
    EXPECT_GT(roundsUp, 0);
    EXPECT_GT(divisorMatters, 0);
  }
}
