#pragma once
// The gain sweep that the CPU stitchers' luma is held to (four and six
// cameras): rising gains, the textured picture they run on and the checks
// made at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Gains from 1 up to and far past the bound where a 32-bit seam sum wraps
// (G 2065, about 8.07; G 2064 = 8.0625 is the last that fits), and past
// the hold of G at 65535 (about 256): at 258.5 (G 66176 unheld) a byte of
// 255 times the ramp value would pass 32 bits and wrap to a dark pixel.
inline constexpr float kStitchGainSweep[] = {1.0f,  2.0f,  4.0f,  8.0f,  8.0625f, 8.07f,
                                             8.08f, 8.1f,  8.2f,  8.75f, 9.0f,    9.5f,
                                             12.0f, 16.0f, 32.0f, 64.0f, 128.0f,  258.5f};

// The swept gain times one factor per gain triple (two triples per camera:
// front, back, left, right). Alike, every camera and ramp position has one
// gain; camera-distinct, each camera's ramp is its own and slopes, and at a
// gain of 8 the end cameras' seam sums fit 32 bits while the side cameras'
// do not.
struct StitchGainShape {
  const char* name;
  float factor[8];
};
inline constexpr StitchGainShape kStitchGainShapes[] = {
    {"gains alike", {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    {"camera-distinct gains", {1.0f, 0.5f, 0.75f, 1.0f, 1.5f, 1.25f, 1.125f, 2.0f}},
};

// Camera k's textured picture at (x, y): a diagonal pattern with a fifth
// of its bytes at 255, where a wrapped sum shows first.
inline uint8_t StitchTexturedLuma(int camera, size_t x, size_t y) {
  const size_t v = (x * 29 + y * 71 + 97 * static_cast<size_t>(camera)) & 255;
  return static_cast<uint8_t>(v > 200 ? 255 : v);
}

// The ramp value by which the run forms scale pixel c of a single-camera
// run over columns [a, b), rampAt(column) being the camera's ramp at that
// column's position: the pixel's own in the run's head and tail; in the
// groups of four from each multiple of four that end before the group of
// column b - 1, the first group takes the second group's start value and
// each later group steps from its start value towards the next group's in
// truncated quarters.
template <class RampAt>
int32_t StitchGroupedRamp(int32_t a, int32_t b, int32_t c, RampAt rampAt) {
  const int32_t g0 = (a + 3) / 4 * 4, last = (b - 1) / 4 * 4, g = c / 4 * 4;
  if (c < g0 || c >= last) return rampAt(c);
  if (g == g0) return rampAt(g0 + 4);
  return rampAt(g) + (c - g) * ((rampAt(g + 4) - rampAt(g)) / 4);
}

// One stitched pixel and its rule: min(255, (sum over its n sources of
// Y x R x w) >> shift), R the source camera's ramp value at the pixel.
struct StitchedPixel {
  uint8_t got;
  int32_t n;
  uint32_t y[2], ramp[2], w[2];
  int32_t shift;
  size_t where;  // output pixel, for the messages
};

// stitch(gains, white, &pixels) stitches with the 24 gains on the textured
// or the white pictures and lists every run pixel, in the same order at
// every call. For every gain shape and swept gain: each pixel is its rule
// summed in 64 bits; where every gain is 8 or less the rule's 32-bit sum
// (which fits there) gives the same byte; on white pictures every pixel is
// 255 where every gain is 2 or more; and on the textured pictures no pixel
// is darker than at the previous gain.
template <class Stitch>
void CheckStitchGainSweep(const char* form, Stitch stitch) {
  for (const StitchGainShape& shape : kStitchGainShapes) {
    std::vector<uint8_t> before;
    for (const float gain : kStitchGainSweep) {
      std::vector<float> g(24);
      float low = gain, high = gain;
      for (int t = 0; t < 8; ++t) {
        const float v = gain * shape.factor[t];
        low = std::min(low, v);
        high = std::max(high, v);
        for (int i = 0; i < 3; ++i) g[3 * t + i] = v;
      }
      for (const bool white : {false, true}) {
        SCOPED_TRACE(::testing::Message() << form << ", " << shape.name << ", gain " << gain
                                          << (white ? ", white" : ", textured"));
        std::vector<StitchedPixel> pixels;
        stitch(g, white, &pixels);
        ASSERT_FALSE(pixels.empty());
        if (!before.empty()) {
          ASSERT_EQ(pixels.size(), before.size());
        }
        std::vector<uint8_t> got(pixels.size());
        for (size_t j = 0; j < pixels.size(); ++j) {
          const StitchedPixel& p = pixels[j];
          uint64_t sum64 = 0;
          uint32_t sum32 = 0;
          for (int32_t s = 0; s < p.n; ++s) {
            sum64 += static_cast<uint64_t>(p.y[s]) * p.ramp[s] * p.w[s];
            sum32 += p.y[s] * p.ramp[s] * p.w[s];
          }
          ASSERT_EQ(p.got, std::min<uint64_t>(sum64 >> p.shift, 255)) << "pixel " << p.where;
          if (high <= 8.0f) {
            ASSERT_EQ(p.got, std::min<uint32_t>(sum32 >> p.shift, 255)) << "pixel " << p.where;
          }
          if (white && low >= 2.0f) {
            ASSERT_EQ(p.got, 255) << "pixel " << p.where;
          }
          got[j] = p.got;
        }
        if (white) continue;
        for (size_t j = 0; j < before.size(); ++j)
          ASSERT_GE(got[j], before[j]) << "pixel " << pixels[j].where;
        before = got;
      }
    }
  }
}
