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

// The clock of the slot tests, moved by the test between frames only.
std::atomic<uint32_t> g_best3SlotNowMs{0};
uint32_t Best3SlotClock() { return g_best3SlotNowMs.load(); }

// Source pixel (x, y) of frame i: every frame and pixel differs.
uint32_t Best3SlotValue(int32_t i, int32_t x, int32_t y) {
  return static_cast<uint32_t>((i * 97 + x * 41 + y * 67 + 13) % 256);
}

// The truncated mean of the given frames, pixel by pixel, as the work image
// of a W x H camera has them (its last row and column 0).
std::vector<uint32_t> Best3SlotMean(const std::vector<int32_t>& frames, int32_t w, int32_t h) {
  std::vector<uint32_t> mean(static_cast<size_t>(w) * h, 0);
  for (int32_t y = 0; y < h - 1; ++y)
    for (int32_t x = 0; x < w - 1; ++x) {
      uint32_t sum = 0;
      for (int32_t i : frames) sum += Best3SlotValue(i, x, y);
      mean[static_cast<size_t>(y) * w + x] = sum / static_cast<uint32_t>(frames.size());
    }
  return mean;
}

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

// A W x H job with its ring, its combined image and its own accumulation
// thread (no execution thread: the test releases the combined image), fed
// through the layout-1 feeder. The thread is stopped and joined on the way
// out, also when an assertion ends the test early.
class Best3SlotRun {
 public:
  Best3SlotRun(int32_t w, int32_t h) : j_(w, h), frame_(static_cast<size_t>(2 * w) * 2 * h * 3 / 2, 128) {
    const size_t pixels = static_cast<size_t>(w) * h;
    j_.job.slotBuf.assign(pixels * kBest3Slots, 0);
    j_.job.combinedBuf.assign(pixels, 0.0f);
    j_.job.liveThreads.store(1);
    // An hour past the real tick, and each run 100 s after the one before:
    // far from any frame fed earlier, so the first frame passes the gap gate.
    static uint32_t runs = 0;
    startMs_ = (GetTickMs() / 1000u + 3600u + 100u * runs++) * 1000u;
    j_.job.currentSecond = startMs_ / 1000u;
    Best3Ctrl_SetClock(Best3SlotClock);
    thread_ = std::thread([this] { S_Best3Ctrl_Thread_Linux(&j_.job); });
  }
  ~Best3SlotRun() {
    j_.job.runFlag.store(2);
    thread_.join();
  }
  Best3Ctrl& job() { return j_.job; }

  // Feeds frame i at t ms after the start (a whole second) and returns once
  // the accumulation thread has taken it, so the ring may be read. Whether
  // the feeder kept the frame is read from the source image, which only the
  // feeder's thread touches: the frame state may already be back at 0.
  ::testing::AssertionResult Feed(int32_t i, uint32_t t) {
    const int32_t w = j_.job.srcW, h = j_.job.srcH;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        frame_[static_cast<size_t>(2 * y) * 2 * w + 2 * x] = static_cast<uint8_t>(Best3SlotValue(i, x, y));
    YuvSemiPlanarFrame nv12{2 * w, 2 * h, frame_.data(), frame_.data() + static_cast<size_t>(4) * w * h, 2 * w};
    g_best3SlotNowMs.store(startMs_ + t);
    Best3Ctrl_InputFrameLayout1(&j_.job, &nv12);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (j_.job.srcBuf[static_cast<size_t>(y) * w + x] != Best3SlotValue(i, x, y))
          return ::testing::AssertionFailure() << "frame " << i << " at " << t << " ms not taken by the feeder";
    if (!Best3SlotFrameTaken(j_.job))
      return ::testing::AssertionFailure() << "frame " << i << " never taken by the accumulation thread";
    return ::testing::AssertionSuccess();
  }

