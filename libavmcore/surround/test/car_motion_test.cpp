#include "surround/car_motion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "frame/clock.h"
#include "testsupport/config_state.h"

namespace {

TEST(CarDriveMatrix, StraightDriveMovesAlongTheView) {
  ScopedConfigState state;
  float m[9];
  // 36 km/h for 100 ms is 1000 mm.
  CalcCarDriveMatrix(100, m, 8000.0f, 4000.0f, 2800.0f, 900.0f, 36.0f, 0.0f);
  const float sx = 2.0f / 4000.0f, sy = -2.0f / 8000.0f;
  EXPECT_FLOAT_EQ(m[0], sx);
  EXPECT_FLOAT_EQ(m[4], sy);
  EXPECT_FLOAT_EQ(m[5], -1000.0f * sy);
  EXPECT_EQ(m[1], 0.0f);
  EXPECT_EQ(m[2], 0.0f);
  EXPECT_EQ(m[8], 1.0f);
  // 0.005 degrees still counts as straight.
  float s[9];
  CalcCarDriveMatrix(100, s, 8000.0f, 4000.0f, 2800.0f, 900.0f, 36.0f, 0.005f);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s[i], m[i]) << i;
}

TEST(CarDriveMatrix, TurningRotatesAboutThePivot) {
  ScopedConfigState state;
  gv().f20_23[1] = 100;
  const float L = 8000.0f, Wd = 4000.0f, wb = 2800.0f, axle = 900.0f;
  for (float steer : {-0.01f, -20.0f, 15.0f}) {
    float m[9];
    CalcCarDriveMatrix(100, m, L, Wd, wb, axle, 36.0f, steer);
    const float R = -wb / std::tan(steer / 180.0f * 3.1415927f);
    const float py = L * 0.5f - axle - 100.0f;
    float th = 1000.0f / std::sqrt(wb * wb + R * R);
    if (steer > 0.0f) th = -th;
    const float sx = 2.0f / Wd, sy = -2.0f / L;
    EXPECT_NEAR(m[0], sx * std::cos(th), 1e-9f) << steer;
    EXPECT_NEAR(m[1], -sx * std::sin(th), 1e-9f) << steer;
    EXPECT_NEAR(m[2], sx * (py * std::sin(th) - R * std::cos(th) + R), 1e-4f) << steer;
    EXPECT_NEAR(m[3], sy * std::sin(th), 1e-9f) << steer;
    EXPECT_NEAR(m[5], sy * (-R * std::sin(th) - py * std::cos(th) + py), 1e-4f) << steer;
    EXPECT_EQ(m[6], 0.0f);
    EXPECT_EQ(m[8], 1.0f);
    // -0.01 is a turn: the rotation is there.
    EXPECT_NE(m[1], 0.0f) << steer;
  }
}

TEST(CarSceneMatrix, WindowMappingAndFirstAutomaticCall) {
  ScopedConfigState state;
  CarMotion_ResetClocks();
  float m[9];
  // First automatic call: dt 0, a pure window mapping.
  CalcCarSceneMatrix(0, m, 8000.0f, 123.0f, 2800.0f, 900.0f, 50.0f, 0.0f, -2000.0f, -4000.0f, 2000.0f, 4000.0f);
  EXPECT_FLOAT_EQ(m[0], 1.0f / 4000.0f);
  EXPECT_FLOAT_EQ(m[4], 1.0f / 8000.0f);
  EXPECT_FLOAT_EQ(m[2], 0.5f);
  EXPECT_FLOAT_EQ(m[5], 0.5f);
  // An explicit 100 ms straight at 36 km/h shifts by fy * 1000.
  CalcCarSceneMatrix(100, m, 8000.0f, 0.0f, 2800.0f, 900.0f, 36.0f, 0.0f, 0.0f, 0.0f, 1000.0f, 2000.0f);
  EXPECT_FLOAT_EQ(m[2], 0.0f);
  EXPECT_FLOAT_EQ(m[5], 0.0f - 1000.0f / 2000.0f);

  float d[9];
  CalcCarDriveMatrix(0, d, 8000.0f, 4000.0f, 2800.0f, 900.0f, 100.0f, 0.0f);
  EXPECT_EQ(d[5], 0.0f);  // the drive matrix keeps its own clock: first call too
}

