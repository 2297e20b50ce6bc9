#include "pipeline/best3_job.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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