 private:
  Best3FeedJob j_;
  std::vector<uint8_t> frame_;
  uint32_t startMs_ = 0;
  std::thread thread_;
};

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
  constexpr int32_t W = 6, H = 4;
  constexpr size_t kPixels = static_cast<size_t>(W) * H;
  struct Slot {
    int32_t first, frames;  // the slot's frames: first .. first + frames - 1
  };
  const Slot slots[] = {{0, 7}, {7, 5}};
  constexpr int32_t kFrames = 12;

  Best3SlotRun run(W, H);
  for (int32_t i = 0; i < kFrames; ++i)
    ASSERT_TRUE(run.Feed(i, static_cast<uint32_t>(i) * kBest3FrameGapMs));
  const Best3Ctrl& job = run.job();
  ASSERT_EQ(job.secondIndex.load(), 2u);

  for (size_t k = 0; k < sizeof slots / sizeof slots[0]; ++k) {
    const Slot& s = slots[k];
    SCOPED_TRACE("slot " + std::to_string(k) + " of " + std::to_string(s.frames) + " frames");
    int32_t roundsUp = 0, divisorMatters = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        // The work image keeps its last row and column 0.
        uint32_t sum = 0;
        if (x < W - 1 && y < H - 1)
          for (int32_t i = s.first; i < s.first + s.frames; ++i) sum += Best3SlotValue(i, x, y);
        const uint32_t n = static_cast<uint32_t>(s.frames);
        roundsUp += 2 * (sum % n) >= n ? 1 : 0;
        divisorMatters += sum / n != sum / (n + 1) ? 1 : 0;
        EXPECT_EQ(job.slotBuf[k * kPixels + static_cast<size_t>(y) * W + x], sum / n)
            << "pixel " << x << "," << y << " sum " << sum;
      }
    // The frames can tell the truncated mean from the rounded one and from
    // the sum over one frame more.
    EXPECT_GT(roundsUp, 0);
    EXPECT_GT(divisorMatters, 0);
  }
}

// From the sixth second on the ring reuses its slots. After each second's
// close the new current slot is empty, the four before it hold the means of
// their seconds, and from the sixth close on the combined picture is the sum
// of the last five means over 1275 (5 x 255). While the picture is held (a
// solve on it, here the test) a close leaves it alone; once released, the
// next close rebuilds it. Seconds of 3, 1, 4, 2, 1, 3, 2, 4 and 1 frames,
// 250 ms apart: nine seconds close eight slots.
TEST(Best3JobSlots, AReusedSlotStartsEmptyAndTheCombinedPictureTakesTheLastFiveSeconds) {
  constexpr int32_t W = 6, H = 4;
  constexpr size_t kPixels = static_cast<size_t>(W) * H;
  const int32_t framesPerSecond[] = {3, 1, 4, 2, 1, 3, 2, 4, 1};
  constexpr size_t kHeldAt = 5;  // the first picture, held over the next close

  Best3SlotRun run(W, H);
  Best3Ctrl& job = run.job();
  // The model: the frame that opens a second still goes into the slot of the
  // second before and closes it.
  std::vector<std::vector<uint32_t>> means;  // of each closed second
  std::vector<int32_t> open;                 // frames of the open slot
  uint32_t openSecond = 0;
  const auto combinedOf = [&](size_t last) {
    std::vector<float> c(kPixels);
    for (size_t p = 0; p < kPixels; ++p) {
      uint32_t sum = 0;
      for (size_t m = last - 4; m <= last; ++m) sum += means[m][p];
      c[p] = static_cast<float>(sum) / 1275.0f;
    }
    return c;
  };
  const auto expectCombined = [&](const std::vector<float>& want) {
    for (size_t p = 0; p < kPixels; ++p) EXPECT_FLOAT_EQ(job.combinedBuf[p], want[p]) << "pixel " << p;
  };

  int32_t i = 0;
  for (size_t s = 0; s < sizeof framesPerSecond / sizeof framesPerSecond[0]; ++s)
    for (int32_t f = 0; f < framesPerSecond[s]; ++f, ++i) {
      const uint32_t t = static_cast<uint32_t>(s) * 1000u + static_cast<uint32_t>(f) * 250u;
      ASSERT_TRUE(run.Feed(i, t));
      open.push_back(i);
      if (t / 1000u == openSecond) continue;
      means.push_back(Best3SlotMean(open, W, H));
      open.clear();
      openSecond = t / 1000u;
      const size_t k = means.size() - 1;  // the second just closed
      SCOPED_TRACE("close of second " + std::to_string(k));
      ASSERT_EQ(job.secondIndex.load(), k + 1);
      for (size_t r = 0; r < static_cast<size_t>(kBest3Slots); ++r) {
        // Slot r holds second k - 3 .. k with that remainder, or nothing.
        const size_t back = (k + 5 - r) % 5;
        const bool held = r != (k + 1) % 5 && back <= k;
        for (size_t p = 0; p < kPixels; ++p)
          EXPECT_EQ(job.slotBuf[r * kPixels + p], held ? means[k - back][p] : 0u)
              << "slot " << r << " pixel " << p << (held ? " second " + std::to_string(k - back) : " empty");
      }
      if (k < kHeldAt) {
        EXPECT_EQ(job.imageReady.load(), 0u);
      } else if (k == kHeldAt + 1) {
        ASSERT_EQ(job.imageReady.load(), 1u);
        expectCombined(combinedOf(kHeldAt));
        job.imageReady.store(0);
      } else {
        ASSERT_EQ(job.imageReady.load(), 1u);
        expectCombined(combinedOf(k));
      }
    }
  EXPECT_EQ(means.size(), 8u);
}
