/*
 * Checks the 8-bit filters from mod_core against direct reference loops. The filters covered are
 * the box means (any half-widths, the fixed 3x3 and 5x5 forms, and in place), replicate padding, a
 * 3x3 median, picking the k-th smallest byte, and binomial smoothing. Every reference reads the
 * source with coordinates clamped into the image, so each filter is held to replicate-the-border
 * behaviour. Each ImageU8 is a width, height and pointer view over a vector the test owns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pipeline/mod_core.h"

namespace {

// A fixed seed into mt19937 gives the same picture on every run, so a failure reproduces. Only the
// low 8 bits of each draw are kept.
std::vector<uint8_t> ModFiltersNoise(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (auto& x : v) x = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace

TEST(ModFilters, BoxMeansAgreeWithWindowSumsAndTheFiveByFive) {
  const int W = 11, H = 7;
  std::vector<uint8_t> img = ModFiltersNoise(W * H, 1), a(W * H), b(W * H);
  ImageU8 s{W, H, img.data()}, da{W, H, a.data()}, db{W, H, b.data()};
  // Half-widths 2 and 2 make a 5x5 window, so the general box mean must agree byte for byte with
  // the dedicated 5x5 one.
  MOD_BoxMean(&s, &da, 2, 2);
  MOD_BoxMean5(&s, &db);
  EXPECT_EQ(a, b);
  MOD_BoxMean(&s, &da, 3, 1);  // 7 wide, 3 high
  // The reference adds the 21 clamped neighbours and divides by 21 with integer division. A window
  // summing to 2120 must give 100, which shows the mean is truncated, not rounded.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
          sum += img[std::clamp(y + dy, 0, H - 1) * W + std::clamp(x + dx, 0, W - 1)];
      ASSERT_EQ(a[y * W + x], sum / 21) << x << "," << y;
    }
  // The in-place mean works on a copy because the original picture is still needed as the source
  // of the out-of-place run it is compared with.
  std::vector<uint8_t> in = img;
  ImageU8 ii{W, H, in.data()};
  // This recomputes the 5x5 result, because the 7x3 run above overwrote it.
  MOD_BoxMean(&s, &da, 2, 2);
  MOD_BoxMeanInPlace(&ii, 2);
  EXPECT_EQ(in, a);
  MOD_BoxMean3(&s, &da);
  // At the corner, replication maps rows -1 and 0 to row 0 and columns -1 and 0 to column 0. That
  // weights img[0] four times, img[1] and img[W] twice each, and img[W+1] once, nine samples in
  // all.
  EXPECT_EQ(a[0], (4 * img[0] + 2 * img[1] + 2 * img[W] + img[W + 1]) / 9);
}

TEST(ModFilters, PadMedianAndSelect) {
  std::vector<uint8_t> img = {1, 2, 3, 4, 5, 6};
  ImageU8 s{3, 2, img.data()};
  std::vector<uint8_t> p(7 * 4);
  ImageU8 d{7, 4, p.data()};
  // This pads by 2 columns on each side and 1 row on each side, so 3x2 becomes 7x4. The top padded
  // row repeats source row 0 with its end values copied outward, giving 1 1 | 1 2 3 | 3 3.
  MOD_PadReplicateEx(&s, &d, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 7), (std::vector<uint8_t>{1, 1, 1, 2, 3, 3, 3}));
  EXPECT_EQ(std::vector<uint8_t>(p.end() - 7, p.end()), (std::vector<uint8_t>{4, 4, 4, 5, 6, 6, 6}));
  // A lone spike disappears under the median.
  std::vector<uint8_t> m(5 * 5, 10);
  // Index 12 is the centre of the 5x5 image, at row 2 and column 2.
  m[12] = 255;
  ImageU8 mi{5, 5, m.data()};
  MOD_Median3(&mi);
  EXPECT_EQ(m[12], 10);
  std::vector<uint8_t> v = {9, 1, 8, 2, 7, 3};
  // Sorted, the bytes are 1 2 3 7 8 9, so the zero-based rank 2 is 3.
  EXPECT_EQ(MOD_Select(v.data(), 6, 2), 3);
  // An empty input with count 0 yields 0.
  EXPECT_EQ(MOD_Select(v.data(), 0, 0), 0);
}

// Ground truth in integers: the kernel of radius r is binomial(2r) / 4^r, so
// the smoothed pixel is the double sum of pixel x C(2r, i) x C(2r, j) over
// the replicated window, divided by 16^r and truncated.
TEST(ModFilters, SmoothSeparableIsTheTruncatedBinomialSum) {
  const int W = 9, H = 6;
  const std::vector<uint8_t> img = ModFiltersNoise(W * H, 7);
  for (int r = 0; r <= 3; ++r) {
    SCOPED_TRACE(r);
    std::vector<int64_t> c(static_cast<size_t>(2 * r + 1), 1);
    // This builds the row C(2r, i) by the multiplicative recurrence; for r = 2 it gives 1 4 6 4 1.
    // Each step divides exactly, so int64 keeps it exact.
    for (int i = 1; i <= 2 * r; ++i) c[i] = c[i - 1] * (2 * r - i + 1) / i;
    // Each one-dimensional row sums to 4^r, so the two-dimensional weights sum to 16^r, which is
    // 2^(4r).
    const int64_t denom = int64_t{1} << (4 * r);
    std::vector<uint8_t> out(W * H, 0), inPlace = img;
    ImageU8 s{W, H, const_cast<uint8_t*>(img.data())}, d{W, H, out.data()}, ip{W, H, inPlace.data()};
    ASSERT_EQ(MOD_SmoothSeparable(&s, &d, r), 1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int64_t sum = 0;
        for (int j = -r; j <= r; ++j)
          for (int i = -r; i <= r; ++i)
            sum += img[std::clamp(y + j, 0, H - 1) * W + std::clamp(x + i, 0, W - 1)] * c[j + r] * c[i + r];
        ASSERT_EQ(out[y * W + x], sum / denom) << x << "," << y;
      }
    // With source and destination the same image, the smoothing must still produce exactly the
    // out-of-place result.
    ASSERT_EQ(MOD_SmoothSeparable(&ip, &ip, r), 1);
    EXPECT_EQ(inPlace, out);
  }
  // A flat picture stays flat, at the top of the range too.
  std::vector<uint8_t> flat(W * H, 255), flatOut(W * H, 0);
  ImageU8 f{W, H, flat.data()}, fo{W, H, flatOut.data()};
  // At radius 3, all 255 times the weights divided by 4096 must come back as exactly 255, with no
  // loss at the top of the range.
  ASSERT_EQ(MOD_SmoothSeparable(&f, &fo, 3), 1);
  EXPECT_EQ(flatOut, flat);
}

TEST(ModFilters, SmoothSeparableRefusesWhatItCannotSmooth) {
  std::vector<uint8_t> img(12, 9), out(12, 77), small(6, 77);
  ImageU8 s{4, 3, img.data()}, d{4, 3, out.data()}, other{3, 2, small.data()}, empty{4, 3, nullptr};
  struct Case {
    const ImageU8* src;
    ImageU8* dst;
    int32_t radius;
  };
  // The refused cases are radius -1, radius 4, a destination of another size, a null source, a
  // null destination and an image with no pixels. Each must return 0.
  const Case cases[] = {{&s, &d, -1}, {&s, &d, 4}, {&s, &other, 1}, {nullptr, &d, 1}, {&s, nullptr, 1}, {&empty, &d, 1}};
  for (const Case& c : cases) EXPECT_EQ(MOD_SmoothSeparable(c.src, c.dst, c.radius), 0) << c.radius;
  // The destinations were prefilled with 77, so any write made by a refused call would show.
  for (uint8_t v : out) EXPECT_EQ(v, 77);
  for (uint8_t v : small) EXPECT_EQ(v, 77);
}
