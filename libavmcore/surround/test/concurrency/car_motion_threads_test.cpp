// The car motion matrices timed by the clock, asked for from several
// threads at once: each call takes the time since the call before it,
// whichever thread made that, so the steps add up to the time that passed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "frame/clock.h"
#include "surround/car_motion.h"

namespace {

TEST(CarMotionThreads, ClockStepsFromSeveralThreadsAddUpToTheTimePassed) {
  // 3.6 km/h is 1 mm a millisecond; a view 2 mm long makes the straight
  // drive matrix's row shift (entry 5) the step in milliseconds.
  constexpr float kViewLength = 2.0f, kSpeed = 3.6f;
  constexpr int kThreads = 4, kCalls = 3000;
  for (auto matrix : {0, 1}) {
    SCOPED_TRACE(matrix == 0 ? "drive" : "scene");
    CarMotion_ResetClocks();
    std::vector<double> sums(kThreads, 0.0);
    const uint32_t start = GetTickMs();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        float m[9];
        for (int i = 0; i < kCalls; ++i) {
          if (matrix == 0) {
            CalcCarDriveMatrix(0, m, kViewLength, 2.0f, 2700.0f, 0.0f, kSpeed, 0.0f);
            sums[t] += m[5];
          } else {
            // Scene window 0..1 on both axes: entry 5 is the step, negated.
            CalcCarSceneMatrix(0, m, kViewLength, 2.0f, 2700.0f, 0.0f, kSpeed, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
            sums[t] -= m[5];
          }
        }
      });
    for (std::thread& th : threads) th.join();
    const uint32_t passed = GetTickMs() - start;
    double total = 0.0;
    for (double s : sums) total += s;
    EXPECT_GE(total, 0.0);
    EXPECT_LE(total, static_cast<double>(passed) + 1e-3);
  }
  CarMotion_ResetClocks();
}

}  // namespace
