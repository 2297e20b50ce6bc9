#pragma once
// Small filters on plain float values: a two-threshold switch, spike removal
// along a sequence, and a min-of-maxima combination.
#include <cstdint>

// Two-threshold switch: off turns on at value >= onThreshold, on turns off
// at value <= offThreshold. *on is 0 or 1; returns 1 when it is off after
// the update (also, with a log line, when on is null).
int32_t Hysteresis_Update(int32_t* on, float value, float onThreshold, float offThreshold);
// First every value above both neighbours, then every value below both, is
// replaced by the mean of its two neighbours; each pass judges on the values
// it started from. The two ends are kept.
void RemoveSpikes(float* values, int32_t count);
// min(max(a, b), max(c, d)).
float MinOfPairMax(float a, float b, float c, float d);
