/*
 * Three independent float filters: a two-threshold switch whose state lives in the caller's int,
 * an in-place two-pass spike remover, and a min of two pair maxima. They share no state.
 */
#include "toolkit/value_filters.h"

#include <algorithm>

#include "frame/log.h"

int32_t Hysteresis_Update(int32_t* on, float value, float onThreshold, float offThreshold) {
  if (on == nullptr) {
    AvmLog("Hysteresis_Update: no switch state\n");
    return 1;
  }
  if (*on == 0) {
    if (value >= onThreshold) *on = 1;
  } else if (value <= offThreshold) {
    *on = 0;
  }
  return *on == 0 ? 1 : 0;
}

void RemoveSpikes(float* v, int32_t n) {
  if (v == nullptr || n < 3) return;
  for (int pass = 0; pass < 2; ++pass) {
    // Keeping the value from before any replacement means a fixed spike cannot change the next
    // judgement; {0,5,0,5,0} on the first pass gives {0,0,0,0,0}.
    float left = v[0];  // the value before v[i] as the pass found it
    for (int32_t i = 1; i + 1 < n; ++i) {
      const float here = v[i];
      const bool spike = pass == 0 ? here > left && here > v[i + 1] : here < left && here < v[i + 1];
      if (spike) v[i] = (left + v[i + 1]) / 2.0f;
      left = here;
    }
  }
}

float MinOfPairMax(float a, float b, float c, float d) { return std::min(std::max(a, b), std::max(c, d)); }
