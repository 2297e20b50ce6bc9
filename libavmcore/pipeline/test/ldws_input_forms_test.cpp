#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "pipeline/ldws.h"

namespace {

constexpr int32_t kLdwsFormsFW = 64, kLdwsFormsFH = 48;

uint32_t LdwsFormsNext(uint32_t* s) {
  *s = *s * 1103515245u + 12345u;
  return *s >> 8;
}

// An LDWS section with a cols x rows table of scattered quad-frame
// positions; every 11th entry lies right of the frame, every 13th below it.
struct LdwsFormsConfig {
  ADASConfig cfg{};
  std::vector<int32_t> table;
  LdwsFormsConfig(int32_t cols, int32_t rows) {
    cfg.C[kAdasLoaded] = 1;
    cfg.C[kAdasFrameWidth] = kLdwsFormsFW;
    cfg.C[kAdasFrameHeight] = kLdwsFormsFH;
    cfg.C[kAdasCarWidth] = 1800;
    cfg.C[kAdasLdwsPresent] = 1;
    cfg.C[11] = cols * 50;
    cfg.C[12] = cfg.C[13] = 500;
    cfg.C[17] = cfg.C[18] = 200;
    cfg.C[kAdasLdwsCols] = cols;
    cfg.C[kAdasLdwsRows] = rows;
    uint32_t s = 777u + static_cast<uint32_t>(cols);
    table.resize(static_cast<size_t>(cols) * rows);
    for (size_t i = 0; i < table.size(); ++i) {
      int32_t x = static_cast<int32_t>(LdwsFormsNext(&s) % kLdwsFormsFW);
      int32_t y = static_cast<int32_t>(LdwsFormsNext(&s) % kLdwsFormsFH);
      if (i % 11 == 5) x = i % 2 == 0 ? kLdwsFormsFW : 0xFFFF;
      if (i % 13 == 7) y = kLdwsFormsFH;
      table[i] = (y << 16) | x;
    }
    // The first entries (past those outside) hold the edges of the four
    // camera quarters: the last row and column of each half plane and the
    // first of the next.
    constexpr int32_t hw = kLdwsFormsFW / 2, hh = kLdwsFormsFH / 2;
    const int32_t edges[][2] = {{hw - 1, hh - 1}, {hw, hh - 1}, {hw - 1, hh}, {hw, hh},
                                {kLdwsFormsFW - 1, kLdwsFormsFH - 1}, {kLdwsFormsFW - 1, hh - 1}, {hw - 1, kLdwsFormsFH - 1},
                                {0, hh}, {hw, 0}, {kLdwsFormsFW - 1, 0}, {0, kLdwsFormsFH - 1}};
    size_t k = 0;
    for (size_t i = 0; i < table.size() && k < std::size(edges); ++i) {
      if (i % 11 == 5 || i % 13 == 7) continue;
      table[i] = (edges[k][1] << 16) | edges[k][0];
      ++k;
    }
    cfg.ldws = ImageI32{cols, rows, table.data()};
  }
  bool Outside(size_t i) const { return X(i) >= kLdwsFormsFW || Y(i) >= kLdwsFormsFH; }
  int32_t X(size_t i) const { return table[i] & 0xFFFF; }
  int32_t Y(size_t i) const { return static_cast<uint32_t>(table[i]) >> 16; }
};

std::vector<uint8_t> LdwsFormsNoise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(LdwsFormsNext(&seed));
  return v;
}

