#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "frame/log.h"
#include "pipeline/mod_core.h"

namespace {

std::vector<std::string>* g_modThresholdLines = nullptr;

// Brute-force two-dimensional Otsu: the 5 x 5 mean from its window sums,
// then for every pair (s, t) the class {mean <= s, pixel <= t} counted pixel
// by pixel, with the trace in integers as
// ((N Sm - n Tm)^2 + (N Sp - n Tp)^2) / (N^2 n (N - n)).
struct ModOtsuBrute {
  std::vector<double> trace = std::vector<double>(256 * 256, 0.0);
  double best = 0.0;
  ModOtsuBrute(const std::vector<uint8_t>& img, int w, int h) {
    std::vector<int> mean(img.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int j = -2; j <= 2; ++j)
          for (int i = -2; i <= 2; ++i) sum += img[std::clamp(y + j, 0, h - 1) * w + std::clamp(x + i, 0, w - 1)];
        mean[y * w + x] = sum / 25;
      }
    const int64_t N = static_cast<int64_t>(img.size());
    int64_t Tm = 0, Tp = 0;
    for (size_t k = 0; k < img.size(); ++k) {
      Tm += mean[k];
      Tp += img[k];
    }
    for (int s = 0; s < 256; ++s)
      for (int t = 0; t < 256; ++t) {
        int64_t n = 0, Sm = 0, Sp = 0;
        for (size_t k = 0; k < img.size(); ++k)
          if (mean[k] <= s && img[k] <= t) {
            ++n;
            Sm += mean[k];
            Sp += img[k];
          }
        if (n == 0 || n == N) continue;
        const double a = static_cast<double>(N * Sm - n * Tm), b = static_cast<double>(N * Sp - n * Tp);
        const double tr = (a * a + b * b) / (static_cast<double>(N) * N * n * (N - n));
        trace[s * 256 + t] = tr;
        best = std::max(best, tr);
      }
  }
};

// Three flat areas (40, 120, 210) with noise of +-6 grey levels.
std::vector<uint8_t> ModOtsuPicture(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int base = x < w / 3 ? 40 : (y < h / 2 ? 120 : 210);
      img[y * w + x] = static_cast<uint8_t>(base + static_cast<int>(rng() % 13) - 6);
    }
  return img;
}

}  // namespace

TEST(ModThresholds, IsodataSettlesBetweenTheClassMeans) {
  // Two equal populations at bins 10 and 50: intermeans threshold between.
  std::vector<int32_t> h(64, 0);
  h[10] = 100;
  h[50] = 100;
  EXPECT_EQ(MOD_IsodataThreshold(h.data(), 64), 30);
  std::vector<int32_t> one(8, 0);
  one[3] = 5;
  EXPECT_EQ(MOD_IsodataThreshold(one.data(), 8), 3);
}

// The search against a brute force on small pictures: the trace returned is
// the largest, its pair reaches it, and no pair visited earlier (s outer, t
// inner) does.
TEST(ModThresholds, Otsu2DFindsTheFirstPairOfLargestTrace) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const int W = 12, H = 9;
    std::vector<uint8_t> img = ModOtsuPicture(W, H, seed);
    const ModOtsuBrute brute(img, W, H);
    ImageU8 im{W, H, img.data()};
    int32_t s = -1, t = -1;
    const double tr = MOD_Otsu2DValue(&im, &s, &t);
    ASSERT_GT(brute.best, 0.0);
    EXPECT_NEAR(tr, brute.best, 1e-9 * brute.best);
    ASSERT_TRUE(s >= 0 && s < 256 && t >= 0 && t < 256);
    EXPECT_NEAR(brute.trace[s * 256 + t], brute.best, 1e-9 * brute.best);
    for (int k = 0; k < s * 256 + t; ++k)
      ASSERT_LT(brute.trace[k], brute.best * (1 - 1e-9)) << "earlier pair " << k / 256 << "," << k % 256;
  }
}

TEST(ModThresholds, Otsu2DPrintsItsPairAndRefusesNoImage) {
  const int W = 12, H = 9;
  std::vector<uint8_t> img = ModOtsuPicture(W, H, 5);
  ImageU8 im{W, H, img.data()};
  int32_t vs = -1, vt = -1;
  const double tr = MOD_Otsu2DValue(&im, &vs, &vt);
  std::vector<std::string> lines;
  g_modThresholdLines = &lines;
  const AvmLogSink old = AvmLog_SetSink([](const char* line) { g_modThresholdLines->emplace_back(line); });
  int32_t s = -1, t = -1;
  const int32_t r = MOD_Otsu2D(&im, &s, &t);
  int32_t ns = -1, nt = -1;
  const int32_t none = MOD_Otsu2D(nullptr, &ns, &nt);
  AvmLog_SetSink(old);
  g_modThresholdLines = nullptr;
  EXPECT_EQ(r, 0);
  EXPECT_EQ(s, vs);
  EXPECT_EQ(t, vt);
  char want[96];
  snprintf(want, sizeof want, " Get Max tr=%f, (%d, %d)\n", tr, vs, vt);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], want);
  EXPECT_EQ(none, -1);
  EXPECT_EQ(ns, -1);
  EXPECT_EQ(nt, -1);
}

TEST(ModThresholds, Otsu2DOfOneBinSplitsNothing) {
  std::vector<uint8_t> flat(8 * 6, 90);
  ImageU8 f{8, 6, flat.data()};
  int32_t s = -1, t = -1;
  EXPECT_EQ(MOD_Otsu2DValue(&f, &s, &t), 0.0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(t, 0);
  ImageU8 empty{8, 6, nullptr};
  s = t = -1;
  EXPECT_EQ(MOD_Otsu2DValue(&empty, &s, &t), -1.0);
  EXPECT_EQ(s, -1);
}
