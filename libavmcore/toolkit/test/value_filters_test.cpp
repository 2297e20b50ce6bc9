/*
 * Table-driven tests of three small value filters: a two-threshold switch, a pass that flattens
 * one-sample peaks and troughs, and the minimum of two pairwise maxima.
 */
#include "toolkit/value_filters.h"

#include <gtest/gtest.h>

#include <vector>

// The state turns on once the value reaches 5, turns off once it falls to 2, and holds between
// them (4.99 stays off, 2.01 stays on). In every row the return value is the opposite of the new
// state.
TEST(ValueFilters, HysteresisSwitchesAtItsTwoThresholds) {
  const struct {
    float value;
    int32_t on, off;
  } steps[] = {{1.0f, 0, 1}, {4.99f, 0, 1}, {5.0f, 1, 0}, {3.0f, 1, 0}, {2.01f, 1, 0},
               {2.0f, 0, 1}, {4.0f, 0, 1}, {7.0f, 1, 0}, {-1.0f, 0, 1}};
  int32_t on = 0;
  for (const auto& k : steps) {
    EXPECT_EQ(Hysteresis_Update(&on, k.value, 5.0f, 2.0f), k.off) << k.value;
    EXPECT_EQ(on, k.on) << k.value;
  }
}

// A spike becomes the mean of its two neighbours, so 6 between 1 and 3 becomes 2. Peaks are
// flattened first, then troughs.
TEST(ValueFilters, RemoveSpikesFlattensSingleSamplePeaksThenTroughs) {
  const struct {
    const char* name;
    std::vector<float> in, out;
  } cases[] = {
      {"a peak", {1, 5, 1, 1}, {1, 1, 1, 1}},
      {"a trough", {2, 2, -4, 2, 3}, {2, 2, 2, 2, 3}},
      {"a peak on a slope", {0, 1, 6, 3, 4}, {0, 1, 2, 3, 4}},
      {"a plateau is no spike", {0, 3, 3, 0}, {0, 3, 3, 0}},
      {"the ends are kept", {9, 3, 2, 1, -5}, {9, 3, 2, 1, -5}},
      // The peak pass judges 5 against the 10 it found, not the 2.5 it wrote.
      {"peaks judged on the pass's input", {0, 10, 5, 0}, {0, 2.5f, 5, 0}},
      // The trough pass runs on the peak pass's result.
      {"peak, then the trough beside it", {0, 4, -4, 0}, {0, -2, -1, 0}},
      {"two values", {0, 7}, {0, 7}},
  };
  for (const auto& k : cases) {
    std::vector<float> v = k.in;
    RemoveSpikes(v.data(), static_cast<int32_t>(v.size()));
    EXPECT_EQ(v, k.out) << k.name;
  }
  // A null array must return without touching memory.
  RemoveSpikes(nullptr, 5);
}

// The result is min(max(a, b), max(c, d)); for (5, −1, 0, 0) that is min(5, 0) = 0.
TEST(ValueFilters, MinOfPairMax) {
  const struct {
    float a, b, c, d, want;
  } cases[] = {{1, 2, 3, 4, 2}, {4, 3, 2, 1, 2}, {5, -1, 0, 0, 0}, {-3, -2, -5, -4, -4}, {1, 1, 1, 1, 1}};
  for (const auto& k : cases) EXPECT_EQ(MinOfPairMax(k.a, k.b, k.c, k.d), k.want);
}