TEST(LdwsInputForms, GreyFormsGiveEachCellsLumaOver255) {
  LdwsFormsConfig c(14, 9);
  LDWSState s;
  ASSERT_EQ(LDWS_Init(&s, &c.cfg, 0, 0), 1);
  constexpr int32_t W = kLdwsFormsFW, H = kLdwsFormsFH;
  // One luma plane in three frame forms: NV12, packed U Y V Y and four
  // camera planes (the quarters of the quad frame).
  const std::vector<uint8_t> nv12 = LdwsFormsNoise(W * H * 3 / 2, 5);
  std::vector<uint8_t> uyvy = LdwsFormsNoise(W * H * 2, 9);
  for (int32_t i = 0; i < W * H; ++i) uyvy[2 * i + 1] = nv12[i];
  std::vector<uint8_t> quarter[4];
  for (int q = 0; q < 4; ++q)
    for (int32_t r = 0; r < H / 2; ++r)
      for (int32_t x = 0; x < W / 2; ++x)
        quarter[q].push_back(nv12[(r + (q / 2) * H / 2) * W + x + (q % 2) * W / 2]);
  const uint8_t* planes[4] = {quarter[0].data(), quarter[1].data(), quarter[2].data(), quarter[3].data()};

  const size_t n = c.table.size();
  std::vector<float> luma(n, -7.0f), packed(n, -7.0f), fromPlanes(n, -7.0f);
  LDWS_GrayLuma(&s, nv12.data(), luma.data());
  LDWS_GrayUYVY(&s, uyvy.data(), packed.data());
  LDWS_GrayPlanes(&s, planes, fromPlanes.data());
  int32_t outside = 0;
  for (size_t i = 0; i < n; ++i) {
    const float want = c.Outside(i) ? 0.0f : static_cast<float>(nv12[c.Y(i) * W + c.X(i)]) / 255.0f;
    outside += c.Outside(i) ? 1 : 0;
    ASSERT_EQ(luma[i], want) << i;
    ASSERT_EQ(packed[i], want) << i;
    ASSERT_EQ(fromPlanes[i], want) << i;
  }
  EXPECT_GT(outside, 10);
  // The colour form of the planes reads the same pixels: without chroma its
  // value is the luma term alone.
  std::vector<float> colour(n, -7.0f);
  LDWS_InputPlanes(&s, planes, colour.data());
  for (size_t i = 0; i < n; ++i)
    ASSERT_FLOAT_EQ(colour[i], std::min(1.0f, 0.003474f * (luma[i] * 255.0f))) << i;

  // A missing camera plane leaves its cells 0.
  planes[1] = nullptr;
  LDWS_GrayPlanes(&s, planes, fromPlanes.data());
  for (size_t i = 0; i < n; ++i) {
    const bool topRight = !c.Outside(i) && c.X(i) >= W / 2 && c.Y(i) < H / 2;
    ASSERT_EQ(fromPlanes[i], topRight ? 0.0f : luma[i]) << i;
  }
  // No frame or no table: the block is left as it was.
  std::vector<float> block(n, -7.0f);
  LDWS_GrayLuma(&s, nullptr, block.data());
  LDWS_GrayPlanes(&s, nullptr, block.data());
  LDWSState idle;
  LDWS_GrayUYVY(&idle, uyvy.data(), block.data());
  for (float v : block) ASSERT_EQ(v, -7.0f);
  LDWS_Release(&s);
}

// The four-lane form against the formula worked in double precision: cells
// in pairs (2k, 2k + 1), a lone last cell without the pair term, a cell
// outside the frame as luma 0 and chroma 128. The float sums round each term
// (at most about 5) once: 2e-6 covers them.
TEST(LdwsInputForms, VectorFormFollowsTheLumaFormula) {
  for (int32_t cols : {180, 12, 14, 13, 4, 3, 1}) {
    SCOPED_TRACE(cols);
    LdwsFormsConfig c(cols, 7);
    LDWSState s;
    ASSERT_EQ(LDWS_Init(&s, &c.cfg, 0, 0), 1);
    const std::vector<uint8_t> f = LdwsFormsNoise(kLdwsFormsFW * kLdwsFormsFH * 3 / 2, 21 + cols);
    const uint8_t* chroma = f.data() + kLdwsFormsFW * kLdwsFormsFH;
    auto cell = [&](size_t i, int32_t* y, int32_t* c1, int32_t* c2) {
      *y = 0;
      *c1 = *c2 = 128;
      if (c.Outside(i)) return;
      *y = f[c.Y(i) * kLdwsFormsFW + c.X(i)];
      const uint8_t* uv = chroma + (c.Y(i) / 2) * kLdwsFormsFW + (c.X(i) / 2) * 2;
      *c1 = uv[0];
      *c2 = uv[1];
    };
    const size_t n = c.table.size();
    std::vector<float> vec(n, -7.0f), scalar(n, -7.0f);
    LDWS_InputLumaVector(&s, f.data(), vec.data());
    LDWS_InputLuma(&s, f.data(), scalar.data());
    int32_t capped = 0;
    for (int32_t r = 0; r < 7; ++r)
      for (int32_t x = 0; x < cols; ++x) {
        const size_t i = static_cast<size_t>(r) * cols + x;
        const int32_t mate = (x % 2 == 0) ? x + 1 : x - 1;
        int32_t y, c1, c2, my, m1, m2;
        cell(i, &y, &c1, &c2);
        double d = 0;
        if (mate < cols) {
          cell(static_cast<size_t>(r) * cols + mate, &my, &m1, &m2);
          d = 0.014 * std::abs(c1 - m1) + 0.00675 * std::abs(c2 - m2);
        }
        const double want = std::min(1.0, d + 0.003474 * y - 0.000792 * (c1 - 128));
        capped += want == 1.0 ? 1 : 0;
        ASSERT_NEAR(vec[i], want, 2e-6) << "cell " << x << "," << r;
        ASSERT_NEAR(scalar[i], want, 2e-6) << "cell " << x << "," << r;
      }
    if (cols >= 12) {
      EXPECT_GT(capped, 0);
    }
    LDWS_Release(&s);
  }
  LDWSState idle;
  std::vector<float> block(4, -7.0f);
  std::vector<uint8_t> f(kLdwsFormsFW * kLdwsFormsFH * 3 / 2, 100);
  LDWS_InputLumaVector(&idle, f.data(), block.data());
  for (float v : block) ASSERT_EQ(v, -7.0f);
}

}  // namespace