// The turning scene matrix, built independently: the rigid turn of the
// ground about the pivot (R, py) by the arc angle, then the window's
// normalisation, multiplied out in double. The pivot is the one fixed point
// of the turn, and mirrored steering turns the other way by the same angle.
TEST(CarSceneMatrix, TurningIsTheWindowedRotationAboutThePivot) {
  ScopedConfigState state;
  gv().f20_23[1] = 150;
  const double L = 7000.0, wb = 2700.0, axle = 800.0;
  const double xMin = -3000.0, yMin = -6000.0, xMax = 5000.0, yMax = 2000.0;
  const struct {
    double steer, speed;
    int32_t dtMs;
  } cases[] = {{25.0, 18.0, 200}, {-25.0, 18.0, 200}, {4.0, 54.0, 40}, {-0.02, 36.0, 100}, {35.0, -10.0, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steer);
    float m[9];
    CalcCarSceneMatrix(c.dtMs, m, static_cast<float>(L), 999.0f, static_cast<float>(wb), static_cast<float>(axle),
                       static_cast<float>(c.speed), static_cast<float>(c.steer), static_cast<float>(xMin),
                       static_cast<float>(yMin), static_cast<float>(xMax), static_cast<float>(yMax));
    const double d = c.speed * c.dtMs / 3.6;
    const double R = -wb / std::tan(c.steer * M_PI / 180.0);
    const double py = L / 2.0 - axle - 150.0;
    const double th = (c.steer > 0 ? -1.0 : 1.0) * d / std::hypot(wb, R);
    // Turn about q: x' = Rot (x - q) + q.
    const double rot[9] = {std::cos(th), -std::sin(th), 0, std::sin(th), std::cos(th), 0, 0, 0, 1};
    const double toQ[9] = {1, 0, R, 0, 1, py, 0, 0, 1}, fromQ[9] = {1, 0, -R, 0, 1, -py, 0, 0, 1};
    const double win[9] = {1.0 / (xMax - xMin), 0, 0.5 - (xMin + xMax) / 2.0 / (xMax - xMin),
                           0, 1.0 / (yMax - yMin), 0.5 - (yMin + yMax) / 2.0 / (yMax - yMin),
                           0, 0, 1};
    auto mul = [](const double* a, const double* b, double* o) {
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) o[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    };
    double t1[9], t2[9], expect[9];
    mul(rot, fromQ, t1);
    mul(toQ, t1, t2);
    mul(win, t2, expect);
    // Float arithmetic on terms up to |R| / (xMax - xMin) (R reaches some
    // 80 m at 2 degrees here): a few float ulps of that.
    const double scale = std::fabs(R) / (xMax - xMin) + 1.0;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expect[i], 4e-7 * scale) << i;
    // The pivot stays where it was; a point beside the car moves.
    const double qx = m[0] * R + m[1] * py + m[2], qy = m[3] * R + m[4] * py + m[5];
    EXPECT_NEAR(qx, win[0] * R + win[2], 4e-7 * scale);
    EXPECT_NEAR(qy, win[4] * py + win[5], 4e-7 * scale);
    EXPECT_NE(m[1], 0.0f);
  }
  // Steering left and right by the same angle turn by opposite angles.
  float left[9], right[9];
  CalcCarSceneMatrix(200, left, 7000.0f, 0.0f, 2700.0f, 800.0f, 18.0f, -25.0f, -3000.0f, -6000.0f, 5000.0f, 2000.0f);
  CalcCarSceneMatrix(200, right, 7000.0f, 0.0f, 2700.0f, 800.0f, 18.0f, 25.0f, -3000.0f, -6000.0f, 5000.0f, 2000.0f);
  EXPECT_FLOAT_EQ(left[0], right[0]);
  EXPECT_FLOAT_EQ(left[1], -right[1]);
  EXPECT_GT(left[3], 0.0f);  // a negative steering angle turns by a positive angle
}

// After a pause the clock's time step is limited to 1000 ms, for each
// matrix on its own clock: a pause of more than a second (sleep_for waits at
// least as long as asked, so the bound holds on any machine) moves the car
// by exactly 1000 ms of driving. 3.6 km/h is 1 mm a millisecond; the view of
// length 2 and the window of height 1 map 1 mm to 1 along y.
TEST(CarMotionClock, APauseCountsAsOneSecond) {
  ScopedConfigState state;
  CarMotion_ResetClocks();
  float drive[9], scene[9];
  const auto call = [&]() {
    CalcCarDriveMatrix(0, drive, 2.0f, 2.0f, 2800.0f, 0.0f, 3.6f, 0.0f);
    CalcCarSceneMatrix(0, scene, 2.0f, 0.0f, 2800.0f, 0.0f, 3.6f, 0.0f, -0.5f, -0.5f, 0.5f, 0.5f);
  };
  call();  // first calls: no time has passed
  EXPECT_EQ(drive[5], 0.0f);
  EXPECT_EQ(scene[5], 0.5f);
  const uint32_t before = GetTickMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_GT(GetTickMs() - before, 1000u);
  call();
  EXPECT_FLOAT_EQ(drive[5], 1000.0f);
  EXPECT_FLOAT_EQ(scene[5], 0.5f - 1000.0f);
}

TEST(StitchHelpers, FarDistanceAndAtanWeight) {
  const struct {
    int32_t x, y, far;
  } cases[] = {{2299, 5799, 0}, {2300, 0, 1}, {0, 5800, 1}, {-5000, -9000, 0}};
  for (const auto& c : cases) {
    const int32_t p[2] = {c.x, c.y};
    EXPECT_EQ(IsFarDistance(p), c.far) << c.x << "," << c.y;
  }
  EXPECT_NEAR(BlendWeight_Atan(1.0f, 1.0f, 1.0f, 1.0f), 0.5f, 1e-6f);
  EXPECT_NEAR(BlendWeight_Atan(0.0f, 1.0f, 1.0f, 1.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(BlendWeight_Atan(2.0f, 0.0f, 1.0f, 1.0f), 0.0f, 1e-6f);
}

}  // namespace
