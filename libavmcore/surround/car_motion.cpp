/*
 * Computes 3x3 row-major matrices that move a top-view picture by the car's own motion over one
 * time step, using a steering model of speed, steering value and wheel base. ElapsedMs gives the
 * step length, taken either from the caller or from the tick clock, with a separate last time for
 * each matrix kind. Motion turns that step into a travelled distance and, when turning, a radius,
 * a pivot row and a rotation. CalcCarDriveMatrix scales the result by 2/viewWidth and
 * -2/viewLength, while CalcCarSceneMatrix maps a given box onto 0..1. CarMotion_ResetClocks makes
 * the next clock-based step zero.
 */
#include "surround/car_motion.h"

#include <atomic>
#include <cmath>

#include "frame/clock.h"
#include "frame/global_variables.h"
#include "frame/numeric_constants.h"

namespace {

// Calls may come from several threads: each takes the time since the call
// before it, whichever thread made that one.
std::atomic<uint32_t> gDriveLast{0};
std::atomic<uint32_t> gSceneLast{0};

// A dtMs of 1 or more is used as given; otherwise the step comes from the clock, is capped at 1000
// ms and is 0 on the first call after a reset. Example: last 5000, now 5040 gives 40. Unsigned
// subtraction keeps the result right across tick wraparound.
float ElapsedMs(int32_t dtMs, std::atomic<uint32_t>* last) {
  if (dtMs >= 1) return static_cast<float>(dtMs);
  // The clock is read after the last time is: a call never steps back past
  // a later one of another thread.
  uint32_t before = last->load();
  uint32_t now;
  // When the exchange fails, before is reloaded with the newer stored time and the clock is read
  // again.
  do {
    now = GetTickMs();
  } while (!last->compare_exchange_weak(before, now));
  uint32_t dt = now - before;
  if (dt > 1000u) dt = 1000u;
  // A stored 0 means there was no earlier call, so the first step does not jump by the clock's
  // whole value.
  if (before == 0) dt = 0;
  return static_cast<float>(dt);
}

struct Turn {
  bool straight;
  float d;        // distance, mm
  float R, py;    // turning radius and pivot row, mm
  // Sine and cosine of the turn angle; R, py, s and c are set only for a turn.
  float s, c;
};

// With speed in km/h, speed*dt/3.6 gives millimetres for dt in ms: 36 km/h over 40 ms gives 400. A
// steering value within ±0.01 counts as straight, which also keeps tan away from zero and R
// finite.
Turn Motion(float dt, float viewLength, float wheelBase, float axleOffset, float speed, float steer) {
  Turn t{};
  t.d = speed * dt / 3.6f;
  t.straight = steer > -0.01f && steer < 0.01f;
  if (t.straight) return t;
  t.R = -wheelBase / std::tan(DegToRadDivFirst(steer));
  t.py = viewLength * 0.5f - axleOffset - static_cast<float>(gv().f20_23[1]);
  // The angle is the arc d on a circle of radius sqrt(wheelBase² + R²); a positive steering value
  // turns the other way.
  float theta = t.d / std::sqrt(wheelBase * wheelBase + t.R * t.R);
  if (steer > 0.0f) theta = -theta;
  t.s = std::sin(theta);
  t.c = std::cos(theta);
  return t;
}

}  // namespace

void CarMotion_ResetClocks() {
  gDriveLast = 0;
  gSceneLast = 0;
}

void CalcCarDriveMatrix(int32_t dtMs, float* out, float viewLength, float viewWidth, float wheelBase,
                        float axleOffset, float speed, float steer) {
  const float dt = ElapsedMs(dtMs, &gDriveLast);
  const float sx = 2.0f / viewWidth, sy = -2.0f / viewLength;
  const Turn t = Motion(dt, viewLength, wheelBase, axleOffset, speed, steer);
  if (t.straight) {
    // Driving straight only shifts rows by the distance, scaled by sy.
    const float m[9] = {sx, 0, 0, 0, sy, -t.d * sy, 0, 0, 1};
    for (int i = 0; i < 9; ++i) out[i] = m[i];
    return;
  }
  // Rotation by the turn angle about the point (R, py), then scaling: x' = sx*(c(x-R) - s(y-py) +
  // R), y' = sy*(s(x-R) + c(y-py) + py).
  const float m[9] = {sx * t.c, -sx * t.s, sx * (t.py * t.s - t.R * t.c + t.R),
                      sy * t.s, sy * t.c,  sy * (-t.R * t.s - t.py * t.c + t.py),
                      0,        0,         1};
  for (int i = 0; i < 9; ++i) out[i] = m[i];
}

// Maps x in [xMin, xMax] and y in [yMin, yMax] onto 0..1: x = xMin gives xMin*fx + ox = 0. With
// xMin -2000 and xMax 2000, fx is 1/4000 and ox is 0.5. The width argument is not used.
void CalcCarSceneMatrix(int32_t dtMs, float* out, float viewLength, float /*ignoredWidth*/, float wheelBase,
                        float axleOffset, float speed, float steer, float xMin, float yMin, float xMax,
                        float yMax) {
  const float dt = ElapsedMs(dtMs, &gSceneLast);
  const float fx = 1.0f / (xMax - xMin), fy = 1.0f / (yMax - yMin);
  const float ox = 0.5f - (xMin + xMax) * 0.5f / (xMax - xMin);
  const float oy = 0.5f - (yMin + yMax) * 0.5f / (yMax - yMin);
  const Turn t = Motion(dt, viewLength, wheelBase, axleOffset, speed, steer);
  if (t.straight) {
    // Driving straight shifts the box row offset by the distance times fy.
    const float m[9] = {fx, 0, ox, 0, fy, oy - fy * t.d, 0, 0, 1};
    for (int i = 0; i < 9; ++i) out[i] = m[i];
    return;
  }
  const float m[9] = {fx * t.c, -fx * t.s, ox + fx * (t.py * t.s - t.R * t.c + t.R),
                      fy * t.s, fy * t.c,  oy + fy * (-t.R * t.s - t.py * t.c + t.py),
                      0,        0,         1};
  for (int i = 0; i < 9; ++i) out[i] = m[i];
}

int IsFarDistance(const int32_t point[2]) {
  return (static_cast<float>(point[1]) >= 5800.0f || static_cast<float>(point[0]) >= 2300.0f) ? 1 : 0;
}

// Takes the angle of (b/d, a/c) in degrees, divided by 90, from 1: a/c = 0 gives 1, equal ratios
// give 45° and so 0.5, and b/d = 0 with a/c > 0 gives 0.
float BlendWeight_Atan(float a, float b, float c, float d) {
  return 1.0f - std::atan2(a / c, b / d) * 180.0f / kPi / 90.0f;
}
