/*
 * Checks two block operations from mod_core. MOD_CopyRect must clip a rectangle to both the source
 * and the destination. MOD_BlockDiff must write the absolute difference between each pixel of one
 * image and the pixel of a second image at a fixed offset, leaving zero where the shifted pixel
 * falls outside. The results are compared with a direct loop, including when the output is either
 * input, and refusals must leave their outputs unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "pipeline/mod_core.h"

namespace {

// Fixed-seed noise, so that each run sees the same two images.
std::vector<uint8_t> ModBlocksNoise(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (auto& x : v) x = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace

TEST(ModImageBlocks, CopyRectIsClippedToBothImages) {
  std::vector<uint8_t> img = {1, 2, 3, 4, 5, 6};
  ImageU8 s{3, 2, img.data()};
  std::vector<uint8_t> dst(4 * 4, 0);
  ImageU8 di{4, 4, dst.data()};
  // The 2x2 copy from source (1,0) lands at (3,3) of a 4x4 image, so only that pixel fits. It gets
  // source (1,0), which is 2, at index 3 * 4 + 3 = 15.
  MOD_CopyRect(&s, 1, 0, &di, 3, 3, 2, 2);  // clipped to one pixel
  EXPECT_EQ(dst[15], 2);
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0), 15);
}

// Against a direct loop over offsets inside, across and beyond the image,
// written to a third image and into either input.
TEST(ModImageBlocks, BlockDiffAtOffsets) {
  const int W = 7, H = 5;
  const std::vector<uint8_t> a = ModBlocksNoise(W * H, 11), b = ModBlocksNoise(W * H, 12);
  // The offsets include shifts of exactly the image size and one far beyond it. For those, no
  // pixel overlaps and the whole output must be zero.
  const int offsets[][2] = {{0, 0}, {1, 0}, {0, -1}, {-3, 2}, {6, 4}, {-6, -4}, {7, 0}, {0, -5}, {-100000, 3}};
  for (const auto& o : offsets) {
    SCOPED_TRACE(testing::Message() << o[0] << "," << o[1]);
    std::vector<uint8_t> want(W * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int bx = x + o[0], by = y + o[1];
        // Pixels whose shifted partner in b falls outside keep the 0 that want was filled with.
        if (bx >= 0 && bx < W && by >= 0 && by < H) want[y * W + x] = static_cast<uint8_t>(std::abs(a[y * W + x] - b[by * W + bx]));
      }
    // The output is prefilled with 99 so that any pixel the function skips shows up.
    std::vector<uint8_t> ca = a, cb = b, out(W * H, 99);
    ImageU8 ia{W, H, ca.data()}, ib{W, H, cb.data()}, io{W, H, out.data()};
    ASSERT_EQ(MOD_BlockDiff(&ia, &ib, o[0], o[1], &io), 1);
    EXPECT_EQ(out, want);
    // Writing into b while b's shifted pixels are still needed must give the same result as
    // writing to a third image.
    ASSERT_EQ(MOD_BlockDiff(&ia, &ib, o[0], o[1], &ib), 1);
    EXPECT_EQ(cb, want);
    // This restores b before the run that writes into a.
    cb = b;
    ASSERT_EQ(MOD_BlockDiff(&ia, &ib, o[0], o[1], &ia), 1);
    EXPECT_EQ(ca, want);
  }
}

TEST(ModImageBlocks, BlockDiffRefusesImagesThatDoNotMatch) {
  std::vector<uint8_t> a(12, 1), b(12, 2), out(12, 77), small(6, 77);
  ImageU8 ia{4, 3, a.data()}, ib{4, 3, b.data()}, io{4, 3, out.data()}, other{3, 2, small.data()},
      empty{4, 3, nullptr};
  // A second input or an output of another size, an input without pixels, a null input and a null
  // output must each return 0.
  EXPECT_EQ(MOD_BlockDiff(&ia, &other, 0, 0, &io), 0);
  EXPECT_EQ(MOD_BlockDiff(&ia, &ib, 0, 0, &other), 0);
  EXPECT_EQ(MOD_BlockDiff(&empty, &ib, 0, 0, &io), 0);
  EXPECT_EQ(MOD_BlockDiff(nullptr, &ib, 0, 0, &io), 0);
  EXPECT_EQ(MOD_BlockDiff(&ia, &ib, 0, 0, nullptr), 0);
  for (uint8_t v : out) EXPECT_EQ(v, 77);
  for (uint8_t v : small) EXPECT_EQ(v, 77);
}
